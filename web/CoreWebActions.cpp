#include "web/CoreWebActions.h"

#include <QMetaObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "platform/EventIds.h"
#include "web/DevicesJson.h"

namespace {

using Device = CMonitorCore::Device;

WebActionResult Refused(int status, const QString& why) {
    return {status, QJsonObject{{"error", why}}};
}

// What a mode or channel change needs of the device; the refusal otherwise.
std::optional<WebActionResult> CannotSwitch(const Device& device, const WebAction& action) {
    if (device.ConnState != Connected)
        return Refused(409, QStringLiteral("The device is not connected"));
    if (!device.StatusKnown)
        return Refused(409, QStringLiteral("The device's status is not known yet"));
    if (action.kind == WebActionKind::Channel &&
        action.channel > ModelChannelCount(device.ModelCode))
        return Refused(409, QStringLiteral("This model has no channel %1").arg(action.channel));
    return std::nullopt;
}

// Mode and channels go through the device's paced queue, as the properties dialog's Apply
// does, and a status query after them shows the result.
WebActionResult Switch(CMonitorCore& core, const Device& device, const WebAction& action) {
    if (auto refusal = CannotSwitch(device, action)) return *refusal;
    const std::uint16_t id = device.DeviceId;
    CMonitorCore::PacedRequest change{id, action.active ? SetActive : SetStandby, 0};
    if (action.kind == WebActionKind::Channel) {
        // All seven switches, whatever the model: a channel the model lacks is off in its reply.
        std::uint8_t on[7];
        for (int ch = 0; ch < 7; ++ch) on[ch] = device.Status.ChannelOn[ch] != 0 ? 1 : 0;
        on[action.channel - 1] = action.on ? 1 : 0;
        change = {id, SetChannels, CMca().ChannelMask(on)};
    }
    if (!core.QueueRequests(id, {change, {id, StatusQuery, 0}}))
        return Refused(409, QStringLiteral("Too many requests are waiting for this device; "
                                           "try again in a moment"));
    // The device's JSON now says it is pending: the stream sends it again.
    emit core.DeviceRowChanged(id);
    return {202, QJsonObject{{"pending", true}}};
}

WebActionResult Act(CMonitorCore& core, const Device& device, const WebAction& action) {
    const std::uint16_t id = device.DeviceId;
    switch (action.kind) {
        case WebActionKind::Mode:
        case WebActionKind::Channel:
            return Switch(core, device, action);
        case WebActionKind::ResetStatistics:
            core.ResetStatistics(id);
            emit core.DeviceRowChanged(id);
            return {200, QJsonObject{}};
        case WebActionKind::Mute: {
            core.MuteDevice(id, MuteEnd(action.length, LocalNow()));
            const Device* muted = core.FindDeviceById(id);
            const std::int64_t until = muted ? muted->MutedUntil : 0;
            return {200, QJsonObject{{"muted", until != 0}, {"mutedUntil", MutedUntilJson(until)}}};
        }
        case WebActionKind::Unmute:
            core.MuteDevice(id, 0);
            return {200, QJsonObject{{"muted", false}}};
    }
    return Refused(400, QStringLiteral("Unknown action"));
}

std::string HistoryText(const Device& device, const WebAction& action) {
    return "Web action by \"" + action.user + "\" from " + action.peer + ": " + device.Name + ": " +
           DescribeWebAction(action);
}

// One hand-over to the core's thread. The core does the action under the lock and only if
// the worker still waits, so that an answer of 503 always means that nothing was done.
struct Call {
    std::mutex lock;
    std::condition_variable done;
    bool abandoned = false;
    std::optional<WebActionResult> result;
};

}  // namespace

WebActionResult RunWebAction(CMonitorCore& core, const WebAction& action) {
    if (core.Closing()) return Refused(503, QStringLiteral("The monitor is shutting down"));
    const Device* device = core.FindDeviceById(action.deviceId);
    if (device == nullptr) return Refused(404, QStringLiteral("No such device"));
    const std::string text = HistoryText(*device, action);
    WebActionResult result = Act(core, *device, action);
    if (result.status < 300) core.LogServiceEvent(EV_WEB_ACTION, EVENTLOG_INFORMATION_TYPE, text);
    return result;
}

WebActionResult CCoreWebActions::Run(const WebAction& action) {
    auto call = std::make_shared<Call>();
    CMonitorCore* core = &core_;
    QMetaObject::invokeMethod(core, [core, call, action] {
        const std::lock_guard guard(call->lock);
        if (call->abandoned) return;
        call->result = RunWebAction(*core, action);
        call->done.notify_all();
    });
    std::unique_lock guard(call->lock);
    if (!call->done.wait_for(guard, wait_, [&] { return call->result.has_value(); })) {
        call->abandoned = true;
        return Refused(503, QStringLiteral("The monitor did not answer in time"));
    }
    return *call->result;
}
