// The events view: the history's filters, newest first, more pages as the list is scrolled
// to its end, new events from the stream on top when the filters let them through, and the
// same selection as a CSV download.

import { getJson } from "./api.js";
import { append, el, icon } from "./dom.js";
import { eventPasses, filterQuery } from "./eventfilter.js";
import { localMoment } from "./format.js";
import { allDevices, subscribe } from "./store.js";

const PAGE = 100;
const TYPE_ICONS = {
  error: "/static/icons/state-error.svg",
  warning: "/static/icons/state-warning.svg",
  information: "/static/icons/type-information.svg",
};
const TYPE_WORDS = { error: "Error", warning: "Warning", information: "Information" };
const COLUMNS = ["Type", "Time", "Device", "Event", "Text"];
// The captions the desktop's history viewer shows for the events' names.
const CAPTIONS = {
  EV_DEVICE_REGISTERED: "Device registered",
  EV_DEVICE_CONNECTED: "Device connected",
  EV_DEVICE_CONNECTION_LOST: "Connection lost",
  EV_EMAIL_SENT: "E-mail sent",
  EV_EMAIL_FAILED: "E-mail failed",
  EV_DEVICE_ALERT: "Device alert",
  EV_MONITOR_STARTED: "Monitor started",
  EV_MONITOR_STOPPED: "Monitor stopped",
  EV_MONITOR_ERROR: "Program error",
  EV_EMAIL_PASSWORD_PLACE: "Password place",
  EV_DEVICE_MOVED: "Device moved",
  EV_DISCOVERY_BURST: "Discovery burst",
  EV_WEB_SIGN_IN: "Web sign-in",
  EV_WEB_SIGN_IN_REFUSED: "Web sign-in refused",
  EV_DEVICE_UNREACHABLE: "Device not reachable",
  EV_ALERTS_MUTED: "Alerts muted",
  EV_ALERTS_UNMUTED: "Alerts unmuted",
  EV_WEBHOOK_SENT: "Webhook sent",
  EV_WEBHOOK_FAILED: "Webhook failed",
  EV_WEB_ACTION: "Web action",
};

// The first line in the row; the rest (a device's raw message, say) opened on demand.
function textCell(text) {
  const td = el("td", { class: "col-text", attrs: { "data-label": "Text" } });
  const [first, ...rest] = String(text ?? "").split(/\r?\n/);
  const more = rest.join("\n").trim();
  if (!more) return append(td, [first]);
  return append(td, [el("details", {}, el("summary", { text: first }), el("pre", { class: "more", text: more }))]);
}

function labelled(id, label, control) {
  control.id = id;
  return el("div", { class: "field" }, el("label", { text: label, attrs: { for: id } }), control);
}

function options(pairs) {
  return pairs.map(([value, text]) => el("option", { text, attrs: { value } }));
}

function eventRow(e) {
  const kind = TYPE_WORDS[e.type] ? e.type : "information";
  const src = TYPE_ICONS[kind];
  return el(
    "tr",
    { class: `event-${kind}`, attrs: { "data-event-id": e.id ?? "" } },
    el("td", { class: "col-type", attrs: { "data-label": "Type" } },
      icon(src, ""),
      el("span", { text: TYPE_WORDS[kind] })),
    el("td", { class: "col-time num", text: localMoment(e.time), attrs: { "data-label": "Time" } }),
    el("td", { class: "col-device", text: e.device ?? "", attrs: { "data-label": "Device" } }),
    el("td", { class: "col-event", text: CAPTIONS[e.event] || e.event, attrs: { "data-label": "Event" } }),
    textCell(e.text),
  );
}

function filterForm(onChange) {
  const device = el("select", {}, options([["", "All devices"]]));
  const type = el("select", {}, options([["", "All types"], ["error", "Errors"],
    ["warning", "Warnings"], ["information", "Information"]]));
  const since = el("input", { attrs: { type: "date" } });
  const until = el("input", { attrs: { type: "date" } });
  const text = el("input", { attrs: { type: "search", placeholder: "Search text", autocomplete: "off" } });
  let typing = 0;
  const form = el("form", { class: "filters", attrs: { id: "events-filters", role: "search" } },
    labelled("filter-device", "Device", device), labelled("filter-type", "Type", type),
    labelled("filter-since", "From", since), labelled("filter-until", "To", until),
    labelled("filter-text", "Search", text));
  form.addEventListener("submit", (e) => e.preventDefault());
  form.addEventListener("change", onChange);
  text.addEventListener("input", () => {
    window.clearTimeout(typing);
    typing = window.setTimeout(onChange, 300);
  });
  const value = () => ({ device: device.value, type: type.value, since: since.value,
    until: until.value, text: text.value });
  // The devices' names, kept when the list is read again.
  const names = () => {
    const chosen = device.value;
    const list = [...new Set(allDevices().map((d) => d.name))].sort((a, b) => a.localeCompare(b));
    device.replaceChildren(...options([["", "All devices"], ...list.map((n) => [n, n])]));
    if (chosen && !list.includes(chosen)) device.append(...options([[chosen, chosen]]));
    device.value = chosen;
  };
  return { form, value, names };
}

export function renderEvents(view) {
  let filter = {};
  let next = null;
  let generation = 0;
  let loading = false;
  const shown = new Set();
  const body = el("tbody");
  const state = el("p", { class: "list-state", attrs: { id: "events-state", "aria-live": "polite" } });
  const sentinel = el("div", { class: "sentinel", attrs: { "aria-hidden": "true" } });
  const csv = el("a", { class: "action", text: "Download CSV", attrs: { id: "csv-link", href: "/api/events.csv", download: "avlo-events.csv" } });
  const filters = filterForm(() => reload());

  // An event from the stream may come before it is stored (no id yet) and again in a page:
  // its moment, to the microsecond, and its words tell it apart.
  const key = (e) => `${e.time}|${e.eventId}|${e.device}|${e.text}`;
  function add(events, atTop) {
    const rows = events.filter((e) => !shown.has(key(e))).map((e) => {
      shown.add(key(e));
      return eventRow(e);
    });
    if (atTop) body.prepend(...rows);
    else body.append(...rows);
  }

  async function loadMore() {
    if (loading || (next === null && body.children.length > 0)) return;
    loading = true;
    const mine = generation;
    state.textContent = "Loading…";
    try {
      const page = await getJson(`/api/events${filterQuery(filter, { limit: PAGE, cursor: next })}`);
      if (mine !== generation) return;
      add(page.events, false);
      next = page.next;
      state.textContent = body.children.length === 0 ? "No events match." : next ? "" : "End of the history.";
    } catch (e) {
      if (mine === generation) state.textContent = e.message;
      next = null;
    } finally {
      if (mine === generation) loading = false;
    }
    if (mine === generation && next !== null) recheck();
  }

  // Still at the end after a page (a tall screen): the observer will not fire again by itself.
  function recheck() {
    observer.unobserve(sentinel);
    observer.observe(sentinel);
  }

  function reload() {
    generation += 1;
    loading = false;
    filter = filters.value();
    next = null;
    shown.clear();
    body.replaceChildren();
    csv.href = `/api/events.csv${filterQuery(filter)}`;
    loadMore();
  }

  const observer = new IntersectionObserver((entries) => {
    if (entries.some((entry) => entry.isIntersecting) && next !== null) loadMore();
  }, { rootMargin: "400px 0px" });

  view.replaceChildren(el("section", { class: "events-view" },
    el("h1", { text: "Events" }),
    filters.form,
    el("p", { class: "button-row" }, csv),
    el("div", { class: "table-wrap" },
      el("table", { class: "events", attrs: { id: "events-table" } },
        el("caption", { class: "visually-hidden", text: "Event history, newest first" }),
        el("thead", {}, el("tr", {}, COLUMNS.map((c) => el("th", { text: c, attrs: { scope: "col" } })))),
        body)),
    state, sentinel));
  document.title = "Events – AVLO Monitor";
  filters.names();
  reload();
  observer.observe(sentinel);

  const unsubscribe = subscribe((kind, json) => {
    if (kind === "devices") filters.names();
    if (kind === "event" && eventPasses(json, filter)) {
      add([json], true);
      if (state.textContent === "No events match.") state.textContent = "";
    }
  });
  return () => {
    unsubscribe();
    observer.disconnect();
    generation += 1;
  };
}
