// The vault page's structure: one definition of the text helpers, and no import circles among
// the application's modules.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const read = (rel) => fs.readFileSync(path.join(root, rel), "utf8");
const scripts = (dir) => fs.readdirSync(path.join(root, dir)).filter((f) => f.endsWith(".js")).map((f) => path.join(dir, f));

test("the text helpers are defined once, in the first script of the vault page with code", () => {
  const defining = [...scripts("ui"), ...scripts("ui/app")]
    .filter((f) => /function\s+cv[TF]\s*\(|\bcv[TF]\s*=[^=]/.test(read(f)));
  assert.deepEqual(defining, ["ui/i18n.js"]);
  const order = [...read("ui/app.html").matchAll(/<script src="\/([\w.-]+)"/g)].map((m) => m[1]);
  // The translation table before them holds data only.
  assert.deepEqual(order.slice(0, 2), ["i18n-strings.js", "i18n.js"]);
});

test("the application's modules import each other without a circle", () => {
  const imports = {};
  for (const f of scripts("ui/app")) {
    imports[path.basename(f)] = [...read(f).matchAll(/from '\.\/([\w-]+\.js)'/g)].map((m) => m[1]);
  }
  const state = {};
  const circles = [];
  const visit = (name, trail) => {
    if (state[name] === "open") { circles.push([...trail, name].join(" → ")); return; }
    if (state[name] === "done") return;
    state[name] = "open";
    for (const next of imports[name] || []) visit(next, [...trail, name]);
    state[name] = "done";
  };
  for (const name of Object.keys(imports)) visit(name, []);
  assert.deepEqual(circles, []);
  assert.deepEqual(imports["reset.js"], [], "reset.js stays a leaf");
  assert.deepEqual(imports["model.js"], [], "model.js stays a leaf");
});

test("every id in the vault page is given once", () => {
  const ids = [...read("ui/app.html").matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), []);
});

// A lock must stop whatever was awaited before it from reaching the page. Service calls pass the
// guard in the client (guardService); any other wait in a module is wrapped in guard() itself.
// The clipboard is the exception: a copied secret is cleared later whether or not the vault locked.
const OUTLIVES_LOCK = ["await navigator.clipboard."];

test("every wait in the application's modules goes through the lock guard", () => {
  const unguarded = [];
  for (const f of scripts("ui/app")) {
    read(f).split("\n").forEach((line, i) => {
      if (/^\s*\/\//.test(line)) return;
      for (const m of line.matchAll(/\bawait\s+(?!guard\()(?!API\.)(?![a-z_$][\w$]*\s*\()\S.*/g)) {
        if (!OUTLIVES_LOCK.some((ok) => m[0].startsWith(ok))) unguarded.push(`${f}:${i + 1}: ${line.trim()}`);
      }
    });
  }
  assert.deepEqual(unguarded, []);
  const wiring = read("ui/app/lock.js").match(/export function wireLock\(\) \{[^]*?\n\}/)[0];
  assert.match(wiring, /guardService\(API\)/, "the service client is guarded");
  assert.match(wiring, /onLock\(releaseBusy\)/, "buttons the lock cut short come back");
  const counting = scripts("ui/app").filter((f) => f !== "ui/app/guard.js" && /\blockCount\(/.test(read(f)));
  assert.deepEqual(counting, [], "locks are told apart by the guard alone");
});
