// The web service as the monitor runs it, over HTTPS on 127.0.0.1 with a simulated amplifier:
// sign-in by form and by Basic, who may read what, the slow-down of password guessing, the
// live stream, the history through HTTP as --events lists it, /metrics with and without its
// token, and a service that cannot listen while monitoring goes on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "WebServiceFixture.h"
#include "history/EventQuery.h"
#include "platform/EventSink.h"

namespace {

using namespace webtest;

TEST_F(WebServiceTest, SignInByFormAndByBasicOpensTheApi) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());

    const Answer anonymous = Request("GET", "/api/devices");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.Header("www-authenticate").rfind("Basic ", 0), 0u);

    const Answer basic = Request("GET", "/api/devices", Basic(kUser, kPassword));
    ASSERT_EQ(basic.status, 200) << basic.body;
    EXPECT_EQ(basic.Header("content-type"), "application/json");
    const QJsonArray devices = basic.Json().object().value("devices").toArray();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].toObject().value("name").toString(), "Stage L");
    EXPECT_EQ(devices[0].toObject().value("address").toString().toStdString(), Address(2));
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"cache-control", "no-store"},
                                            {"content-security-policy", "default-src 'none'"},
                                            {"x-content-type-options", "nosniff"}})
        EXPECT_EQ(basic.Header(name), value) << name;
    EXPECT_NE(basic.Header("strict-transport-security").find("max-age="), std::string::npos);
    EXPECT_EQ(Request("GET", "/api/devices", Basic(kUser, "wrong password")).status, 401);

    const Answer form = SignIn(kPassword);
    ASSERT_EQ(form.status, 200) << form.body;
    const std::string cookie = form.Header("set-cookie");
    EXPECT_EQ(cookie.rfind("avlo_session=", 0), 0u) << cookie;
    for (const char* flag : {"; HttpOnly", "; Secure", "; SameSite=Strict"})
        EXPECT_NE(cookie.find(flag), std::string::npos) << flag << " in " << cookie;
    const int id = devices[0].toObject().value("id").toInt();
    const Answer one = Request("GET", "/api/devices/" + std::to_string(id), CookieOf(form));
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.Json().object().value("name").toString(), "Stage L");

    // Form-encoded as a browser's form sends it, "+" for a space.
    const Answer encoded =
        Request("POST", "/api/session", "Content-Type: application/x-www-form-urlencoded\r\n",
                "user=ann&password=correct+horse%20battery");
    EXPECT_EQ(encoded.status, 200) << encoded.body;

    EXPECT_EQ(Request("DELETE", "/api/session", CookieOf(form)).status, 204);
    EXPECT_EQ(Request("GET", "/api/devices", CookieOf(form)).status, 401);

    // Each sign-in and each refusal is in the history, with the address it came from.
    ASSERT_TRUE(WaitUntil([&] { return EventsWithId(EV_WEB_SIGN_IN).size() == 3; }));
    ASSERT_EQ(EventsWithId(EV_WEB_SIGN_IN_REFUSED).size(), 1u);
    const std::string refused = EventsWithId(EV_WEB_SIGN_IN_REFUSED)[0].text.value_or("");
    EXPECT_NE(refused.find("\"ann\" from 127.0.0.1"), std::string::npos) << refused;
}

// The console learns who is signed in, and the token it must send with each action, from the
// session itself; its own requests never bring up the browser's password box.
TEST_F(WebServiceTest, TheSessionSaysWhoAndGivesTheToken) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    const Answer first = SignIn(kPassword);
    ASSERT_EQ(first.status, 200) << first.body;
    const QString csrf = first.Json().object().value("csrf").toString();
    EXPECT_EQ(csrf.size(), 43) << first.body;
    EXPECT_EQ(first.Json().object().value("role").toString(), "viewer");

    const Answer session = Request("GET", "/api/session", CookieOf(first));
    ASSERT_EQ(session.status, 200) << session.body;
    EXPECT_EQ(session.Json().object(),
              (QJsonObject{{"user", "ann"}, {"role", "viewer"}, {"csrf", csrf}}));
    // Each session has its own token.
    const Answer second = SignIn(kPassword);
    ASSERT_EQ(second.status, 200);
    EXPECT_NE(second.Json().object().value("csrf").toString(), csrf);
    EXPECT_EQ(Request("GET", "/api/session", CookieOf(second)).Json().object().value("csrf"),
              second.Json().object().value("csrf"));
    // HTTP Basic has no session, and so no token.
    const Answer basic = Request("GET", "/api/session", Basic(kUser, kPassword));
    ASSERT_EQ(basic.status, 200);
    EXPECT_EQ(basic.Json().object().value("csrf").toString(), "");

    EXPECT_EQ(Request("DELETE", "/api/session", CookieOf(first)).status, 204);
    struct Case {
        std::string target, headers;
        bool challenge;
    };
    const Case cases[] = {
        {"/api/session", CookieOf(first), true},
        {"/api/session", "Sec-Fetch-Mode: navigate\r\n", true},
        {"/api/session", "Sec-Fetch-Mode: cors\r\n", false},
        {"/api/session", "Sec-Fetch-Mode: same-origin\r\n" + CookieOf(first), false},
        {"/api/devices", "Sec-Fetch-Mode: cors\r\n", false},
        {"/api/devices", "", true},
        {"/api/stream", "Sec-Fetch-Mode: cors\r\n", false},
        {"/api/events", "Sec-Fetch-Mode: cors\r\n" + Basic(kUser, "wrong password"), false},
        {"/api/events", Basic(kUser, "wrong password"), true},
    };
    for (const Case& c : cases) {
        const Answer answer = Request("GET", c.target, c.headers);
        EXPECT_EQ(answer.status, 401) << c.target << " " << c.headers;
        EXPECT_EQ(answer.Header("www-authenticate").rfind("Basic ", 0) == 0, c.challenge)
            << c.target << " " << c.headers;
    }
}

// The console resumes its stream by itself after the monitor restarts: the browser's cookie
// still names a session, with the token the page already holds.
TEST_F(WebServiceTest, ASessionOutlivesARestartOfTheMonitor) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    const Answer signedIn = SignIn(kPassword);
    ASSERT_EQ(signedIn.status, 200);
    const Answer other = SignIn(kPassword);
    ASSERT_EQ(Request("DELETE", "/api/session", CookieOf(other)).status, 204);

    service_.reset();
    StopCore();
    StartQuiet();
    ASSERT_TRUE(WaitRunning());
    const Answer session = Request("GET", "/api/session", CookieOf(signedIn));
    ASSERT_EQ(session.status, 200) << session.body;
    EXPECT_EQ(session.Json().object().value("csrf"), signedIn.Json().object().value("csrf"));
    EXPECT_EQ(Request("GET", "/api/session", CookieOf(other)).status, 401);
    TlsClient stream;
    ASSERT_TRUE(stream.Connect(port_, CertFile()));
    ASSERT_TRUE(stream.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n" + CookieOf(signedIn) +
                            "\r\n"));
    EXPECT_EQ(StatusOf(stream.Receive(std::chrono::seconds(5), "\r\n\r\n")), 200);
    EXPECT_TRUE(EventsWithId(EV_MONITOR_ERROR).empty());
}

TEST_F(WebServiceTest, RoutesAnswerCleanErrors) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    struct Case {
        std::string method, target, headers, body;
        int status;
        std::string allow;
    };
    const std::string json = "Content-Type: application/json\r\n";
    const Case cases[] = {
        {"GET", "/nowhere", "", "", 404, ""},
        {"GET", "/api/nowhere", Basic(kUser, kPassword), "", 404, ""},
        {"GET", "/api/devices/9999", Basic(kUser, kPassword), "", 404, ""},
        {"GET", "/api/devices/abc", Basic(kUser, kPassword), "", 404, ""},
        {"POST", "/metrics", "", "", 405, "GET, HEAD"},
        {"PUT", "/api/devices", Basic(kUser, kPassword), "", 405, "GET, HEAD"},
        {"PUT", "/api/session", "", "", 405, "GET, HEAD, POST, DELETE"},
        {"POST", "/api/session", json, "{\"user\": ", 400, ""},
        {"POST", "/api/session", json, "[1, 2]", 400, ""},
        {"POST", "/api/session", json, "{\"user\": 1, \"password\": 2}", 400, ""},
        {"GET", "/api/events?limit=zero", Basic(kUser, kPassword), "", 400, ""},
    };
    for (const Case& c : cases) {
        const Answer answer = Request(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
        EXPECT_EQ(answer.Header("allow"), c.allow) << c.method << " " << c.target;
        if (c.status == 400) {
            EXPECT_TRUE(answer.Json().isObject()) << answer.body;
        }
    }
}

// HEAD gets what GET would, less the body: the same status and type, the GET body's length
// (none for the endless stream), and nothing after the header, so the next answer on the same
// connection follows at once. The stream's HEAD must not open a stream that never ends.
TEST_F(WebServiceTest, HeadAnswersLikeGetWithoutTheBody) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    ASSERT_TRUE(WaitUntil([&] { return core_->Devices()[0]->StatusKnown; }));
    enum class Length { Exact, Near, None };
    struct Case {
        std::string target, headers;
        Length length;
    };
    const std::string basic = Basic(kUser, kPassword);
    const Case cases[] = {
        {"/metrics", "", Length::Near},  // the process figures move between two reads
        {"/api/devices", basic, Length::Exact},
        {"/api/devices/9999", basic, Length::Exact},
        {"/api/events?type=error&limit=3", basic, Length::Exact},
        {"/api/devices", "", Length::Exact},
        {"/api/stream", basic, Length::None},
    };
    for (const Case& c : cases) {
        // The stream's GET goes on for ever: what its header says stands in for it.
        Answer get;
        get.status = 200;
        get.headers.emplace("content-type", "text/event-stream");
        if (c.length != Length::None) get = Request("GET", c.target, c.headers);
        TlsClient client;
        ASSERT_TRUE(client.Connect(port_, CertFile()));
        ASSERT_TRUE(client.Send("HEAD " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                c.headers + "\r\nGET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Connection: close\r\n\r\n"));
        const std::string raw = client.Receive(std::chrono::seconds(5));
        const Answer head = Parse(raw);
        EXPECT_EQ(head.status, get.status) << c.target;
        EXPECT_EQ(head.Header("content-type"), get.Header("content-type")) << c.target;
        const std::size_t next = raw.find("\r\n\r\n") + 4;
        EXPECT_EQ(raw.compare(next, 12, "HTTP/1.1 404"), 0) << c.target << "\n" << raw;
        const std::string length = head.Header("content-length");
        if (c.length == Length::None) {
            EXPECT_EQ(length, "") << c.target;
            continue;
        }
        ASSERT_FALSE(length.empty()) << c.target;
        ASSERT_GT(get.body.size(), 0u) << c.target;
        if (c.length == Length::Exact) {
            EXPECT_EQ(std::stoul(length), get.body.size()) << c.target;
        } else {
            EXPECT_NEAR(double(std::stoul(length)), double(get.body.size()),
                        double(get.body.size()) * 0.05)
                << c.target;
        }
    }
}

// The console's pages need no sign-in (the page itself signs in); what they may load and do
// is bound by their headers, and a path that leaves the console's files is never followed.
TEST_F(WebServiceTest, TheConsoleIsServedWithoutSignIn) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    const Answer index = Request("GET", "/");
    ASSERT_EQ(index.status, 200) << index.body;
    EXPECT_EQ(index.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("<html"), std::string::npos) << index.body;
    EXPECT_EQ(index.Header("content-security-policy")
                  .rfind("default-src 'none'; script-src "
                         "'self'",
                         0),
              0u)
        << index.Header("content-security-policy");
    EXPECT_NE(index.Header("strict-transport-security").find("max-age="), std::string::npos);
    const std::string etag = index.Header("etag");
    ASSERT_FALSE(etag.empty());
    const Answer again = Request("GET", "/", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");

    const std::pair<std::string, int> cases[] = {
        {"/static/index.html", 200},
        {"/static/../avlo-monitor.ini", 404},
        {"/static/%2e%2e/avlo-monitor.ini", 404},
        {"/static/..%2favlo-monitor.ini", 404},
        {"/static/.%2e/.%2e/etc/passwd", 404},
        {"/static//etc/passwd", 404},
        {"/static/avlo-monitor.ini", 404},
    };
    for (const auto& [target, status] : cases) {
        const Answer answer = Request("GET", target);
        EXPECT_EQ(answer.status, status) << target;
        EXPECT_EQ(answer.body.find("[Web]"), std::string::npos) << target;
    }
    const Answer post = Request("POST", "/", "Content-Type: text/plain\r\n", "x");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.Header("allow"), "GET, HEAD");
}

TEST_F(WebServiceTest, WithoutAnyAccountTheApiSaysHowToAddOne) {
    StartMonitor(false);
    ASSERT_TRUE(WaitRunning());
    for (const std::string& headers : {std::string(), Basic(kUser, kPassword)}) {
        const Answer answer = Request("GET", "/api/devices", headers);
        EXPECT_EQ(answer.status, 403);
        EXPECT_NE(answer.body.find("avlo-monitor --add-user NAME --role viewer|operator"),
                  std::string::npos)
            << answer.body;
    }
    EXPECT_EQ(SignIn(kPassword).status, 403);
    // The metrics page needs no account.
    EXPECT_EQ(Request("GET", "/metrics").status, 200);

    // An account added while the monitor runs (by --add-user) counts without a restart.
    CUserStore users(UsersFilePath(options_.configPath), PasswordCost::Minimal());
    ASSERT_TRUE(users.Add(kUser, UserRole::Viewer, kPassword));
    ASSERT_TRUE(users.Save());
    ASSERT_TRUE(WaitUntil([&] { return SignIn(kPassword).status == 200; }, 3000));
    EXPECT_EQ(starts_, 1);
}

TEST_F(WebServiceTest, FailedSignInsSlowTheAddressDown) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    for (int attempt = 1; attempt <= 5; ++attempt)
        ASSERT_EQ(SignIn("guess " + std::to_string(attempt)).status, 401) << attempt;

    // Now even the right password waits: the answer comes at once, without a check.
    for (const bool right : {false, true}) {
        const Answer slowed = SignIn(right ? kPassword : "guess 6");
        EXPECT_EQ(slowed.status, 429) << right;
        EXPECT_GE(std::atoi(slowed.Header("retry-after").c_str()), 1) << right;
    }
    EXPECT_EQ(Request("GET", "/api/devices", Basic(kUser, kPassword)).status, 429);

    const int wait = std::atoi(SignIn(kPassword).Header("retry-after").c_str());
    ASSERT_GE(wait, 1);
    ASSERT_LE(wait, 30);
    Pump(wait * 1000 + 200);
    EXPECT_EQ(SignIn(kPassword).status, 200);
    ASSERT_TRUE(WaitUntil([&] { return EventsWithId(EV_WEB_SIGN_IN).size() == 1; }));
    // Nine refusals, in three series: the wrong passwords by form, then the waits by form and
    // by Basic; each series is one event.
    const auto refusals = EventsWithId(EV_WEB_SIGN_IN_REFUSED);
    ASSERT_EQ(refusals.size(), 3u);
    EXPECT_NE(refusals.back().text.value_or("").find("too many failed sign-ins"),
              std::string::npos);
}

TEST_F(WebServiceTest, MetricsAreOpenUntilATokenIsSet) {
    // The record's changes come from the core's change check, not from a look of the
    // service's own (which is for the accounts file only, and here as good as never).
    accountsCheckMs_ = 600000;
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    const Answer open = Request("GET", "/metrics");
    ASSERT_EQ(open.status, 200);
    EXPECT_EQ(open.Header("content-type").rfind("text/plain; version=0.0.4", 0), 0u);
    EXPECT_NE(open.body.find("avlo_device_info{device=\"Stage L\""), std::string::npos);

    // The options dialog's OK changes the record: the service starts again with it.
    core_->WebSettings.MetricsToken = "s3cret-token";
    ASSERT_TRUE(WaitUntil([&] { return starts_ == 2 && service_->Running(); }));
    const std::pair<std::string, int> cases[] = {
        {"", 401},
        {"Authorization: Bearer s3cret-toke\r\n", 401},
        {"Authorization: Bearer s3cret-token-\r\n", 401},
        {"Authorization: Basic " + Base64("ann:s3cret-token") + "\r\n", 401},
        {"Authorization: Bearer s3cret-token\r\n", 200},
    };
    for (const auto& [headers, status] : cases) {
        const Answer answer = Request("GET", "/metrics", headers);
        EXPECT_EQ(answer.status, status) << headers;
        if (status == 401) {
            EXPECT_EQ(answer.Header("www-authenticate"), "Bearer");
        } else {
            EXPECT_NE(answer.body.find("avlo_device_connected"), std::string::npos);
        }
    }

    // Switched off: nothing listens any more.
    core_->WebSettings.On = false;
    ASSERT_TRUE(WaitUntil([&] { return !service_->Running(); }));
    EXPECT_EQ(Request("GET", "/metrics").status, 0);
}

TEST_F(WebServiceTest, TheStreamCarriesAFaultAsTheStatusIsHandled) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    ASSERT_TRUE(WaitUntil([&] { return core_->Devices()[0]->StatusKnown; }));

    TlsClient client;
    std::string error;
    ASSERT_TRUE(client.Connect(port_, CertFile(), {}, &error)) << error;
    ASSERT_TRUE(client.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            Basic(kUser, kPassword) + "\r\n"));
    const std::string head = client.Receive(std::chrono::seconds(5), "\r\n\r\n");
    ASSERT_EQ(StatusOf(head), 200) << head;
    EXPECT_NE(head.find("text/event-stream"), std::string::npos) << head;

    // The client reads on a thread of its own while the monitor runs here.
    std::atomic<bool> seen{false};
    Clock::time_point readAt{};
    std::string received;
    std::thread reader([&] {
        received = client.Receive(std::chrono::seconds(10), "EV_DEVICE_ALERT");
        readAt = Clock::now();
        seen = received.find("EV_DEVICE_ALERT") != std::string::npos;
        // The device's own event, with its fault, comes in the same turn of the monitor.
        if (received.find("\"fan\":true") == std::string::npos)
            received += client.Receive(std::chrono::seconds(5), "\"fan\":true");
    });
    Site().SetChannelFault(sim_, 2, devsim::ChannelFault::Fan, true);
    core_->PollAll();
    const bool arrived = WaitUntil([&] { return seen.load(); }, 10000);
    reader.join();
    ASSERT_TRUE(arrived) << received;
    ASSERT_NE(alertAt_, Clock::time_point{});
    const auto latency =
        std::chrono::duration_cast<std::chrono::microseconds>(readAt - alertAt_).count();
    std::printf("stream latency from the alert's recording to the client's read: %.2f ms\n",
                static_cast<double>(latency) / 1000.0);
    RecordProperty("stream_latency_us", std::to_string(latency));
    // Two shared cores with other work: a generous bound here, the figure above.
    EXPECT_LT(latency, 1000 * 1000);
    const std::size_t device = received.find("event: device");
    ASSERT_NE(device, std::string::npos) << received;
    EXPECT_NE(received.find("\"fan\":true", device), std::string::npos) << received;
}

TEST_F(WebServiceTest, EventsThroughHttpAreThoseOfTheEventsOption) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    EXPECT_EQ(SignIn("wrong").status, 401);
    Site().SetChannelFault(sim_, 2, devsim::ChannelFault::Fan, true);
    core_->PollAll();
    ASSERT_TRUE(WaitUntil([&] { return !EventsWithId(EV_DEVICE_ALERT).empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return !EventsWithId(EV_WEB_SIGN_IN_REFUSED).empty(); }));
    Pump(300);

    const std::pair<std::string, std::vector<std::string>> filters[] = {
        {"", {}},
        {"type=warning", {"--type", "warning"}},
        {"type=error", {"--type", "error"}},
        {"device=Stage+L", {"--device", "Stage L"}},
    };
    for (const auto& [query, args] : filters) {
        std::vector<std::string> all = {"--events", "--config", options_.configPath};
        all.insert(all.end(), args.begin(), args.end());
        std::FILE* out = std::tmpfile();
        ASSERT_EQ(RunEventQuery(ParseStartupOptions(all, {}), out, stderr), 0);
        std::rewind(out);
        std::vector<std::string> expected;  // oldest first, each line ending in the text
        char line[2048];
        while (std::fgets(line, sizeof line, out) != nullptr) expected.emplace_back(line);
        std::fclose(out);

        const Answer answer =
            Request("GET", "/api/events?limit=1000&" + query, Basic(kUser, kPassword));
        ASSERT_EQ(answer.status, 200) << query << answer.body;
        const QJsonArray events = answer.Json().object().value("events").toArray();
        ASSERT_EQ(static_cast<std::size_t>(events.size()), expected.size()) << query;
        ASSERT_FALSE(expected.empty()) << query;
        for (qsizetype i = 0; i < events.size(); ++i) {
            const std::string text =
                SingleLine(events[i].toObject().value("text").toString().toStdString());
            const std::string& cli = expected[expected.size() - 1 - std::size_t(i)];
            EXPECT_NE(cli.find("  " + text), std::string::npos) << query << ": " << cli;
        }
    }
}

TEST_F(WebServiceTest, EventsDownloadAsCsv) {
    StartMonitor();
    ASSERT_TRUE(WaitRunning());
    EXPECT_EQ(SignIn("wrong").status, 401);
    ASSERT_TRUE(WaitUntil([&] { return !EventsWithId(EV_WEB_SIGN_IN_REFUSED).empty(); }));
    Pump(300);  // the history's writer

    EXPECT_EQ(Request("GET", "/api/events.csv").status, 401);
    const Answer csv = Request("GET", "/api/events.csv?type=warning", Basic(kUser, kPassword));
    ASSERT_EQ(csv.status, 200) << csv.body;
    EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.Header("content-disposition"), "attachment; filename=\"avlo-events.csv\"");
    EXPECT_EQ(csv.body.rfind(EventCsvHeader(), 0), 0u) << csv.body;
    EXPECT_NE(csv.body.find(",EV_WEB_SIGN_IN_REFUSED,"), std::string::npos) << csv.body;
    EXPECT_EQ(csv.body.find(",EV_MONITOR_STARTED,"), std::string::npos) << csv.body;
    const Answer bad = Request("GET", "/api/events.csv?type=severe", Basic(kUser, kPassword));
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.Json().object().contains("error")) << bad.body;
}

struct ListenFailure {
    const char* what;
    std::string web;     // the "Web" lines besides On, Address and Port
    bool takePort;       // another program listens on the port first
    std::string reason;  // in the event's text
};

void PrintTo(const ListenFailure& c, std::ostream* out) {
    *out << c.what;
}

class WebServiceFailureTest : public WebServiceTest,
                              public ::testing::WithParamInterface<ListenFailure> {};

TEST_P(WebServiceFailureTest, IsOneErrorEventAndMonitoringGoesOn) {
    const ListenFailure& c = GetParam();
    port_ = FreeLoopbackPort();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if (c.takePort) {
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(holder, 1), 0);
    }
    StartMonitor(true, c.web);
    Pump(800);  // several looks at the record: a failure is said once, not at each look
    close(holder);
    const auto errors = EventsWithId(EV_MONITOR_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = errors[0].text.value_or("");
    const std::string reason = c.takePort ? "port " + std::to_string(port_) : c.reason;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_FALSE(service_->Running());
    // The amplifier is polled as before.
    const int before = Site().Snapshot(sim_).statusQueries;
    core_->PollAll();
    EXPECT_TRUE(WaitUntil([&] { return Site().Snapshot(sim_).statusQueries > before; }));
    EXPECT_EQ(Cell(0, ColStatus), "Connected");
}

INSTANTIATE_TEST_SUITE_P(Web, WebServiceFailureTest,
                         ::testing::Values(ListenFailure{"PortTaken", "Tls=1\r\n", true, ""},
                                           ListenFailure{"PlainHttpForTheNetwork",
                                                         "Tls=0\r\nAddress=0.0.0.0\r\n", false,
                                                         "loopback"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
