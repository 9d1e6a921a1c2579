// The offline copy: one encrypted snapshot of the vault in this window's IndexedDB, so the vault
// opens read-only when the service cannot be reached. Nothing in it opens without the master
// password. Kept only in the desktop program, and only while the preference allows it.
const Offline = (() => {
  "use strict";

  const DB_NAME = "cv_offline_v1";
  const STORE = "snapshot";
  const KEY = "vault";
  const PREF = "cv_offline_copy";
  // A snapshot is one record (FORMAT). Past PART_RECORDS records it is a header (PARTED) with the
  // records in parts of that many under keys of their own: the engine clones a value on the page's
  // thread when it is stored or read, and 50,000 records as one value held the page for 0.2–0.5 s
  // in WebKitGTK each time.
  const FORMAT = 1;
  const PARTED = 2;
  const PART_RECORDS = 1000;
  const MAX_PARTS = 1000000;
  const partKey = (i) => [KEY, i];
  const MAX_CT = 4194304;
  // A manifest lists every record, so it may grow past one record's limit.
  const MAX_MANIFEST_CT = 16777216;
  const BASE64 = /^[A-Za-z0-9+/]+=*$/;

  const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  const base64 = (v, max) => typeof v === "string" && v.length > 0 && v.length <= max && BASE64.test(v);
  const number = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

  function validRecord(r) {
    return isObject(r) && (typeof r.id === "string" || Number.isInteger(r.id))
      && base64(r.iv, 64) && base64(r.ct, MAX_CT);
  }

  const validRecords = (items) => Array.isArray(items) && items.every(validRecord);

  function validManifest(m) {
    return m === null || (isObject(m) && base64(m.iv, 64) && base64(m.ct, MAX_MANIFEST_CT));
  }

  // Everything but the records, in either form.
  function validHeader(s) {
    if (!isObject(s) || (s.format !== FORMAT && s.format !== PARTED)) return false;
    if (typeof s.email !== "string" || !s.email) return false;
    const kdf = s.kdf;
    if (!isObject(kdf) || !base64(kdf.salt, 128)) return false;
    if (!Number.isInteger(kdf.iterations) || kdf.iterations < 1 || kdf.iterations > 16) return false;
    const v = s.vault;
    if (!isObject(v) || !base64(v.wrappedVaultKey, 256) || !base64(v.wrappedVaultKeyIv, 64)) return false;
    if (s.format === PARTED && !(Number.isInteger(v.parts) && v.parts >= 0 && v.parts <= MAX_PARTS)) return false;
    // The opening sequence reads each attachment's fields: an entry that is not an object cannot be one.
    if (!Array.isArray(s.attachments) || !s.attachments.every(isObject)) return false;
    return validManifest(s.manifest);
  }

  // A whole snapshot, records in place, as `load` gives it.
  const valid = (s) => validHeader(s) && validRecords(s.vault.items);

  const normaliseRecord = (r) => (isObject(r) ? { id: r.id, iv: r.iv, ct: r.ct } : r);

  // Fills absent values and keeps only the fields the snapshot is made of; past PART_RECORDS
  // records, the records are left out and counted in parts.
  function normalise(s, records) {
    const v = (s && s.vault) || {};
    const m = s && s.manifest;
    const parted = records.length > PART_RECORDS;
    return {
      format: parted ? PARTED : FORMAT,
      savedAt: Number.isFinite(s && s.savedAt) ? s.savedAt : Date.now(),
      email: s && s.email,
      kdf: { salt: s && s.kdf && s.kdf.salt, iterations: s && s.kdf && s.kdf.iterations },
      vault: {
        wrappedVaultKey: v.wrappedVaultKey,
        wrappedVaultKeyIv: v.wrappedVaultKeyIv,
        keyGen: Number.isInteger(v.keyGen) ? v.keyGen : 0,
        prevWrappedVaultKey: v.prevWrappedVaultKey || null,
        prevWrappedVaultKeyIv: v.prevWrappedVaultKeyIv || null,
        prevKeyGen: Number.isInteger(v.prevKeyGen) ? v.prevKeyGen : null,
        ...(parted ? { parts: Math.ceil(records.length / PART_RECORDS) } : { items: records.map(normaliseRecord) }),
      },
      attachments: Array.isArray(s && s.attachments) ? s.attachments.map((a) => (isObject(a) ? {
        id: a.id, itemId: a.itemId, nameIv: a.nameIv, nameCt: a.nameCt,
        keyGen: Number.isInteger(a.keyGen) ? a.keyGen : 0, bytes: number(a.bytes), createdAt: number(a.createdAt),
      } : a)) : s && s.attachments,
      manifest: isObject(m) && m.iv !== undefined && m.iv !== null && m.ct !== undefined && m.ct !== null
        ? { iv: m.iv, ct: m.ct } : null,
    };
  }

  function available() {
    try {
      return !!globalThis.__CORVANE_SESSION__ && typeof indexedDB !== "undefined" && !!indexedDB;
    } catch (_) {
      return false;
    }
  }

  function enabled() {
    if (!available()) return false;
    try {
      return localStorage.getItem(PREF) !== "0";
    } catch (_) {
      return true;
    }
  }

  function setEnabled(on) {
    try { localStorage.setItem(PREF, on ? "1" : "0"); } catch (_) { /* the default stays */ }
  }

  function openDb() {
    return new Promise((resolve, reject) => {
      const req = indexedDB.open(DB_NAME, 1);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error || new Error("the offline copy could not be opened"));
      req.onblocked = () => reject(new Error("the offline copy is in use"));
    });
  }

  // One connection per operation, one transaction on it, closed afterwards. `work` makes the
  // requests, and may make more from their callbacks; what its returned function reads once the
  // transaction completes is the outcome.
  async function transact(mode, work) {
    const db = await openDb();
    try {
      return await new Promise((resolve, reject) => {
        const tx = db.transaction(STORE, mode);
        const outcome = work(tx.objectStore(STORE), tx);
        tx.oncomplete = () => resolve(outcome ? outcome() : undefined);
        tx.onerror = () => reject(tx.error || new Error("the offline copy transaction failed"));
        tx.onabort = () => reject(tx.error || new Error("the offline copy transaction was aborted"));
      });
    } finally {
      db.close();
    }
  }

  // A parted snapshot's parts are checked, stored and read one after another, each in the callback
  // of the one before, in one transaction: a task of a thousand records at a time, all or nothing.
  async function save(snapshot) {
    if (!enabled()) return false;
    const items = snapshot && snapshot.vault && snapshot.vault.items;
    if (!Array.isArray(items)) return false;
    const records = items.slice();
    const record = normalise(snapshot, records);
    if (record.format === PARTED ? !validHeader(record) : !valid(record)) return false;
    const parts = record.format === PARTED ? record.vault.parts : 0;
    let refused = false;
    try {
      await transact("readwrite", (store, tx) => {
        store.clear();
        store.put(record, KEY);
        const putPart = (i) => {
          if (i >= parts) return;
          const part = records.slice(i * PART_RECORDS, (i + 1) * PART_RECORDS).map(normaliseRecord);
          if (!validRecords(part)) {
            refused = true;
            tx.abort();
            return;
          }
          store.put(part, partKey(i)).onsuccess = () => putPart(i + 1);
        };
        putPart(0);
      });
    } catch (e) {
      if (refused) return false;
      throw e;
    }
    return true;
  }

  async function clear() {
    if (!available()) return;
    try { await transact("readwrite", (store) => { store.clear(); }); } catch (_) { /* nothing to erase */ }
  }

  // The snapshot with its records in place, or null; a copy that fails its checks is erased.
  async function load() {
    if (!enabled()) return null;
    let record;
    try {
      record = await transact("readonly", (store) => {
        let header;
        let records = null;
        const head = store.get(KEY);
        head.onsuccess = () => {
          header = head.result;
          if (!validHeader(header) || header.format !== PARTED) return;
          const parts = [];
          const getPart = (i) => {
            if (i >= header.vault.parts) {
              records = parts.flat();
              return;
            }
            const req = store.get(partKey(i));
            req.onsuccess = () => {
              if (!validRecords(req.result)) return;
              parts.push(req.result);
              getPart(i + 1);
            };
          };
          getPart(0);
        };
        return () => {
          if (header === undefined || header === null) return null;
          if (!validHeader(header)) return false;
          if (header.format !== PARTED) return validRecords(header.vault.items) ? header : false;
          return records ? { ...header, vault: { ...header.vault, items: records } } : false;
        };
      });
    } catch (_) {
      return null;
    }
    if (record === null) return null;
    if (!record) {
      await clear();
      return null;
    }
    return record;
  }

  // The address the copy was saved for, from the snapshot's header alone.
  async function account() {
    if (!enabled()) return null;
    try {
      const header = await transact("readonly", (store) => {
        const head = store.get(KEY);
        return () => head.result;
      });
      return isObject(header) && typeof header.email === "string" ? header.email : null;
    } catch (_) {
      return null;
    }
  }

  return Object.freeze({ PREF, FORMAT, available, enabled, setEnabled, save, load, account, clear, valid });
})();
