// Opening an unlocked vault: keys by generation, records, attachments, manifest check, hand-over.
import { state, messageOf } from './state.js';
import { toast } from './feedback.js';
import { startManifestCheck, verifyManifest, notePreviousKeyMemory } from './manifest-ops.js';
import { payloadError } from './model.js';
import { saveOfflineCopy } from './offline-copy.js';
import { genOf, tryDecrypt } from './keys.js';
import { rekeyPendingAttachments, reportStuckAttachments } from './attachment-rekey.js';
import { openAttachmentName } from './attachment-model.js';
import { ensureKeypair } from './keypair.js';
import { loadFamilyVault } from './family.js';
import { afterPaint } from './paint.js';
import { guard } from './guard.js';
import { entryOpener, formFailures, keptEnvelope, resealOldEntries } from './entry-seal.js';

// The hand-over to the vault screen once a vault is open; main.js supplies it.
let handOver = async () => {};
export function setHandOver(fn) {
  handOver = fn;
}

export function wrapOf(reply) {
  return {
    wrappedVaultKey: reply.wrappedVaultKey,
    wrappedVaultKeyIv: reply.wrappedVaultKeyIv,
    keyGen: genOf(reply.keyGen),
    prevWrappedVaultKey: reply.prevWrappedVaultKey || null,
    prevWrappedVaultKeyIv: reply.prevWrappedVaultKeyIv || null,
    prevKeyGen: Number.isInteger(reply.prevKeyGen) ? reply.prevKeyGen : null,
  };
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const usableId = (id) => (typeof id === 'string' && id !== '') || Number.isSafeInteger(id);
const malformed = (id, detail) => ({ id, kind: Integrity.MALFORMED, detail });

// Sorts the service's records: those with a usable id go on, anything else is unreadable.
// Ids served more than once are named apart, since at most one copy of each is real.
function sortRecords(list) {
  const records = [];
  const failures = [];
  const seen = new Set();
  const repeated = new Set();
  for (const r of Array.isArray(list) ? list : []) {
    if (!isObject(r)) { failures.push(malformed(null, 'record is not an object')); continue; }
    if (!usableId(r.id)) { failures.push(malformed(null, 'record id is not text')); continue; }
    const key = String(r.id);
    if (seen.has(key)) repeated.add(key);
    seen.add(key);
    records.push(r);
  }
  return { records, failures, repeated: [...repeated] };
}

// Decrypted entries whose fields are not what their type says are kept as unreadable.
async function decryptRecords(records, decrypt) {
  const opened = await guard(Integrity.decryptAll(records, decrypt));
  const items = [];
  const failures = [...opened.failures];
  for (const item of opened.items) {
    const bad = payloadError(item);
    if (bad) failures.push(malformed(item.id, 'decrypted payload: ' + bad));
    else items.push(item);
  }
  return { items, failures };
}

// The copy of a repeated record whose stored bytes are the ones the manifest lists, if any.
async function listedCopy(records, id, body) {
  const listed = body && Array.isArray(body.items) ? body.items.find((e) => e && String(e.id) === id) : null;
  if (!listed) return null;
  for (const r of records) {
    if (String(r.id) !== id || Integrity.envelopeError(r)) continue;
    if ((await guard(Manifest.recordHash(r.iv, r.ct))) === listed.hash) return r;
  }
  return null;
}

// Opened records whose form the manifest does not vouch for are unreadable, never shown. A vault
// whose first manifest was just written from these records trusts them as first seen.
async function refuseUnlistedForms(records, opener, listed) {
  if (state.manifestMigrated) return;
  const refused = await formFailures(records, opener, listed);
  if (!refused.length) return;
  const ids = new Set(refused.map((f) => String(f.id)));
  // A record already unreadable for its contents is one failure, not two.
  const shown = new Set(state.items.map((item) => String(item.id)));
  const failures = refused.filter((f) => shown.has(String(f.id)));
  state.items = state.items.filter((item) => !ids.has(String(item.id)));
  state.integrityFailures.push(...failures);
  state.itemEnvelopes = state.itemEnvelopes.map((e) => (ids.has(String(e.id)) ? keptEnvelope(e, opener, listed, ids) : e));
  Integrity.logFailures(failures, 'vault unlock');
}

// Each repeated id shows its listed copy, or an unreadable entry: never a stale copy.
async function settleRepeats(records, repeated, opener, listed) {
  for (const id of repeated) {
    const copy = await listedCopy(records, id, state.manifestBody);
    const at = state.itemEnvelopes.findIndex((e) => String(e.id) === id);
    if (!copy) {
      state.integrityFailures.push({ id: state.itemEnvelopes[at].id, kind: Integrity.AUTH,
        detail: 'served more than once, and no copy matches the manifest' });
      continue;
    }
    const opened = await decryptRecords([copy], opener.decrypt);
    state.itemEnvelopes[at] = keptEnvelope(copy, opener, listed);
    state.items.push(...opened.items);
    state.integrityFailures.push(...opened.failures);
    await refuseUnlistedForms([copy], opener, listed);
  }
}

// The service's records decrypted and checked against the manifest, with the attachments.
async function openRecords(served, vaultKey) {
  const opener = entryOpener(vaultKey);
  const { records, failures, repeated } = sortRecords(served);
  const repeats = new Set(repeated);
  // The manifest check hashes the same records and fetches the manifest: all run at once, as
  // none of them changes the records.
  const manifestCheck = startManifestCheck(records);
  const single = records.filter((r) => !repeats.has(String(r.id)));
  const opened = await decryptRecords(single, opener.decrypt);
  state.items = opened.items;
  state.integrityFailures = [...failures, ...opened.failures];
  Integrity.logFailures(state.integrityFailures, 'vault unlock');
  await loadAttachments();
  // The form each record may open in is the one the manifest as served lists for it.
  const listed = Manifest.listing((await guard(manifestCheck.opening)).body);
  // One place per id in the service's order; a repeated id holds no bytes until a copy is
  // known to be the listed one, so no write can seal a stale copy.
  const placed = new Set();
  state.itemEnvelopes = [];
  for (const r of records) {
    const key = String(r.id);
    if (placed.has(key)) continue;
    placed.add(key);
    state.itemEnvelopes.push(repeats.has(key) ? { id: r.id, iv: null, ct: null } : keptEnvelope(r, opener, listed));
  }
  await verifyManifest(records, repeated, manifestCheck);
  await refuseUnlistedForms(single, opener, listed);
  await settleRepeats(records, repeated, opener, listed);
}

export async function openVault(encKey, kdf, email, reply) {
  const raw = await guard(Crypto.unwrapVaultKey(encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv));
  const vaultKey = await guard(Crypto.importVaultKey(raw));
  state.wrapped = wrapOf(reply);
  state.encKey = encKey;
  state.vaultKeyRaw = raw;
  state.vaultKey = vaultKey;
  state.kdf = kdf;
  state.email = email;
  state.keyGen = state.wrapped.keyGen;
  state.prevVaultKey = null;
  state.prevKeyGen = null;
  if (reply.prevWrappedVaultKey && reply.prevWrappedVaultKeyIv) {
    try {
      const prevRaw = await guard(Crypto.unwrapVaultKey(encKey, reply.prevWrappedVaultKey, reply.prevWrappedVaultKeyIv));
      try {
        state.prevVaultKey = await guard(Crypto.importVaultKey(prevRaw));
        notePreviousKeyMemory(await guard(Manifest.memoryId(prevRaw)));
      } finally {
        // Only the imported key is needed; its bytes go at once.
        prevRaw.fill(0);
      }
      state.prevKeyGen = state.wrapped.prevKeyGen;
    } catch (_) { /* a key from before a password change no longer unwraps */ }
  }
  // The account keypair and the family vault need only the vault key, so they load while the
  // records are opened. Both settle before the open goes on or fails: a failed open is forgotten
  // by its caller, and nothing loaded meanwhile may outlive that.
  const [records, account] = await guard(Promise.allSettled([
    openRecords(reply.items, vaultKey),
    state.offline ? null : ensureKeypair().then(loadFamilyVault),
  ]));
  for (const step of [records, account]) if (step.status === 'rejected') throw step.reason;
  await resealOldEntries();
  const stuck = state.offline ? [] : (await rekeyPendingAttachments()).failures;
  await handOver({ integrity: true });
  reportStuckAttachments(stuck);
  // Once the list is drawn, and not waited for: writing thousands of records to the offline store
  // takes a while, and a later write or erase is queued behind this one by the store.
  afterPaint(saveOfflineCopy);
}

export async function loadAttachments() {
  let list;
  try {
    const reply = state.offline
      ? { attachments: (state.offlineSnap && state.offlineSnap.attachments) || [] }
      : await API.attachList({ masterAuthKey: state.masterAuthKeyB64 });
    list = Array.isArray(reply && reply.attachments) ? reply.attachments : [];
  } catch (e) {
    toast(cvT('att.load.fail', "Couldn't load attachments: ") + messageOf(e), 'error');
    return;
  }
  const attachments = [];
  const envelopes = [];
  for (const a of list) {
    if (!isObject(a) || !usableId(a.id)) {
      state.integrityFailures.push(malformed(null, 'attachment record is not usable'));
      continue;
    }
    const env = { iv: a.nameIv, ct: a.nameCt };
    const bad = Integrity.envelopeError(env);
    let opened = null;
    if (!bad) {
      const got = await tryDecrypt(a.keyGen, (key) => openAttachmentName(key, a.nameIv, a.nameCt));
      if (got && isObject(got.value.meta) && typeof got.value.meta.name === 'string') opened = got.value;
    }
    const meta = opened && opened.meta;
    // A bound name record names its entry and its bytes; one naming another entry was moved.
    const moved = !!opened && opened.bound && (meta.itemId !== String(a.itemId) || typeof meta.dataHash !== 'string');
    if (!opened || moved) {
      state.integrityFailures.push(bad
        ? { id: 'attachment ' + a.id, kind: Integrity.MALFORMED, detail: bad }
        : { id: 'attachment ' + a.id, kind: Integrity.AUTH, detail: moved ? 'attachment name belongs to another entry' : 'attachment name failed authentication' });
    }
    const readable = !!opened && !moved;
    attachments.push({
      ...a,
      name: readable ? meta.name : 'unverified attachment',
      type: readable && typeof meta.type === 'string' ? meta.type : 'application/octet-stream',
      unverified: !readable,
      unbound: readable && !opened.bound,
      dataHash: readable && opened.bound ? meta.dataHash : null,
    });
    envelopes.push({ id: a.id, itemId: a.itemId, nameIv: a.nameIv, nameCt: a.nameCt, keyGen: a.keyGen });
  }
  state.attachments = attachments;
  state.attachmentEnvelopes = envelopes;
}
