// The device view: what the desktop's properties dialog shows on its General, Configuration,
// Statistics and Summary tabs, as sections of one page, live from the stream. The operator's
// controls are added by actions.js.

import { isOperator } from "./api.js";
import { renderActions } from "./actions.js";
import { el, icon, setText } from "./dom.js";
import {
  countingSince,
  lastStatusText,
  muteText,
  operatingTime,
} from "./format.js";
import { connectionWords, deviceLook, stateIcon } from "./look.js";
import { deviceById, isLoaded, subscribe } from "./store.js";

const RAILS = [
  ["-5V", "-5V"],
  ["+12V", "+12V"],
  ["+72V_A", "+72V (A)"],
  ["+72V_B", "+72V (B)"],
];
// The grids' columns as the dialog orders them: key in the JSON, heading.
const KINDS = [
  ["channel", "Fatal"],
  ["current", "Current"],
  ["fan", "Fan"],
  ["temperature", "Temp."],
];
const FAULT_WORDS = { channel: "channel", temperature: "temperature", fan: "fan", current: "current" };
const STAT_CHANNELS = 7;

function section(id, title, ...children) {
  return el(
    "section",
    { class: "panel", attrs: { "aria-labelledby": `${id}-title`, id } },
    el("h2", { text: title, attrs: { id: `${id}-title` } }),
    ...children,
  );
}

// A list of facts: name and value, each value with a key to update it by.
function facts(pairs, values) {
  return el(
    "dl",
    { class: "facts" },
    pairs.map(([key, label]) => {
      values[key] = el("dd", { attrs: { "data-fact": key } });
      return el("div", { class: "fact" }, el("dt", { text: label }), values[key]);
    }),
  );
}

function stateCell(ok) {
  if (ok === null) return el("td", { class: "unknown", text: "Unknown" });
  return el("td", { class: ok ? "good" : "bad", text: ok ? "OK" : "FAILURE" });
}

// "Channel 3" where there is room, "3" under the "Channel" heading on a phone.
function channelHead(number) {
  return el("th", { attrs: { scope: "row" } }, el("span", { class: "wide-only", text: "Channel " }), String(number));
}

function countCell(n) {
  return el("td", { class: n ? "num bad" : "num", text: n ?? 0 });
}

// "Channel" where there is room, "Ch" on a phone.
function firstHead(first) {
  if (first !== "Channel") return el("th", { text: first, attrs: { scope: "col" } });
  return el("th", { attrs: { scope: "col", "aria-label": "Channel" } }, "Ch", el("span", { class: "wide-only", text: "annel" }));
}

function gridHead(first, headings, className = "num") {
  return el(
    "thead",
    {},
    el("tr", {}, firstHead(first),
      headings.map((h) => el("th", { class: className, text: h, attrs: { scope: "col" } }))),
  );
}

function channelFaults(c) {
  const kinds = Object.keys(FAULT_WORDS).filter((k) => c.faults[k]);
  return kinds.length ? `FAULTY: ${kinds.map((k) => FAULT_WORDS[k]).join(", ")}` : "OK";
}

function channelsTable(d) {
  if (!d.channels) return el("p", { class: "unknown", text: "Unknown until the device reports its status" });
  return el(
    "table",
    { class: "grid channels", attrs: { id: "channels-table" } },
    el("caption", { class: "visually-hidden", text: "Output channels" }),
    gridHead("Channel", ["State", "Condition"], ""),
    el("tbody", {}, d.channels.map((c) => {
      const faulty = Object.values(c.faults).some(Boolean);
      return el("tr", { attrs: { "data-channel-row": c.channel } },
        channelHead(c.channel),
        el("td", { text: c.on ? "On" : "Off" }),
        el("td", { class: faulty ? "bad" : "good", text: channelFaults(c) }));
    })),
  );
}

function railsTable(d, counts) {
  const row = counts
    ? RAILS.map(([key]) => countCell(d.statistics.supply[key]))
    : RAILS.map(([key]) => stateCell(d.supplyFaults ? !d.supplyFaults[key] : null));
  return el(
    "table",
    { class: "grid rails" },
    el("caption", { class: "visually-hidden", text: counts ? "Power supply failures" : "Power supply condition" }),
    el("thead", {}, el("tr", {}, RAILS.map(([, h]) => el("th", { class: "num", text: h, attrs: { scope: "col" } })))),
    el("tbody", {}, el("tr", {}, row)),
  );
}

function statisticsTable(d) {
  const s = d.statistics;
  return el(
    "table",
    { class: "grid stats", attrs: { id: "statistics-table" } },
    el("caption", { class: "visually-hidden", text: "Output channel failures" }),
    gridHead("Channel", KINDS.map(([, h]) => h)),
    el("tbody", {}, Array.from({ length: STAT_CHANNELS }, (_, i) =>
      el("tr", {}, channelHead(i + 1), KINDS.map(([key]) => countCell(s[key][i]))))),
  );
}

// The condition of each of the model's channels by kind, as the dialog's Summary tab.
function summaryTable(d) {
  if (!d.channels) return el("p", { class: "unknown", text: "Unknown until the device reports its status" });
  return el(
    "table",
    { class: "grid summary-grid", attrs: { id: "summary-table" } },
    el("caption", { class: "visually-hidden", text: "Output channels condition" }),
    gridHead("Channel", KINDS.map(([, h]) => h)),
    el("tbody", {}, d.channels.map((c) =>
      el("tr", {}, channelHead(c.channel), KINDS.map(([key]) => stateCell(!c.faults[key]))))),
  );
}

function fillGeneral(values, d) {
  const look = deviceLook(d);
  setText(values.name, d.name);
  setText(values.address, d.address || "–");
  setText(values.model, d.model || "Unknown");
  setText(values.serial, d.serial || "Unknown");
  setText(values.connection, connectionWords(d.connection));
  setText(values.condition, d.condition);
  values.condition.className = `condition state-${look}`;
  setText(values.lastStatus, lastStatusText(d));
  setText(values.muted, muteText(d));
  setText(values.mode, d.mode ? (d.mode === "active" ? "Active" : "Standby") : "Unknown");
  setText(values.hours, operatingTime(d.operatingMinutes));
  setText(values.since, countingSince(d.statistics.since));
  setText(values.pending, d.pending ? "A switch is on its way to the device…" : "");
}

function heading(d) {
  const src = stateIcon(deviceLook(d));
  return [src ? icon(src, "") : null, el("span", { text: d.name }),
    d.muted ? icon("/static/icons/state-muted.svg", "alerts muted") : null];
}

function skeleton(values, boxes) {
  return [
    el("p", { class: "back" }, el("a", { text: "← All devices", attrs: { href: "#/" } })),
    (boxes.title = el("h1", { class: "device-title", attrs: { id: "device-title" } })),
    section("general", "General",
      facts([["name", "Name"], ["address", "IP Address"], ["model", "Model"],
        ["serial", "Serial Number"], ["connection", "Network Status"],
        ["condition", "Condition"], ["lastStatus", "Last status"], ["muted", "Alerts"]], values),
      (boxes.mute = el("div", { class: "actions" }))),
    section("configuration", "Configuration",
      facts([["mode", "Mode"]], values),
      // Whoever asked, this page too says so while a switch is on its way to the device.
      (values.pending = el("p", { class: "action-status pending", attrs: { id: "device-pending", "aria-live": "polite" } })),
      (boxes.mode = el("div", { class: "actions" })),
      (boxes.channels = el("div")), (boxes.switches = el("div", { class: "actions" }))),
    section("supply", "Power Supply", (boxes.rails = el("div"))),
    section("statistics", "Statistics", (boxes.stats = el("div")),
      el("h3", { text: "Power Supply Failures" }), (boxes.railStats = el("div")),
      facts([["hours", "Device Operation Time"], ["since", "Counted"]], values),
      (boxes.reset = el("div", { class: "actions" }))),
    section("summary-section", "Summary", (boxes.summary = el("div"))),
  ];
}

function fill(values, boxes, d) {
  fillGeneral(values, d);
  boxes.title.replaceChildren(...heading(d).filter(Boolean));
  document.title = `${d.name} – AVLO Monitor`;
  boxes.channels.replaceChildren(channelsTable(d));
  boxes.rails.replaceChildren(railsTable(d, false));
  boxes.stats.replaceChildren(statisticsTable(d));
  boxes.railStats.replaceChildren(railsTable(d, true));
  boxes.summary.replaceChildren(summaryTable(d));
}

export function renderDevice(view, id) {
  const values = {};
  const boxes = {};
  let actions = null;
  const page = el("article", { class: "device-view", attrs: { "data-id": id } });
  view.replaceChildren(page);

  const refresh = () => {
    const d = deviceById(id);
    if (!d) {
      actions?.update(null);
      const words = isLoaded() ? "This device is not registered (any longer)." : "Loading…";
      if (!page.firstChild || page.dataset.shown !== "none") {
        page.dataset.shown = "none";
        page.replaceChildren(el("p", { class: "back" }, el("a", { text: "← All devices", attrs: { href: "#/" } })),
          el("p", { class: "empty", attrs: { id: "device-missing" }, text: words }));
      } else {
        setText(page.querySelector("#device-missing"), words);
      }
      return;
    }
    if (page.dataset.shown !== "device") {
      page.dataset.shown = "device";
      page.replaceChildren(...skeleton(values, boxes));
      actions?.stop();
      actions = isOperator() ? renderActions(boxes, d) : null;
    }
    fill(values, boxes, d);
    actions?.update(d);
  };
  refresh();
  const unsubscribe = subscribe((kind, json) => {
    if (kind === "devices" || (kind === "device" && json.id === Number(id))) refresh();
  });
  return () => {
    unsubscribe();
    actions?.stop();
  };
}
