// Vault manifest: a sealed, ordered list of every record with its hash and a
// revision that only grows, so withheld, added, substituted, reordered or
// rolled-back records show up at unlock. Uses Crypto and Integrity at call time.

const Manifest = (() => {
  "use strict";

  const VERSION = 1;
  const HKDF_INFO = "corvane|manifest|v1";
  const REV_KEY = "cv_manifest_rev_v1";
  const RETIRED_KEY = "cv_manifest_retired_v1";
  // Enough for every rotation a device is likely to see; the oldest retired ids go first.
  const RETIRED_MAX = 256;
  const MEMORY_INFO = "corvane|manifest-memory|v1";
  const WRITER_KEY = "cv_writer_id_v1";
  // The kind name (a key of Crypto.SEAL) of entry records sealed with their label.
  const ENTRY_SEAL = "entry";
  const CODES = Object.freeze({
    OMITTED: "OMITTED",
    UNEXPECTED: "UNEXPECTED",
    HASH_MISMATCH: "HASH_MISMATCH",
    REORDERED: "REORDERED",
    ROLLBACK: "ROLLBACK",
    MANIFEST_UNAVAILABLE: "MANIFEST_UNAVAILABLE",
    MANIFEST_UNAUTHENTIC: "MANIFEST_UNAUTHENTIC",
    MANIFEST_MALFORMED: "MANIFEST_MALFORMED",
    MANIFEST_VERSION: "MANIFEST_VERSION",
  });

  class ManifestError extends Error {
    constructor(code, message) {
      super(message);
      this.name = "ManifestError";
      this.code = code;
    }
  }

  // `info` tells manifests sealed under keys derived from other keys apart (the family's).
  async function deriveKey(rawVaultKey, info = HKDF_INFO) {
    const subtle = globalThis.crypto.subtle;
    const base = await subtle.importKey("raw", rawVaultKey, "HKDF", false, ["deriveBits"]);
    const bits = await subtle.deriveBits(
      { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: new TextEncoder().encode(info) }, base, 256);
    const raw = new Uint8Array(bits);
    try {
      return await subtle.importKey("raw", raw, { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
    } finally {
      raw.fill(0);
    }
  }

  async function recordHash(iv, ct) {
    const a = Crypto.unb64(iv);
    const b = Crypto.unb64(ct);
    const joined = new Uint8Array(a.length + b.length);
    joined.set(a, 0);
    joined.set(b, a.length);
    return Crypto.b64(await globalThis.crypto.subtle.digest("SHA-256", joined));
  }

  // A record whose stored bytes cannot be hashed cannot match any listed hash.
  async function hashOrNull(iv, ct) {
    try {
      return await recordHash(iv, ct);
    } catch (_) {
      return null;
    }
  }

  // Each record's hash (null where its bytes cannot be hashed), by record object: reconcile takes
  // them ready-made, so the hashing can run while the same records are being decrypted.
  async function recordHashes(records) {
    const list = [...(records || [])];
    const hashes = await Integrity.inBatches(list, (r) => hashOrNull(r.iv, r.ct));
    return new Map(list.map((r, i) => [r, hashes[i]]));
  }

  // A record's entry in the list. `seal` names the kind a record was sealed as; entries without
  // it, as in every manifest written before kinds existed, are of the unlabelled form.
  function listedEntry(id, rev, hash, seal) {
    return seal === ENTRY_SEAL ? { id, rev, hash, seal } : { id, rev, hash };
  }

  // The manifest's entries by record id (the first of a repeated id).
  function listing(body) {
    const out = new Map();
    for (const e of body && Array.isArray(body.items) ? body.items : []) {
      if (e && !out.has(String(e.id))) out.set(String(e.id), e);
    }
    return out;
  }

  // Why a record may not open in the form it opened in, or null. An unlabelled record opens only
  // where the manifest lists that id, with those very bytes, in the unlabelled form: the service
  // cannot present a record of another kind, sealed before kinds had labels, as an entry. A record
  // the manifest lists in the unlabelled form never opens with the label.
  function formError(listed, labelled, hash) {
    if (labelled) {
      return listed && listed.seal !== ENTRY_SEAL ? "sealed as an entry, but the manifest lists it in the unlabelled form" : null;
    }
    if (!listed || listed.seal === ENTRY_SEAL || listed.hash !== hash) {
      return "opens only without the entry label, and the manifest does not list it in that form";
    }
    return null;
  }

  async function build(records, attachments, options) {
    const o = options || {};
    const previous = new Map();
    const prevItems = o.prev && Array.isArray(o.prev.items) ? o.prev.items : [];
    for (const entry of prevItems) {
      if (entry && !previous.has(String(entry.id))) previous.set(String(entry.id), entry);
    }
    const list = [...(records || [])];
    const hashes = await Integrity.inBatches(list, (r) => hashOrNull(r.iv, r.ct));
    const items = [];
    for (let i = 0; i < list.length; i++) {
      const r = list[i];
      const hash = hashes[i];
      const before = previous.get(String(r.id));
      // A record whose bytes cannot be hashed keeps the hash it last had, so it stays a finding;
      // one never seen before is left out and shows as unexpected.
      if (hash === null) {
        if (before) items.push(listedEntry(r.id, before.rev, before.hash, before.seal));
        continue;
      }
      let rev = 1;
      if (before && Number.isInteger(before.rev)) rev = before.hash === hash ? before.rev : before.rev + 1;
      items.push(listedEntry(r.id, rev, hash, r.seal));
    }
    const prevAtts = new Map();
    for (const a of (o.prev && Array.isArray(o.prev.attachments) ? o.prev.attachments : [])) {
      if (a && !prevAtts.has(String(a.id))) prevAtts.set(String(a.id), a);
    }
    const attList = [...(attachments || [])];
    const attHashes = await Integrity.inBatches(attList, (a) => hashOrNull(a.nameIv, a.nameCt));
    const atts = [];
    for (let i = 0; i < attList.length; i++) {
      const a = attList[i];
      const hash = attHashes[i];
      const before = prevAtts.get(String(a.id));
      if (hash !== null) atts.push({ id: a.id, itemId: a.itemId, hash });
      else if (before) atts.push({ id: a.id, itemId: a.itemId, hash: before.hash });
    }
    // Manifests written before attachments were kept current list them only in part: the flag
    // says this list is whole, so it is checked.
    return { v: VERSION, rev: o.rev, ts: Date.now(), writer: o.writer || "", items, attachments: atts, attachmentsListed: true };
  }

  function seal(key, body) {
    return Crypto.encryptItem(key, body);
  }

  async function open(key, iv, ct) {
    let body;
    try {
      body = await Crypto.decryptItem(key, iv, ct);
    } catch (_) {
      throw new ManifestError(CODES.MANIFEST_UNAUTHENTIC, cvT("t.ff6d9184",
        "The vault manifest could not be authenticated. It was altered, or it belongs to a different vault."));
    }
    if (body === null || typeof body !== "object" || Array.isArray(body)) {
      throw new ManifestError(CODES.MANIFEST_MALFORMED, cvT("t.b47b6971", "The vault manifest is not a valid manifest object."));
    }
    if (body.v !== VERSION) {
      const v = body.v === undefined ? "undefined" : JSON.stringify(body.v);
      throw new ManifestError(CODES.MANIFEST_VERSION, cvF("t.858abc49",
        "The vault manifest is format version {v}, which this app does not understand. It was most likely written by a newer version \u2014 update before using this vault here.",
        { v }));
    }
    if (!Number.isInteger(body.rev) || body.rev < 1 || !Array.isArray(body.items)) {
      throw new ManifestError(CODES.MANIFEST_MALFORMED, cvT("t.8e4c08ac", "The vault manifest is structurally invalid."));
    }
    return body;
  }

  async function reconcile(body, records, lastRev, hashes) {
    const findings = [];
    if (lastRev !== null && lastRev !== undefined && body.rev < lastRev) {
      findings.push({ code: CODES.ROLLBACK, ids: [],
        detail: "manifest revision " + body.rev + " is older than the last verified revision " + lastRev });
    }
    const listed = body.items.map((e) => (e ? String(e.id) : "undefined"));
    const listedSet = new Set(listed);
    // A record served twice under one id: at most one copy is the record, so the id is never
    // clean, whichever copy comes first.
    const byId = new Map();
    const repeated = new Set();
    const returned = [];
    for (const r of records || []) {
      const id = String(r.id);
      if (byId.has(id)) { repeated.add(id); continue; }
      byId.set(id, r);
      returned.push(id);
    }

    const omitted = listed.filter((id) => !byId.has(id));
    const unexpected = returned.filter((id) => !listedSet.has(id));
    if (omitted.length) findings.push({ code: CODES.OMITTED, ids: omitted });
    if (unexpected.length) findings.push({ code: CODES.UNEXPECTED, ids: unexpected });

    // Hashes not given are computed here; the comparison itself needs no awaiting per record.
    const given = hashes || new Map();
    const missing = [...byId.values()].filter((r) => !given.has(r));
    const hashOf = missing.length ? new Map([...given, ...(await recordHashes(missing))]) : given;
    const mismatched = listed.filter((id, i) => {
      const r = byId.get(id);
      const entry = body.items[i];
      return !!r && (repeated.has(id) || hashOf.get(r) !== (entry && entry.hash));
    });
    if (mismatched.length) findings.push({ code: CODES.HASH_MISMATCH, ids: mismatched });

    const sameOrder = listed.length === returned.length && listed.every((id, i) => id === returned[i]);
    if (!omitted.length && !unexpected.length && !sameOrder) {
      findings.push({ code: CODES.REORDERED, ids: [],
        detail: "manifest order " + listed.join(", ") + " vs server order " + returned.join(", ") });
    }
    return findings;
  }

  // The served attachment records against the manifest's list, by id: each one withheld, added,
  // or with a name record or entry other than the listed one is a finding.
  async function reconcileAttachments(body, served) {
    if (body.attachmentsListed !== true || !Array.isArray(body.attachments)) return [];
    const listed = new Map();
    for (const a of body.attachments) if (a && !listed.has(String(a.id))) listed.set(String(a.id), a);
    const byId = new Map();
    const repeated = new Set();
    for (const a of served || []) {
      const id = String(a.id);
      if (byId.has(id)) repeated.add(id);
      else byId.set(id, a);
    }
    const label = (id) => "attachment " + id;
    const list = [...byId.values()];
    const hashes = await Integrity.inBatches(list, (a) => hashOrNull(a.nameIv, a.nameCt));
    const hashOf = new Map(list.map((a, i) => [String(a.id), hashes[i]]));
    const omitted = [...listed.keys()].filter((id) => !byId.has(id));
    const unexpected = [...byId.keys()].filter((id) => !listed.has(id));
    const mismatched = [...listed.keys()].filter((id) => byId.has(id) && (repeated.has(id)
      || hashOf.get(id) !== listed.get(id).hash || String(byId.get(id).itemId) !== String(listed.get(id).itemId)));
    const findings = [];
    if (omitted.length) findings.push({ code: CODES.OMITTED, ids: omitted.map(label) });
    if (unexpected.length) findings.push({ code: CODES.UNEXPECTED, ids: unexpected.map(label) });
    if (mismatched.length) findings.push({ code: CODES.HASH_MISMATCH, ids: mismatched.map(label) });
    return findings;
  }

  const DESCRIPTIONS = {
    OMITTED: cvT("t.1288b9f4", "records are listed in your signed manifest but were not returned by the server. They have been withheld."),
    UNEXPECTED: cvT("t.bbc75108", "records were returned by the server but are not in your signed manifest. They were not created by you on a device that wrote this manifest."),
    HASH_MISMATCH: cvT("t.8e1acf1a", "records came back with different stored bytes than your manifest records. Their contents were substituted or rolled back to an older version."),
    REORDERED: cvT("t.6e8f41d3", "records came back in a different order than your manifest records. Ordering is authenticated data; the server does not get to choose it."),
    ROLLBACK: cvT("t.bf11caca", "the vault manifest is OLDER than one this device has already seen. The server presented a previous state of your vault."),
    MANIFEST_UNAVAILABLE: cvT("t.810b0267", "the manifest could not be fetched from the server, so the set of records could not be checked this session. This is what a server outage looks like; it is not by itself evidence of tampering."),
    MANIFEST_UNAUTHENTIC: cvT("t.7cd88ab0", "the manifest was returned but failed authentication under your vault key. It was modified, or it was not written by your vault."),
    MANIFEST_MALFORMED: cvT("t.31403fde", "the manifest decrypted but its contents are not readable. It is corrupt."),
    MANIFEST_VERSION: cvT("t.835c3e8b", "the manifest was written by a newer version of the app than this one. Update before making changes, so an older client does not overwrite it."),
  };
  const UNKNOWN = cvT("t.7c2541bd", "an unrecognised integrity problem was detected.");

  function describe(finding) {
    const ids = finding && Array.isArray(finding.ids) ? finding.ids : [];
    const text = Object.prototype.hasOwnProperty.call(DESCRIPTIONS, finding && finding.code)
      ? DESCRIPTIONS[finding.code] : UNKNOWN;
    return (ids.length ? ids.length + " " : "") + text;
  }

  function isInconclusive(finding) {
    return !!finding && finding.code === CODES.MANIFEST_UNAVAILABLE;
  }

  function readRevs() {
    try {
      const parsed = JSON.parse(globalThis.localStorage.getItem(REV_KEY) || "{}");
      return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
    } catch (_) {
      return {};
    }
  }

  // The revision memory is keyed by an id derived from the vault key, which the service cannot
  // choose; an e-mail text it reports could differ by an invisible character.
  // Another key's memory (the family's) names its own `info` and `prefix`.
  async function memoryId(rawVaultKey, info = MEMORY_INFO, prefix = "vk:") {
    const subtle = globalThis.crypto.subtle;
    const base = await subtle.importKey("raw", rawVaultKey, "HKDF", false, ["deriveBits"]);
    const bits = await subtle.deriveBits(
      { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: new TextEncoder().encode(info) }, base, 128);
    // Lower-case hex, since the memory's keys are compared in lower case.
    return prefix + Array.from(new Uint8Array(bits), (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // Memory kept under the account e-mail by earlier versions moves to the vault's id once.
  function adoptEmailMemory(id, email) {
    try {
      const revs = readRevs();
      const old = String(email || "").toLowerCase();
      if (!Number.isInteger(revs[old])) return;
      if (!Number.isInteger(revs[id]) || revs[id] < revs[old]) revs[id] = revs[old];
      delete revs[old];
      globalThis.localStorage.setItem(REV_KEY, JSON.stringify(revs));
    } catch (_) { /* the memory is best effort */ }
  }

  function lastVerifiedRev(key) {
    const v = readRevs()[String(key || "").toLowerCase()];
    return Number.isInteger(v) ? v : null;
  }

  function rememberRev(key, rev) {
    if (!Number.isInteger(rev)) return;
    try {
      const revs = readRevs();
      key = String(key || "").toLowerCase();
      if (Number.isInteger(revs[key]) && revs[key] >= rev) return;
      revs[key] = rev;
      globalThis.localStorage.setItem(REV_KEY, JSON.stringify(revs));
    } catch (_) { /* the memory is best effort */ }
  }

  function readRetired() {
    try {
      const parsed = JSON.parse(globalThis.localStorage.getItem(RETIRED_KEY) || "[]");
      return Array.isArray(parsed) ? parsed.filter((id) => typeof id === "string") : [];
    } catch (_) {
      return [];
    }
  }

  // A vault key replaced by a rotation never opens this vault again: a manifest sealed under it
  // is the vault as it was before, however consistent it looks.
  function retire(key) {
    const id = String(key || "").toLowerCase();
    if (!id) return;
    try {
      const list = readRetired().filter((x) => x !== id);
      list.push(id);
      globalThis.localStorage.setItem(RETIRED_KEY, JSON.stringify(list.slice(-RETIRED_MAX)));
    } catch (_) { /* the memory is best effort */ }
  }

  function isRetired(key) {
    return readRetired().includes(String(key || "").toLowerCase());
  }

  function writerId() {
    try {
      const stored = globalThis.localStorage.getItem(WRITER_KEY);
      if (stored) return stored;
      const id = Crypto.b64(globalThis.crypto.getRandomValues(new Uint8Array(9)));
      globalThis.localStorage.setItem(WRITER_KEY, id);
      return id;
    } catch (_) {
      return "";
    }
  }

  return Object.freeze({
    VERSION, HKDF_INFO, ENTRY_SEAL, ...CODES, ManifestError, deriveKey, recordHash, recordHashes, build, seal, open, reconcile,
    reconcileAttachments, listing, formError, describe,
    isInconclusive, lastVerifiedRev, rememberRev, memoryId, adoptEmailMemory, retire, isRetired, writerId,
  });
})();
