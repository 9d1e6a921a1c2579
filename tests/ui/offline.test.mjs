import test from "node:test";
import assert from "node:assert/strict";
import { IDBFactory } from "fake-indexeddb";
import { loadPage, memoryStorage, throwingStorage } from "./page.mjs";

const SESSION = { apiOrigin: "http://127.0.0.1:1", token: "tok", device: "", appVersion: "1.0" };
const B64 = (n) => "A".repeat(n);

function offlinePage(globals = {}) {
  const idb = new IDBFactory();
  const page = loadPage({ globals: { __CORVANE_SESSION__: SESSION, indexedDB: idb, ...globals } });
  return { Offline: page.get("Offline"), idb, page };
}

function snapshot(over = {}) {
  return {
    savedAt: 1700000000000,
    email: "ann@example.com",
    kdf: { salt: "c2FsdHNhbHRzYWx0c2FsdA==", iterations: 3 },
    vault: { wrappedVaultKey: "d3JhcA==", wrappedVaultKeyIv: B64(16), items: [{ id: "r1", iv: B64(16), ct: B64(40), updatedAt: 5 }] },
    attachments: [{ id: "a1", itemId: "r1", nameIv: B64(16), nameCt: B64(32) }],
    manifest: { iv: B64(16), ct: B64(44), rev: 3 },
    ...over,
  };
}

// Runs `work` on the store as it is, past the module's checks, as a damaged or hostile store would be.
function onStore(idb, mode, work) {
  return new Promise((resolve, reject) => {
    const open = idb.open("cv_offline_v1", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("snapshot");
    open.onsuccess = () => {
      const tx = open.result.transaction("snapshot", mode);
      const read = work(tx.objectStore("snapshot"));
      tx.oncomplete = () => { open.result.close(); resolve(read && read.result); };
      tx.onerror = () => reject(tx.error);
    };
    open.onerror = () => reject(open.error);
  });
}

// A snapshot as a store of the first format holds it: one record, its records inside.
const plant = (idb, record) => onStore(idb, "readwrite", (store) => { store.put(record, "vault"); });
const storedKeys = (idb) => onStore(idb, "readonly", (store) => store.getAllKeys());

// Values from the page's realm, compared as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));
const records = (n) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, iv: B64(16), ct: B64(24) }));

test("save normalises, load gives it back", async () => {
  const { Offline } = offlinePage();
  assert.equal(await Offline.save(snapshot()), true);
  const got = JSON.parse(JSON.stringify(await Offline.load()));
  assert.equal(got.format, 1);
  assert.deepEqual(got.vault, {
    wrappedVaultKey: "d3JhcA==", wrappedVaultKeyIv: B64(16), keyGen: 0,
    prevWrappedVaultKey: null, prevWrappedVaultKeyIv: null, prevKeyGen: null,
    items: [{ id: "r1", iv: B64(16), ct: B64(40) }],
  });
  assert.deepEqual(got.attachments, [{ id: "a1", itemId: "r1", nameIv: B64(16), nameCt: B64(32), keyGen: 0, bytes: 0, createdAt: 0 }]);
  assert.deepEqual(got.manifest, { iv: B64(16), ct: B64(44) });
  assert.equal(await Offline.save(snapshot({ manifest: { iv: B64(16) } })), true);
  assert.equal((await Offline.load()).manifest, null, "a manifest without ct is no manifest");
});

test("records that fail validation are refused on save and deleted on load", async () => {
  const bad = {
    "iterations 17": (s) => { s.kdf.iterations = 17; },
    "iterations 0": (s) => { s.kdf.iterations = 0; },
    "iterations as text": (s) => { s.kdf.iterations = "3"; },
    "salt too long": (s) => { s.kdf.salt = B64(132); },
    "salt not base64": (s) => { s.kdf.salt = "c2Fs dA=="; },
    "empty email": (s) => { s.email = ""; },
    "wrapped key too long": (s) => { s.vault.wrappedVaultKey = B64(260); },
    "wrapped key iv missing": (s) => { delete s.vault.wrappedVaultKeyIv; },
    "items not an array": (s) => { s.vault.items = {}; },
    "item id an object": (s) => { s.vault.items[0].id = { x: 1 }; },
    "item id fractional": (s) => { s.vault.items[0].id = 1.5; },
    "item iv too long": (s) => { s.vault.items[0].iv = B64(68); },
    "item ct empty": (s) => { s.vault.items[0].ct = ""; },
    "item ct over 4 MiB": (s) => { s.vault.items[0].ct = B64(4194308); },
    "item is null": (s) => { s.vault.items[0] = null; },
    "attachments not an array": (s) => { s.attachments = null; },
    "attachment is null": (s) => { s.attachments = [null]; },
    "manifest iv not base64": (s) => { s.manifest.iv = "!!!!"; },
    "manifest ct over 16 MiB": (s) => { s.manifest.ct = B64(16777220); },
  };
  for (const [name, spoil] of Object.entries(bad)) {
    const { Offline, idb } = offlinePage();
    const s = snapshot();
    spoil(s);
    assert.equal(await Offline.save(s), false, `${name}: saved`);
    await plant(idb, { ...JSON.parse(JSON.stringify(s)), format: 1 });
    assert.equal(await Offline.load(), null, `${name}: loaded`);
    // The bad record is gone, so a valid one is found after it only once saved.
    await plant(idb, { ...JSON.parse(JSON.stringify(snapshot())), format: 1 });
    assert.ok(await Offline.load(), `${name}: a valid record after it`);
  }
  const { Offline, idb } = offlinePage();
  await plant(idb, { ...snapshot(), format: 2 });
  assert.equal(await Offline.load(), null, "format 2");
  assert.equal(Offline.valid({ ...snapshot(), format: 1, manifest: null }), true);
  // A manifest lists every record: at 50,000 entries it is past one record's 4 MiB.
  assert.equal(Offline.valid({ ...snapshot(), format: 1, manifest: { iv: B64(16), ct: B64(6 << 20) } }), true);
  assert.equal(Offline.valid({ ...snapshot(), format: 1, vault: { ...snapshot().vault, items: [{ id: 7, iv: B64(16), ct: B64(24) }] } }), true);
});

test("past a thousand records they are kept in parts, in order; up to it the snapshot is one record", async () => {
  const { Offline, idb } = offlinePage();
  const sizes = [
    [0, ["vault"], 1],
    [1000, ["vault"], 1],
    [1001, ["vault", "vault,0", "vault,1"], 2],
    [2500, ["vault", "vault,0", "vault,1", "vault,2"], 2],
    // A smaller copy leaves no part of the larger one behind.
    [3, ["vault"], 1],
  ];
  for (const [n, keys, format] of sizes) {
    const many = records(n);
    assert.equal(await Offline.save(snapshot({ vault: { ...snapshot().vault, items: many } })), true, `${n}: saved`);
    assert.deepEqual(plain(await storedKeys(idb)).map(String), keys, `${n}: keys`);
    const got = await Offline.load();
    assert.equal(got.format, format, `${n}: format`);
    assert.deepEqual(plain(got.vault.items), many, `${n}: records`);
    assert.equal(await Offline.account(), "ann@example.com");
  }
});

test("a record refused in a later part leaves the copy as it was; a damaged part erases it on load", async () => {
  const { Offline, idb } = offlinePage();
  const kept = snapshot({ vault: { ...snapshot().vault, items: records(1500) } });
  assert.equal(await Offline.save(kept), true);
  const spoilt = records(2500);
  spoilt[1700].iv = "!!";
  assert.equal(await Offline.save(snapshot({ email: "bob@example.com", vault: { ...snapshot().vault, items: spoilt } })), false);
  assert.equal(await Offline.account(), "ann@example.com");
  assert.deepEqual(plain((await Offline.load()).vault.items), kept.vault.items);

  const damage = {
    "a part missing": (store) => store.delete(["vault", 1]),
    "a part not a list": (store) => store.put({ id: "r0" }, ["vault", 0]),
    "a record in a part malformed": (store) => store.put([{ id: "r0", iv: B64(16), ct: "" }], ["vault", 1]),
    "more parts than stored": (store) => {
      const head = store.get("vault");
      head.onsuccess = () => store.put({ ...head.result, vault: { ...head.result.vault, parts: 3 } }, "vault");
    },
    "a fractional count of parts": (store) => {
      const head = store.get("vault");
      head.onsuccess = () => store.put({ ...head.result, vault: { ...head.result.vault, parts: 1.5 } }, "vault");
    },
  };
  for (const [name, spoil] of Object.entries(damage)) {
    assert.equal(await Offline.save(kept), true);
    await onStore(idb, "readwrite", spoil);
    assert.equal(await Offline.load(), null, `${name}: loaded`);
    assert.deepEqual(plain(await storedKeys(idb)), [], `${name}: not erased`);
  }
});

test("without the desktop Session, or with the preference off, nothing is saved or loaded", async () => {
  const noSession = offlinePage({ __CORVANE_SESSION__: undefined });
  assert.equal(noSession.Offline.available(), false);
  assert.equal(await noSession.Offline.save(snapshot()), false);
  const noIdb = loadPage({ globals: { __CORVANE_SESSION__: SESSION } }).get("Offline");
  assert.equal(noIdb.available(), false);

  const localStorage = memoryStorage();
  const { Offline } = offlinePage({ localStorage });
  assert.equal(await Offline.save(snapshot()), true);
  Offline.setEnabled(false);
  assert.equal(localStorage.getItem(Offline.PREF), "0");
  assert.equal(Offline.enabled(), false);
  assert.equal(await Offline.load(), null);
  assert.equal(await Offline.save(snapshot()), false);
  Offline.setEnabled(true);
  assert.equal(localStorage.getItem("cv_offline_copy"), "1");
  assert.ok(await Offline.load(), "turning it off alone does not erase");
  await Offline.clear();
  assert.equal(await Offline.load(), null);
  // A preference that cannot be read counts as on.
  assert.equal(offlinePage({ localStorage: throwingStorage() }).Offline.enabled(), true);
});

test("a storage failure fails the save and reads as no snapshot", async () => {
  const broken = { open: () => { throw new Error("quota"); } };
  const { Offline } = offlinePage({ indexedDB: broken });
  await assert.rejects(Offline.save(snapshot()), /quota/);
  assert.equal(await Offline.load(), null);
  await Offline.clear();
});
