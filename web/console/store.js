// The site as the pages know it: every device by id, in the monitor's list order, kept up to
// date by the live stream; views subscribe to hear of changes.

const devices = new Map();
const listeners = new Set();
let loaded = false;

function tell(kind, payload) {
  for (const listener of listeners) listener(kind, payload);
}

export function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function isLoaded() {
  return loaded;
}

export function allDevices() {
  return [...devices.values()];
}

export function deviceById(id) {
  return devices.get(Number(id)) || null;
}

// The whole list, as GET /api/devices gives it.
export function replaceDevices(list) {
  devices.clear();
  for (const d of list) devices.set(d.id, d);
  loaded = true;
  tell("devices", null);
}

// One device as the stream sends it: its whole JSON, or {id, removed: true}.
export function applyDevice(json) {
  if (json.removed) {
    devices.delete(json.id);
  } else {
    devices.set(json.id, json);
  }
  tell("device", json);
}

// A history event from the stream.
export function applyEvent(json) {
  tell("event", json);
}

export function forgetDevices() {
  devices.clear();
  loaded = false;
}
