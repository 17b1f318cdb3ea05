// Whether a switch the operator asked for has happened. The service accepts a mode or
// channel request at once (202) and marks the device "pending" until the status answering it
// has arrived; only then does the device's state say whether it switched.

// want: {mode: "active"|"standby"} or {channel: N, on: true|false}
export function hasSwitched(d, want) {
  if (want.mode) return d.mode === want.mode;
  const channel = (d.channels || []).find((c) => c.channel === want.channel);
  return Boolean(channel) && channel.on === want.on;
}

// A request followed from its acceptance; sawPending: the device was seen pending since.
export function newTracker(want) {
  return { want, sawPending: false };
}

// What the device's latest JSON says of the request:
// "pending" (still on its way), "done", "failed" (answered, not switched),
// "lost" (the connection went or the device is gone) or "wait" (a report older than the
// request, which says nothing yet).
export function judge(tracker, d) {
  if (!d || d.removed) return "lost";
  if (d.pending) {
    tracker.sawPending = true;
    return "pending";
  }
  if (d.connection !== "connected") return "lost";
  if (hasSwitched(d, tracker.want)) return "done";
  return tracker.sawPending ? "failed" : "wait";
}

export const OUTCOME_WORDS = {
  pending: "pending…",
  wait: "pending…",
  done: "Done",
  failed: "The device did not switch",
  lost: "The connection was lost before the device answered",
};
