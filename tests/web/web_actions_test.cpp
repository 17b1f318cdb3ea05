// An operator's actions through the web service, on the monitor with a simulated amplifier:
// mode and channels reach the device through its paced queue and the stream tells that they
// are on their way, mute and statistics change at once, each accepted action is one history
// event, and every refusal (role, token, another site, not JSON, a bad body, no such device,
// cannot now, no answer in time) leaves the device as it was.
#include <QDateTime>
#include <atomic>
#include <thread>

#include "WebServiceFixture.h"

namespace {

using namespace webtest;

class WebActionsTest : public WebServiceTest {
protected:
    WebActionsTest() : WebServiceTest(178) {}
    void SetUp() override {
        WebServiceTest::SetUp();
        StartMonitor();
        ASSERT_TRUE(WaitRunning());
        ASSERT_TRUE(WaitUntil([&] { return core_->Devices()[0]->StatusKnown; }));
        id_ = core_->Devices()[0]->DeviceId;
        olga_ = SignInAs(kOperator, kOperatorPassword);
    }
    std::string DevicePath(const std::string& action = {}) const {
        return "/api/devices/" + std::to_string(id_) + (action.empty() ? "" : "/" + action);
    }
    // As the console sends it: the session's cookie and token, JSON, its own origin.
    std::string AsConsole(const BrowserSession& session) const {
        return session.cookie + "X-CSRF-Token: " + session.csrf +
               "\r\nContent-Type: application/json\r\nOrigin: https://127.0.0.1\r\n";
    }
    Answer Act(const std::string& action, const std::string& body) {
        return RequestPumping("POST", DevicePath(action), AsConsole(olga_), body);
    }
    QJsonObject Device() {
        return RequestPumping("GET", DevicePath(), olga_.cookie).Json().object();
    }
    std::vector<std::string> ActionTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : EventsWithId(EV_WEB_ACTION)) texts.push_back(e.text.value_or(""));
        return texts;
    }

    std::uint16_t id_ = 0;
    BrowserSession olga_;
};

// The request's Host is "127.0.0.1" (see Request): the console's origin is https://127.0.0.1.
TEST_F(WebActionsTest, ModeAndChannelsReachTheAmplifierAndTheStreamShowsThemPending) {
    TlsClient stream;
    ASSERT_TRUE(stream.Connect(port_, CertFile()));
    ASSERT_TRUE(
        stream.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n" + olga_.cookie + "\r\n"));
    ASSERT_EQ(StatusOf(stream.Receive(std::chrono::seconds(5), "\r\n\r\n")), 200);
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
        received = stream.Receive(std::chrono::seconds(10), "\"pending\":true");
        received += stream.Receive(std::chrono::seconds(10), "\"pending\":false");
        done = true;
    });

    const Answer standby = Act("mode", R"({"mode": "standby"})");
    EXPECT_EQ(standby.status, 202) << standby.body;
    EXPECT_EQ(standby.Json().object(), (QJsonObject{{"pending", true}}));
    EXPECT_TRUE(SimWait(
        sim_, [](const auto& d) { return !d.active; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 12000));
    reader.join();
    const std::size_t pending = received.find("\"pending\":true");
    ASSERT_NE(pending, std::string::npos) << received;
    EXPECT_NE(received.find("\"pending\":false", pending), std::string::npos) << received;
    // Told as the request is queued, before any answer of the device: still active.
    const std::size_t data = received.rfind("data: ", pending);
    ASSERT_NE(data, std::string::npos) << received;
    const std::string first = received.substr(data + 6, received.find('\n', data) - data - 6);
    EXPECT_EQ(
        QJsonDocument::fromJson(QByteArray::fromStdString(first)).object().value("mode").toString(),
        "active")
        << first;
    ASSERT_TRUE(WaitUntil([&] { return Device().value("mode") == "standby"; }, 5000));
    EXPECT_EQ(Device().value("pending"), false);

    // The other channels stay as the device last said they were.
    ASSERT_EQ(Act("channels", R"({"channel": 2, "on": false})").status, 202);
    EXPECT_TRUE(SimWait(
        sim_, [](const auto& d) { return d.channelMask == 0x7D; }, 5000))
        << int(Site().Snapshot(sim_).channelMask);
    ASSERT_TRUE(WaitUntil([&] { return Device().value("pending") == false; }, 5000));
    ASSERT_EQ(Act("channels", R"({"channel": 7, "on": false})").status, 202);
    EXPECT_TRUE(SimWait(
        sim_, [](const auto& d) { return d.channelMask == 0x3D; }, 5000))
        << int(Site().Snapshot(sim_).channelMask);
    EXPECT_TRUE(Site().Snapshot(sim_).active == false);

    ASSERT_TRUE(WaitUntil([&] { return ActionTexts().size() == 3; }));
    const std::string by = "Web action by \"olga\" from 127.0.0.1: Stage L: ";
    EXPECT_EQ(ActionTexts(),
              (std::vector<std::string>{by + "switch to standby", by + "channel 2 off",
                                        by + "channel 7 off"}));
}

TEST_F(WebActionsTest, MuteUnmuteAndResetChangeTheDeviceAtOnce) {
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Answer hour = Act("mute", R"({"length": "1h"})");
    ASSERT_EQ(hour.status, 200) << hour.body;
    EXPECT_EQ(hour.Json().object().value("muted"), true);
    const QDateTime until =
        QDateTime::fromString(hour.Json().object().value("mutedUntil").toString(), Qt::ISODate);
    ASSERT_TRUE(until.isValid()) << hour.body;
    EXPECT_NEAR(double(until.toSecsSinceEpoch() - before), 3600.0, 30.0);
    EXPECT_EQ(Device().value("muted"), true);

    const Answer morning = Act("mute", R"({"length": "morning"})");
    ASSERT_EQ(morning.status, 200) << morning.body;
    const QDateTime eight =
        QDateTime::fromString(morning.Json().object().value("mutedUntil").toString(), Qt::ISODate)
            .toLocalTime();
    EXPECT_EQ(eight.time(), QTime(8, 0)) << morning.body;
    EXPECT_EQ(eight.date(), QDate::currentDate().addDays(1)) << morning.body;

    const Answer forGood = Act("mute", R"({"length": "unmuted"})");
    ASSERT_EQ(forGood.status, 200) << forGood.body;
    EXPECT_EQ(forGood.Json().object(),
              (QJsonObject{{"muted", true}, {"mutedUntil", QJsonValue()}}));
    EXPECT_EQ(core_->Devices()[0]->MutedUntil, CMonitorCore::MutedIndefinitely);

    const Answer unmute = Act("unmute", "{}");
    ASSERT_EQ(unmute.status, 200) << unmute.body;
    EXPECT_EQ(unmute.Json().object(), (QJsonObject{{"muted", false}}));
    EXPECT_EQ(core_->Devices()[0]->MutedUntil, 0);
    EXPECT_EQ(Device().value("muted"), false);

    core_->Devices()[0]->Stats[3] = 5;
    const Answer reset = Act("statistics/reset", "");
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.Json().object(), QJsonObject());
    EXPECT_EQ(core_->Devices()[0]->Stats[3], 0);
    const QJsonObject statistics = Device().value("statistics").toObject();
    EXPECT_EQ(statistics.value("channel").toArray()[3].toInt(), 0);
    EXPECT_GE(
        QDateTime::fromString(statistics.value("since").toString(), Qt::ISODate).toSecsSinceEpoch(),
        before);

    const std::string by = "Web action by \"olga\" from 127.0.0.1: Stage L: ";
    EXPECT_EQ(
        ActionTexts(),
        (std::vector<std::string>{
            by + "mute alerts for 1 hour", by + "mute alerts until tomorrow 08:00",
            by + "mute alerts until unmuted", by + "unmute alerts", by + "reset statistics"}));
}

struct Refusal {
    const char* what;
    std::string method, action, headers, body;
    int status;
    std::string words;  // in the error
};

TEST_F(WebActionsTest, EveryRefusalLeavesTheDeviceAsItWas) {
    const BrowserSession ann = SignInAs(kUser, kPassword);
    const std::string json = "Content-Type: application/json\r\n";
    const std::string token = "X-CSRF-Token: " + olga_.csrf + "\r\n";
    const std::string olga = olga_.cookie + token;
    const std::string mute = R"({"length": "unmuted"})";
    const std::string role = "operator role", stale = "security token", foreign = "another site";
    const Refusal cases[] = {
        {"not signed in", "POST", "mute", json + token, mute, 401, ""},
        {"viewer", "POST", "mute", AsConsole(ann), mute, 403, role},
        {"viewer as Basic", "POST", "mute", Basic(kUser, kPassword) + json, mute, 403, role},
        {"no token", "POST", "mute", olga_.cookie + json, mute, 403, stale},
        {"another session's token", "POST", "mute",
         olga_.cookie + json + "X-CSRF-Token: " + ann.csrf + "\r\n", mute, 403, stale},
        {"empty token", "POST", "mute", olga_.cookie + json + "X-CSRF-Token: \r\n", mute, 403,
         stale},
        {"Basic has no token", "POST", "mute",
         Basic(kOperator, kOperatorPassword) + json + "X-CSRF-Token: \r\n", mute, 403, stale},
        {"another site", "POST", "mute", olga + json + "Origin: https://evil.example\r\n", mute,
         403, foreign},
        {"another scheme", "POST", "mute", olga + json + "Origin: http://127.0.0.1\r\n", mute, 403,
         foreign},
        {"another port", "POST", "mute", olga + json + "Origin: https://127.0.0.1:1\r\n", mute, 403,
         foreign},
        {"opaque origin", "POST", "mute", olga + json + "Origin: null\r\n", mute, 403, foreign},
        {"empty origin", "POST", "mute", olga + json + "Origin: \r\n", mute, 403, foreign},
        {"cross-site form", "POST", "mode",
         olga_.cookie + "Content-Type: application/x-www-form-urlencoded\r\n"
                        "Origin: https://evil.example\r\n",
         "mode=standby", 403, stale},
        {"form with the token", "POST", "mode",
         olga + "Content-Type: application/x-www-form-urlencoded\r\n", "mode=standby", 415, ""},
        {"plain text", "POST", "mute", olga + "Content-Type: text/plain\r\n", mute, 415, ""},
        {"no type", "POST", "mute", olga, mute, 415, ""},
        {"not JSON", "POST", "mute", olga + json, "{\"length\": ", 400, ""},
        {"array", "POST", "mute", olga + json, "[]", 400, ""},
        {"no length", "POST", "mute", olga + json, "{}", 400, ""},
        {"other length", "POST", "mute", olga + json, R"({"length": "2h"})", 400, ""},
        {"other mode", "POST", "mode", olga + json, R"({"mode": "off"})", 400, ""},
        {"channel 0", "POST", "channels", olga + json, R"({"channel": 0, "on": false})", 400, ""},
        {"channel 8", "POST", "channels", olga + json, R"({"channel": 8, "on": false})", 400, ""},
        {"channel 1.5", "POST", "channels", olga + json, R"({"channel": 1.5, "on": false})", 400,
         ""},
        {"channel as text", "POST", "channels", olga + json, R"({"channel": "2", "on": false})",
         400, ""},
        {"on as text", "POST", "channels", olga + json, R"({"channel": 2, "on": "false"})", 400,
         ""},
        {"unknown action", "POST", "explode", olga + json, "{}", 404, ""},
        {"GET of an action", "GET", "mode", olga, "", 405, ""},
    };
    for (const Refusal& c : cases) {
        const Answer answer = RequestPumping(c.method, DevicePath(c.action), c.headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        if (c.status != 404 && c.status != 405) {
            const QString error = answer.Json().object().value("error").toString();
            EXPECT_FALSE(error.isEmpty()) << c.what << ": " << answer.body;
            EXPECT_TRUE(error.contains(QString::fromStdString(c.words)))
                << c.what << ": " << answer.body;
        }
    }
    for (const std::string& path :
         {std::string("/api/devices/9999/mute"), std::string("/api/devices/abc/mute")}) {
        const Answer answer = RequestPumping("POST", path, AsConsole(olga_), mute);
        EXPECT_EQ(answer.status, 404) << path << ": " << answer.body;
        EXPECT_EQ(answer.Json().object().value("error").toString(), "No such device");
    }
    Pump(300);
    EXPECT_EQ(core_->Devices()[0]->MutedUntil, 0);
    EXPECT_EQ(Site().Snapshot(sim_).modeRequests, 0);
    EXPECT_TRUE(Site().Snapshot(sim_).active);
    EXPECT_TRUE(EventsWithId(EV_WEB_ACTION).empty());
    // The same request as the console sends it is taken.
    EXPECT_EQ(Act("mute", mute).status, 200);
}

TEST_F(WebActionsTest, WhatCannotBeDoneNowIs409) {
    // A device registered where nothing answers.
    const int dark = Add("Dark", Address(9));
    const Answer unconnected =
        RequestPumping("POST", "/api/devices/" + std::to_string(dark) + "/mode", AsConsole(olga_),
                       R"({"mode": "standby"})");
    EXPECT_EQ(unconnected.status, 409) << unconnected.body;
    EXPECT_TRUE(unconnected.Json().object().value("error").toString().contains("not connected"));

    // Each switch queues two requests; the device may have eight waiting.
    int accepted = 0, refused = 0;
    for (int i = 0; i < 6; ++i) {
        const Answer answer =
            Act("channels", QString(R"({"channel": %1, "on": false})").arg(i + 1).toStdString());
        if (answer.status == 202) ++accepted;
        if (answer.status == 409) {
            ++refused;
            EXPECT_TRUE(answer.Json().object().value("error").toString().contains("Too many"))
                << answer.body;
        }
    }
    EXPECT_GE(accepted, 3);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(accepted + refused, 6);
    EXPECT_EQ(static_cast<int>(EventsWithId(EV_WEB_ACTION).size()), accepted);
}

class WebActionsSmallModelTest : public WebActionsTest {
protected:
    void SetUp() override {
        model_ = "00";  // two channels
        WebActionsTest::SetUp();
    }
};

TEST_F(WebActionsSmallModelTest, AChannelTheModelLacksIs409) {
    const Answer third = Act("channels", R"({"channel": 3, "on": false})");
    EXPECT_EQ(third.status, 409) << third.body;
    EXPECT_TRUE(third.Json().object().value("error").toString().contains("no channel 3"))
        << third.body;
    EXPECT_EQ(Act("channels", R"({"channel": 2, "on": false})").status, 202);
    EXPECT_TRUE(SimWait(
        sim_, [](const auto& d) { return d.channelMask == 0x01; }, 5000))
        << int(Site().Snapshot(sim_).channelMask);
}

// A core that does not take the action up in time: 503, and the action is never done later.
class WebActionsNoAnswerTest : public WebActionsTest {
protected:
    void SetUp() override {
        actionWait_ = std::chrono::milliseconds(300);
        WebActionsTest::SetUp();
    }
};

TEST_F(WebActionsNoAnswerTest, IsRefusedAndNothingIsDone) {
    // Sent from this thread, the core's: it cannot answer while the request waits.
    const Answer late =
        Request("POST", DevicePath("mute"), AsConsole(olga_), R"({"length": "1h"})");
    EXPECT_EQ(late.status, 503) << late.body;
    EXPECT_FALSE(late.Json().object().value("error").toString().isEmpty());
    Pump(300);
    EXPECT_EQ(core_->Devices()[0]->MutedUntil, 0);
    EXPECT_TRUE(EventsWithId(EV_WEB_ACTION).empty());
}

}  // namespace
