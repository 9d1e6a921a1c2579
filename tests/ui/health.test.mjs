import test from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page.mjs";

const page = loadPage();
const Health = page.get("Health");
const plain = (v) => JSON.parse(JSON.stringify(v));

const DAY = 86400000;
const NOW = Date.UTC(2026, 5, 1);
const STRONG = ["Vq8#mZr2!pL0xw", "tN4$hK9@eR6^yB", "Gz7&cW3*uJ5%sD", "Pf2!nX8#qM4$aL"];
const login = (id, fields) => ({ id, name: id, updatedAt: NOW, ...fields });
const findingOf = (report, kind) => report.findings.find((f) => f.kind === kind);
const details = (report, kind) => plain((findingOf(report, kind) || { entries: [] }).entries.map((e) => [e.id, e.detail]));

test("only logins with a password are checked", () => {
  const report = Health.analyse([
    { id: "n", type: "note", name: "n", notes: "123456" },
    { id: "i", type: "identity", name: "i" },
    { id: "p", type: "passkey", name: "p" },
    login("empty", { password: "" }),
    login("ok", { password: STRONG[0] }),
    login("typed", { type: "login", password: STRONG[1] }),
  ], { now: NOW });
  assert.equal(report.total, 6);
  assert.equal(report.checked, 2);
  assert.deepEqual(plain(report.findings), []);
  assert.equal(report.clean, 2);
  assert.equal(report.flagged, 0);
});

test("reuse groups by exact text in order of first appearance", () => {
  const report = Health.analyse([
    login("a", { password: STRONG[0] }), login("b", { password: STRONG[1] }),
    login("c", { password: STRONG[0] }), login("d", { password: STRONG[1] }),
    login("e", { password: STRONG[0] }), login("f", { password: STRONG[1].toUpperCase() }),
  ], { now: NOW });
  const reused = findingOf(report, Health.REUSED);
  assert.deepEqual(plain(reused.entries.map((e) => [e.id, e.group, e.detail])), [
    ["a", 1, "shared with 2 other entries"], ["c", 1, "shared with 2 other entries"], ["e", 1, "shared with 2 other entries"],
    ["b", 2, "shared with 1 other entry"], ["d", 2, "shared with 1 other entry"],
  ]);
  assert.equal(reused.weight, 4);
  assert.equal(reused.title, "Reused passwords");
});

test("age, second factor and weakness details", () => {
  const report = Health.analyse([
    login("y365", { password: STRONG[0], updatedAt: NOW - 365 * DAY }),
    login("y364", { password: STRONG[1], updatedAt: NOW - 364 * DAY }),
    login("y800", { password: STRONG[2], updatedAt: NOW - 800 * DAY, url: "https://x.example", totp: "JBSWY3DPEHPK3PXP" }),
    login("nourl", { password: STRONG[3], updatedAt: undefined }),
    login("url", { password: "Hq5^wB1&zK7*", url: " https://site.example " }),
    login("blank-url", { password: "Mv3@rT8!cY2%", url: "  " }),
    login("weak", { password: "password1", name: "" }),
  ], { now: NOW });
  assert.deepEqual(details(report, Health.OLD), [["y365", "1y ago"], ["y800", "2y ago"]]);
  assert.deepEqual(details(report, Health.NO_TOTP), [["url", "no authenticator secret"]]);
  const weak = findingOf(report, Health.WEAK);
  assert.deepEqual(plain(weak.entries.map((e) => e.id)), ["weak"]);
  assert.equal(weak.entries[0].name, "(no name)");
  assert.match(weak.entries[0].detail, /^[a-z ]+$/);
  assert.equal(report.flagged, 4);
  assert.equal(report.clean, 3);
});

test("breach counts: zero is no hit, the count is grouped, findings order by weight then size", () => {
  const shared = "Lw6!dF2@hN9#";
  const hits = new Map([[shared, 1234567], [STRONG[0], 0]]);
  const report = Health.analyse([
    login("a", { password: shared }), login("b", { password: shared }),
    login("c", { password: STRONG[0], url: "https://c.example" }),
    login("d", { password: STRONG[1], url: "https://d.example" }),
  ], { now: NOW, breached: hits });
  assert.deepEqual(details(report, Health.BREACHED), [["a", "seen 1,234,567 times in breaches"], ["b", "seen 1,234,567 times in breaches"]]);
  assert.deepEqual(plain(report.findings.map((f) => f.kind)), ["breached", "reused", "no-totp"]);
  // Without a scan nothing is breached, whatever the map's values.
  assert.equal(findingOf(Health.analyse([login("a", { password: shared })], { now: NOW, breached: new Map() }), Health.BREACHED), undefined);
});

test("summary levels and percentages", () => {
  const cases = [
    ["nothing checked", [], "empty", 0],
    ["all strong and unique", [login("a", { password: STRONG[0] }), login("b", { password: STRONG[1] })], "excellent", 100],
    ["one old login", [login("a", { password: STRONG[0], updatedAt: NOW - 400 * DAY })], "good", 100],
    ["one of four weak", [...STRONG.slice(0, 3).map((p, i) => login("s" + i, { password: p })), login("w", { password: "123456" })], "fair", 75],
    ["two of three reused", [login("a", { password: STRONG[0] }), login("b", { password: STRONG[0] }), login("c", { password: STRONG[1] })], "poor", 33],
  ];
  for (const [name, entries, level, pct] of cases) {
    const s = Health.summary(Health.analyse(entries, { now: NOW }));
    assert.equal(s.level, level, name);
    assert.equal(s.pct, pct, name);
    assert.equal(s.strong, s.checked - s.risky, name);
  }
  const s = Health.summary(Health.analyse([login("a", { password: "123456", url: "https://a.example" })], { now: NOW }));
  assert.deepEqual(plain(s.counts), { breached: 0, reused: 0, weak: 1, "no-totp": 1, old: 0 });
});

test("priorities: score, then name; only breached, reused or weak; limit", () => {
  const hits = new Map([["letmein", 99]]);
  const report = Health.analyse([
    login("zeta", { password: "letmein" }),                         // breached + weak = 8
    login("beta", { password: STRONG[0] }), login("alpha", { password: STRONG[0] }),  // reused = 4
    login("gamma", { password: "qwerty12", url: "https://g.example" }),  // weak + no-totp: only weak counts = 5
    login("old", { password: STRONG[1], updatedAt: NOW - 500 * DAY, url: "https://o.example" }),  // not risky
  ], { now: NOW, breached: hits });
  const top = Health.priorities(report);
  assert.deepEqual(plain(top.map((p) => [p.name, p.score])), [["zeta", 8], ["gamma", 5], ["alpha", 4], ["beta", 4]]);
  assert.deepEqual(plain(top[0].kinds), ["breached", "weak"]);
  assert.equal(top[2].group, 1);
  assert.equal(Health.priorities(report, 2).length, 2);
});
