// The sign-in view. While the service slows down after failed tries (429 with Retry-After)
// the button stays disabled and the wait counts down.

import { ApiError, signIn } from "./api.js";
import { el } from "./dom.js";

let countdown = 0;

function stopCountdown() {
  window.clearInterval(countdown);
  countdown = 0;
}

function field(id, label, type, autocomplete) {
  return el(
    "div",
    { class: "field" },
    el("label", { text: label, attrs: { for: id } }),
    el("input", {
      attrs: { id, name: id.replace("signin-", ""), type, autocomplete, required: true },
    }),
  );
}

// The wait is announced once; a screen reader is not told every second of it.
function waitThenRetry(error, button, say, line) {
  let left = Math.max(1, error.retryAfter || 1);
  button.disabled = true;
  const tick = () => {
    if (left <= 0) {
      stopCountdown();
      button.disabled = false;
      say("");
      line.setAttribute("aria-live", "polite");
      return;
    }
    say(`Too many failed sign-ins. Try again in ${left} s.`);
    if (countdown) line.setAttribute("aria-live", "off");
    left -= 1;
  };
  stopCountdown();
  tick();
  countdown = window.setInterval(tick, 1000);
}

// signedIn() runs after a successful sign-in; refusal: an ApiError that brought us here.
export function renderSignIn(view, signedIn, refusal = null) {
  stopCountdown();
  const error = el("p", { class: "form-error", attrs: { id: "signin-error", "aria-live": "polite" } });
  const button = el("button", { class: "primary", text: "Sign in", attrs: { type: "submit" } });
  const say = (text) => {
    error.textContent = text;
  };
  const refused = (e) => {
    if (e instanceof ApiError && e.status === 429) return waitThenRetry(e, button, say, error);
    return say(e.message);
  };
  const form = el(
    "form",
    { class: "signin", attrs: { id: "signin-form", novalidate: true } },
    el("h1", { text: "Sign in to AVLO Monitor" }),
    field("signin-user", "User name", "text", "username"),
    field("signin-password", "Password", "password", "current-password"),
    error,
    button,
  );
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (button.disabled) return;
    const user = form.elements.user.value.trim();
    const password = form.elements.password.value;
    if (!user || !password) return say("Enter your user name and password.");
    button.disabled = true;
    say("");
    try {
      await signIn(user, password);
      stopCountdown();
      signedIn();
    } catch (e) {
      button.disabled = false;
      refused(e);
      if (!countdown) form.elements.password.select();
    }
  });
  view.replaceChildren(form);
  // "Sign-in required" is no news on arriving here; other refusals are.
  if (refusal && refusal.status !== 401) refused(refusal);
  form.elements.user.focus();
}
