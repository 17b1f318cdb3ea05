#pragma once

// The console's actions done on the monitor core: the core lives on its own thread, so a
// worker hands the action over and waits a bounded time for the answer. The wait is never a
// blocking connection: the service is stopped from the core's thread, which joins the workers.
#include <chrono>

#include "monitoring/MonitorCore.h"
#include "web/WebAction.h"

class CCoreWebActions : public IWebActions {
public:
    explicit CCoreWebActions(CMonitorCore& core,
                             std::chrono::milliseconds wait = std::chrono::seconds(3))
        : core_(core), wait_(wait) {}
    // 503 when the core has not taken the action up within the wait; it is then never done.
    WebActionResult Run(const WebAction& action) override;

private:
    CMonitorCore& core_;
    const std::chrono::milliseconds wait_;
};

// Does the action on the core's thread: the checks that need the device (404, 409), the
// requests or the change, and the history event.
WebActionResult RunWebAction(CMonitorCore& core, const WebAction& action);
