// A control's request followed to its end: "Sending…", then, for a switch the monitor
// accepted (202), "pending…" until the device's answer says whether it switched.

import { getJson, postAction } from "./api.js";
import { el, setText } from "./dom.js";
import { OUTCOME_WORDS, judge, newTracker } from "./pending.js";

// How long the stream may stay silent about a request before the device is read directly.
const CHECK_EVERY_MS = 20000;

// The line under a control that says how its last request went; space is kept for it.
export function statusLine(id) {
  return el("output", { class: "action-status", attrs: { id, "aria-live": "polite" } });
}

export function say(output, text, kind = "") {
  setText(output, text);
  output.className = `action-status ${kind}`.trim();
}

export class Follow {
  // devicePath: the device's JSON, read when the stream says nothing; current(): the device
  // as the page knows it; changed(): the controls' enabled states may have changed.
  constructor(output, devicePath, current, changed) {
    this.output = output;
    this.devicePath = devicePath;
    this.current = current;
    this.changed = changed;
    this.tracker = null;
    this.sending = false;
    this.timer = 0;
  }

  get busy() {
    return this.sending || this.tracker !== null;
  }

  // POSTs the request; a switch is then followed, anything else answered at once.
  async send(path, body, want = null) {
    this.stop();
    this.sending = true;
    say(this.output, "Sending…", "pending");
    this.changed();
    try {
      const answer = await postAction(path, body);
      this.sending = false;
      if (want) this.start(want);
      else say(this.output, "Done", "done");
      return answer;
    } catch (e) {
      this.sending = false;
      say(this.output, e.message, "error");
      return null;
    } finally {
      this.changed();
    }
  }

  start(want) {
    this.tracker = newTracker(want);
    say(this.output, OUTCOME_WORDS.pending, "pending");
    this.arm();
    // The stream may have brought the answer before the acceptance arrived.
    this.see(this.current());
  }

  arm() {
    window.clearTimeout(this.timer);
    this.timer = window.setTimeout(() => this.check(), CHECK_EVERY_MS);
  }

  async check() {
    if (!this.tracker) return;
    try {
      const d = await getJson(this.devicePath);
      // A device read this long after, and no longer pending, has answered: whatever the
      // stream missed, its state is the answer.
      if (this.tracker && !d.pending) this.tracker.sawPending = true;
      this.see(d);
      if (this.tracker) this.arm();
    } catch (e) {
      this.end(e.message, "error");
    }
  }

  // The device's latest JSON (null when it is gone).
  see(d) {
    if (!this.tracker) return;
    const outcome = judge(this.tracker, d);
    if (outcome === "pending" || outcome === "wait") return;
    this.end(OUTCOME_WORDS[outcome], outcome === "done" ? "done" : "error");
  }

  end(text, kind) {
    this.stop();
    say(this.output, text, kind);
    this.changed();
  }

  stop() {
    window.clearTimeout(this.timer);
    this.timer = 0;
    this.tracker = null;
  }
}
