// The translation coverage check fails on each kind of gap, shown on a small page of its own.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const script = path.join(root, "scripts", "check-translations.mjs");

function fixture(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "cv-tr-"));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

const table = (entries) => `const I18N_STRINGS = Object.freeze({ fr: ${JSON.stringify(entries)} });`;
const check = (dir) => spawnSync(process.execPath, [script, "--ui", dir], { encoding: "utf8" });

test("a page whose every text has French passes, and its texts are listed", () => {
  const dir = fixture({
    "i18n-strings.js": table({ "a.one": "Un", "t.0a4d55a8": "{n} fois", "b.row": "Rangée", "p.title": "Titre", "p.ph": "Indice" }),
    "app/x.js": "// don't mind the apostrophe\nconst rows = [['b.row', 'Row']];\nf(cvT('a.one', 'One'), cvF('t.0a4d55a8', '{n} ' + 'times', { n }));\n",
    "page.html": '<h1 data-i18n="p.title">Title</h1><input placeholder="Hint" data-i18n-attr="placeholder:p.ph"><b aria-hidden="true">i</b> 42',
  });
  const result = check(dir);
  assert.equal(result.status, 0, result.stderr);
  const listed = execFileSync(process.execPath, [script, "--ui", dir, "--list"], { encoding: "utf8" })
    .trim().split("\n").map((l) => JSON.parse(l)).map((t) => [t.key, t.english]);
  assert.deepEqual(listed.sort(), [["a.one", "One"], ["b.row", "Row"], ["p.ph", "Hint"], ["p.title", "Title"], ["t.0a4d55a8", "{n} times"]]);
});

test("each gap fails the check and is named", () => {
  const dir = fixture({
    "i18n-strings.js": table({ "a.one": "Un", "a.two": "{count} fois" }),
    "x.js": "cvT('a.one', 'One'); cvF('a.two', '{n} times', {}); cvT('a.three', 'Three'); cvT('a.one', 'Uno');",
    "page.html": '<p>Loose words</p><button title="Tip">✕</button><p data-i18n="a.one">One <b>bold</b></p>',
  });
  const result = check(dir);
  assert.equal(result.status, 1);
  for (const expected of [
    'a.three "Three"', // no French entry
    'a.two: "{n} times"', // placeholders differ
    'a.one: "One"', // one key, two English texts
    '"Loose words"', // text without a key
    'title="Tip"', // attribute without a key
    '<b> inside data-i18n="a.one"', // markup the translation would replace
  ]) assert.ok(result.stderr.includes(expected), `${expected} in\n${result.stderr}`);
});

test("the service's mission page is checked with the pages, its markup and its script", () => {
  const listed = execFileSync(process.execPath, [script, "--list"], { encoding: "utf8" })
    .trim().split("\n").map((l) => JSON.parse(l));
  const where = (key) => (listed.find((t) => t.key === key) || {}).where || "";
  assert.match(where("mission.page.heading"), /^devservice\/pages\/mission\.html:/);
  assert.match(where("mission.page.err.none"), /^devservice\/pages\/mission\.js:/);
  assert.match(where("mission.page.f.full-name"), /^devservice\/pages\/mission\.js:/);
});
