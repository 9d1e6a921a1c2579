// Loads the vault page's module scripts into one vm context, in the page's
// order, the way the page's classic scripts share one global scope.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export const PAGE_ORDER = [
  "ui/i18n.js",
  "ui/dom.js",
  "ui/integrity.js",
  "ui/wordlist.js",
  "ui/keypin.js",
  "ui/manifest.js",
  "ui/backup.js",
  "ui/rotation.js",
  "ui/recovery.js",
  "ui/health.js",
  "ui/importers.js",
  "ui/pwstrength.js",
  "node_modules/hash-wasm/dist/argon2.umd.min.js",
  "ui/crypto.js",
  "ui/totp.js",
  "ui/mission-code.js",
  "ui/api.js",
  "ui/emergency-api.js",
  "ui/offline.js",
];

export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

export function throwingStorage() {
  const fail = () => { throw new Error("storage disabled"); };
  return { getItem: fail, setItem: fail, removeItem: fail };
}

// Globals of a page: override any of them through `globals`; `skip` leaves scripts out.
export function loadPage({ globals = {}, skip = [], only } = {}) {
  const logs = [];
  const href = globals.href || "corvane://localhost/app.html";
  const url = new URL(href);
  const history = {
    state: null,
    replaced: [],
    replaceState(state, _title, u) { this.replaced.push(u); },
  };
  const sandbox = {
    crypto: globalThis.crypto,
    TextEncoder, TextDecoder, atob, btoa, URL, URLSearchParams, setTimeout, clearTimeout, Intl,
    console: {
      log: (...a) => logs.push(["log", a.join(" ")]),
      warn: (...a) => logs.push(["warn", a.join(" ")]),
      error: (...a) => logs.push(["error", a.join(" ")]),
    },
    location: { href, origin: url.origin, hash: url.hash, pathname: url.pathname, search: url.search, hostname: url.hostname },
    history,
    sessionStorage: memoryStorage(),
    localStorage: memoryStorage(),
    fetch: () => Promise.reject(new TypeError("no network in tests")),
    ...globals,
  };
  sandbox.window = sandbox;
  const ctx = vm.createContext(sandbox);
  for (const file of only || PAGE_ORDER) {
    if (skip.includes(file)) continue;
    vm.runInContext(fs.readFileSync(path.join(root, file), "utf8"), ctx, { filename: file });
  }
  return {
    ctx,
    logs,
    history,
    get: (expr) => vm.runInContext(expr, ctx),
  };
}
