// The live stream (Server-Sent Events) and the banner that says when it is down.
// EventSource reconnects by itself after a dropped connection; it gives up only when the
// service refuses the stream (for instance the session is gone after a monitor restart),
// so on every error the session is checked: gone means sign in again, else a new stream.

import { ApiError, readSession } from "./api.js";
import { applyDevice, applyEvent } from "./store.js";

const RETRY_MS = 3000;

let source = null;
let retryTimer = 0;
let hooks = null;

function banner(text) {
  const node = document.getElementById("banner");
  node.textContent = text;
  node.classList.toggle("shown", text !== "");
}

function parsed(message, apply) {
  try {
    apply(JSON.parse(message.data));
  } catch (error) {
    console.warn("stream: unreadable message", error);
  }
}

async function lost() {
  banner("Reconnecting…");
  const current = hooks;
  try {
    await readSession();
  } catch (error) {
    if (error instanceof ApiError && (error.status === 401 || error.status === 403)) {
      if (hooks !== current) return;
      stopStream();
      current.sessionGone(error);
      return;
    }
  }
  // A refused stream is closed for good; a dropped one is being reopened by the browser.
  if (hooks === current && source && source.readyState === EventSource.CLOSED && !retryTimer) {
    source.close();
    source = null;
    retryTimer = window.setTimeout(open, RETRY_MS);
  }
}

function open() {
  retryTimer = 0;
  source = new EventSource("/api/stream");
  source.addEventListener("open", () => {
    banner("");
    // Whatever changed while the stream was down was not sent: read the site again.
    hooks.opened();
  });
  source.addEventListener("error", () => {
    if (hooks) lost();
  });
  source.addEventListener("device", (m) => parsed(m, applyDevice));
  source.addEventListener("event", (m) => parsed(m, applyEvent));
}

// A page the browser keeps for its back button must not keep its stream: a browser opens at
// most six connections to one site, and every such page would hold one of them until the
// next page found none left. The stream opens again if the page is shown again.
window.addEventListener("pagehide", () => {
  window.clearTimeout(retryTimer);
  retryTimer = 0;
  if (source) source.close();
  source = null;
});
window.addEventListener("pageshow", (event) => {
  if (event.persisted && hooks && !source) open();
});

// hooks: opened() after every (re)connection, sessionGone(error) when sign-in is needed.
export function startStream(streamHooks) {
  stopStream();
  hooks = streamHooks;
  open();
}

export function stopStream() {
  window.clearTimeout(retryTimer);
  retryTimer = 0;
  if (source) source.close();
  source = null;
  hooks = null;
  banner("");
}
