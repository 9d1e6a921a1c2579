// The offline copy: one encrypted snapshot of the vault in this window's IndexedDB, so the vault
// opens read-only when the service cannot be reached. Nothing in it opens without the master
// password. Kept only in the desktop program, and only while the preference allows it.
const Offline = (() => {
  "use strict";

  const DB_NAME = "cv_offline_v1";
  const STORE = "snapshot";
  const KEY = "vault";
  const PREF = "cv_offline_copy";
  const FORMAT = 1;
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

  function validManifest(m) {
    return m === null || (isObject(m) && base64(m.iv, 64) && base64(m.ct, MAX_MANIFEST_CT));
  }

  function valid(s) {
    if (!isObject(s) || s.format !== FORMAT) return false;
    if (typeof s.email !== "string" || !s.email) return false;
    const kdf = s.kdf;
    if (!isObject(kdf) || !base64(kdf.salt, 128)) return false;
    if (!Number.isInteger(kdf.iterations) || kdf.iterations < 1 || kdf.iterations > 16) return false;
    const v = s.vault;
    if (!isObject(v) || !base64(v.wrappedVaultKey, 256) || !base64(v.wrappedVaultKeyIv, 64)) return false;
    if (!Array.isArray(v.items) || !v.items.every(validRecord)) return false;
    // The opening sequence reads each attachment's fields: an entry that is not an object cannot be one.
    if (!Array.isArray(s.attachments) || !s.attachments.every(isObject)) return false;
    return validManifest(s.manifest);
  }

  // Fills absent values and keeps only the fields the snapshot is made of.
  function normalise(s) {
    const v = (s && s.vault) || {};
    const m = s && s.manifest;
    return {
      format: FORMAT,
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
        items: Array.isArray(v.items) ? v.items.map((r) => (isObject(r) ? { id: r.id, iv: r.iv, ct: r.ct } : r)) : v.items,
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

  // One connection per operation, one transaction on it, closed afterwards.
  async function transact(mode, work) {
    const db = await openDb();
    try {
      return await new Promise((resolve, reject) => {
        const tx = db.transaction(STORE, mode);
        const req = work(tx.objectStore(STORE));
        tx.oncomplete = () => resolve(req.result);
        tx.onerror = () => reject(tx.error || new Error("the offline copy transaction failed"));
        tx.onabort = () => reject(tx.error || new Error("the offline copy transaction was aborted"));
      });
    } finally {
      db.close();
    }
  }

  async function save(snapshot) {
    if (!enabled()) return false;
    const record = normalise(snapshot);
    if (!valid(record)) return false;
    await transact("readwrite", (store) => store.put(record, KEY));
    return true;
  }

  async function clear() {
    if (!available()) return;
    try { await transact("readwrite", (store) => store.delete(KEY)); } catch (_) { /* nothing to erase */ }
  }

  async function load() {
    if (!enabled()) return null;
    let record;
    try {
      record = await transact("readonly", (store) => store.get(KEY));
    } catch (_) {
      return null;
    }
    if (record === undefined || record === null) return null;
    if (!valid(record)) {
      await clear();
      return null;
    }
    return record;
  }

  return Object.freeze({ PREF, FORMAT, available, enabled, setEnabled, save, load, clear, valid });
})();
