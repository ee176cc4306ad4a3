// The device's status page: reads the API of the device it was loaded from.
"use strict";

const tokenStore = "tuvobox-api-token";

function token() {
  return sessionStorage.getItem(tokenStore) || "";
}

async function api(path, options = {}) {
  const headers = Object.assign({}, options.headers);
  if (token()) headers["X-API-Token"] = token();
  const response = await fetch("/api/" + path, Object.assign({}, options, { headers }));
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    body = null;
  }
  if (!response.ok) {
    const reason = body && body.error ? body.error : response.statusText;
    throw new Error(response.status + " " + reason);
  }
  return body;
}

function show(id, text, className) {
  const element = document.getElementById(id);
  element.textContent = text;
  if (className !== undefined) element.className = className;
}

async function loadVersions() {
  const version = await api("version");
  show("api-version", version.api_semver);
  try {
    const system = await api("status/system");
    if (system && system.firmware_version) show("firmware-version", system.firmware_version);
  } catch (e) {
    show("firmware-version", "not reported by this firmware", "muted");
  }
}

async function loadAccess() {
  const access = await api("access");
  const names = { disabled: "USB only", enabled: "open", key: "key required" };
  show("access-mode", names[access.mode] || access.mode);
  show("access-key-state", access.key_valid ? "(a key is set)" : "");
  const radio = document.querySelector('input[name="mode"][value="' + access.mode + '"]');
  if (radio) radio.checked = true;
  document.body.dataset.accessMode = access.mode;
}

async function refresh() {
  try {
    await loadVersions();
    await loadAccess();
    show("connection", "Connected to " + location.host, "muted");
  } catch (e) {
    const hint = e.message.startsWith("403") ? " (enter the key below, or use USB)" : "";
    show("connection", "API: " + e.message + hint, "error");
  }
}

document.getElementById("access-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = event.target;
  const mode = form.elements.mode.value;
  const key = form.elements.key.value;
  const query = new URLSearchParams({ mode });
  if (key) query.set("key", key);
  try {
    await api("access?" + query.toString(), { method: "POST" });
    // The browser keeps using the API with the key it just set.
    if (key) sessionStorage.setItem(tokenStore, key);
    form.elements.key.value = "";
    show("access-result", "Saved.", "muted");
    await loadAccess();
  } catch (e) {
    show("access-result", "Not saved: " + e.message, "error");
  }
});

document.getElementById("token-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const input = document.getElementById("token");
  sessionStorage.setItem(tokenStore, input.value);
  input.value = "";
  refresh();
});

refresh();
