// The operator's controls on the device view: Standby / Active, the channel switches, mute
// and unmute, and resetting the statistics. Each group makes its controls once and is told
// of every new state of the device; each control's line says how its last request went.

import { el, setText } from "./dom.js";
import { Follow, statusLine } from "./follow.js";
import { applyDevice, deviceById } from "./store.js";

// The desktop mute menu's four lengths.
const MUTE_CHOICES = [
  ["1h", "For 1 hour"],
  ["4h", "For 4 hours"],
  ["morning", "Until tomorrow 08:00"],
  ["unmuted", "Until unmuted"],
];

function button(id, text, onClick, extra = {}) {
  return el("button", { class: "action", text, attrs: { id, type: "button", ...extra }, on: { click: onClick } });
}

function canSwitch(d) {
  return Boolean(d) && d.connection === "connected" && d.statusKnown;
}

function modeControls(box, ctx) {
  const follow = ctx.follow("mode-status");
  const ask = (mode) => follow.send(`${ctx.base}/mode`, { mode }, { mode });
  const standby = button("action-standby", "Standby", () => ask("standby"));
  const active = button("action-active", "Active", () => ask("active"));
  box.replaceChildren(
    el("div", { class: "button-row", attrs: { role: "group", "aria-label": "Mode" } }, standby, active),
    follow.output);
  return (d) => {
    follow.see(d);
    const usable = canSwitch(d) && !follow.busy;
    for (const [control, mode] of [[standby, "standby"], [active, "active"]]) {
      control.disabled = !usable || d.mode === mode;
      control.setAttribute("aria-pressed", String(Boolean(d) && d.mode === mode));
    }
  };
}

function channelSwitch(channel, ctx) {
  const follow = ctx.follow(`channel-${channel}-status`);
  const control = el("button", {
    class: "switch",
    attrs: { type: "button", role: "switch", "data-channel": channel, id: `channel-${channel}-switch` },
  });
  control.addEventListener("click", () => {
    const on = control.getAttribute("aria-checked") !== "true";
    follow.send(`${ctx.base}/channels`, { channel, on }, { channel, on });
  });
  const row = el("div", { class: "switch-row" },
    el("label", { text: `Channel ${channel}`, attrs: { for: control.id } }), control, follow.output);
  const update = (d, c) => {
    follow.see(d);
    control.setAttribute("aria-checked", String(Boolean(c?.on)));
    setText(control, c?.on ? "On" : "Off");
    control.disabled = !c || !canSwitch(d) || follow.busy;
  };
  return { row, update, follow };
}

// One switch per channel of the model; made again only when the number of channels changes.
function channelSwitches(box, ctx) {
  let switches = [];
  return (d) => {
    const channels = d?.channels || [];
    if (channels.length !== switches.length) {
      switches.forEach((s) => s.follow.stop());
      switches = channels.map((c) => channelSwitch(c.channel, ctx));
      box.replaceChildren(
        el("h3", { text: "Switch channels", attrs: { id: "switches-title" } }),
        el("div", { class: "switches", attrs: { role: "group", "aria-labelledby": "switches-title" } },
          switches.map((s) => s.row)));
    }
    switches.forEach((s, i) => s.update(d, channels[i]));
  };
}

function muteControls(box, ctx) {
  const follow = ctx.follow("mute-status");
  const menu = el("div", { class: "mute-menu", attrs: { id: "mute-menu", role: "group", "aria-label": "Mute alerts for how long" } });
  const mute = button("action-mute", "Mute alerts…", () => showMenu(menu.hidden),
    { "aria-expanded": "false", "aria-controls": "mute-menu" });
  const showMenu = (shown) => {
    menu.hidden = !shown;
    mute.setAttribute("aria-expanded", String(shown));
    if (shown) menu.querySelector("button").focus();
  };
  // The answer says how it stands now; the stream will say so too, a moment later.
  const send = async (path, body) => {
    showMenu(false);
    const answer = await follow.send(`${ctx.base}/${path}`, body);
    const d = deviceById(ctx.id);
    if (answer && d) applyDevice({ ...d, muted: answer.muted, mutedUntil: answer.mutedUntil ?? null });
  };
  const unmute = button("action-unmute", "Unmute alerts", () => send("unmute", {}));
  menu.append(...MUTE_CHOICES.map(([length, text]) =>
    button(`mute-${length}`, text, () => send("mute", { length }), { "data-length": length })));
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    showMenu(false);
    mute.focus();
  });
  menu.hidden = true;
  box.replaceChildren(el("div", { class: "button-row" }, mute, unmute), menu, follow.output);
  return (d) => {
    mute.disabled = !d || follow.busy;
    unmute.disabled = !d || !d.muted || follow.busy;
  };
}

// Reset statistics, after the desktop's question, in a modal dialog.
function resetControl(box, ctx) {
  const follow = ctx.follow("reset-status");
  const dialog = el("dialog", { class: "confirm", attrs: { id: "reset-dialog", "aria-labelledby": "reset-question" } });
  const question = el("p", { attrs: { id: "reset-question" } });
  const cancel = el("button", { class: "action", text: "Cancel", attrs: { value: "cancel", id: "reset-cancel" } });
  dialog.append(el("form", { attrs: { method: "dialog" } }, question,
    el("div", { class: "button-row" }, cancel,
      el("button", { class: "action danger", text: "Reset", attrs: { value: "reset", id: "reset-confirm" } }))));
  dialog.addEventListener("close", () => {
    if (dialog.returnValue === "reset") follow.send(`${ctx.base}/statistics/reset`, {});
    dialog.returnValue = "";
  });
  const reset = button("action-reset", "Reset statistics…", () => {
    setText(question, `Reset the failure counters of "${ctx.current()?.name ?? ""}" to 0? ` +
      "They then count from now. The device's operation time is not changed.");
    dialog.showModal();
    cancel.focus();
  });
  box.replaceChildren(reset, follow.output, dialog);
  return (d) => {
    reset.disabled = !d || follow.busy;
    if (!d && dialog.open) dialog.close();
  };
}

// boxes: where each group goes (mode, switches, mute, reset). Returns update(d) for every new
// state of the device (null when it is gone) and stop() for leaving the view.
export function renderActions(boxes, first) {
  const follows = [];
  let current = first;
  const updates = [];
  const refresh = () => updates.forEach((update) => update(current));
  const ctx = {
    id: first.id,
    base: `/api/devices/${first.id}`,
    current: () => current,
    follow(outputId) {
      const follow = new Follow(statusLine(outputId), ctx.base, () => current, refresh);
      follows.push(follow);
      return follow;
    },
  };
  updates.push(modeControls(boxes.mode, ctx), channelSwitches(boxes.switches, ctx),
    muteControls(boxes.mute, ctx), resetControl(boxes.reset, ctx));
  refresh();
  return {
    update(d) {
      current = d;
      refresh();
    },
    stop() {
      follows.forEach((f) => f.stop());
      current = null;
      refresh();
    },
  };
}
