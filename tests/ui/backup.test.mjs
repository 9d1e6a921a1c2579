// Encrypted backup files: the module against an independent writer and reader of the format.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import nodeCrypto from "node:crypto";
import fc from "fast-check";
import { loadPage } from "./page.mjs";
import { importedEntry, storedPayload } from "../../ui/app/transfer.js";
import { withPasswordHistory, stripItem } from "../../ui/app/model.js";

const { get, ctx } = loadPage();
const Backup = get("Backup");

const TAMPERED = "Wrong passphrase, or this backup file has been modified.";
const SMALL_KDF = { algorithm: "argon2id", memoryKiB: 8192, timeCost: 1, parallelism: 1 };

// One entry of every type, as the vault stores them.
const ENTRIES = [
  { name: "Mail", username: "ann", email: "ann@example.com", password: "pw,\"1\"", url: "https://mail.example", notes: "x\ny",
    favorite: true, totp: "JBSWY3DPEHPK3PXP", totpDigits: 8, totpPeriod: 60, totpAlgo: "SHA256",
    passwordHistory: [{ password: "older-pw", changedAt: "2026-01-02T03:04:05.678Z" }] },
  { type: "note", name: "Alarm code", notes: "1234 — ünïcødé 🔑", favorite: false },
  { type: "identity", name: "Me", fullName: "Ann Example", email: "ann@example.com", phone: "+1 555", company: "ACME", dob: "1990-01-15",
    address1: "1 Main St", address2: "Apt 2", city: "Springfield", state: "IL", zip: "62701", country: "US", notes: "", favorite: true },
  { type: "passkey", name: "example.com", rpId: "example.com", rpName: "Example", url: "https://example.com", userName: "ann",
    userDisplayName: "Ann", userHandle: "aGFuZGxl", credentialId: "Y3JlZA", privateKeyJwk: { kty: "EC", crv: "P-256", d: "c2VjcmV0", x: "eA", y: "eQ" },
    publicKeyCose: "pQECAyYgASFYIA", counter: 7, createdAt: 1700000000000, favorite: false },
  // Written by a later version, with a type this one does not know.
  { type: "card", name: "Visa", holder: "Ann Example", number: "4111 1111 1111 1111", expiry: { month: 12, year: 2030 }, favorite: false },
];

// The header bytes as the format defines them, written here without the module.
function aad(file) {
  const k = file.kdf;
  return Buffer.from(`{"format":${JSON.stringify(file.format)},"version":${file.version},"createdAt":${JSON.stringify(file.createdAt)},` +
    `"count":${file.count},"kdf":{"algorithm":"${k.algorithm}","memoryKiB":${k.memoryKiB},"timeCost":${k.timeCost},` +
    `"parallelism":${k.parallelism},"salt":"${k.salt}"},"cipher":"${file.cipher}"}`, "utf8");
}

const hkdf = (ikm, label) => Buffer.from(nodeCrypto.hkdfSync("sha256", ikm, Buffer.alloc(0), Buffer.from(label), 32));

// A backup written by Node's own crypto and Debian's argon2 tool, as another program would.
function externalBackup(items, passphrase, kdf = SMALL_KDF, saltText = "outside-writer16") {
  const master = Buffer.from(execFileSync("argon2", [saltText, "-id", "-t", String(kdf.timeCost), "-k", String(kdf.memoryKiB),
    "-p", String(kdf.parallelism), "-l", "32", "-r"], { input: Buffer.from(passphrase, "utf8") }).toString().trim(), "hex");
  const header = {
    format: "corvane-vault-backup", version: 1, createdAt: "2026-01-02T03:04:05.678Z", count: items.length,
    kdf: { ...kdf, salt: Buffer.from(saltText).toString("base64") }, cipher: "AES-256-GCM",
  };
  const iv = nodeCrypto.randomBytes(12);
  const cipher = nodeCrypto.createCipheriv("aes-256-gcm", hkdf(master, "corvane|backup|v1"), iv);
  cipher.setAAD(aad(header));
  const ct = Buffer.concat([cipher.update(JSON.stringify({ items }), "utf8"), cipher.final(), cipher.getAuthTag()]);
  return { ...header, iv: iv.toString("base64"), ct: ct.toString("base64") };
}

async function openMessage(file, passphrase) {
  try {
    await Backup.open(file, passphrase);
  } catch (e) {
    return e.message;
  }
  return null;
}

// Counts Argon2 runs, so a refusal can be shown to come before any derivation.
function countDerivations() {
  const lib = get("hashwasm");
  const real = lib.argon2id;
  const counter = { n: 0, restore: () => { lib.argon2id = real; } };
  lib.argon2id = (...a) => { counter.n++; return real(...a); };
  return counter;
}

test("a backup of every entry type opens to the same entries, and restore keeps every field", async () => {
  const stored = ENTRIES.map((e, i) => ({ id: "id" + i, updatedAt: 1000 + i, ...e }));
  const file = await Backup.create(stored.map(storedPayload), "correct horse battery");
  assert.deepEqual(Object.keys(file), ["format", "version", "createdAt", "count", "kdf", "cipher", "iv", "ct"]);
  assert.deepEqual(Object.keys(file.kdf), ["algorithm", "memoryKiB", "timeCost", "parallelism", "salt"]);
  assert.equal(file.count, ENTRIES.length);
  assert.match(file.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual({ ...file.kdf, salt: undefined }, { ...get("Crypto.CURRENT_KDF"), salt: undefined });
  assert.equal(Buffer.from(file.kdf.salt, "base64").length, 16);

  const opened = await Backup.open(JSON.parse(JSON.stringify(file, null, 2)), "correct horse battery");
  assert.deepEqual(JSON.parse(JSON.stringify(opened.items)), ENTRIES);
  // Restore maps each value back to the entry it was, field for field.
  assert.deepEqual(JSON.parse(JSON.stringify(opened.items)).map(importedEntry), ENTRIES);

  // The file is readable without the module: its header is the additional data, byte for byte.
  const master = await get("Crypto").deriveMasterWithParams("correct horse battery", Buffer.from(file.kdf.salt, "base64"), file.kdf);
  const raw = Buffer.from(file.ct, "base64");
  const decipher = nodeCrypto.createDecipheriv("aes-256-gcm", hkdf(Buffer.from(master), "corvane|backup|v1"), Buffer.from(file.iv, "base64"));
  decipher.setAAD(aad(file));
  decipher.setAuthTag(raw.subarray(raw.length - 16));
  const plain = Buffer.concat([decipher.update(raw.subarray(0, raw.length - 16)), decipher.final()]).toString("utf8");
  assert.deepEqual(JSON.parse(plain), { items: ENTRIES });
});

test("a backup written outside the module opens", async () => {
  const file = externalBackup(ENTRIES, "pässphrase ✓", { ...SMALL_KDF, timeCost: 2 });
  assert.deepEqual(JSON.parse(JSON.stringify((await Backup.open(file, "pässphrase ✓")).items)), ENTRIES);
  assert.equal(await openMessage(file, "pässphrase !"), TAMPERED);
});

test("refusals come in the documented order, the cheap ones before any key derivation", async () => {
  const file = externalBackup(ENTRIES.slice(0, 3), "passphrase-1");
  const cases = [
    ["not an object", [1, 2], "That file is not a Corvane backup."],
    ["another format", { ...file, format: "other" }, "That file is not a Corvane backup."],
    ["version 2", { ...file, version: 2, cipher: "other" },
      "This backup was written by a newer version of Corvane Vault (format 2). Update before restoring it."],
    ["another cipher", { ...file, cipher: "AES-128-GCM" }, "Unsupported backup cipher."],
    ["no KDF record", { ...file, kdf: undefined }, "Unsupported key-derivation algorithm."],
    ["2 GiB of memory", { ...file, kdf: { ...file.kdf, memoryKiB: 2097152 } },
      'Key-derivation parameter "memoryKiB" is out of the accepted range.'],
  ];
  const counter = countDerivations();
  try {
    for (const [what, f, message] of cases) assert.equal(await openMessage(f, "passphrase-1"), message, what);
    assert.equal(counter.n, 0, "no derivation ran");
    assert.equal(await openMessage({ ...file, count: 4 }, "passphrase-1"), TAMPERED, "count 3 → 4");
    assert.equal(await openMessage(file, "passphrase-2"), TAMPERED, "wrong passphrase");
    assert.equal(counter.n, 2);
  } finally {
    counter.restore();
  }
  await assert.rejects(Backup.create([], "1234567"), { message: "Choose a backup passphrase of at least 8 characters." });
});

test("contents that are not an object with items are refused with their own messages", async () => {
  const withPlain = (text) => {
    const f = externalBackup([], "passphrase-1");
    const master = Buffer.from(execFileSync("argon2", ["outside-writer16", "-id", "-t", "1", "-k", "8192", "-p", "1", "-l", "32", "-r"],
      { input: "passphrase-1" }).toString().trim(), "hex");
    const iv = nodeCrypto.randomBytes(12);
    const c = nodeCrypto.createCipheriv("aes-256-gcm", hkdf(master, "corvane|backup|v1"), iv);
    c.setAAD(aad(f));
    return { ...f, iv: iv.toString("base64"), ct: Buffer.concat([c.update(text), c.final(), c.getAuthTag()]).toString("base64") };
  };
  assert.equal(await openMessage(withPlain("{not json"), "passphrase-1"), "This backup decrypted but its contents are unreadable.");
  assert.equal(await openMessage(withPlain('{"entries":[]}'), "passphrase-1"), "This backup contains no entries.");
});

test("property: a modified file never opens and fails only with the documented messages", async () => {
  const base = externalBackup(ENTRIES.slice(0, 2), "passphrase-1");
  const allowed = new Set([
    TAMPERED, "That file is not a Corvane backup.", "Unsupported backup cipher.", "Unsupported key-derivation algorithm.",
    "This backup decrypted but its contents are unreadable.", "This backup contains no entries.",
  ]);
  const allowedPattern = /^(This backup was written by a newer version of Corvane Vault \(format .*\)\. Update before restoring it\.|Key-derivation parameter "(memoryKiB|timeCost|parallelism)" is out of the accepted range\.)$/s;
  const paths = [["format"], ["version"], ["createdAt"], ["count"], ["kdf", "algorithm"], ["kdf", "memoryKiB"], ["kdf", "timeCost"],
    ["kdf", "parallelism"], ["kdf", "salt"], ["cipher"], ["iv"], ["ct"], ["kdf"]];
  const flipChar = (s, i) => {
    const k = i % s.length;
    const c = s[k] === "A" ? "B" : "A";
    return s.slice(0, k) + c + s.slice(k + 1);
  };
  const mutation = fc.oneof(
    fc.record({ kind: fc.constant("flip"), at: fc.nat() }),
    fc.record({ kind: fc.constant("nudge"), by: fc.constantFrom(-1, 1, 7) }),
    fc.record({ kind: fc.constant("replace"), value: fc.oneof(fc.constant(null), fc.string(), fc.integer(), fc.boolean(), fc.constant({}), fc.constant([])) }),
  );
  await fc.assert(fc.asyncProperty(fc.constantFrom(...paths), mutation, async (path, m) => {
    const file = JSON.parse(JSON.stringify(base));
    const parent = path.length === 2 ? file[path[0]] : file;
    const key = path[path.length - 1];
    const before = parent[key];
    if (m.kind === "flip" && typeof before === "string") parent[key] = flipChar(before, m.at);
    else if (m.kind === "nudge" && typeof before === "number") parent[key] = before + m.by;
    else if (m.kind === "replace") parent[key] = m.value;
    else return;
    if (JSON.stringify(parent[key]) === JSON.stringify(before)) return;
    // A memory nudge within range still derives; keep it small.
    if (path[1] === "memoryKiB" && parent[key] > 8192 + 7) return;
    let message = null;
    try {
      await Backup.open(file, "passphrase-1");
    } catch (e) {
      message = e && e.message;
    }
    assert.notEqual(message, null, `${path.join(".")} ${JSON.stringify(parent[key])} opened`);
    assert.ok(allowed.has(message) || allowedPattern.test(message), message);
  }), { numRuns: 60 });
});

test("a changed password moves into the entry's history, newest first, five at most", () => {
  const at = (n) => new Date(Date.UTC(2026, 0, n));
  const login = (password, passwordHistory) => ({ name: "L", username: "u", email: "", password, url: "", notes: "", favorite: false, totp: "",
    ...(passwordHistory ? { passwordHistory } : {}) });
  let stored = login("p0");
  for (let i = 1; i <= 7; i++) stored = withPasswordHistory(login(`p${i}`), stored, at(i));
  assert.deepEqual(stored.passwordHistory, [6, 5, 4, 3, 2].map((i) => ({ password: `p${i}`, changedAt: at(i + 1).toISOString() })));
  assert.deepEqual(withPasswordHistory(login("p7"), stored, at(9)).passwordHistory, stored.passwordHistory, "same password: nothing new");
  assert.equal(withPasswordHistory(login("x"), login(""), at(1)).passwordHistory, undefined, "an empty password is no history");
  const note = { type: "note", name: "N", notes: "", favorite: false };
  assert.deepEqual(withPasswordHistory(note, login("p"), at(1)), note);
  // What is not a dated password is dropped, so a stored oddity never breaks the editor.
  assert.deepEqual(stripItem(login("p", [{ password: "a", changedAt: "t" }, { password: 5, changedAt: "t" }, null, { password: "", changedAt: "t" }])).passwordHistory,
    [{ password: "a", changedAt: "t" }]);
  assert.equal(Object.hasOwn(stripItem(login("p", "junk")), "passwordHistory"), false);
});
