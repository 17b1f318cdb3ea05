// Following a mode or channel request from its acceptance to the device's answer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./load.mjs";

const { judge, newTracker } = await load("pending.js");

function amp(change = {}) {
  return {
    id: 1,
    connection: "connected",
    pending: false,
    mode: "active",
    channels: [
      { channel: 1, on: true, faults: {} },
      { channel: 2, on: false, faults: {} },
    ],
    ...change,
  };
}

function withChannel(n, on, change = {}) {
  const d = amp(change);
  d.channels = d.channels.map((c) => (c.channel === n ? { ...c, on } : c));
  return d;
}

// Each case: what was asked and the device's reports in the order the stream brings them.
const cases = [
  {
    what: "a switch to standby that the device made",
    want: { mode: "standby" },
    reports: [amp(), amp({ pending: true }), amp({ mode: "standby" })],
    outcomes: ["wait", "pending", "done"],
  },
  {
    what: "a switch the device answered without making",
    want: { mode: "standby" },
    reports: [amp({ pending: true }), amp()],
    outcomes: ["pending", "failed"],
  },
  {
    // The answer came before the page heard of the pending state: the state alone tells.
    what: "a switch already made when the page first looks",
    want: { channel: 2, on: true },
    reports: [withChannel(2, true)],
    outcomes: ["done"],
  },
  {
    what: "a channel switched on, another channel unchanged",
    want: { channel: 2, on: true },
    reports: [amp({ pending: true }), withChannel(1, false)],
    outcomes: ["pending", "failed"],
  },
  {
    what: "the connection lost while the request waited",
    want: { mode: "standby" },
    reports: [amp({ pending: true }), amp({ connection: "connecting", pending: false })],
    outcomes: ["pending", "lost"],
  },
  {
    what: "the device removed from the list",
    want: { channel: 1, on: false },
    reports: [{ id: 1, removed: true }],
    outcomes: ["lost"],
  },
  {
    what: "a channel the model lacks",
    want: { channel: 5, on: true },
    reports: [amp({ pending: true }), amp()],
    outcomes: ["pending", "failed"],
  },
];

for (const c of cases) {
  test(c.what, () => {
    const tracker = newTracker(c.want);
    assert.deepEqual(c.reports.map((d) => judge(tracker, d)), c.outcomes);
  });
}
