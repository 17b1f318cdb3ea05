// The device list's look: which state a device shows, the order of the rows and the site's
// summary in the heading and the window title.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const { deviceLook, sortDevices, siteSummary } = await load("look.js");

function device(id, look) {
  const base = { id, name: `Amp ${id}`, monitored: true, connection: "connected", condition: "OK" };
  const change = {
    ok: {},
    fault: { condition: "Fan Failure, Over-current" },
    pending: { condition: "Unknown" },
    offline: { connection: "connecting", condition: "Unknown" },
    // A device taken off monitoring keeps its last words; it is still "off".
    off: { monitored: false, connection: "disconnected", condition: "Fan Failure" },
  }[look];
  return { ...base, ...change };
}

test("each device shows the state the desktop list gives it", () => {
  const cases = [
    [{ monitored: true, connection: "connected", condition: "OK" }, "ok"],
    [{ monitored: true, connection: "connected", condition: "Unknown" }, "pending"],
    [{ monitored: true, connection: "connected", condition: "High Temperature" }, "fault"],
    // Not connected outranks the condition it last had: that condition is stale.
    [{ monitored: true, connection: "disconnected", condition: "Fan Failure" }, "offline"],
    [{ monitored: true, connection: "connecting", condition: "OK" }, "offline"],
    // Not monitored outranks everything.
    [{ monitored: false, connection: "connected", condition: "Fan Failure" }, "off"],
  ];
  for (const [d, look] of cases) assert.equal(deviceLook(d), look, JSON.stringify(d));
});

test("faults come first, then devices not connected, each group in the list's order", () => {
  const list = [
    device(1, "ok"),
    device(2, "offline"),
    device(3, "fault"),
    device(4, "off"),
    device(5, "fault"),
    device(6, "pending"),
    device(7, "offline"),
    device(8, "ok"),
  ];
  assert.deepEqual(
    sortDevices(list).map((d) => d.id),
    [3, 5, 2, 7, 1, 4, 6, 8],
  );
  // The list itself is left as it was: the stream updates it in the monitor's order.
  assert.deepEqual(list.map((d) => d.id), [1, 2, 3, 4, 5, 6, 7, 8]);
});

test("the summary names the worst state and counts what needs attention", () => {
  const cases = [
    [["fault", "fault", "offline", "ok", "ok"], "fault", "2 faults, 1 not connected"],
    [["ok", "fault"], "fault", "1 fault"],
    [["offline", "ok"], "offline", "1 not connected"],
    [["ok", "ok", "ok", "ok", "ok"], "ok", "All 5 devices OK"],
    [["ok"], "ok", "1 device OK"],
    // A device that has not reported yet is not claimed to be OK.
    [["ok", "pending"], "pending", "1 waiting for status"],
    // Devices not monitored are neither OK nor a problem; they are said apart.
    [["ok", "ok", "off"], "ok", "All 2 devices OK, 1 not monitored"],
    [["off"], "off", "1 not monitored"],
    [[], "none", "No devices registered"],
  ];
  for (const [looks, worst, text] of cases) {
    const summary = siteSummary(looks.map((look, i) => device(i + 1, look)));
    assert.equal(summary.text, text, looks.join(","));
    assert.equal(summary.worst, worst, looks.join(","));
  }
});
