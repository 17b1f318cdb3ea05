// The events view's filters: the query sent to the service and the check that decides whether
// a live event joins the list. Both must select what the service's history search selects.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

// Days are the viewer's local days; in Auckland (UTC+13 in December) they differ from UTC's.
process.env.TZ = "Pacific/Auckland";

const { eventPasses, filterQuery } = await load("eventfilter.js");

function event(change = {}) {
  return {
    id: 7,
    time: "2026-12-12T01:00:00.000000Z",
    type: "error",
    event: "EV_DEVICE_ALERT",
    device: "Stage Left",
    address: "127.0.121.1",
    serial: "12000001",
    text: "AVLO Alert [RV10, # 12000001]: FAN FAILURE",
    ...change,
  };
}

test("the query carries the filters that are set, encoded, and nothing for the rest", () => {
  assert.equal(filterQuery({}), "");
  assert.equal(filterQuery({ device: "", type: "", text: "   " }), "");
  assert.equal(
    filterQuery({ device: "Hall A & B", type: "warning", since: "2026-12-01", text: " 50% " }),
    "?since=2026-12-01&device=Hall+A+%26+B&type=warning&text=50%25",
  );
  // The next page: the same filters with the cursor; a first page has none.
  assert.equal(filterQuery({ type: "error" }, { limit: 100, cursor: "MTIz" }), "?type=error&limit=100&cursor=MTIz");
  assert.equal(filterQuery({ type: "error" }, { limit: 100, cursor: null }), "?type=error&limit=100");
});

test("the dates are whole local days, from the first's midnight to the end of the last", () => {
  // Local midnight of 2026-12-12 in Auckland is 2026-12-11 11:00 UTC.
  const cases = [
    [{ since: "2026-12-12" }, "2026-12-11T10:59:59.999999Z", false],
    [{ since: "2026-12-12" }, "2026-12-11T11:00:00.000000Z", true],
    [{ until: "2026-12-12" }, "2026-12-12T10:59:59.999000Z", true],
    [{ until: "2026-12-12" }, "2026-12-12T11:00:00.000000Z", false],
    [{ since: "2026-12-12", until: "2026-12-12" }, "2026-12-12T01:00:00.000000Z", true],
    // Across the end of a month.
    [{ until: "2026-11-30" }, "2026-11-30T10:59:00.000000Z", true],
    [{ until: "2026-11-30" }, "2026-11-30T11:00:00.000000Z", false],
  ];
  for (const [filter, time, passes] of cases) {
    assert.equal(eventPasses(event({ time }), filter), passes, `${JSON.stringify(filter)} ${time}`);
  }
});

test("device and type must match exactly", () => {
  assert.equal(eventPasses(event(), { device: "Stage Left", type: "error" }), true);
  assert.equal(eventPasses(event(), { device: "stage left" }), false);
  assert.equal(eventPasses(event(), { device: "Stage" }), false);
  assert.equal(eventPasses(event(), { type: "warning" }), false);
  // An event of no single device is not one of any device's.
  assert.equal(eventPasses(event({ device: null }), { device: "Stage Left" }), false);
});

test("the search text is found in any of the event's words, ASCII letters in either case", () => {
  const cases = [
    ["fan failure", true], // the text
    ["STAGE left", true], // the device's name
    ["127.0.121", true], // the address
    ["12000001", true], // the serial (and the text)
    ["device_ALERT", true], // the event's name, as the history keeps it
    ["device alert", false], // not its caption
    ["  fan  ", true], // spaces around are not part of the search
    ["fan  failure", false],
    ["over-current", false],
  ];
  for (const [text, passes] of cases) assert.equal(eventPasses(event(), { text }), passes, text);
  // Only ASCII letters fold, as in the history's search: "É" does not find "é".
  const accented = event({ text: "Température élevée" });
  assert.equal(eventPasses(accented, { text: "TEMPÉRATURE" }), false);
  assert.equal(eventPasses(accented, { text: "TEMPéRATURE" }), true);
});
