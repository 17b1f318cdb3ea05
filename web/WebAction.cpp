#include "web/WebAction.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <array>
#include <utility>

namespace {

constexpr int MaxChannel = 7;

struct MuteChoice {
    std::string_view key;
    MuteLength length;
    std::string_view words;
};
constexpr std::array<MuteChoice, 4> MuteChoices{{
    {"1h", MuteLength::OneHour, "mute alerts for 1 hour"},
    {"4h", MuteLength::FourHours, "mute alerts for 4 hours"},
    {"morning", MuteLength::UntilTomorrowMorning, "mute alerts until tomorrow 08:00"},
    {"unmuted", MuteLength::UntilUnmuted, "mute alerts until unmuted"},
}};

std::optional<QJsonObject> BodyObject(const std::string& body, QString* why) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *why = QStringLiteral("The body is not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

bool ReadMode(const QJsonObject& body, WebAction& action, QString* why) {
    const QString mode = body.value("mode").toString();
    if (mode != "active" && mode != "standby") {
        *why = QStringLiteral("\"mode\" must be \"active\" or \"standby\"");
        return false;
    }
    action.active = mode == "active";
    return true;
}

bool ReadChannel(const QJsonObject& body, WebAction& action, QString* why) {
    const QJsonValue channel = body.value("channel");
    const double number = channel.toDouble(-1);
    if (!channel.isDouble() || number != static_cast<int>(number) || number < 1 ||
        number > MaxChannel || !body.value("on").isBool()) {
        *why = QStringLiteral("\"channel\" must be a number from 1 to 7 and \"on\" true or false");
        return false;
    }
    action.channel = static_cast<int>(number);
    action.on = body.value("on").toBool();
    return true;
}

bool ReadMute(const QJsonObject& body, WebAction& action, QString* why) {
    const std::string key = body.value("length").toString().toStdString();
    for (const MuteChoice& choice : MuteChoices) {
        if (choice.key == key) {
            action.length = choice.length;
            return true;
        }
    }
    *why = QStringLiteral("\"length\" must be \"1h\", \"4h\", \"morning\" or \"unmuted\"");
    return false;
}

}  // namespace

std::optional<WebActionKind> WebActionOfPath(std::string_view name) {
    static const std::array<std::pair<std::string_view, WebActionKind>, 5> names{{
        {"mode", WebActionKind::Mode},
        {"channels", WebActionKind::Channel},
        {"statistics/reset", WebActionKind::ResetStatistics},
        {"mute", WebActionKind::Mute},
        {"unmute", WebActionKind::Unmute},
    }};
    for (const auto& [path, kind] : names)
        if (path == name) return kind;
    return std::nullopt;
}

std::optional<WebAction> ParseWebAction(WebActionKind kind, std::uint16_t deviceId,
                                        const std::string& body, QString* why) {
    const auto object = BodyObject(body, why);
    if (!object) return std::nullopt;
    WebAction action;
    action.kind = kind;
    action.deviceId = deviceId;
    bool read = true;
    if (kind == WebActionKind::Mode) read = ReadMode(*object, action, why);
    if (kind == WebActionKind::Channel) read = ReadChannel(*object, action, why);
    if (kind == WebActionKind::Mute) read = ReadMute(*object, action, why);
    if (!read) return std::nullopt;
    return action;
}

std::string DescribeWebAction(const WebAction& action) {
    switch (action.kind) {
        case WebActionKind::Mode:
            return action.active ? "switch to active" : "switch to standby";
        case WebActionKind::Channel:
            return "channel " + std::to_string(action.channel) + (action.on ? " on" : " off");
        case WebActionKind::ResetStatistics:
            return "reset statistics";
        case WebActionKind::Mute:
            for (const MuteChoice& choice : MuteChoices)
                if (choice.length == action.length) return std::string(choice.words);
            break;
        case WebActionKind::Unmute:
            return "unmute alerts";
    }
    return "mute alerts";
}
