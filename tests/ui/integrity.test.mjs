import test from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page.mjs";

const page = loadPage();
const Integrity = page.get("Integrity");
const Crypto = page.get("Crypto");
const plain = (v) => JSON.parse(JSON.stringify(v));

const IV = "AAAAAAAAAAAAAAAA";
const CT = "A".repeat(24);

test("envelope check, first failing rule wins", () => {
  const cases = [
    [null, "record is not an object"],
    ["str", "record is not an object"],
    [{ ct: CT }, "iv is missing"],
    [{ iv: "", ct: CT }, "iv is missing"],
    [{ iv: 12, ct: CT }, "iv is missing"],
    [{ iv: IV }, "ct is missing"],
    [{ iv: "A".repeat(15), ct: CT }, "iv is not valid base64"],
    [{ iv: "A".repeat(17), ct: CT }, "iv is not valid base64"],
    [{ iv: "AAAA-AAAAAAAAAAA", ct: CT }, "iv is not valid base64"],
    [{ iv: "A".repeat(20), ct: "!" }, "ct is not valid base64"],
    [{ iv: "A".repeat(20), ct: CT }, "iv is not 96 bits"],
    [{ iv: IV, ct: "A".repeat(20) }, "ct is shorter than the GCM tag"],
    [{ iv: IV, ct: CT }, null],
    [{ iv: IV, ct: "A".repeat(22) + "==" }, null],
  ];
  for (const [record, reason] of cases) assert.equal(Integrity.envelopeError(record), reason, JSON.stringify(record));
});

test("schema versions", () => {
  assert.equal(Integrity.versionError({}), null);
  assert.equal(Integrity.versionError({ v: null }), null);
  assert.equal(Integrity.versionError({ v: 1 }), null);
  assert.equal(Integrity.versionError({ v: 2 }), "record schema version 2 is not supported by this version of the app");
  assert.equal(Integrity.versionError({ v: "1" }), 'record schema version "1" is not supported by this version of the app');
});

test("decryptAll keeps order, classifies each failure and keeps good records", async () => {
  const key = await Crypto.importVaultKey(Crypto.randomBytes(32));
  const other = await Crypto.importVaultKey(Crypto.randomBytes(32));
  const env = (obj, k = key) => Crypto.encryptItem(k, obj);
  const good1 = { id: "a", updatedAt: 5, ...(await env({ name: "A", id: "forged" })) };
  const good2 = { id: 7, v: null, ...(await env({ name: "B" })) };
  const records = [
    good1,
    { id: "m", updatedAt: 9, iv: "short", ct: CT },
    { id: "s", v: 2, ...(await env({ name: "S" })) },
    { id: "x", ...(await env({ name: "X" }, other)) },
    { id: "n", ...(await env(42)) },
    { id: "z", ...(await env(null)) },
    { ...(await env({ name: "noid" }, other)) },
    good2,
  ];
  const { items, failures } = await Integrity.decryptAll(records, (iv, ct) => Crypto.decryptItem(key, iv, ct));
  assert.deepEqual(plain(items), [{ id: "a", updatedAt: 5, name: "A" }, { id: 7, name: "B" }]);
  assert.deepEqual(plain(Object.keys(items[0])), ["id", "updatedAt", "name"]);
  assert.deepEqual(plain(failures), [
    { id: "m", kind: "malformed", detail: "iv is not valid base64", updatedAt: 9 },
    { id: "s", kind: "schema", detail: "record schema version 2 is not supported by this version of the app" },
    { id: "x", kind: "auth", detail: "AES-GCM authentication failed" },
    { id: "n", kind: "malformed", detail: "decrypted payload is not a record object" },
    { id: "z", kind: "malformed", detail: "decrypted payload is not a record object" },
    { id: null, kind: "auth", detail: "AES-GCM authentication failed" },
  ]);

  const summary = Integrity.summarize(failures);
  assert.equal(summary.total, 6);
  assert.deepEqual([...summary.kinds], ["auth", "malformed", "schema"]);
  assert.deepEqual(plain(summary.byKind.auth.map((f) => f.id)), ["x", null]);
  assert.deepEqual([...Integrity.summarize([]).kinds], []);

  page.logs.length = 0;
  Integrity.logFailures(failures, "unlock");
  assert.deepEqual(page.logs.map((l) => l[1]), [
    "[corvane:integrity] unlock: 2 record(s) failed authentication \u2014 ids: x, (no id)",
    "[corvane:integrity] unlock: 3 record(s) malformed ciphertext envelope \u2014 ids: m, n, z",
    "[corvane:integrity] unlock: 1 record(s) unknown schema version \u2014 ids: s",
  ]);
  assert.ok(page.logs.every((l) => l[0] === "error"));
});

// Calls finish out of order (later records first) across several batches.
const reversedDelay = (i, n) => new Promise((r) => setTimeout(r, (n - i) % 7));

test("decryptAll over several batches: results and failures in record order", async () => {
  const n = 1300;
  // Each record's iv carries its index.
  const records = Array.from({ length: n }, (_, i) => ({ id: i, iv: i % 97 === 5 ? "short" : String(i).padStart(16, "A"), ct: CT }));
  let inFlight = 0;
  let most = 0;
  const { items, failures } = await Integrity.decryptAll(records, async (iv) => {
    const i = Number(iv.replace(/^A+/, "") || 0);
    most = Math.max(most, ++inFlight);
    await reversedDelay(i, n);
    inFlight--;
    if (i % 13 === 0) throw new Error("bad tag");
    return i % 11 === 0 ? null : { n: i };
  });
  const expectFail = [];
  const expectItems = [];
  for (let i = 0; i < n; i++) {
    if (i % 97 === 5) expectFail.push({ id: i, kind: "malformed", detail: "iv is not valid base64" });
    else if (i % 13 === 0) expectFail.push({ id: i, kind: "auth", detail: "AES-GCM authentication failed" });
    else if (i % 11 === 0) expectFail.push({ id: i, kind: "malformed", detail: "decrypted payload is not a record object" });
    else expectItems.push(i);
  }
  assert.deepEqual(plain(failures), expectFail);
  assert.deepEqual(plain(items.map((it) => it.n)), expectItems);
  assert.deepEqual(plain(items.map((it) => it.id)), expectItems);
  assert.ok(most > 1 && most <= 512, `in flight at once: ${most}`);
});

test("inBatches throws the earliest failure in list order and starts no later batch", async () => {
  const started = [];
  const list = Array.from({ length: 1100 }, (_, i) => i);
  await assert.rejects(Integrity.inBatches(list, async (x, i) => {
    started.push(i);
    await reversedDelay(i, list.length);
    if (x === 600 || x === 900 || x === 1000) throw new Error("fail " + x);
    if (x === 700) throw new Error("fail 700");
    return x;
  }), { message: "fail 600" });
  assert.equal(Math.max(...started), 1023, "the batch holding the failure runs to its end, the next never starts");
  assert.deepEqual(plain(await Integrity.inBatches([], () => 1)), []);
  assert.deepEqual(plain(await Integrity.inBatches([3, 4], (x, i) => x * 10 + i)), [30, 41]);
});
