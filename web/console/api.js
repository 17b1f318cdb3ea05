// Talking to the monitor's service: the session, reading JSON and sending operator actions.
// Every refusal becomes an ApiError carrying the server's own words for a person.

export const session = { user: "", role: "", csrf: "" };

export class ApiError extends Error {
  constructor(status, words, retryAfter = 0) {
    super(words);
    this.status = status;
    this.retryAfter = retryAfter;
  }
}

// Called when the service no longer knows the session (signed out elsewhere, or a restart).
let whenSignedOut = () => {};
export function onSignedOut(handler) {
  whenSignedOut = handler;
}

// The words of a refusal: {"error": ...} from the JSON API, plain text from sign-in.
async function refusalWords(response) {
  const body = await response.text().catch(() => "");
  if ((response.headers.get("Content-Type") || "").includes("json")) {
    try {
      const json = JSON.parse(body);
      if (json && typeof json.error === "string") return json.error;
    } catch {
      // Not the JSON it claims to be: the text is all there is.
    }
  }
  return body.trim() || `The monitor answered ${response.status} ${response.statusText}`.trim();
}

async function send(path, init) {
  let response;
  try {
    response = await fetch(path, { credentials: "same-origin", cache: "no-store", ...init });
  } catch {
    throw new ApiError(0, "The monitor cannot be reached");
  }
  if (response.ok) {
    if (response.status === 204) return {};
    const text = await response.text();
    return text ? JSON.parse(text) : {};
  }
  const retryAfter = Number.parseInt(response.headers.get("Retry-After") || "0", 10) || 0;
  const error = new ApiError(response.status, await refusalWords(response), retryAfter);
  if (response.status === 401 && path !== "/api/session") whenSignedOut(error);
  throw error;
}

export function getJson(path) {
  return send(path, { headers: { Accept: "application/json" } });
}

function keep(answer) {
  session.user = answer.user || "";
  session.role = answer.role || "";
  session.csrf = answer.csrf || "";
  return answer;
}

export function forget() {
  keep({});
}

export async function readSession() {
  return keep(await getJson("/api/session"));
}

export async function signIn(user, password) {
  return keep(
    await send("/api/session", {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify({ user, password }),
    }),
  );
}

export async function signOut() {
  try {
    await send("/api/session", { method: "DELETE" });
  } finally {
    forget();
  }
}

export function isOperator() {
  return session.role === "operator";
}

// An operator action: JSON body, the session's anti-forgery token.
export function postAction(path, body = {}) {
  return send(path, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      Accept: "application/json",
      "X-CSRF-Token": session.csrf,
    },
    body: JSON.stringify(body),
  });
}
