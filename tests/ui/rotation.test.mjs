import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, PAGE_ORDER } from "./page.mjs";

const page = loadPage();
const Rotation = page.get("Rotation");
const Crypto = page.get("Crypto");
const Manifest = page.get("Manifest");
const plain = (v) => JSON.parse(JSON.stringify(v));

async function encryptionKey() {
  return Crypto.importVaultKey(Crypto.randomBytes(32));
}

test("every entry is re-encrypted whole under the new key, in order, and the manifest starts over", async () => {
  const encKey = await encryptionKey();
  const entries = [
    { id: "b", updatedAt: 7, name: "Bank", password: "p" },
    { id: "a", updatedAt: 9, type: "future-kind", name: "New", shape: { nested: [1, 2] } },
    { id: "c", updatedAt: 1, type: "note", name: "N", notes: "x", fieldFromANewerVersion: true },
  ];
  const attachments = [{ id: "f1", itemId: "b", nameIv: "AAAAAAAAAAAAAAAA", nameCt: "AAAAAAAAAAAAAAAAAAAAAAAA", keyGen: 0 }];
  const built = await Rotation.buildPayload({ items: entries, encKey, attachments, manifestRev: 4, writer: "w1" });
  const { payload } = built;

  assert.deepEqual(plain(payload.items.map((i) => i.id)), ["b", "a", "c"]);
  for (const [i, entry] of entries.entries()) {
    const { id, updatedAt, ...rest } = entry;
    assert.deepEqual(plain(await Crypto.decryptItem(built.newVaultKey, payload.items[i].iv, payload.items[i].ct, "entry")), rest, id);
  }
  const raw = await Crypto.unwrapVaultKey(encKey, payload.wrappedVaultKey, payload.wrappedVaultKeyIv);
  assert.deepEqual([...raw], [...built.newVaultKeyRaw]);
  assert.ok(!("privIv" in payload) && !("privCt" in payload), "no private key held, none sent");
  assert.ok(!("signPrivIv" in payload) && !("signPrivCt" in payload), "no signing key held, none sent");

  assert.equal(payload.manifest.rev, 5);
  const body = await Manifest.open(await Manifest.deriveKey(built.newVaultKeyRaw), payload.manifest.iv, payload.manifest.ct);
  assert.deepEqual(plain(body), plain(built.manifestBody));
  assert.equal(body.writer, "w1");
  assert.deepEqual(plain(body.items.map((i) => [i.id, i.rev, i.seal])), [["b", 1, "entry"], ["a", 1, "entry"], ["c", 1, "entry"]]);
  assert.deepEqual(plain(await Manifest.reconcile(body, payload.items, 4)), [], "the sealed list matches the rotated records");
  assert.deepEqual(plain(body.attachments.map((a) => a.id)), ["f1"]);
});

test("the private keys go along under the new key, each as its kind; an entry can be prepared by a given function", async () => {
  const privKeyBytes = Crypto.randomBytes(1218);
  const signKeyBytes = Crypto.randomBytes(48);
  const built = await Rotation.buildPayload({
    items: [{ id: "x", updatedAt: 1, name: "n", extra: 1 }], strip: (e) => ({ name: e.name }),
    encKey: await encryptionKey(), privKeyBytes, signKeyBytes,
  });
  const { payload } = built;
  const opened = await Crypto.decryptBytes(built.newVaultKey, payload.privIv, payload.privCt, "privateKey");
  assert.deepEqual([...opened], [...privKeyBytes]);
  const signing = await Crypto.decryptBytes(built.newVaultKey, payload.signPrivIv, payload.signPrivCt, "signingKey");
  assert.deepEqual([...signing], [...signKeyBytes]);
  await assert.rejects(Crypto.decryptBytes(built.newVaultKey, payload.signPrivIv, payload.signPrivCt, "privateKey"));
  const item = built.payload.items[0];
  assert.deepEqual(plain(await Crypto.decryptItem(built.newVaultKey, item.iv, item.ct, "entry")), { name: "n" });
  assert.equal(built.payload.manifest.rev, 1, "no revision yet counts as 0");
});

test("refusals: no encryption key, or a payload missing a field", async () => {
  await assert.rejects(Rotation.buildPayload({ items: [] }), { message: "Unlock your vault first." });
  const cases = [
    ["wrappedVaultKey", { wrapVaultKey: async () => ({ wrappedVaultKey: "", wrappedVaultKeyIv: "AAAA" }) }],
    ["wrappedVaultKeyIv", { wrapVaultKey: async () => ({ wrappedVaultKey: "AAAA" }) }],
  ];
  for (const [field, change] of cases) {
    const broken = loadPage({ globals: { Crypto: { ...Crypto, ...change } }, only: PAGE_ORDER.filter((f) => !f.endsWith("crypto.js")) });
    await assert.rejects(broken.get("Rotation").buildPayload({ items: [], encKey: {} }),
      { message: `Rotation payload is incomplete (${field}). Nothing was changed.` });
  }
});
