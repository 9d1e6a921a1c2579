import test from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { loadPage } from "./page.mjs";

const page = loadPage();
const MissionCode = page.get("MissionCode");

test("normalising upper-cases, drops blanks and dashes, and maps look-alike letters", () => {
  const cases = [
    ["abcd-efgh-jkmn", "ABCDEFGHJKMN"],
    [" o0 i1 l1 uv ", "001111VV"],
    ["ol-iu", "011V"],
    ["\tq r\ns-t", "QRST"],
    ["", ""],
    [null, ""],
  ];
  for (const [input, expected] of cases) assert.equal(MissionCode.normalize(input), expected, JSON.stringify(input));
});

test("formatting groups twelve symbols by four; validity needs exactly twelve symbols of the alphabet", () => {
  assert.equal(MissionCode.format("abcdefghjkmnpq"), "ABCD-EFGH-JKMN", "a 14-character input keeps 12");
  assert.equal(MissionCode.format("abcdefghjkm"), "ABCD-EFGH-JKM");
  assert.equal(MissionCode.format(""), "");
  const validity = [
    ["ABCD-EFGH-JKMN", true],
    ["abcdefghjkmn", true],
    ["oooo-iiii-llll", true],
    ["ABCD-EFGH-JKM", false],
    ["ABCD-EFGH-JKMNP", false],
    ["ABCD-EFGH-JKM!", false],
    ["ABCD-EFGH-JKMÉ", false],
  ];
  for (const [input, valid] of validity) assert.equal(MissionCode.isValid(input), valid, input);
});

test("the hash is the prefixed SHA-256 of the normalised code, whatever the dashes and case", async () => {
  const expected = createHash("sha256").update("corvane|mission|v1|7K3MQ9ZX0V1A").digest("hex");
  for (const typed of ["7K3M-Q9ZX-0V1A", "7k3mq9zx0v1a", " 7k3m q9zx-ovla ", "7K3M-Q9ZX-0U1A"]) {
    assert.equal(await MissionCode.hash(typed), expected, typed);
  }
  assert.notEqual(await MissionCode.hash("7K3M-Q9ZX-0V1B"), expected);
});

test("every generated code is twelve symbols of the alphabet in three groups", () => {
  const seen = new Set();
  const symbols = new Set();
  for (let i = 0; i < 500; i++) {
    const code = MissionCode.generate();
    assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}$/);
    assert.ok(MissionCode.isValid(code));
    assert.equal(MissionCode.format(code), code);
    seen.add(code);
    for (const c of code.replace(/-/g, "")) symbols.add(c);
  }
  assert.equal(seen.size, 500, "codes repeat");
  assert.equal(symbols.size, 32, "every symbol of the alphabet turns up");
});

test("time left", () => {
  const min = 60000;
  const cases = [
    [(25 * 60 + 10) * min, "1d 1h"],
    [59 * 1000, "1m"],
    [-5 * min, "1m"],
    [0, "1m"],
    [59 * min, "59m"],
    [60 * min, "1h 0m"],
    [(23 * 60 + 59) * min + 40000, "1d 0h"],
    [(2 * 60 + 5) * min, "2h 5m"],
    [30 * 1440 * min, "30d 0h"],
  ];
  for (const [ms, text] of cases) assert.equal(MissionCode.fmtLeft(ms), text, String(ms));
});
