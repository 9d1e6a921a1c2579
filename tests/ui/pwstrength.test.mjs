import test from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page.mjs";

const PwStrength = loadPage().get("PwStrength");
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} vs ${expected}`);
const patterns = (r) => Array.from(r.patterns, (p) => `${p.kind}:${p.token}`);

test("worked examples", () => {
  const cases = [
    ["password", 1, ["common password:password"]],
    ["Password", 2, ["common password:Password"]],
    ["PassWord", 256, ["common password:PassWord"]],
    ["p4ssword", 8, ["common password:p4ssword"]],
    ["1987", 120, ["digits:1987"]],
    ["123456", 2, ["common password:123456"]],
    ["7777", 40, ["digits:7777"]],
    ["abcdef", 312, ["sequence:abcdef"]],
    ["qwerty", 6, ["common password:qwerty"]],
    ["asdfgh", 1080, ["keyboard pattern:asdfgh"]],
    ["qzqzqz", 26 * 26 * 3, ["repeat:qzqzqz"]],
    ["<>?", 270, ["keyboard pattern:<>?"]],
    // Delimited phrases count every piece as a word, listed or not.
    ["blorf-snazz", 40000 * 33 * 40000, ["dictionary word:blorf", "dictionary word:snazz"]],
    ["password1987", 120, ["common password:password", "digits:1987"]],
  ];
  for (const [pw, guesses, expected] of cases) {
    const r = PwStrength.estimate(pw);
    near(r.guessesLog10, Math.log10(guesses), pw);
    assert.deepEqual(patterns(r), expected, pw);
  }
  const r = PwStrength.estimate("password");
  assert.equal(r.score, 0);
  assert.equal(r.label, "Very weak");
  assert.equal(PwStrength.weaknessText(r), "Recognisable pattern: common password (\u201cpassword\u201d).");
  assert.deepEqual({ ...PwStrength.estimate("") }, { guessesLog10: 0, score: -1, label: "", patterns: PwStrength.estimate("").patterns });
  assert.equal(PwStrength.estimate("").patterns.length, 0);
});

test("brute force pools and the never-negative floor", () => {
  near(PwStrength.estimate("Zq").guessesLog10, 2 * Math.log10(26), "letters");
  near(PwStrength.estimate("9").guessesLog10, 1, "digit");
  near(PwStrength.estimate("\u00e9~").guessesLog10, 2 * Math.log10(33), "others");
  assert.equal(PwStrength.estimate("password").guessesLog10, 0);
});

test("a six-word passphrase passes the master threshold", () => {
  const words = ["bright", "canoe", "garden", "lunch", "bridge", "sugar"];
  const r = PwStrength.estimate(words.join("-"));
  assert.ok(r.guessesLog10 >= 6 * 4 + 5 * 1.5 && r.guessesLog10 <= 6 * 4.61 + 5 * 1.52, String(r.guessesLog10));
  assert.ok(r.guessesLog10 >= PwStrength.MIN_MASTER_GUESSES_LOG10);
  assert.equal(r.score, 4);
  const generated = PwStrength.estimate(PwStrength.passphrase(6));
  assert.ok(generated.guessesLog10 >= PwStrength.MIN_MASTER_GUESSES_LOG10);
});

test("bands", () => {
  const cases = [[0, 0, "Very weak"], [5.99, 0, "Very weak"], [6, 1, "Weak"], [9, 2, "Fair"], [11.9, 2, "Fair"],
    [12, 3, "Strong"], [16, 4, "Very strong"], [40, 4, "Very strong"]];
  for (const [log10, score, label] of cases) assert.deepEqual({ ...PwStrength.band(log10) }, { score, label }, String(log10));
});

test("crack time texts", () => {
  const at = (seconds) => Math.log10(seconds) + 4;
  const cases = [
    [0, "less than a second"], [at(0.99), "less than a second"], [4, "1 seconds"], [at(59.4), "59 seconds"],
    [at(60.01), "1 minutes"], [at(3599), "60 minutes"], [at(3601), "1 hours"], [at(86401), "1 days"],
    [at(2592001), "1 months"], [at(31536001), "1 years"], [at(3153599999), "100 years"], [at(3153600001), "centuries"],
    [20, "centuries"],
  ];
  for (const [log10, text] of cases) assert.equal(PwStrength.crackTimeText(log10), text, String(log10));
});

test("weakness text keeps the first of each kind, at most three", () => {
  const r = PwStrength.estimate("password1987qwertyabcdefasdfgh");
  assert.deepEqual(patterns(r), ["common password:password", "digits:1987", "common password:qwerty",
    "sequence:abcdef", "keyboard pattern:asdfgh"]);
  assert.equal(PwStrength.weaknessText(r),
    "Recognisable patterns: common password (\u201cpassword\u201d), digits (\u201c1987\u201d), sequence (\u201cabcdef\u201d).");
  assert.equal(PwStrength.weaknessText(PwStrength.estimate("Tr0ub4dor&3")), "");
});

test("without the word list, dictionary words are not found", () => {
  const bare = loadPage({ skip: ["ui/wordlist.js"] }).get("PwStrength");
  near(PwStrength.estimate("garden").guessesLog10, Math.log10(40000), "listed");
  near(bare.estimate("garden").guessesLog10, 6 * Math.log10(26), "not loaded");
});
