// Contact key pinning: fingerprints checked against Node's own crypto, and the pin store.
import test from "node:test";
import assert from "node:assert/strict";
import nodeCrypto from "node:crypto";
import { loadPage, memoryStorage, throwingStorage } from "./page.mjs";

const { publicKey } = nodeCrypto.generateKeyPairSync("rsa", { modulusLength: 2048, publicExponent: 65537 });
const SPKI = publicKey.export({ type: "spki", format: "der" });
const SPKI_B64 = SPKI.toString("base64");
const SIGN = nodeCrypto.generateKeyPairSync("ed25519").publicKey.export({ type: "spki", format: "der" }).subarray(-32);
const SIGN_B64 = SIGN.toString("base64");

// Each part as its length (4 bytes, big-endian) and its bytes.
const framed = (...parts) => Buffer.concat(parts.flatMap((p) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(p.length);
  return [len, p];
}));

// The digest as a bit string, cut into 11-bit numbers, written as plainly as possible.
function wordIndexes(digest, count) {
  const bits = [...digest].map((b) => b.toString(2).padStart(8, "0")).join("");
  return Array.from({ length: count }, (_, i) => parseInt(bits.slice(i * 11, i * 11 + 11), 2));
}

test("the fingerprint covers both public keys, as hex groups and six words", async () => {
  const page = loadPage();
  const KeyPin = page.get("KeyPin");
  const words = page.get("WORDLIST");
  const digest = nodeCrypto.createHash("sha256").update(framed(Buffer.from("corvane|contact-fingerprint|v2"), SPKI, SIGN)).digest();
  const fp = await KeyPin.fingerprint(SPKI_B64, SIGN_B64);
  assert.deepEqual(Buffer.from(fp.bytes), digest);
  const hex = digest.toString("hex").toUpperCase();
  assert.equal(fp.hex, hex.match(/.{8}/g).join(" "));
  assert.equal(fp.hex.length, 71);
  assert.deepEqual([...fp.words], wordIndexes(digest, 6).map((i) => words[i]));

  // The same key gives the same phrase on another device.
  const again = await loadPage().get("KeyPin").fingerprint(SPKI_B64, SIGN_B64);
  assert.deepEqual([...again.words], [...fp.words]);

  // The fingerprint pins held before signing keys: the SPKI bytes alone.
  const old = await KeyPin.encryptionKeyFingerprint(SPKI_B64);
  assert.deepEqual(Buffer.from(old.bytes), nodeCrypto.createHash("sha256").update(SPKI).digest());
  await assert.rejects(KeyPin.fingerprint(SPKI_B64), /signing key is missing/);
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
  const fp = await KeyPin.fingerprint(SPKI_B64, SIGN_B64);
  const other = nodeCrypto.generateKeyPairSync("rsa", { modulusLength: 2048 }).publicKey
    .export({ type: "spki", format: "der" }).toString("base64");

  let r = await KeyPin.check("me@example.com", "bob@example.com", SPKI_B64, SIGN_B64);
  assert.deepEqual([r.state, r.pin], [KeyPin.UNVERIFIED, null]);
  assert.equal(KeyPin.setPin("Me@Example.com", "BOB@example.com", fp.hex), true);
  const stored = JSON.parse(localStorage.map.get("cv_contact_pins_v1"));
  assert.deepEqual(Object.keys(stored), ["me@example.com|bob@example.com"]);
  assert.equal(stored["me@example.com|bob@example.com"].fp, fp.hex);
  assert.equal(typeof stored["me@example.com|bob@example.com"].verifiedAt, "number");

  r = await KeyPin.check("ME@example.com", "Bob@Example.COM", SPKI_B64, SIGN_B64);
  assert.equal(r.state, KeyPin.VERIFIED);
  assert.equal(r.pin.fp, fp.hex);
  r = await KeyPin.check("me@example.com", "bob@example.com", other, SIGN_B64);
  assert.equal(r.state, KeyPin.CHANGED);
  assert.equal(r.pin.fp, fp.hex, "the check tells the pin it differs from");

  // Another own account on this device knows nothing of that pin.
  r = await KeyPin.check("second@example.com", "bob@example.com", SPKI_B64, SIGN_B64);
  assert.equal(r.state, KeyPin.UNVERIFIED);
  assert.equal(KeyPin.setPin("second@example.com", "bob@example.com", "00000000"), true);
  assert.equal((await KeyPin.check("me@example.com", "bob@example.com", SPKI_B64, SIGN_B64)).state, KeyPin.VERIFIED);

  assert.equal(KeyPin.clearPin("ME@example.com", "bob@EXAMPLE.com"), true);
  assert.equal(KeyPin.getPin("me@example.com", "bob@example.com"), null);
  assert.equal(KeyPin.getPin("second@example.com", "bob@example.com").fp, "00000000");

  assert.deepEqual({ ...KeyPin.STATE_LABEL }, {
    unverified: "Not verified", verified: "Verified", changed: "Key changed — not verified",
    reverify: "Verify again", unverifiable: "No signing key yet — cannot verify",
  });
});

test("a pin of the encryption key alone asks to verify again, never passes as verified", async () => {
  const KeyPin = loadPage({ globals: { localStorage: memoryStorage() } }).get("KeyPin");
  const old = await KeyPin.encryptionKeyFingerprint(SPKI_B64);
  KeyPin.setPin("me@x.io", "bob@x.io", old.hex);
  const otherSign = nodeCrypto.generateKeyPairSync("ed25519").publicKey.export({ type: "spki", format: "der" }).subarray(-32).toString("base64");
  const cases = [
    [SIGN_B64, KeyPin.REVERIFY],
    [otherSign, KeyPin.REVERIFY],  // whichever signing key is served: only the words can tell
    [null, KeyPin.UNVERIFIABLE],
    ["", KeyPin.UNVERIFIABLE],
  ];
  for (const [sign, state] of cases) {
    const r = await KeyPin.check("me@x.io", "bob@x.io", SPKI_B64, sign);
    assert.equal(r.state, state, String(sign));
    assert.equal(r.pin.fp, old.hex);
  }
  const other = nodeCrypto.generateKeyPairSync("rsa", { modulusLength: 2048 }).publicKey.export({ type: "spki", format: "der" }).toString("base64");
  assert.equal((await KeyPin.check("me@x.io", "bob@x.io", other, SIGN_B64)).state, KeyPin.CHANGED, "another encryption key");
  // Confirmed again, the new fingerprint is what the pin holds.
  KeyPin.setPin("me@x.io", "bob@x.io", (await KeyPin.fingerprint(SPKI_B64, SIGN_B64)).hex);
  assert.equal((await KeyPin.check("me@x.io", "bob@x.io", SPKI_B64, SIGN_B64)).state, KeyPin.VERIFIED);
  assert.equal((await KeyPin.check("me@x.io", "bob@x.io", SPKI_B64, otherSign)).state, KeyPin.CHANGED, "another signing key");
});

test("an unreadable or refusing store reads as empty and refuses quietly", async () => {
  for (const content of ["{not json", "[1,2]", "null", '"text"', '{"me@x.io|bob@x.io": "flat"}']) {
    const KeyPin = loadPage({ globals: { localStorage: memoryStorage({ cv_contact_pins_v1: content }) } }).get("KeyPin");
    assert.equal((await KeyPin.check("me@x.io", "bob@x.io", SPKI_B64, SIGN_B64)).state, KeyPin.UNVERIFIED, content);
    assert.equal(KeyPin.setPin("me@x.io", "bob@x.io", "AB"), true, content);
    assert.equal(KeyPin.getPin("me@x.io", "bob@x.io").fp, "AB", content);
  }
  const KeyPin = loadPage({ globals: { localStorage: throwingStorage() } }).get("KeyPin");
  assert.equal(KeyPin.setPin("me@x.io", "bob@x.io", "AB"), false);
  assert.equal(KeyPin.getPin("me@x.io", "bob@x.io"), null);
  assert.equal(KeyPin.setPin("", "bob@x.io", "AB"), false, "no pin without both addresses");
});
