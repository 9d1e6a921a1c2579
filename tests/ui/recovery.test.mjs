// Recovery codes: encoding, parsing of what people type, and the key material the service keeps.
import test from "node:test";
import assert from "node:assert/strict";
import nodeCrypto from "node:crypto";
import fc from "fast-check";
import { loadPage } from "./page.mjs";

const { get } = loadPage();
const Recovery = get("Recovery");
const ALPHA = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Reference encoder written as plainly as possible: a bit string cut into fives.
function encodeRef(bytes, chars) {
  let bits = [...bytes].map((b) => b.toString(2).padStart(8, "0")).join("");
  while (bits.length % 5) bits += "0";
  let out = "";
  for (let i = 0; i < bits.length; i += 5) out += ALPHA[parseInt(bits.slice(i, i + 5), 2)];
  return out.slice(0, chars);
}
const sumRef = (bytes) => encodeRef(nodeCrypto.createHash("sha256").update(bytes).digest(), 4);
const codeRef = (bytes) => (encodeRef(bytes, 52) + sumRef(bytes)).match(/.{4}/g).join("-");
const KEY = Uint8Array.from({ length: 32 }, (_, i) => (i * 37 + 11) & 0xff);
const CODE = codeRef(KEY);

async function parseResult(text) {
  try {
    return Buffer.from(await Recovery.parse(text)).toString("hex");
  } catch (e) {
    return e.message;
  }
}

test("codes are the reference encoding with the SHA-256 checksum", async () => {
  assert.equal(await Recovery.checksum(KEY), sumRef(KEY));
  assert.deepEqual([Recovery.KEY_BYTES, Recovery.DATA_CHARS, Recovery.SUM_CHARS, Recovery.ALPHA], [32, 52, 4, ALPHA]);
  assert.equal(Recovery.group("ABCDEFGHJ"), "ABCD-EFGH-J");
  for (let i = 0; i < 200; i++) {
    const { keyBytes, code } = await Recovery.generate();
    assert.equal(code, codeRef(keyBytes));
    assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){13}$/);
    assert.equal(code.length, 69);
    assert.ok(code.replace(/-/g, "")[51] === "0" || code.replace(/-/g, "")[51] === "G", code);
  }
});

test("parsing: what people type, and what is refused", async () => {
  const hex = Buffer.from(KEY).toString("hex");
  const flat = CODE.replace(/-/g, "");
  const swap = (s, i, c) => s.slice(0, i) + c + s.slice(i + 1);
  const wrongData = swap(flat, 10, flat[10] === "A" ? "B" : "A");
  const last = ALPHA.indexOf(flat[51]);
  const cases = [
    ["as shown", CODE, hex],
    ["lower case without hyphens", flat.toLowerCase(), hex],
    ["spaces and dots", CODE.replace(/-/g, " . "), hex],
    ["O for 0, I and L for 1", CODE.replace(/0/g, "O").replace(/1/g, (m, i) => (i % 2 ? "I" : "l")), hex],
    ["padding bits of the 52nd symbol changed", swap(flat, 51, ALPHA[last ^ 0b00101]), hex],
    ["U among the data", swap(flat, 3, "U"), "That recovery key contains characters it should not."],
    ["U among the checksum", swap(flat, 54, "U"), "That recovery key looks mistyped — please check it and try again."],
    ["one wrong data symbol", wrongData, "That recovery key looks mistyped — please check it and try again."],
    ["55 characters", flat.slice(1), "That recovery key is the wrong length. It is 56 characters."],
    ["57 characters", flat + "0", "That recovery key is the wrong length. It is 56 characters."],
    ["empty", "", "That recovery key is the wrong length. It is 56 characters."],
  ];
  for (const [what, text, want] of cases) assert.equal(await parseResult(text), want, what);
  assert.equal(Recovery.normalize(" ab-cd_0o iIlL u "), "ABCD001111U");
});

test("property: generated codes survive case, separators and look-alike letters", async () => {
  const typed = fc.tuple(fc.uint8Array({ minLength: 32, maxLength: 32 }), fc.array(fc.nat(), { minLength: 70, maxLength: 70 }));
  await fc.assert(fc.asyncProperty(typed, async ([bytes, noise]) => {
    const code = codeRef(bytes);
    let text = "";
    [...code].forEach((c, i) => {
      const r = noise[i];
      let ch = c === "0" && r % 3 === 0 ? (r % 2 ? "O" : "o") : c === "1" && r % 3 === 0 ? "IiLl"[r % 4] : c;
      if (r % 5 === 0) ch = ch.toLowerCase();
      if (c === "-") ch = [" ", "-", "", " - ", "."][r % 5];
      text += ch;
    });
    assert.deepEqual(Buffer.from(await Recovery.parse(text)), Buffer.from(bytes));
  }), { numRuns: 200 });
});

test("the set-up payload unwraps with the code and nothing else", async () => {
  await assert.rejects(Recovery.buildSetupPayload(new Uint8Array(31)), { message: "Unlock your vault first." });
  await assert.rejects(Recovery.buildSetupPayload(null), { message: "Unlock your vault first." });
  const raw = new Uint8Array(nodeCrypto.randomBytes(32));
  for (const gen of [undefined, -1, 1.5, "2"]) {
    await assert.rejects(Recovery.buildSetupPayload(raw, gen), { message: "Recovery payload is incomplete (keyGen). Nothing was changed." });
  }
  const { code, payload } = await Recovery.buildSetupPayload(raw, 3);
  assert.deepEqual(Object.keys(payload), ["salt", "recoveryAuthKey", "wrappedVaultKey", "wrappedVaultKeyIv", "keyGen"]);
  assert.equal(payload.keyGen, 3);
  const keyBytes = Buffer.from(await Recovery.parse(code));
  const salt = Buffer.from(payload.salt, "base64");
  assert.equal(salt.length, 16);
  const expectAuth = Buffer.from(nodeCrypto.hkdfSync("sha256", keyBytes, salt, Buffer.from("corvane|recovery-auth|v1"), 32)).toString("base64");
  assert.equal(payload.recoveryAuthKey, expectAuth);
  assert.equal(JSON.stringify(payload).includes(code.replace(/-/g, "").slice(0, 20)), false);

  const derived = await Recovery.deriveFromCode(code.toLowerCase().replace(/-/g, ""), payload.salt);
  assert.equal(derived.authKeyB64, expectAuth);
  const back = await Recovery.unwrapVault(derived.wrapKey, payload.wrappedVaultKey, payload.wrappedVaultKeyIv);
  assert.deepEqual(Buffer.from(back), Buffer.from(raw));

  const other = await Recovery.deriveFromCode((await Recovery.generate()).code, payload.salt);
  await assert.rejects(Recovery.unwrapVault(other.wrapKey, payload.wrappedVaultKey, payload.wrappedVaultKeyIv));
  // A service answer that unwraps to something other than a 32-byte key is refused.
  const short = await get("Crypto").encryptBytes(derived.wrapKey, new Uint8Array(16));
  await assert.rejects(Recovery.unwrapVault(derived.wrapKey, short.ct, short.iv), { message: "That recovery key does not open this vault." });
});

test("an unwrapped key is accepted only where it opens the vault's manifest, or else a record", async () => {
  const Crypto = get("Crypto");
  const Manifest = get("Manifest");
  const current = new Uint8Array(nodeCrypto.randomBytes(32));
  const retired = new Uint8Array(nodeCrypto.randomBytes(32));
  const manifest = { rev: 4, ...(await Manifest.seal(await Manifest.deriveKey(current), { v: 1, rev: 4, items: [] })) };
  const newer = { rev: 5, ...(await Manifest.seal(await Manifest.deriveKey(current), { v: 9, rev: 5, items: [] })) };
  const item = { id: "a", ...(await Crypto.encryptItem(await Crypto.importVaultKey(current), { type: "note", name: "n" })) };
  const labelled = { id: "b", ...(await Crypto.encryptItem(await Crypto.importVaultKey(current), { type: "note", name: "n" }, "entry")) };
  const stale = /made before the key was last rotated/;
  const cases = [
    [current, { manifest }, null],
    [current, { manifest: newer }, null],
    [current, { manifest: null, item }, null],
    [current, { manifest: null, item: labelled }, null],
    [current, { manifest: null, item: null }, null],
    [retired, { manifest }, stale],
    [retired, { manifest: null, item }, stale],
    [retired, { manifest: null, item: labelled }, stale],
    [retired, { manifest: { iv: 1 } }, stale],
  ];
  for (const [raw, sample, refused] of cases) {
    const checking = Recovery.checkOpensVault(raw, sample);
    if (refused) await assert.rejects(checking, { message: refused }, JSON.stringify(sample).slice(0, 60));
    else await checking;
  }
});
