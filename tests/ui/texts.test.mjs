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

test("without a table the English stands, and an earlier helper is kept", () => {
  const page = loadPage();
  assert.equal(page.get('cvF("k", "{n} of {n} {m}", { n: 3, m: "x" })'), "3 of 3 x");
  assert.equal(page.get('cvT("k", "Hello")'), "Hello");
  const own = () => "mine";
  const kept = loadPage({ globals: { cvT: own } });
  assert.equal(kept.get("cvT"), own);
  assert.equal(kept.get("Integrity.LABEL.auth"), "mine");
});
