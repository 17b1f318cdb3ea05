#pragma once

// What an operator asks of a device through the web console, read from the request's path
// and JSON body, and the words the history uses for it.
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "monitoring/MuteTimes.h"

enum class WebActionKind { Mode, Channel, ResetStatistics, Mute, Unmute };

struct WebAction {
    WebActionKind kind = WebActionKind::Mode;
    std::uint16_t deviceId = 0;
    bool active = false;  // Mode: active, else standby
    int channel = 0;      // Channel: 1 for the first
    bool on = false;      // Channel
    MuteLength length = MuteLength::OneHour;
    // Who asked, from where: for the history.
    std::string user;
    std::string peer;
};

// The action's name in a device's path ("mode", "channels", "statistics/reset", "mute",
// "unmute"); nullopt for any other.
std::optional<WebActionKind> WebActionOfPath(std::string_view name);

// The action's fields from its JSON body (an empty body counts as {}); nullopt with *why, in
// words for the page's user, when the body is not what the action takes.
std::optional<WebAction> ParseWebAction(WebActionKind kind, std::uint16_t deviceId,
                                        const std::string& body, QString* why);

// "switch to standby", "channel 2 on", "mute alerts for 1 hour", ...
std::string DescribeWebAction(const WebAction& action);

// The answer to an action: its status and JSON body ({"error": ...} when refused).
struct WebActionResult {
    int status = 200;
    QJsonObject body;
};

// Does actions on the monitor's devices; called on the service's worker threads.
class IWebActions {
public:
    virtual ~IWebActions() = default;
    virtual WebActionResult Run(const WebAction& action) = 0;
};
