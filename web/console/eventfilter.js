// The event history's filters: the query the service reads, and whether a new event from the
// stream passes them, by the same rules the service's history search applies.
// filter: {device, type, since, until, text}; dates "YYYY-MM-DD" as local days; "" = any.

const FIELDS = ["since", "until", "device", "type", "text"];

export function filterQuery(filter, extra = {}) {
  const query = new URLSearchParams();
  for (const name of FIELDS) {
    const value = (filter[name] || "").trim();
    if (value) query.set(name, value);
  }
  for (const [name, value] of Object.entries(extra)) {
    if (value !== null && value !== undefined && value !== "") query.set(name, String(value));
  }
  const text = query.toString();
  return text ? `?${text}` : "";
}

// Local midnight of a "YYYY-MM-DD" day, plus days.
function localMidnight(day, plusDays = 0) {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(y, m - 1, d + plusDays).getTime();
}

// Only ASCII letters fold, as in the service's search.
function lowerAscii(text) {
  return String(text ?? "").replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// The search text is found in the text, device name, address, serial or event name.
function textMatches(e, text) {
  const wanted = lowerAscii(text);
  return [e.text, e.device, e.address, e.serial, e.event].some((v) => lowerAscii(v).includes(wanted));
}

export function eventPasses(e, filter) {
  if (filter.device && e.device !== filter.device) return false;
  if (filter.type && e.type !== filter.type) return false;
  const at = new Date(e.time).getTime();
  if (filter.since && at < localMidnight(filter.since)) return false;
  if (filter.until && at >= localMidnight(filter.until, 1)) return false;
  if (filter.text && filter.text.trim() && !textMatches(e, filter.text.trim())) return false;
  return true;
}
