import test from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page.mjs";

const ALL = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+[]{}<>?.,;:";

// A page whose random source hands out the given values in order, cycling.
function pageWithRandom(values) {
  let at = 0;
  const getRandomValues = (arr) => {
    for (let k = 0; k < arr.length; k++) arr[k] = values[at++ % values.length];
    return arr;
  };
  return loadPage({ globals: { crypto: { subtle: globalThis.crypto.subtle, getRandomValues } } });
}
const bytes = (from, to) => Array.from({ length: to - from + 1 }, (_, k) => from + k);

test("the word list", () => {
  const WORDLIST = loadPage().get("WORDLIST");
  assert.equal(WORDLIST.length, 2048);
  assert.ok(Object.isFrozen(WORDLIST));
  assert.equal(new Set(WORDLIST).size, 2048);
  assert.ok(WORDLIST.every((w) => /^[a-z]{3,8}$/.test(w)));
  assert.ok(WORDLIST.every((w, i) => i === 0 || WORDLIST[i - 1] < w), "alphabetical");
  const byLength = {};
  for (const w of WORDLIST) byLength[w.length] = (byLength[w.length] || 0) + 1;
  assert.deepEqual({ ...byLength }, { 3: 218, 4: 585, 5: 674, 6: 431, 7: 127, 8: 13 });
  assert.deepEqual([...WORDLIST.slice(0, 5)], ["able", "acid", "acorn", "actor", "adapt"]);
  assert.deepEqual([...WORDLIST.slice(-5)], ["zinc", "zip", "zodiac", "zone", "zoo"]);
});

test("character passwords: alphabets and defaults", () => {
  const Crypto = loadPage().get("Crypto");
  const cases = [
    [{}, /^[a-zA-Z0-9!@#$%^&*()\-_=+[\]{}<>?.,;:]{20}$/],
    [{ length: "x" }, /^.{20}$/],
    [{ length: 8, lower: false, upper: false, digits: false, symbols: false }, /^[a-z]{8}$/],
    [{ length: 64, lower: false, upper: false, symbols: false }, /^[0-9]{64}$/],
    [{ length: 200, digits: false, symbols: false }, /^[a-zA-Z]{200}$/],
    [{ length: 3, lower: false, upper: false, digits: false }, /^[!@#$%^&*()\-_=+[\]{}<>?.,;:]{3}$/],
    [{ length: 0 }, /^$/],
  ];
  for (const [options, pattern] of cases) assert.match(Crypto.generatePassword(options), pattern, JSON.stringify(options));
});

test("acceptance limit: every character equally likely, high bytes discarded", () => {
  // Over all 256 byte values the 87-character alphabet is accepted for 0..173: each character twice, in order.
  const all = pageWithRandom(bytes(0, 255)).get("Crypto");
  assert.equal(all.generatePassword({ length: 174 }), ALL + ALL);
  // Digits only: the limit is 250, so 250..255 are skipped.
  const digits = pageWithRandom(bytes(240, 255).concat(bytes(0, 5))).get("Crypto");
  assert.equal(digits.generatePassword({ length: 16, lower: false, upper: false, symbols: false }), "0123456789012345");
  // Letters and digits: limit 248.
  const alnum = pageWithRandom([247, 248, 255, 61, 62]).get("Crypto");
  assert.equal(alnum.generatePassword({ length: 3, symbols: false }), "99a");
});

test("passphrases", () => {
  const page = loadPage();
  const PwStrength = page.get("PwStrength");
  const WORDLIST = page.get("WORDLIST");
  const six = PwStrength.passphrase();
  assert.equal(six.split("-").length, 6);
  assert.ok(six.split("-").every((w) => WORDLIST.includes(w)));
  assert.equal(PwStrength.passphrase(2).split("-").length, 4);
  assert.equal(PwStrength.passphrase(20).split("-").length, 12);
  assert.equal(PwStrength.passphrase(5.9, " ").split(" ").length, 5);
  assert.equal(PwStrength.passphraseBits(6), 66);

  // The low 11 bits of each 16-bit value pick the word.
  const fixed = pageWithRandom([0xffff, 2048, 2049, 5]).get("PwStrength");
  assert.equal(fixed.passphrase(4), ["zoo", "able", "acid", WORDLIST[5]].join("-"));

  for (const globals of [{}, { WORDLIST: WORDLIST.slice(1) }]) {
    const broken = loadPage({ skip: ["ui/wordlist.js"], globals }).get("PwStrength");
    assert.throws(() => broken.passphrase(6), { message: "The passphrase wordlist is unavailable." });
  }
});
