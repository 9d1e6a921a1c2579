import test from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page.mjs";

test("texts go through the translation table when one is loaded", async () => {
  const I18N = { t: (key, fallback) => (key === "t.d3c427f7" ? "Hors ligne : {host} requis." : `[${fallback}]`) };
  const page = loadPage({ globals: { I18N, __CORVANE_SESSION__: { apiOrigin: "https://v.example", token: "t" } } });
  assert.equal(page.get("Integrity.LABEL.auth"), "[failed authentication]");
  assert.equal(page.get("PwStrength.crackTimeText(4)"), "[1 seconds]", "placeholders filled after translation");
  const API = page.get("API");
  API.setOffline(true);
  const err = await API.acctMe().catch((e) => e);
  assert.equal(err.message, "Hors ligne : v.example requis.");
});

test("without a table the English stands", () => {
  const page = loadPage();
  assert.equal(page.get('cvF("k", "{n} of {n} {m}", { n: 3, m: "x" })'), "3 of 3 x");
  assert.equal(page.get('cvT("k", "Hello")'), "Hello");
});

test("a loaded table without the key shows the English, never the key", () => {
  // A table that answers the key when it has no text and the caller gave no fallback.
  const strings = { "has.key": "Traduit" };
  const I18N = { t: (key, fallback) => strings[key] ?? (fallback === undefined ? key : fallback) };
  const page = loadPage({ globals: { I18N } });
  assert.equal(page.get('cvT("missing.key", "English text")'), "English text");
  assert.equal(page.get('cvT("has.key", "English text")'), "Traduit");
  assert.equal(page.get('cvF("missing.key", "{n} left", { n: 2 })'), "2 left");
  // A table that answers nothing usable, or the key, still leaves the English.
  for (const t of [() => "", (key) => key]) {
    assert.equal(loadPage({ globals: { I18N: { t } } }).get('cvT("k", "Hello")'), "Hello");
  }
});
