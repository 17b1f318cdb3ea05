// The operator's controls on the device view: Standby / Active, the channel switches, mute
// and unmute, and resetting the statistics. Mode and channel requests are accepted at once
// and carried out by the monitor in turn; each control then says "pending…" until the
// device's answer shows whether it switched.

import { getJson, postAction } from "./api.js";
import { el, setText } from "./dom.js";
import { OUTCOME_WORDS, judge, newTracker } from "./pending.js";
import { applyDevice, deviceById } from "./store.js";

// Longest wait for the answering status before the device is asked for directly.
const CHECK_AFTER_MS = 30000;

const MUTE_CHOICES = [
  ["1h", "For 1 hour"],
  ["4h", "For 4 hours"],
  ["morning", "Until tomorrow 08:00"],
  ["unmuted", "Until unmuted"],
];

function status(id) {
  return el("output", { class: "action-status", attrs: { id, "aria-live": "polite" } });
}

function say(output, text, kind = "") {
  setText(output, text);
  output.className = `action-status ${kind}`.trim();
}

function button(id, text, onClick, extra = {}) {
  return el("button", { class: "action", text, attrs: { id, type: "button", ...extra }, on: { click: onClick } });
}

// One request followed until the device's answer: its output, what was asked, a timer.
class Follow {
  constructor(output, onEnd) {
    this.output = output;
    this.onEnd = onEnd;
    this.tracker = null;
    this.sending = false;
    this.timer = 0;
  }

  get busy() {
    return this.sending || this.tracker !== null;
  }

  start(want, path) {
    this.tracker = newTracker(want);
    say(this.output, OUTCOME_WORDS.pending, "pending");
    this.timer = window.setTimeout(() => this.check(path), CHECK_AFTER_MS);
  }

  async check(path) {
    if (!this.tracker) return;
    try {
      const d = await getJson(path);
      // This long after, a device no longer pending has answered, whatever the stream missed.
      if (this.tracker) this.tracker.sawPending = true;
      this.see(d);
    } catch (e) {
      this.end(e.message, "error");
    }
  }

  see(d) {
    if (!this.tracker) return;
    const outcome = judge(this.tracker, d);
    if (outcome === "pending" || outcome === "wait") return;
    this.end(OUTCOME_WORDS[outcome], outcome === "done" ? "done" : "error");
  }

  end(text, kind) {
    window.clearTimeout(this.timer);
    this.tracker = null;
    say(this.output, text, kind);
    this.onEnd();
  }

  stop() {
    window.clearTimeout(this.timer);
    this.tracker = null;
  }
}

export function renderActions(boxes, first) {
  const id = first.id;
  const base = `/api/devices/${id}`;
  let current = first;

  const modeOut = status("mode-status");
  const update = (d) => {
    current = d;
    refreshMode(d);
    refreshSwitches(d);
    refreshMute(d);
    follows.forEach((f) => f.see(d));
  };
  const follows = [];
  const mode = new Follow(modeOut, () => current && update(current));
  follows.push(mode);

  // A request the service accepted (202) is then followed; a refusal is said in its words.
  async function ask(follow, path, body, want) {
    say(follow.output, "Sending…", "pending");
    follow.sending = true;
    if (current) update(current);
    try {
      await postAction(path, body);
      follow.sending = false;
      follow.start(want, base);
      follow.see(deviceById(id));
    } catch (e) {
      follow.sending = false;
      say(follow.output, e.message, "error");
    }
    if (current) update(current);
  }

  const standby = button("action-standby", "Standby", () =>
    ask(mode, `${base}/mode`, { mode: "standby" }, { mode: "standby" }));
  const active = button("action-active", "Active", () =>
    ask(mode, `${base}/mode`, { mode: "active" }, { mode: "active" }));
  boxes.mode.replaceChildren(
    el("div", { class: "button-row", attrs: { role: "group", "aria-label": "Mode" } }, standby, active), modeOut);

  function refreshMode(d) {
    const usable = d && d.connection === "connected" && d.statusKnown && !mode.busy;
    standby.disabled = !usable || d.mode === "standby";
    active.disabled = !usable || d.mode === "active";
    standby.setAttribute("aria-pressed", String(Boolean(d && d.mode === "standby")));
    active.setAttribute("aria-pressed", String(Boolean(d && d.mode === "active")));
  }

  // The channel switches, one row each; remade only when the number of channels changes.
  const switches = new Map();
  function refreshSwitches(d) {
    const channels = (d && d.channels) || [];
    if (channels.length !== switches.size) {
      switches.forEach((s) => s.follow.stop());
      switches.clear();
      boxes.switches.replaceChildren(
        el("h3", { text: "Switch channels", attrs: { id: "switches-title" } }),
        el("div", { class: "switches", attrs: { role: "group", "aria-labelledby": "switches-title" } },
          channels.map((c) => makeSwitch(c.channel))));
    }
    for (const c of channels) {
      const s = switches.get(c.channel);
      if (!s) continue;
      s.control.setAttribute("aria-checked", String(c.on));
      setText(s.control, c.on ? "On" : "Off");
      s.control.disabled = s.follow.busy || d.connection !== "connected";
    }
  }

  function makeSwitch(channel) {
    const out = status(`channel-${channel}-status`);
    const follow = new Follow(out, () => current && update(current));
    follows.push(follow);
    const control = el("button", {
      class: "switch",
      attrs: { type: "button", role: "switch", "data-channel": channel, id: `channel-${channel}-switch`,
        "aria-label": `Channel ${channel}` },
      on: {
        click: () => {
          const on = control.getAttribute("aria-checked") !== "true";
          ask(follow, `${base}/channels`, { channel, on }, { channel, on });
        },
      },
    });
    switches.set(channel, { control, follow });
    return el("div", { class: "switch-row" },
      el("label", { text: `Channel ${channel}`, attrs: { for: control.id } }), control, out);
  }

  // Mute: the desktop's four lengths; the answer is shown at once.
  const muteOut = status("mute-status");
  const menu = el("div", { class: "mute-menu", attrs: { id: "mute-menu", role: "group", "aria-label": "Mute alerts for how long" } });
  menu.hidden = true;
  const mute = button("action-mute", "Mute alerts…", () => {
    menu.hidden = !menu.hidden;
    mute.setAttribute("aria-expanded", String(!menu.hidden));
    if (!menu.hidden) menu.querySelector("button").focus();
  }, { "aria-expanded": "false", "aria-controls": "mute-menu" });
  const unmute = button("action-unmute", "Unmute alerts", () => muteAction("unmute", {}));
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    menu.hidden = true;
    mute.setAttribute("aria-expanded", "false");
    mute.focus();
  });
  menu.append(...MUTE_CHOICES.map(([length, text]) =>
    button(`mute-${length}`, text, () => muteAction("mute", { length }), { "data-length": length })));

  async function muteAction(path, body) {
    menu.hidden = true;
    mute.setAttribute("aria-expanded", "false");
    say(muteOut, "Sending…", "pending");
    try {
      const answer = await postAction(`${base}/${path}`, body);
      const d = deviceById(id);
      if (d) applyDevice({ ...d, muted: answer.muted, mutedUntil: answer.mutedUntil ?? null });
      say(muteOut, "Done", "done");
    } catch (e) {
      say(muteOut, e.message, "error");
    }
  }

  function refreshMute(d) {
    mute.disabled = !d;
    unmute.disabled = !d || !d.muted;
  }
  boxes.mute.replaceChildren(el("div", { class: "button-row" }, mute, unmute), menu, muteOut);

  // Reset statistics, after a question as on the desktop.
  const resetOut = status("reset-status");
  const reset = button("action-reset", "Reset statistics…", () => confirmReset());
  const dialog = el("dialog", { class: "confirm", attrs: { id: "reset-dialog", "aria-labelledby": "reset-question" } });
  async function doReset() {
    say(resetOut, "Sending…", "pending");
    try {
      await postAction(`${base}/statistics/reset`, {});
      say(resetOut, "Done", "done");
    } catch (e) {
      say(resetOut, e.message, "error");
    }
  }
  function confirmReset() {
    const name = current ? current.name : "";
    dialog.replaceChildren(
      el("form", { attrs: { method: "dialog" } },
        el("p", { attrs: { id: "reset-question" },
          text: `Reset the failure counters of "${name}" to 0? They then count from now. The device's operation time is not changed.` }),
        el("div", { class: "button-row" },
          el("button", { class: "action", text: "Cancel", attrs: { value: "cancel", id: "reset-cancel" } }),
          el("button", { class: "action danger", text: "Reset", attrs: { value: "reset", id: "reset-confirm" } }))));
    dialog.showModal();
    dialog.querySelector("#reset-cancel").focus();
  }
  dialog.addEventListener("close", () => {
    if (dialog.returnValue === "reset") doReset();
    dialog.returnValue = "";
  });
  boxes.reset.replaceChildren(reset, resetOut, dialog);

  update(first);
  return {
    update: (d) => {
      if (d) update(d);
      else follows.forEach((f) => f.see(null));
    },
    stop: () => {
      follows.forEach((f) => f.stop());
      if (dialog.open) dialog.close();
    },
  };
}
