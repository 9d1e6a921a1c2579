import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import nodeCrypto from "node:crypto";
import { loadPage } from "./page.mjs";

const { get } = loadPage();
const Crypto = get("Crypto");
const hex = (u8) => Buffer.from(u8).toString("hex");
const enc = new TextEncoder();

// Debian's reference implementation of Argon2id, raw output.
function nativeArgon2(password, salt, { timeCost, memoryKiB, parallelism }) {
  const out = execFileSync("argon2", [salt, "-id", "-t", String(timeCost), "-k", String(memoryKiB),
    "-p", String(parallelism), "-l", "32", "-r"], { input: Buffer.from(password, "utf8") });
  return out.toString().trim();
}

function hkdf(ikm, label, salt = Buffer.alloc(0)) {
  return Buffer.from(nodeCrypto.hkdfSync("sha256", ikm, salt, Buffer.from(label, "utf8"), 32));
}

test("the reference HKDF reproduces RFC 5869 test case 1", () => {
  const okm = nodeCrypto.hkdfSync("sha256", Buffer.alloc(22, 0x0b), Buffer.from("000102030405060708090a0b0c", "hex"),
    Buffer.from("f0f1f2f3f4f5f6f7f8f9", "hex"), 42);
  assert.equal(Buffer.from(okm).toString("hex"),
    "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
});

test("master key matches the native argon2 tool byte for byte", async () => {
  const salt = "corvane-salt-16b";
  const cases = [
    ["correct horse battery", Crypto.CURRENT_KDF],
    ["pässwörd ✓ 🔑", { ...Crypto.CURRENT_KDF, memoryKiB: 8192, timeCost: 1 }],
    [" spaced ", { ...Crypto.CURRENT_KDF, memoryKiB: 8192, timeCost: 2, parallelism: 2 }],
  ];
  for (const [password, params] of cases) {
    const key = await Crypto.deriveMasterWithParams(password, enc.encode(salt), params);
    assert.equal(hex(key), nativeArgon2(password, salt, params), password);
  }
  const small = { ...Crypto.CURRENT_KDF, memoryKiB: 8192, timeCost: 1 };
  const trimmed = await Crypto.deriveMasterWithParams("spaced", enc.encode(salt), small);
  const spaced = await Crypto.deriveMasterWithParams(" spaced ", enc.encode(salt), small);
  assert.notEqual(hex(trimmed), hex(spaced), "passwords are used exactly as typed");
});

test("vault keys: labels, encryption key and master auth key from one master key", async () => {
  const password = "correct horse battery";
  // The CLI takes the salt as text, so keep it printable.
  const printable = enc.encode("0123456789abcdef");
  const m = Buffer.from(nativeArgon2(password, "0123456789abcdef", Crypto.CURRENT_KDF), "hex");
  const { encKey, authKeyB64 } = await Crypto.deriveKeys(password, printable, 3);
  assert.equal(authKeyB64, hkdf(m, "corvane|auth|v2").toString("base64"));
  assert.equal(authKeyB64.length, 44);
  assert.equal(encKey.extractable, false);
  // The encryption key is HKDF with its own label: check by decrypting outside the module.
  const env = await Crypto.encryptBytes(encKey, enc.encode("probe"));
  const raw = Buffer.from(env.ct, "base64");
  const d = nodeCrypto.createDecipheriv("aes-256-gcm", hkdf(m, "corvane|enc|v2"), Buffer.from(env.iv, "base64"));
  d.setAuthTag(raw.subarray(raw.length - 16));
  assert.equal(Buffer.concat([d.update(raw.subarray(0, raw.length - 16)), d.final()]).toString(), "probe");
});

test("KDF record checks name the first bad field", () => {
  const ok = Crypto.CURRENT_KDF;
  const range = (f) => `Key-derivation parameter "${f}" is out of the accepted range.`;
  const cases = [
    [{ ...ok, algorithm: "argon2i" }, "Unsupported key-derivation algorithm."],
    [null, "Unsupported key-derivation algorithm."],
    [{ ...ok, memoryKiB: 8191 }, range("memoryKiB")],
    [{ ...ok, memoryKiB: 1048577 }, range("memoryKiB")],
    [{ ...ok, memoryKiB: "131072" }, range("memoryKiB")],
    [{ ...ok, timeCost: 0 }, range("timeCost")],
    [{ ...ok, timeCost: 1.5 }, range("timeCost")],
    [{ ...ok, parallelism: 5 }, range("parallelism")],
    [{ ...ok, memoryKiB: 1, timeCost: 99, parallelism: 9 }, range("memoryKiB")],
    [{ ...ok, timeCost: 99, parallelism: 9 }, range("timeCost")],
  ];
  for (const [record, message] of cases) assert.throws(() => Crypto.checkKdfParams(record), { message }, JSON.stringify(record));
  for (const edge of [{ memoryKiB: 8192 }, { memoryKiB: 1048576 }, { timeCost: 1 }, { timeCost: 16 }, { parallelism: 4 }]) {
    const record = { ...ok, ...edge };
    assert.equal(Crypto.checkKdfParams(record), record);
  }
});

test("account time cost outside 1 to 16 is refused before any derivation", async () => {
  const salt = Crypto.randomBytes(16);
  const message = "This account predates a security upgrade. Please create a new account.";
  for (const t of [0, 17, 2.5, "3", null, undefined]) {
    await assert.rejects(Crypto.deriveKeys("pw", salt, t), { message }, String(t));
    await assert.rejects(Crypto.deriveAccountAuth("pw", salt, t), { message }, String(t));
  }
  const { authKeyB64 } = await Crypto.deriveKeys("pw", salt, 1);
  assert.equal(authKeyB64.length, 44);
});

test("missing Argon2 library", async () => {
  const page = loadPage({ skip: ["node_modules/hash-wasm/dist/argon2.umd.min.js"] });
  const C = page.get("Crypto");
  assert.equal(await C.warmUp(), undefined, "the warm-up never fails");
  await assert.rejects(C.deriveMasterWithParams("pw", new Uint8Array(16), C.CURRENT_KDF),
    { message: "Security module failed to load. Please reload the page." });
  // The record is checked first.
  await assert.rejects(C.deriveMasterWithParams("pw", new Uint8Array(16), { ...C.CURRENT_KDF, parallelism: 0 }),
    { message: 'Key-derivation parameter "parallelism" is out of the accepted range.' });
});

test("envelopes: fresh iv, sizes, round trip and tamper", async () => {
  const key = await Crypto.importVaultKey(Crypto.randomBytes(32));
  const other = await Crypto.importVaultKey(Crypto.randomBytes(32));
  const item = { name: "Bank", password: "p ✓", n: 1 };
  const a = await Crypto.encryptItem(key, item);
  const b = await Crypto.encryptItem(key, item);
  assert.notEqual(a.iv, b.iv);
  assert.notEqual(a.ct, b.ct);
  assert.equal(a.iv.length, 16);
  assert.ok(a.ct.length >= 24);
  assert.deepEqual(JSON.parse(JSON.stringify(await Crypto.decryptItem(key, a.iv, a.ct))), item);
  const empty = await Crypto.encryptBytes(key, new Uint8Array(0));
  assert.equal(empty.ct.length, 24, "the tag alone");

  const flip = (s, i) => { const u = Crypto.unb64(s); u[i] ^= 1; return Crypto.b64(u); };
  await assert.rejects(Crypto.decryptItem(key, flip(a.iv, 0), a.ct));
  await assert.rejects(Crypto.decryptItem(key, a.iv, flip(a.ct, 0)));
  await assert.rejects(Crypto.decryptItem(key, a.iv, flip(a.ct, Crypto.unb64(a.ct).length - 1)));
  await assert.rejects(Crypto.decryptItem(other, a.iv, a.ct));
  const notJson = await Crypto.encryptBytes(key, enc.encode("{nope"));
  await assert.rejects(Crypto.decryptItem(key, notJson.iv, notJson.ct), { name: "SyntaxError" });
  const bytes = Crypto.randomBytes(1000);
  const e = await Crypto.encryptBytes(key, bytes);
  assert.equal(hex(await Crypto.decryptBytes(key, e.iv, e.ct)), hex(bytes));
});

test("a sealed kind opens only as itself, and its label is the AES-GCM additional data", async () => {
  const raw = Crypto.randomBytes(32);
  const key = await Crypto.importVaultKey(raw);
  const bytes = Crypto.randomBytes(64);
  const kinds = Object.keys(Crypto.SEAL);
  for (const kind of kinds) {
    const sealed = await Crypto.encryptBytes(key, bytes, kind);
    assert.equal(hex(await Crypto.decryptBytes(key, sealed.iv, sealed.ct, kind)), hex(bytes));
    await assert.rejects(Crypto.decryptBytes(key, sealed.iv, sealed.ct), kind + " never opens unlabelled");
    for (const other of kinds.filter((k) => k !== kind)) {
      await assert.rejects(Crypto.decryptBytes(key, sealed.iv, sealed.ct, other), kind + " never opens as " + other);
    }
    const ref = nodeCrypto.createDecipheriv("aes-256-gcm", Buffer.from(raw), Buffer.from(sealed.iv, "base64"));
    const ct = Buffer.from(sealed.ct, "base64");
    ref.setAAD(Buffer.from(Crypto.SEAL[kind], "utf8"));
    ref.setAuthTag(ct.subarray(ct.length - 16));
    assert.equal(Buffer.concat([ref.update(ct.subarray(0, ct.length - 16)), ref.final()]).toString("hex"), hex(bytes));
  }
  const unlabelled = await Crypto.encryptBytes(key, bytes);
  await assert.rejects(Crypto.decryptBytes(key, unlabelled.iv, unlabelled.ct, "privateKey"));
  await assert.rejects(Crypto.encryptBytes(key, bytes, "toString"), /unknown sealed kind/);
});

test("a public key matches only the private key it was made with", async () => {
  const [a, b] = [await Crypto.generateRecoveryKeypair(), await Crypto.generateRecoveryKeypair()];
  assert.equal(await Crypto.publicKeyMatches(a.publicKeyB64, a.privateKeyBytes), true);
  assert.equal(await Crypto.publicKeyMatches(b.publicKeyB64, a.privateKeyBytes), false);
  assert.equal(await Crypto.publicKeyMatches("bm90IGEga2V5", a.privateKeyBytes), false, "not a key at all");
  assert.equal(await Crypto.publicKeyMatches(a.publicKeyB64, Crypto.randomBytes(1200)), false);
});

test("vault key wrap and unwrap", async () => {
  const encKey = await Crypto.importVaultKey(Crypto.randomBytes(32));
  const raw = Crypto.randomBytes(32);
  const w = await Crypto.wrapVaultKey(encKey, raw);
  assert.equal(Crypto.unb64(w.wrappedVaultKey).length, 48);
  assert.equal(Crypto.unb64(w.wrappedVaultKeyIv).length, 12);
  assert.equal(hex(await Crypto.unwrapVaultKey(encKey, w.wrappedVaultKey, w.wrappedVaultKeyIv)), hex(raw));
  const wrong = await Crypto.importVaultKey(Crypto.randomBytes(32));
  await assert.rejects(Crypto.unwrapVaultKey(wrong, w.wrappedVaultKey, w.wrappedVaultKeyIv));
});

test("a new vault unlocks with its password", async () => {
  const { payload, keys } = await Crypto.buildVault("hunter2 hunter2");
  assert.deepEqual(Object.keys(payload), ["salt", "iterations", "masterAuthKey", "wrappedVaultKey", "wrappedVaultKeyIv"]);
  assert.equal(payload.iterations, 3);
  assert.equal(Crypto.unb64(payload.salt).length, 16);
  const again = await Crypto.deriveKeys("hunter2 hunter2", Crypto.unb64(payload.salt), payload.iterations);
  assert.equal(again.authKeyB64, payload.masterAuthKey);
  const raw = await Crypto.unwrapVaultKey(again.encKey, payload.wrappedVaultKey, payload.wrappedVaultKeyIv);
  assert.equal(hex(raw), hex(keys.vaultKeyRaw));
  const env = await Crypto.encryptItem(keys.vaultKey, { a: 1 });
  assert.equal((await Crypto.decryptItem(await Crypto.importVaultKey(raw), env.iv, env.ct)).a, 1);
});

test("RSA-OAEP 2048 with SHA-256 wraps a key to a public key", async () => {
  const { publicKeyB64, privateKeyBytes } = await Crypto.generateRecoveryKeypair();
  const raw = Crypto.randomBytes(32);
  const wrapped = await Crypto.wrapKeyForPublic(publicKeyB64, raw);
  assert.equal(Crypto.unb64(wrapped).length, 256);
  const priv = await Crypto.importRecoveryPrivate(privateKeyBytes);
  assert.equal(priv.extractable, false);
  assert.deepEqual([...priv.usages], ["decrypt"]);
  assert.equal(hex(await Crypto.unwrapKeyWithPrivate(priv, wrapped)), hex(raw));
  // The same construction outside the module: OAEP, SHA-256 for hash and MGF1, exponent 65537.
  const nodeKey = nodeCrypto.createPrivateKey({ key: Buffer.from(privateKeyBytes), format: "der", type: "pkcs8" });
  assert.equal(nodeKey.asymmetricKeyDetails.modulusLength, 2048);
  assert.equal(nodeKey.asymmetricKeyDetails.publicExponent, 65537n);
  const plain = nodeCrypto.privateDecrypt({ key: nodeKey, oaepHash: "sha256", padding: nodeCrypto.constants.RSA_PKCS1_OAEP_PADDING },
    Buffer.from(wrapped, "base64"));
  assert.equal(plain.toString("hex"), hex(raw));
});

test("recovery keys use the recovery salt and their own labels", async () => {
  const key = Crypto.randomBytes(32);
  const salt = Crypto.randomBytes(16);
  const { wrapKey, authKeyB64 } = await Crypto.deriveRecovery(key, salt);
  assert.equal(authKeyB64, hkdf(Buffer.from(key), "corvane|recovery-auth|v1", Buffer.from(salt)).toString("base64"));
  const env = await Crypto.encryptBytes(wrapKey, enc.encode("x"));
  const ref = nodeCrypto.createCipheriv("aes-256-gcm", hkdf(Buffer.from(key), "corvane|recovery-wrap|v1", Buffer.from(salt)),
    Buffer.from(env.iv, "base64"));
  const expected = Buffer.concat([ref.update("x"), ref.final(), ref.getAuthTag()]).toString("base64");
  assert.equal(env.ct, expected);
  for (const bad of [Crypto.randomBytes(31), Crypto.randomBytes(33)]) {
    await assert.rejects(Crypto.deriveRecovery(bad, salt), { message: "A recovery key must be 32 bytes." });
  }
});

test("base64 with padding, and the platform decoder's refusals", () => {
  assert.equal(Crypto.b64(new Uint8Array([0xff])), "/w==");
  assert.equal(Crypto.b64(new Uint8Array([1, 2])), "AQI=");
  assert.equal(hex(Crypto.unb64("AQID")), "010203");
  const big = Crypto.randomBytes(200000);
  assert.equal(hex(Crypto.unb64(Crypto.b64(big))), hex(big));
  assert.throws(() => Crypto.unb64("@@@@"));
});
