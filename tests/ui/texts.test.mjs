import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, memoryStorage, throwingStorage } from "./page.mjs";

// A page in French with a small table: the real I18N over an injected table.
const TABLE = { fr: { "t.d3c427f7": "Hors ligne : {host} requis.", "has.key": "Traduit" } };
const french = (extra = {}) =>
  loadPage({ globals: { I18N_STRINGS: TABLE, localStorage: memoryStorage({ cv_lang: "fr" }), ...extra } });

test("texts go through the translation table when one is loaded", async () => {
  const page = french({ __CORVANE_SESSION__: { apiOrigin: "https://v.example", token: "t" } });
  assert.equal(page.get("I18N.lang"), "fr");
  assert.equal(page.get("I18N_LANG"), "fr-CA");
  const API = page.get("API");
  API.setOffline(true);
  const err = await API.acctMe().catch((e) => e);
  assert.equal(err.message, "Hors ligne : v.example requis.");
});

test("without a table the English stands", () => {
  const page = loadPage();
  assert.equal(page.get("I18N.lang"), "en");
  assert.equal(page.get("I18N_LANG"), "en");
  assert.equal(page.get('cvF("k", "{n} of {n} {m}", { n: 3, m: "x" })'), "3 of 3 x");
  assert.equal(page.get('cvT("k", "Hello")'), "Hello");
});

test("a missing key shows the English fallback, or the key itself without one", () => {
  const page = french();
  assert.equal(page.get('cvT("missing.key", "English text")'), "English text");
  assert.equal(page.get('cvT("has.key", "English text")'), "Traduit");
  assert.equal(page.get('cvF("missing.key", "{n} left", { n: 2 })'), "2 left");
  assert.equal(page.get('I18N.t("missing.key", "English text")'), "English text");
  assert.equal(page.get('I18N.t("missing.key")'), "missing.key");
  // Names the table's objects inherit are not texts.
  assert.equal(page.get('I18N.t("constructor", "Fallback")'), "Fallback");
  assert.equal(page.get('I18N.t("__proto__", "Fallback")'), "Fallback");
});

test("the language at load: stored choice, then the browser's language, then English", () => {
  const cases = [
    // [stored, browser language, expected]
    [null, "en-US", "en"],
    [null, "fr-CA", "fr"],
    [null, "FR", "fr"],
    [null, "de-DE", "en"],
    ["en", "fr-CA", "en"],
    ["fr", "en-US", "fr"],
    ["de", "en-US", "en"], // an unsupported stored code is no choice
  ];
  for (const [stored, browser, expected] of cases) {
    const page = loadPage({
      globals: {
        I18N_STRINGS: TABLE,
        navigator: { language: browser },
        localStorage: memoryStorage(stored ? { cv_lang: stored } : {}),
      },
    });
    assert.equal(page.get("I18N.lang"), expected, `${stored} / ${browser}`);
  }
  // Storage that refuses access counts as empty.
  const page = loadPage({ globals: { I18N_STRINGS: TABLE, navigator: { language: "fr-CA" }, localStorage: throwingStorage() } });
  assert.equal(page.get("I18N.lang"), "fr");
});

test("the locales follow the table", () => {
  const shipped = loadPage({ globals: { I18N_STRINGS: TABLE } });
  assert.deepEqual(JSON.parse(shipped.get("JSON.stringify(I18N.LOCALES)")), [{ code: "fr", label: "FR", htmlLang: "fr" }]);
  assert.deepEqual(JSON.parse(shipped.get("JSON.stringify(I18N.SUPPORTED)")), ["en", "fr"]);
  const none = loadPage({ globals: { I18N_STRINGS: { en: {} } } });
  assert.deepEqual(JSON.parse(none.get("JSON.stringify(I18N.LOCALES)")), [{ code: "fr", label: "Français (Québec)", htmlLang: "fr-CA" }]);
  const own = loadPage({ globals: { I18N_STRINGS: TABLE, I18N_LOCALES: [{ code: "fr", label: "Français", htmlLang: "fr-CA" }, { code: "es", label: "Español", htmlLang: "es" }] } });
  assert.deepEqual(JSON.parse(own.get("JSON.stringify(I18N.SUPPORTED)")), ["en", "fr", "es"]);
});

test("choosing a language stores it and reloads; an unsupported code does nothing", () => {
  let reloads = 0;
  const storage = memoryStorage();
  const page = loadPage({ globals: { I18N_STRINGS: TABLE, localStorage: storage } });
  page.ctx.location.reload = () => { reloads += 1; };
  page.get('I18N.set("de")');
  assert.equal(reloads, 0);
  assert.equal(storage.getItem("cv_lang"), null);
  page.get("I18N.flip()");
  assert.equal(storage.getItem("cv_lang"), "fr");
  assert.equal(reloads, 1);
  // A storage that refuses the write still reloads.
  const refusing = loadPage({ globals: { I18N_STRINGS: TABLE, localStorage: throwingStorage() } });
  refusing.ctx.location.reload = () => { reloads += 1; };
  refusing.get('I18N.set("fr")');
  assert.equal(reloads, 2);
});
