// Record integrity: each stored record is checked as an envelope before it is
// decrypted; a record that fails is kept as a failure, never silently dropped.

const Integrity = (() => {
  "use strict";

  const AUTH = "auth";
  const MALFORMED = "malformed";
  const SCHEMA = "schema";
  const KINDS = [AUTH, MALFORMED, SCHEMA];
  const SUPPORTED_VERSIONS = Object.freeze([1]);
  const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
  // Console lines stay in English whatever the page language.
  const LOG_LABEL = {
    [AUTH]: "failed authentication",
    [MALFORMED]: "malformed ciphertext envelope",
    [SCHEMA]: "unknown schema version",
  };

  const LABEL = Object.freeze({
    [AUTH]: cvT("t.a61497b9", "failed authentication"),
    [MALFORMED]: cvT("t.a0cfe1ef", "malformed ciphertext envelope"),
    [SCHEMA]: cvT("t.0d643f30", "unknown schema version"),
  });
  const TOMBSTONE = Object.freeze({
    [AUTH]: cvT("t.e7745c7c", "This entry could not be authenticated"),
    [MALFORMED]: cvT("t.b40f7e5e", "This entry's stored data is malformed"),
    [SCHEMA]: cvT("t.915efc39", "This entry needs a newer version of the app"),
  });
  const EXPLAIN = Object.freeze({
    [AUTH]: cvT("t.c09111ec", "The data the server returned is not the data that was encrypted under your vault key. It was altered in storage or in transit, or it belongs to a different vault. Your master password is not the problem \u2014 a wrong password fails every entry, not some of them."),
    [MALFORMED]: cvT("t.441d9366", "The stored record is not a well-formed encrypted envelope, so there is nothing to decrypt. This usually means a storage or sync bug rather than tampering."),
    [SCHEMA]: cvT("t.4840eec8", "The record was written in a format this build does not recognise \u2014 most likely by a newer version of Corvane Vault on another device. Update this app before editing your vault here, or the newer records may be lost."),
  });

  function isObject(v) {
    return v !== null && typeof v === "object" && !Array.isArray(v);
  }

  function envelopeError(record) {
    if (!isObject(record)) return "record is not an object";
    for (const field of ["iv", "ct"]) {
      const v = record[field];
      if (typeof v !== "string" || v === "") return field + " is missing";
      if (!BASE64.test(v) || v.length % 4 !== 0) return field + " is not valid base64";
    }
    if (record.iv.length !== 16) return "iv is not 96 bits";
    if (record.ct.length < 24) return "ct is shorter than the GCM tag";
    return null;
  }

  function versionError(record) {
    const v = record.v === undefined || record.v === null ? 1 : record.v;
    if (SUPPORTED_VERSIONS.includes(v)) return null;
    return "record schema version " + JSON.stringify(v) + " is not supported by this version of the app";
  }

  // Operations in flight at once. WebKit's WebCrypto runs many times faster with many calls
  // outstanding than awaited one by one; the bound keeps a huge reply from queueing them all.
  const BATCH = 512;

  // fn over list, BATCH at a time, results in list order. Like a loop awaiting each call in turn,
  // it stops after the batch that holds a failure and throws the earliest failure in list order.
  async function inBatches(list, fn) {
    const out = [];
    for (let start = 0; start < list.length; start += BATCH) {
      const settled = await Promise.allSettled(list.slice(start, start + BATCH).map(async (x, j) => fn(x, start + j)));
      for (const s of settled) {
        if (s.status === "rejected") throw s.reason;
        out.push(s.value);
      }
    }
    return out;
  }

  // One record: { item } or { failure }.
  async function openRecord(record, decrypt) {
    const id = isObject(record) && record.id !== undefined ? record.id : null;
    const fail = (kind, detail) => {
      const f = { id, kind, detail };
      if (isObject(record) && record.updatedAt !== undefined) f.updatedAt = record.updatedAt;
      return { failure: f };
    };
    const bad = envelopeError(record);
    if (bad) return fail(MALFORMED, bad);
    const schema = versionError(record);
    if (schema) return fail(SCHEMA, schema);
    let plain;
    try {
      plain = await decrypt(record.iv, record.ct, record);
    } catch (_) {
      return fail(AUTH, "AES-GCM authentication failed");
    }
    if (!isObject(plain)) return fail(MALFORMED, "decrypted payload is not a record object");
    // The service's id and time are authoritative over anything inside the payload.
    return { item: Object.assign({ id: record.id, updatedAt: record.updatedAt }, plain,
      { id: record.id, updatedAt: record.updatedAt }) };
  }

  async function decryptAll(records, decrypt) {
    const items = [];
    const failures = [];
    for (const r of await inBatches([...(records || [])], (record) => openRecord(record, decrypt))) {
      if (r.item) items.push(r.item);
      else failures.push(r.failure);
    }
    return { items, failures };
  }

  function summarize(failures) {
    const byKind = { [AUTH]: [], [MALFORMED]: [], [SCHEMA]: [] };
    for (const f of failures || []) (byKind[f.kind] || (byKind[f.kind] = [])).push(f);
    return { total: (failures || []).length, byKind, kinds: KINDS.filter((k) => byKind[k].length > 0) };
  }

  function logFailures(failures, place) {
    const { byKind, kinds } = summarize(failures);
    for (const kind of kinds) {
      const list = byKind[kind];
      const ids = list.map((f) => (f.id === null || f.id === undefined ? "(no id)" : String(f.id))).join(", ");
      console.error("[corvane:integrity] " + place + ": " + list.length + " record(s) " + LOG_LABEL[kind] + " \u2014 ids: " + ids);
    }
  }

  return Object.freeze({
    AUTH, MALFORMED, SCHEMA, SUPPORTED_VERSIONS, envelopeError, versionError, inBatches, decryptAll, summarize, logFailures,
    LABEL, TOMBSTONE, EXPLAIN,
  });
})();
