#pragma once

// The web service as the monitor runs it, over HTTPS on 127.0.0.1 with the core and one
// simulated amplifier: the accounts ann (viewer) and olga (operator), and requests sent as a
// browser or a script sends them.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <future>
#include <map>
#include <string>

#include "CoreFixture.h"
#include "WebTestClient.h"
#include "platform/EventIds.h"
#include "support/LoopbackPort.h"
#include "web/SelfSignedCert.h"
#include "web/UserStore.h"
#include "web/WebService.h"

namespace webtest {

using Clock = std::chrono::steady_clock;

const std::string kUser = "ann";
const std::string kPassword = "correct horse battery";
const std::string kOperator = "olga";
const std::string kOperatorPassword = "switch it off again";

inline std::string Base64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

struct Answer {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    QJsonDocument Json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)); }
};

inline Answer Parse(const std::string& raw) {
    Answer answer;
    answer.status = StatusOf(raw);
    const std::size_t end = raw.find("\r\n\r\n");
    std::size_t at = raw.find("\r\n");
    while (at != std::string::npos && at < end) {
        const std::size_t next = raw.find("\r\n", at + 2);
        const std::string line = raw.substr(at + 2, next - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name =
                QString::fromStdString(line.substr(0, colon)).toLower().toStdString();
            answer.headers.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
        }
        at = next;
    }
    if (end != std::string::npos) answer.body = raw.substr(end + 4);
    return answer;
}

class WebServiceTest : public CoreFixture {
protected:
    // net: the loopback network of this test program's devices (127.0.net.x), its own so that
    // test programs run side by side.
    explicit WebServiceTest(int net = 177) : CoreFixture(net) {}

    // The monitor with one amplifier and the service on port_; the account ann unless
    // withAccount is false. web: more lines of the "Web" section.
    void StartMonitor(bool withAccount = true, const std::string& web = "Tls=1\r\n") {
        sim_ = QuietSim(2, "8800", [this](devsim::DeviceConfig& c) { c.modelText = model_; });
        if (port_ == 0) port_ = FreeLoopbackPort();
        WriteConfig("[AVLO]\r\nRegistered=1\r\nName 0=Stage L\r\nIP 0=" + Address(2) +
                    "\r\navlo 0=1\r\n[Web]\r\nOn=1\r\nPort=" + std::to_string(port_) + "\r\n" +
                    (web.find("Address=") == std::string::npos ? "Address=127.0.0.1\r\n" : "") +
                    web);
        if (withAccount) {
            CUserStore users(UsersFilePath(options_.configPath), PasswordCost::Minimal());
            std::string failure;
            ASSERT_TRUE(users.Add(kUser, UserRole::Viewer, kPassword, &failure)) << failure;
            ASSERT_TRUE(users.Add(kOperator, UserRole::Operator, kOperatorPassword, &failure))
                << failure;
            ASSERT_TRUE(users.Save(&failure)) << failure;
        }
        StartQuiet();
    }
    void BeforeCoreStart() override {
        CWebService::Tuning tuning;
        tuning.cost = PasswordCost::Minimal();
        tuning.checkMs = accountsCheckMs_;
        tuning.actionWait = actionWait_;
        // Before the service's feed: the moment the core records the alert, while it handles
        // the status that brought the fault, comes before the stream hears of it.
        QObject::connect(
            core_.get(), &CMonitorCore::EventRecorded, core_.get(),
            [this](const EventRecord& record) {
                if (record.eventId == EV_DEVICE_ALERT && alertAt_ == Clock::time_point{})
                    alertAt_ = Clock::now();
            });
        service_ = std::make_unique<CWebService>(*core_, tuning);
        QObject::connect(service_.get(), &CWebService::Started, core_.get(), [this] { ++starts_; });
    }
    void TearDown() override {
        service_.reset();
        CoreFixture::TearDown();
    }
    bool WaitRunning() {
        return WaitUntil([&] { return service_->Running(); });
    }

    std::string CertFile() const { return SelfSignedCertPaths(options_.configPath).certFile; }

    Answer Request(const std::string& method, const std::string& target,
                   const std::string& headers = {}, const std::string& body = {}) {
        std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                          "Connection: close\r\n";
        if (!body.empty() || method == "POST")
            raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return Parse(HttpsExchange(port_, CertFile(), raw + "\r\n" + body));
    }
    static std::string Basic(const std::string& user, const std::string& password) {
        return "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    }
    Answer SignIn(const std::string& password, const std::string& user = kUser) {
        const QJsonObject form{{"user", QString::fromStdString(user)},
                               {"password", QString::fromStdString(password)}};
        return Request("POST", "/api/session", "Content-Type: application/json\r\n",
                       QJsonDocument(form).toJson(QJsonDocument::Compact).toStdString());
    }
    // "avlo_session=TOKEN" from a sign-in's Set-Cookie.
    static std::string CookieOf(const Answer& answer) {
        const std::string set = answer.Header("set-cookie");
        return "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
    }

    // The request on a thread of its own while the event loop runs here: for what the core
    // must answer (an operator's action), since the core lives on this thread.
    Answer RequestPumping(const std::string& method, const std::string& target,
                          const std::string& headers = {}, const std::string& body = {}) {
        auto answer = std::async(std::launch::async,
                                 [=, this] { return Request(method, target, headers, body); });
        WaitUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            15000);
        return answer.get();
    }
    // A browser's session: its cookie header line and the token it sends with each action.
    struct BrowserSession {
        std::string cookie;
        std::string csrf;
    };
    BrowserSession SignInAs(const std::string& user, const std::string& password) {
        const Answer answer = SignIn(password, user);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return {CookieOf(answer), answer.Json().object().value("csrf").toString().toStdString()};
    }

    std::unique_ptr<CWebService> service_;
    std::string model_ = "03";  // the amplifier's model: seven channels
    std::chrono::milliseconds actionWait_ = std::chrono::seconds(3);
    int starts_ = 0;
    int accountsCheckMs_ = 100;
    Clock::time_point alertAt_{};
    int sim_ = -1;
    unsigned short port_ = 0;
};

}  // namespace webtest
