import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, memoryStorage, throwingStorage } from "./page.mjs";

const page = loadPage();
const Manifest = page.get("Manifest");
const Crypto = page.get("Crypto");
const plain = (v) => JSON.parse(JSON.stringify(v));

async function record(id, payload) {
  const key = await Crypto.importVaultKey(new Uint8Array(32));
  return { id, ...(await Crypto.encryptItem(key, payload || { id })) };
}
const codes = (findings) => plain(findings.map((f) => f.code));

test("record hash is SHA-256 over the decoded iv then ct", async () => {
  const hash = await Manifest.recordHash("AAEC", "AwQF");
  const expected = Buffer.from(await crypto.subtle.digest("SHA-256", new Uint8Array([0, 1, 2, 3, 4, 5]))).toString("base64");
  assert.equal(hash, expected);
});

test("the form each record is listed in decides the form it may open in", async () => {
  const [a, b] = await Promise.all(["a", "b"].map((id) => record(id)));
  const prev = await Manifest.build([{ ...a, seal: "entry" }, b], [], { rev: 1, prev: null });
  assert.deepEqual(plain(prev.items.map((i) => [i.id, "seal" in i ? i.seal : "none"])), [["a", "entry"], ["b", "none"]]);
  // A record whose bytes cannot be hashed keeps its listed form with its listed hash.
  const kept = await Manifest.build([{ id: "a", iv: "!", ct: "!" }, { ...b, seal: "entry" }], [], { rev: 2, prev });
  assert.deepEqual(plain(kept.items.map((i) => [i.id, i.seal, i.rev])), [["a", "entry", 1], ["b", "entry", 1]]);

  const listed = Manifest.listing(prev);
  const hashB = await Manifest.recordHash(b.iv, b.ct);
  const cases = [
    // listed entry, opened with the label, hash of the unlabelled record: refused?
    [listed.get("a"), true, null, false],
    [listed.get("b"), false, hashB, false],
    [null, true, null, false],
    [listed.get("b"), true, null, true],
    [listed.get("a"), false, hashB, true],
    [listed.get("b"), false, await Manifest.recordHash(a.iv, a.ct), true],
    [null, false, hashB, true],
  ];
  for (const [entry, labelled, hash, refused] of cases) {
    assert.equal(Manifest.formError(entry, labelled, hash) !== null, refused, JSON.stringify({ entry, labelled }));
  }
});

test("build: revisions per record and attachments", async () => {
  const [a, b, c] = await Promise.all(["a", "b", "c"].map((id) => record(id)));
  const first = await Manifest.build([a, b], [], { rev: 1, prev: null, writer: "w" });
  assert.equal(first.v, 1);
  assert.equal(first.rev, 1);
  assert.equal(first.writer, "w");
  assert.ok(Math.abs(first.ts - Date.now()) < 5000);
  assert.deepEqual(plain(first.items.map((i) => [i.id, i.rev])), [["a", 1], ["b", 1]]);

  const b2 = await record("b", { changed: true });
  const att = { id: "f1", itemId: "a", nameIv: a.iv, nameCt: a.ct, keyGen: 1 };
  const second = await Manifest.build([c, b2, a], [att], { rev: 2, prev: first });
  assert.deepEqual(plain(second.items.map((i) => [i.id, i.rev])), [["c", 1], ["b", 2], ["a", 1]]);
  assert.equal(second.writer, "");
  assert.deepEqual(plain(second.attachments), [{ id: "f1", itemId: "a", hash: await Manifest.recordHash(a.iv, a.ct) }]);
  // Ids compare as text.
  const numeric = await Manifest.build([{ ...b2, id: 5 }], [], { rev: 3, prev: { items: [{ id: "5", rev: 4, hash: "x" }] } });
  assert.equal(numeric.items[0].rev, 5);
});

test("build: a record or attachment name that cannot be hashed keeps its last known hash", async () => {
  const [a, b] = await Promise.all(["a", "b"].map((id) => record(id)));
  const att = { id: "f1", itemId: "a", nameIv: a.iv, nameCt: a.ct };
  const first = await Manifest.build([a, b], [att], { rev: 1, prev: null });
  const broken = { id: "b", iv: "!!", ct: null };
  const second = await Manifest.build([a, broken, { id: "new", iv: "??", ct: "??" }], [{ ...att, nameIv: "%" }], { rev: 2, prev: first });
  assert.deepEqual(plain(second.items), plain(first.items), "b keeps its hash; a never-seen broken record is left out");
  assert.deepEqual(plain(second.attachments), plain(first.attachments));
  assert.deepEqual(plain((await Manifest.build([broken], [], { rev: 1, prev: null })).items), []);
});

test("reconcile: an id served twice is a hash mismatch, whichever copy comes first", async () => {
  const [a, b] = await Promise.all(["a", "b"].map((id) => record(id)));
  const stale = await record("b", { old: true });
  const body = await Manifest.build([a, b], [], { rev: 1, prev: null });
  for (const served of [[a, b, stale], [stale, a, b], [a, stale, b]]) {
    const findings = plain(await Manifest.reconcile(body, served, null));
    assert.deepEqual(findings.find((f) => f.code === "HASH_MISMATCH"), { code: "HASH_MISMATCH", ids: ["b"] });
    assert.deepEqual(findings.filter((f) => f.code !== "HASH_MISMATCH" && f.code !== "REORDERED"), []);
  }
});

test("revision memory keyed by the vault key; earlier memory under the e-mail is adopted once", async () => {
  const storage = memoryStorage({ cv_manifest_rev_v1: JSON.stringify({ "ann@example.com": 7, "bob@example.com": 2 }) });
  const p = loadPage({ globals: { localStorage: storage } });
  const M = p.get("Manifest");
  const raw = new Uint8Array(32).fill(1);
  const id = await M.memoryId(raw);
  assert.match(id, /^vk:[0-9a-f]{32}$/);
  assert.equal(await M.memoryId(new Uint8Array(32).fill(1)), id);
  assert.notEqual(await M.memoryId(new Uint8Array(32)), id);
  M.adoptEmailMemory(id, "Ann@Example.com");
  assert.equal(M.lastVerifiedRev(id), 7);
  assert.deepEqual(JSON.parse(storage.getItem("cv_manifest_rev_v1")), { "bob@example.com": 2, [id]: 7 });
  // Adopting again changes nothing, and a higher remembered revision is never lowered.
  M.rememberRev(id, 9);
  M.adoptEmailMemory(id, "ann@example.com");
  assert.equal(M.lastVerifiedRev(id), 9);
});

test("seal and open round trip; each ManifestError code", async () => {
  const key = await Manifest.deriveKey(Crypto.randomBytes(32));
  const other = await Manifest.deriveKey(Crypto.randomBytes(32));
  const body = await Manifest.build([await record("a")], [], { rev: 3, prev: null, writer: "w" });
  const sealed = await Manifest.seal(key, body);
  assert.deepEqual(plain(await Manifest.open(key, sealed.iv, sealed.ct)), plain(body));

  const sealedAs = async (v) => Crypto.encryptItem(key, v);
  const cases = [
    [sealed, other, "MANIFEST_UNAUTHENTIC", "The vault manifest could not be authenticated. It was altered, or it belongs to a different vault."],
    [await Crypto.encryptBytes(key, new TextEncoder().encode("{x")), key, "MANIFEST_UNAUTHENTIC", null],
    [await sealedAs(null), key, "MANIFEST_MALFORMED", "The vault manifest is not a valid manifest object."],
    [await sealedAs([1]), key, "MANIFEST_MALFORMED", "The vault manifest is not a valid manifest object."],
    [await sealedAs({ ...body, v: 2 }), key, "MANIFEST_VERSION",
      "The vault manifest is format version 2, which this app does not understand. It was most likely written by a newer version \u2014 update before using this vault here."],
    [await sealedAs({ ...body, v: "1" }), key, "MANIFEST_VERSION", null],
    [await sealedAs({ ...body, rev: 0 }), key, "MANIFEST_MALFORMED", "The vault manifest is structurally invalid."],
    [await sealedAs({ ...body, rev: 1.5 }), key, "MANIFEST_MALFORMED", null],
    [await sealedAs({ ...body, items: {} }), key, "MANIFEST_MALFORMED", null],
  ];
  for (const [env, k, code, message] of cases) {
    const err = await Manifest.open(k, env.iv, env.ct).catch((e) => e);
    assert.equal(err.name, "ManifestError");
    assert.equal(err.code, code);
    if (message) assert.equal(err.message, message);
  }
  const versionText = (await Manifest.open(key, ...Object.values(await sealedAs({ ...body, v: "1" }))).catch((e) => e)).message;
  assert.match(versionText, /format version "1",/);
});

test("reconcile", async () => {
  const [a, b, c, d] = await Promise.all(["a", "b", "c", "d"].map((id) => record(id)));
  const body = await Manifest.build([a, b, c], [], { rev: 5, prev: null });

  assert.deepEqual(plain(await Manifest.reconcile(body, [a, b, c], 5)), []);
  assert.deepEqual(plain(await Manifest.reconcile(body, [a, b, c], null)), []);

  // One withheld and one added: no reordering on top.
  assert.deepEqual(plain(await Manifest.reconcile(body, [a, d, c], null)),
    [{ code: "OMITTED", ids: ["b"] }, { code: "UNEXPECTED", ids: ["d"] }]);

  assert.deepEqual(plain(await Manifest.reconcile(body, [c, a, b], null)),
    [{ code: "REORDERED", ids: [], detail: "manifest order a, b, c vs server order c, a, b" }]);

  const b2 = await record("b", { other: 1 });
  const broken = { ...c, iv: "not base64!" };
  assert.deepEqual(plain(await Manifest.reconcile(body, [a, b2, broken], null)),
    [{ code: "HASH_MISMATCH", ids: ["b", "c"] }]);

  assert.deepEqual(plain(await Manifest.reconcile(body, [a, b, c], 7)),
    [{ code: "ROLLBACK", ids: [], detail: "manifest revision 5 is older than the last verified revision 7" }]);
  assert.deepEqual(codes(await Manifest.reconcile(body, [b, a], 9)), ["ROLLBACK", "OMITTED"]);

  // The attachment list is not reconciled; ids compare as text.
  const withAtt = await Manifest.build([{ ...a, id: 1 }], [{ id: "f", itemId: 1, nameIv: a.iv, nameCt: a.ct }], { rev: 1 });
  assert.deepEqual(plain(await Manifest.reconcile(withAtt, [{ ...a, id: "1" }], null)), []);
});

test("a vault larger than one batch: hashes, revisions and mismatches stay in record order", async () => {
  const many = await Promise.all(Array.from({ length: 1200 }, (_, i) => record("r" + i)));
  const body = await Manifest.build(many, [], { rev: 2, prev: null });
  assert.deepEqual(plain(body.items.map((e) => e.id)), many.map((r) => r.id));
  for (const i of [0, 511, 512, 1199]) assert.equal(body.items[i].hash, await Manifest.recordHash(many[i].iv, many[i].ct));
  const swapped = [...many];
  for (const i of [1100, 3, 600]) swapped[i] = await record("r" + i, { changed: i });
  const next = await Manifest.build(swapped, [], { rev: 3, prev: body });
  assert.deepEqual(plain(next.items.filter((e) => e.rev === 2).map((e) => e.id)), ["r3", "r600", "r1100"]);
  assert.deepEqual(plain(await Manifest.reconcile(body, swapped, null)), [{ code: "HASH_MISMATCH", ids: ["r3", "r600", "r1100"] }]);
});

test("reconcile with hashes computed beforehand finds what it finds alone", async () => {
  const [a, b, c, d] = await Promise.all(["a", "b", "c", "d"].map((id) => record(id)));
  const body = await Manifest.build([a, b, c], [], { rev: 5, prev: null });
  const b2 = await record("b", { other: 1 });
  const servedLists = [[a, b, c], [a, d, c], [c, a, b], [a, b2, { ...c, iv: "not base64!" }], [a, b, b2, c], [b, a]];
  for (const served of servedLists) {
    const hashes = await Manifest.recordHashes(served);
    assert.equal(hashes.size, served.length);
    const alone = plain(await Manifest.reconcile(body, served, 4));
    assert.deepEqual(plain(await Manifest.reconcile(body, served, 4, hashes)), alone);
  }
  // The hashes given are the ones compared: a stale one for b is a mismatch.
  const stale = await Manifest.recordHashes([a, b2, c]);
  const forged = new Map([[a, stale.get(a)], [b, stale.get(b2)], [c, stale.get(c)]]);
  assert.deepEqual(plain(await Manifest.reconcile(body, [a, b, c], null, forged)), [{ code: "HASH_MISMATCH", ids: ["b"] }]);
});

test("descriptions", () => {
  assert.equal(Manifest.describe({ code: "OMITTED", ids: ["a", "b"] }),
    "2 records are listed in your signed manifest but were not returned by the server. They have been withheld.");
  assert.equal(Manifest.describe({ code: "ROLLBACK", ids: [] }),
    "the vault manifest is OLDER than one this device has already seen. The server presented a previous state of your vault.");
  assert.equal(Manifest.describe({ code: "toString", ids: [] }), "an unrecognised integrity problem was detected.");
  assert.equal(Manifest.isInconclusive({ code: "MANIFEST_UNAVAILABLE", ids: [] }), true);
  assert.equal(Manifest.isInconclusive({ code: "MANIFEST_UNAUTHENTIC", ids: [] }), false);
});

test("revision memory per lower-cased email, only upward", () => {
  const { get } = loadPage({ globals: { localStorage: memoryStorage() } });
  const M = get("Manifest");
  assert.equal(M.lastVerifiedRev("Ann@Example.com"), null);
  M.rememberRev("Ann@Example.com", 7);
  M.rememberRev("ann@example.com", 5);
  M.rememberRev("ann@example.com", 2.5);
  M.rememberRev("bob@example.com", 2);
  assert.equal(M.lastVerifiedRev("ANN@example.com"), 7);
  assert.equal(M.lastVerifiedRev("bob@example.com"), 2);
  M.rememberRev("bob@example.com", 3);
  assert.equal(M.lastVerifiedRev("bob@example.com"), 3);
  assert.equal(M.lastVerifiedRev("ann@example.com"), 7);

  const broken = loadPage({ globals: { localStorage: throwingStorage() } }).get("Manifest");
  broken.rememberRev("a@b", 3);
  assert.equal(broken.lastVerifiedRev("a@b"), null);
  assert.equal(broken.writerId(), "");
});

test("writer id is created once", () => {
  const storage = memoryStorage();
  const M = loadPage({ globals: { localStorage: storage } }).get("Manifest");
  const id = M.writerId();
  assert.match(id, /^[A-Za-z0-9+/]{12}$/);
  assert.equal(M.writerId(), id);
  assert.equal(storage.getItem("cv_writer_id_v1"), id);
});
