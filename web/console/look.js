// How a device looks in the list: its state, the order of the rows and the site's summary.
// The same rules as the desktop list's row look, so that both show a device alike.

// "off": not monitored; "offline": monitored but not connected; "pending": connected, no
// status handled yet (its condition still "Unknown"); "ok"; "fault": any other condition.
export function deviceLook(d) {
  if (!d.monitored) return "off";
  if (d.connection !== "connected") return "offline";
  if (d.condition === "OK") return "ok";
  if (d.condition === "Unknown") return "pending";
  return "fault";
}

export const CONNECTION_WORDS = {
  connected: "Connected",
  connecting: "Connecting...",
  disconnected: "Disconnected",
};

export function connectionWords(connection) {
  return CONNECTION_WORDS[connection] || "Disconnected";
}

// The picture of a state, or null where the desktop list shows none.
export function stateIcon(look) {
  switch (look) {
    case "fault":
      return "/static/icons/state-warning.svg";
    case "offline":
      return "/static/icons/state-offline.svg";
    case "ok":
      return "/static/icons/state-ok.svg";
    default:
      return null;
  }
}

export const STATE_WORDS = {
  fault: "Fault",
  offline: "Not connected",
  off: "Not monitored",
  ok: "OK",
  pending: "Waiting for status",
};

const RANK = { fault: 0, offline: 1 };

// Faults first, then devices not connected, then the rest; each group keeps the list's order.
export function sortDevices(devices) {
  return devices
    .map((d, index) => ({ d, index, rank: RANK[deviceLook(d)] ?? 2 }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((entry) => entry.d);
}

function counted(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// The worst state of the site and its counts in words: "2 faults, 1 not connected".
export function siteSummary(devices) {
  const counts = { fault: 0, offline: 0, off: 0, ok: 0, pending: 0 };
  for (const d of devices) counts[deviceLook(d)] += 1;
  const worst = ["fault", "offline", "pending", "ok", "off"].find((k) => counts[k] > 0) || "none";
  if (devices.length === 0) return { worst, text: "No devices registered", counts };
  const parts = [];
  if (counts.fault) parts.push(counted(counts.fault, "fault", "faults"));
  if (counts.offline) parts.push(`${counts.offline} not connected`);
  if (counts.pending) parts.push(`${counts.pending} waiting for status`);
  const watched = devices.length - counts.off;
  if (parts.length === 0 && watched > 0) {
    parts.push(watched === 1 ? "1 device OK" : `All ${watched} devices OK`);
  }
  if (counts.off) parts.push(`${counts.off} not monitored`);
  return { worst, text: parts.join(", "), counts };
}
