// The monitor's web console: one page, views chosen by the address's hash (#/ devices,
// #/device/ID, #/events), the sign-in view while nobody is signed in.
//
// Plain modern JavaScript in a few ES modules: no framework and no npm package. The pages
// are small, a library would not earn its place, and everything here is served from the
// monitor itself under a policy that allows no inline script or style.

import { ApiError, forget, getJson, onSignedOut, readSession, session, signOut } from "./api.js";
import { renderDevice } from "./device.js";
import { renderDevices } from "./devices.js";
import { renderEvents } from "./events.js";
import { renderSignIn } from "./signin.js";
import { forgetDevices, replaceDevices } from "./store.js";
import { startStream, stopStream } from "./stream.js";

const view = document.getElementById("view");
let leaveView = null;
let signedIn = false;

function showHeader() {
  document.getElementById("site-nav").hidden = !signedIn;
  document.getElementById("who").hidden = !signedIn;
  document.getElementById("user-name").textContent = session.user;
  document.getElementById("user-role").textContent = session.role;
  const route = currentRoute();
  for (const link of document.querySelectorAll("#site-nav a")) {
    const here = link.dataset.view === route.name || (route.name === "device" && link.dataset.view === "devices");
    if (here) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
}

function currentRoute() {
  const hash = window.location.hash || "#/";
  const device = /^#\/device\/(\d+)$/.exec(hash);
  if (device) return { name: "device", id: Number(device[1]) };
  if (hash === "#/events") return { name: "events" };
  return { name: "devices" };
}

function leave() {
  if (leaveView) leaveView();
  leaveView = null;
}

function show() {
  leave();
  showHeader();
  if (!signedIn) return;
  const route = currentRoute();
  if (route.name === "device") leaveView = renderDevice(view, route.id);
  else if (route.name === "events") leaveView = renderEvents(view);
  else leaveView = renderDevices(view);
  view.focus({ preventScroll: true });
}

async function loadDevices() {
  try {
    const answer = await getJson("/api/devices");
    replaceDevices(answer.devices);
  } catch (e) {
    if (!(e instanceof ApiError) || e.status !== 401) console.warn("devices:", e.message);
  }
}

function toSignIn(refusal = null) {
  signedIn = false;
  stopStream();
  forgetDevices();
  forget();
  leave();
  showHeader();
  document.title = "Sign in – AVLO Monitor";
  renderSignIn(view, enter, refusal);
}

function enter() {
  signedIn = true;
  startStream({ opened: loadDevices, sessionGone: toSignIn });
  loadDevices();
  show();
}

async function start() {
  onSignedOut((error) => {
    if (signedIn) toSignIn(error);
  });
  document.getElementById("sign-out").addEventListener("click", async () => {
    try {
      await signOut();
    } catch {
      // Signed out or not, this page forgets the session.
    }
    toSignIn();
  });
  window.addEventListener("hashchange", () => {
    if (signedIn) show();
  });
  try {
    await readSession();
    enter();
  } catch (e) {
    toSignIn(e instanceof ApiError ? e : null);
  }
}

start();
