// The devices view: the desktop list's columns, faults first, the site's summary above it.
// Rows are made once per device and updated in place as the stream reports changes.

import { el, icon, setText } from "./dom.js";
import { STATE_WORDS, connectionWords, deviceLook, siteSummary, sortDevices, stateIcon } from "./look.js";
import { allDevices, isLoaded, subscribe } from "./store.js";

const LOOKS = ["fault", "offline", "off", "ok", "pending"];
const COLUMNS = [
  ["AVLO", "col-avlo"],
  ["Name", "col-name"],
  ["IP Address", "col-address"],
  ["Status", "col-status"],
  ["Condition", "col-condition"],
];

function cell(label, className) {
  return el("td", { class: className, attrs: { "data-label": label } });
}

function makeRow(d) {
  const row = el("tr", { attrs: { "data-id": d.id } });
  const link = el("a", { class: "name-link", attrs: { href: `#/device/${d.id}` } });
  const name = cell(...COLUMNS[1]);
  name.append(link);
  row.append(cell(...COLUMNS[0]), name, cell(...COLUMNS[2]), cell(...COLUMNS[3]), cell(...COLUMNS[4]));
  // The whole row leads to the device, for fingers and mice; the keyboard has the link.
  row.addEventListener("click", (event) => {
    if (event.target.closest("a") || window.getSelection().toString()) return;
    window.location.hash = `#/device/${d.id}`;
  });
  return row;
}

function fillAvlo(td, d, look) {
  const src = stateIcon(look);
  const words = d.monitored ? "monitored" : "off";
  // The picture says the state to a screen reader as well; "off" needs no more words.
  td.replaceChildren(src ? icon(src, `${STATE_WORDS[look]},`) : el("span", { class: "icon" }), el("span", { text: words }));
}

function fillName(td, d) {
  const link = td.querySelector("a");
  const picture = d.muted ? icon("/static/icons/state-muted.svg", "alerts muted") : null;
  // Where the desktop list has it: the muted picture in front of the name.
  link.replaceChildren(...[picture, el("span", { class: "device-name", text: d.name })].filter(Boolean));
  link.setAttribute("aria-label", `${d.name}${d.muted ? ", alerts muted" : ""}`);
}

function updateRow(row, d) {
  const look = deviceLook(d);
  for (const name of LOOKS) row.classList.toggle(`state-${name}`, name === look);
  const [avlo, name, address, status, condition] = row.cells;
  fillAvlo(avlo, d, look);
  fillName(name, d);
  setText(address, d.address);
  setText(status, connectionWords(d.connection));
  setText(condition, d.condition);
}

function renderSummary(heading, summary) {
  const { worst, text } = siteSummary(allDevices());
  setText(summary, text);
  heading.className = `site-state worst-${worst}`;
  const src = stateIcon(worst);
  const picture = heading.querySelector("img");
  if (picture?.getAttribute("src") !== src) {
    picture?.remove();
    if (src) heading.prepend(icon(src, ""));
  }
  document.title = `${text} – AVLO Monitor`;
}

export function renderDevices(view) {
  const rows = new Map();
  const summary = el("span", { attrs: { id: "summary", "aria-live": "polite" } });
  const heading = el("h1", { class: "site-state" }, summary);
  const body = el("tbody");
  const table = el(
    "table",
    { class: "devices", attrs: { id: "devices-table" } },
    el("caption", { class: "visually-hidden", text: "Registered devices" }),
    el("thead", {}, el("tr", {}, COLUMNS.map(([text, c]) => el("th", { class: c, text, attrs: { scope: "col" } })))),
    body,
  );
  const empty = el("p", { class: "empty", text: "Loading devices…" });

  const refresh = () => {
    const list = allDevices();
    const seen = new Set();
    sortDevices(list).forEach((d, index) => {
      let row = rows.get(d.id);
      if (!row) rows.set(d.id, (row = makeRow(d)));
      updateRow(row, d);
      seen.add(d.id);
      // Moves only a row out of place, so that focus and rows that stay are left alone.
      const there = body.children[index] || null;
      if (there !== row) body.insertBefore(row, there);
    });
    for (const [id, row] of rows) {
      if (!seen.has(id)) {
        row.remove();
        rows.delete(id);
      }
    }
    empty.hidden = list.length > 0;
    empty.textContent = isLoaded() ? "No devices are registered." : "Loading devices…";
    if (isLoaded()) renderSummary(heading, summary);
  };

  view.replaceChildren(el("section", { class: "devices-view" }, heading, table, empty));
  refresh();
  return subscribe((kind) => {
    if (kind === "devices" || kind === "device") refresh();
  });
}
