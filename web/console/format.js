// Moments and amounts in the words and forms the desktop windows use, in the viewer's local
// time. The server gives moments in UTC (ISO 8601).

const two = (n) => String(n).padStart(2, "0");

function dateText(t) {
  return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}`;
}

function timeText(t) {
  return `${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
}

function sameDay(a, b) {
  return dateText(a) === dateText(b);
}

// "YYYY-MM-DD HH:MM:SS", local; "" for a moment that is not one.
export function localMoment(iso) {
  const t = new Date(iso);
  if (!iso || Number.isNaN(t.getTime())) return "";
  return `${dateText(t)} ${timeText(t)}`;
}

// The time of day, with the date in front when it is not today's.
export function statusMoment(iso, now = new Date()) {
  const t = new Date(iso);
  return sameDay(t, now) ? timeText(t) : `${dateText(t)} ${timeText(t)}`;
}

export function lastStatusText(d, now = new Date()) {
  if (!d.lastStatus) return "No status yet";
  const at = statusMoment(d.lastStatus, now);
  return d.statusKnown ? `Status of ${at}` : `No status since ${at}`;
}

// The device counts its time in whole minutes.
export function operatingTime(minutes) {
  if (minutes === null || minutes === undefined) return "Unknown";
  return `${Math.floor(minutes / 60)} hr ${minutes % 60} min`;
}

const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "HH:MM" today, "Wed 13 Dec HH:MM" this year, with the year after that.
function muteEnd(t, now) {
  const hm = `${two(t.getHours())}:${two(t.getMinutes())}`;
  if (sameDay(t, now)) return hm;
  const day = `${DAYS[t.getDay()]} ${t.getDate()} ${MONTHS[t.getMonth()]}`;
  return t.getFullYear() === now.getFullYear() ? `${day} ${hm}` : `${day} ${t.getFullYear()} ${hm}`;
}

export function muteText(d, now = new Date()) {
  if (!d.muted) return "Alerts not muted";
  if (!d.mutedUntil) return "Alerts muted until unmuted";
  return `Alerts muted until ${muteEnd(new Date(d.mutedUntil), now)}`;
}

export function countingSince(iso) {
  if (!iso) return "Counting since: not known";
  const t = new Date(iso);
  return `Counting since ${dateText(t)} ${two(t.getHours())}:${two(t.getMinutes())}`;
}
