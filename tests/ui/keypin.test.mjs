// Contact key pinning: fingerprints checked against Node's own crypto, and the pin store.
import test from "node:test";
import assert from "node:assert/strict";
import nodeCrypto from "node:crypto";
import { loadPage, memoryStorage, throwingStorage } from "./page.mjs";

const { publicKey } = nodeCrypto.generateKeyPairSync("rsa", { modulusLength: 2048, publicExponent: 65537 });
const SPKI = publicKey.export({ type: "spki", format: "der" });
const SPKI_B64 = SPKI.toString("base64");

// The digest as a bit string, cut into 11-bit numbers, written as plainly as possible.
function wordIndexes(digest, count) {
  const bits = [...digest].map((b) => b.toString(2).padStart(8, "0")).join("");
  return Array.from({ length: count }, (_, i) => parseInt(bits.slice(i * 11, i * 11 + 11), 2));
}

test("the fingerprint is the SHA-256 of the SPKI bytes, as hex groups and six words", async () => {
  const page = loadPage();
  const KeyPin = page.get("KeyPin");
  const words = page.get("WORDLIST");
  const digest = nodeCrypto.createHash("sha256").update(SPKI).digest();
  const fp = await KeyPin.fingerprint(SPKI_B64);
  assert.deepEqual(Buffer.from(fp.bytes), digest);
  const hex = digest.toString("hex").toUpperCase();
  assert.equal(fp.hex, hex.match(/.{8}/g).join(" "));
  assert.equal(fp.hex.length, 71);
  assert.deepEqual([...fp.words], wordIndexes(digest, 6).map((i) => words[i]));

  // The same key gives the same phrase on another device.
  const again = await loadPage().get("KeyPin").fingerprint(SPKI_B64);
  assert.deepEqual([...again.words], [...fp.words]);
});

test("words and hex of chosen bytes: every bit of the first 66 counts, in order", () => {
  const KeyPin = loadPage().get("KeyPin");
  const words = loadPage().get("WORDLIST");
  const cases = [
    [new Uint8Array(32), [0, 0, 0, 0, 0, 0]],
    [new Uint8Array(32).fill(0xff), [2047, 2047, 2047, 2047, 2047, 2047]],
    // Bits 0, 11, 12 and 65 set: the second index starts on bit 11, the sixth ends on bit 65.
    [Uint8Array.from([0x80, 0x18, 0, 0, 0, 0, 0, 0, 0x40, ...new Array(23).fill(0)]), [1024, 1536, 0, 0, 0, 1]],
  ];
  for (const [bytes, indexes] of cases) {
    assert.deepEqual([...KeyPin.toWords(bytes, 6)], indexes.map((i) => words[i]));
  }
  const random = nodeCrypto.randomBytes(32);
  assert.deepEqual([...KeyPin.toWords(random, 6)], wordIndexes(random, 6).map((i) => words[i]));
  assert.equal(KeyPin.toHex(Uint8Array.from([0, 1, 0xab, 0xcd, 0xef, 2, 3, 4, 5])), "0001ABCD EF020304 05");
  assert.throws(() => KeyPin.toWords(new Uint8Array(8), 6));
});

test("pins are kept per pair of e-mails, case-insensitively, and give the three states", async () => {
  const localStorage = memoryStorage();
  const KeyPin = loadPage({ globals: { localStorage } }).get("KeyPin");
  const fp = await KeyPin.fingerprint(SPKI_B64);
  const other = nodeCrypto.generateKeyPairSync("rsa", { modulusLength: 2048 }).publicKey
    .export({ type: "spki", format: "der" }).toString("base64");

  let r = await KeyPin.check("me@example.com", "bob@example.com", SPKI_B64);
  assert.deepEqual([r.state, r.pin], [KeyPin.UNVERIFIED, null]);
  assert.equal(KeyPin.setPin("Me@Example.com", "BOB@example.com", fp.hex), true);
  const stored = JSON.parse(localStorage.map.get("cv_contact_pins_v1"));
  assert.deepEqual(Object.keys(stored), ["me@example.com|bob@example.com"]);
  assert.equal(stored["me@example.com|bob@example.com"].fp, fp.hex);
  assert.equal(typeof stored["me@example.com|bob@example.com"].verifiedAt, "number");

  r = await KeyPin.check("ME@example.com", "Bob@Example.COM", SPKI_B64);
  assert.equal(r.state, KeyPin.VERIFIED);
  assert.equal(r.pin.fp, fp.hex);
  r = await KeyPin.check("me@example.com", "bob@example.com", other);
  assert.equal(r.state, KeyPin.CHANGED);
  assert.equal(r.pin.fp, fp.hex, "the check tells the pin it differs from");

  // Another own account on this device knows nothing of that pin.
  r = await KeyPin.check("second@example.com", "bob@example.com", SPKI_B64);
  assert.equal(r.state, KeyPin.UNVERIFIED);
  assert.equal(KeyPin.setPin("second@example.com", "bob@example.com", "00000000"), true);
  assert.equal((await KeyPin.check("me@example.com", "bob@example.com", SPKI_B64)).state, KeyPin.VERIFIED);

  assert.equal(KeyPin.clearPin("ME@example.com", "bob@EXAMPLE.com"), true);
  assert.equal(KeyPin.getPin("me@example.com", "bob@example.com"), null);
  assert.equal(KeyPin.getPin("second@example.com", "bob@example.com").fp, "00000000");

  assert.deepEqual({ ...KeyPin.STATE_LABEL }, {
    unverified: "Not verified", verified: "Verified", changed: "Key changed — not verified",
  });
});

test("an unreadable or refusing store reads as empty and refuses quietly", async () => {
  for (const content of ["{not json", "[1,2]", "null", '"text"', '{"me@x.io|bob@x.io": "flat"}']) {
    const KeyPin = loadPage({ globals: { localStorage: memoryStorage({ cv_contact_pins_v1: content }) } }).get("KeyPin");
    assert.equal((await KeyPin.check("me@x.io", "bob@x.io", SPKI_B64)).state, KeyPin.UNVERIFIED, content);
    assert.equal(KeyPin.setPin("me@x.io", "bob@x.io", "AB"), true, content);
    assert.equal(KeyPin.getPin("me@x.io", "bob@x.io").fp, "AB", content);
  }
  const KeyPin = loadPage({ globals: { localStorage: throwingStorage() } }).get("KeyPin");
  assert.equal(KeyPin.setPin("me@x.io", "bob@x.io", "AB"), false);
  assert.equal(KeyPin.getPin("me@x.io", "bob@x.io"), null);
  assert.equal(KeyPin.setPin("", "bob@x.io", "AB"), false, "no pin without both addresses");
});
