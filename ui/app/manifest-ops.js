// Keeps the signed record list in step with the vault: verify at unlock, write after each change.
import { state, messageOf } from './state.js';
import { toast } from './feedback.js';
import { saveOfflineCopy } from './offline-copy.js';
import { guard } from './guard.js';

// Entries of another device's manifest, learnt when a write lost the revision race. They stay in
// every later write until this device holds or deletes those ids itself.
let carried = { items: [], attachments: [] };
const deletedIds = new Set();
let writeChain = Promise.resolve();
// Record changes made, and how many of them the last manifest written covers.
let changes = 0;
let sealedChanges = 0;
// The revision memory of the vault key the service holds as the previous one: retired once the
// current key's manifest verifies, since that key now seals the vault.
let previousMemoryId = null;
// A service that answers every write with a conflict must not keep this device writing.
const MAX_CONFLICTS = 3;

const envelopeOf = (r) => ({ id: r.id, iv: r.iv, ct: r.ct, seal: r.seal });
const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });

export function resetManifestState() {
  state.manifestKey = null;
  state.manifestBody = null;
  state.manifestRev = 0;
  state.manifestSealed = null;
  state.manifestFindings = [];
  state.manifestMigrated = false;
  state.manifestMemoryId = null;
  state.itemEnvelopes = [];
  state.attachmentEnvelopes = [];
  carried = { items: [], attachments: [] };
  deletedIds.clear();
  writeChain = Promise.resolve();
  changes = 0;
  sealedChanges = 0;
  previousMemoryId = null;
}

export function notePreviousKeyMemory(id) {
  previousMemoryId = id;
}

// Every record this device writes is sealed as an entry.
export function envUpsert(id, iv, ct) {
  const key = String(id);
  state.itemEnvelopes = [{ id, iv, ct, seal: Manifest.ENTRY_SEAL }, ...state.itemEnvelopes.filter((e) => String(e.id) !== key)];
  changes++;
}

export function envRemove(id) {
  const key = String(id);
  state.itemEnvelopes = state.itemEnvelopes.filter((e) => String(e.id) !== key);
  deletedIds.add(key);
  changes++;
}

function carriedFor(records) {
  const held = new Set(records.map((r) => String(r.id)));
  const heldAtt = new Set(state.attachmentEnvelopes.map((a) => String(a.id)));
  const keep = (held2) => (e) => !held2.has(String(e.id)) && !deletedIds.has(String(e.id));
  return {
    items: carried.items.filter(keep(held)),
    attachments: carried.attachments.filter((a) => !heldAtt.has(String(a.id))),
  };
}

// The key of this vault's revision memory on this device; see Manifest.memoryId.
export async function useRevisionMemory() {
  state.manifestMemoryId = await guard(Manifest.memoryId(state.vaultKeyRaw));
  Manifest.adoptEmailMemory(state.manifestMemoryId, state.email);
}

// `extra`: the entries carried from another device's manifest.
async function sealedBody(key, own, attachments, extra, rev, prev) {
  const built = await guard(Manifest.build(own, attachments, { rev, prev: prev || null, writer: Manifest.writerId() }));
  const body = (extra.items.length || extra.attachments.length)
    ? { ...built, items: [...built.items, ...extra.items], attachments: [...(built.attachments || []), ...extra.attachments] }
    : built;
  return { body, sealed: await guard(Manifest.seal(key, body)) };
}

export async function writeManifest(records, prev, prevRev, rev, conflicts = 0) {
  const covered = changes;
  const own = records.map(envelopeOf);
  const { body, sealed } = await sealedBody(state.manifestKey, own, state.attachmentEnvelopes, carriedFor(own), rev, prev);
  try {
    await API.manifestPut({ rev, prevRev, iv: sealed.iv, ct: sealed.ct, ...mak() });
  } catch (e) {
    if (e && e.status === 409) return resolveManifestConflict(records, conflicts + 1);
    throw e;
  }
  state.manifestBody = body;
  state.manifestRev = rev;
  state.manifestSealed = sealed;
  sealedChanges = Math.max(sealedChanges, covered);
  Manifest.rememberRev(state.manifestMemoryId, rev);
  await saveOfflineCopy();
  return body;
}

// Lost the compare-and-swap: re-base on the winner. This device's records win for the ids it holds;
// the winner's other entries are kept, since its body is authenticated under the same vault key.
export async function resolveManifestConflict(records, conflicts = 1) {
  if (conflicts > MAX_CONFLICTS) {
    const e = new Error(cvT('mf.conflict.limit',
      'Your vault could not be saved: the server answered every attempt with a conflict. Try again later.'));
    e.code = 'CONFLICT_LIMIT';
    throw e;
  }
  const reply = await API.manifestGet(mak());
  const sealed = reply && reply.manifest;
  if (!sealed) throw new Error(cvT('mf.conflict.none', 'Manifest conflict, but the server now reports no manifest at all.'));
  const theirs = await guard(Manifest.open(state.manifestKey, sealed.iv, sealed.ct));
  const ours = Manifest.lastVerifiedRev(state.manifestMemoryId);
  if (ours !== null && theirs.rev < ours) {
    throw new Manifest.ManifestError(Manifest.ROLLBACK, cvF('mf.conflict.rollback',
      'The server resolved a conflict with manifest revision {theirs}, older than the {ours} this device already verified.',
      { theirs: theirs.rev, ours }));
  }
  carried = { items: theirs.items || [], attachments: theirs.attachments || [] };
  return writeManifest(records, theirs, theirs.rev, theirs.rev + 1, conflicts);
}

// Offline the manifest is this device's own copy, which is not saved while a finding stands, so it
// can lag behind revisions this device wrote since. Older is then no evidence against the service.
function staleCopyIsInconclusive(finding) {
  if (finding.code !== Manifest.ROLLBACK) return finding;
  return { code: 'MANIFEST_UNAVAILABLE', ids: [],
    detail: 'the offline copy is older than the newest revision this device has seen, so it could not be checked for rollback' };
}

// What the check at open needs besides the decrypted entries: the records' hashes, the manifest
// key and the manifest, fetched and opened. Started with the decryption, they run while it does.
export function startManifestCheck(records) {
  const keying = Manifest.deriveKey(state.vaultKeyRaw);
  const fetching = state.offline
    ? Promise.resolve({ sealed: state.offlineSnap && state.offlineSnap.manifest })
    : API.manifestGet(mak()).then((reply) => ({ sealed: reply && reply.manifest }), (error) => ({ error }));
  const opening = fetching.then(async (got) => {
    if (!got.sealed) return got;
    try {
      return { ...got, body: await guard(Manifest.open(await guard(keying), got.sealed.iv, got.sealed.ct)) };
    } catch (e) {
      return { ...got, openError: e };
    }
  });
  return { hashing: Manifest.recordHashes(records), keying, opening };
}

// `records` are the service's records with a usable id; `repeated` the ids it served more than once;
// `started`, the check begun by startManifestCheck for these records.
export async function verifyManifest(records, repeated = [], started = startManifestCheck(records)) {
  state.manifestFindings = [];
  state.manifestKey = await guard(started.keying);
  await useRevisionMemory();
  // Everything sealed under a key a rotation replaced is the vault from before that rotation.
  if (Manifest.isRetired(state.manifestMemoryId)) {
    const finding = { code: Manifest.ROLLBACK, ids: [],
      detail: 'the vault key the server holds as current was replaced by a rotation this device has seen' };
    state.manifestFindings = [state.offline ? staleCopyIsInconclusive(finding) : finding];
    return;
  }
  const last = Manifest.lastVerifiedRev(state.manifestMemoryId);
  const got = await guard(started.opening);
  if (got.error) {
    const e = got.error;
    state.manifestFindings = [{ code: 'MANIFEST_UNAVAILABLE', ids: [], detail: (e && e.message) || 'the manifest could not be fetched' }];
    return;
  }
  const sealed = got.sealed;
  if (!sealed && state.offline) {
    state.manifestFindings = [{ code: 'MANIFEST_UNAVAILABLE', ids: [], detail: 'the offline copy has no manifest to check it against' }];
    return;
  }
  if (!sealed) {
    // Having verified a manifest here, "none" is a rollback to nothing: report it, write nothing.
    if (last !== null) {
      state.manifestFindings = [{ code: Manifest.ROLLBACK, ids: [],
        detail: 'the server reports no manifest, but this device already verified revision ' + last }];
      return;
    }
    // Without a manifest nothing tells which copy of a repeated record is the real one.
    if (repeated.length) {
      state.manifestFindings = [{ code: Manifest.HASH_MISMATCH, ids: repeated.map(String) }];
      return;
    }
    await writeManifest(state.itemEnvelopes, null, 0, 1);
    state.manifestMigrated = true;
    return;
  }
  if (got.openError) {
    const e = got.openError;
    state.manifestFindings = [{ code: (e && e.code) || 'MANIFEST_UNAUTHENTIC', ids: [], detail: e && e.message }];
    return;
  }
  const body = got.body;
  let findings = [
    ...(await guard(Manifest.reconcile(body, records, last, await guard(started.hashing)))),
    ...(await guard(Manifest.reconcileAttachments(body, state.attachmentEnvelopes))),
  ];
  if (state.offline) findings = findings.map(staleCopyIsInconclusive);
  state.manifestBody = body;
  state.manifestRev = body.rev;
  state.manifestSealed = sealed;
  const onlyReordered = findings.length > 0 && findings.every((f) => f.code === Manifest.REORDERED);
  if (state.offline && onlyReordered) findings = [];
  if (!state.offline && onlyReordered && findings.length === 1) {
    console.warn('[corvane:manifest] order differed with an otherwise intact set — re-sealing');
    try {
      await writeManifest(state.itemEnvelopes, body, body.rev, body.rev + 1);
      findings = [];
    } catch (e) {
      console.warn('[corvane:manifest] re-seal after reorder failed:', messageOf(e));
    }
  }
  state.manifestFindings = findings;
  if (findings.length) {
    console.error('[corvane:manifest] reconciliation failed:', findings.map((f) => f.code).join(', '));
    return;
  }
  Manifest.rememberRev(state.manifestMemoryId, state.manifestRev);
  if (previousMemoryId && previousMemoryId !== state.manifestMemoryId) Manifest.retire(previousMemoryId);
}

// Records written since the last manifest write would read as foreign at the next unlock. Taken
// before a lock drops the keys, this gives the write that seals them, to start once the lock is
// done; null when nothing is left to seal.
export function sealBeforeLock() {
  if (changes === sealedChanges || !state.manifestKey || !state.masterAuthKeyB64 || !state.manifestBody) return null;
  const key = state.manifestKey;
  const masterAuthKey = state.masterAuthKeyB64;
  const memoryId = state.manifestMemoryId;
  const prevRev = state.manifestRev || 0;
  const own = state.itemEnvelopes.map(envelopeOf);
  const attachments = state.attachmentEnvelopes;
  const prev = state.manifestBody;
  const extra = carriedFor(own);
  return async () => {
    const rev = prevRev + 1;
    try {
      const { sealed } = await sealedBody(key, own, attachments, extra, rev, prev);
      await API.manifestPut({ rev, prevRev, iv: sealed.iv, ct: sealed.ct, masterAuthKey });
      Manifest.rememberRev(memoryId, rev);
    } catch (e) {
      console.warn('[corvane:manifest] the records written before the lock could not be sealed:', messageOf(e));
    }
  };
}

// Records replaced in place (`replacing`: record id as text to its new envelope) and the next
// revision listing them, written by `send` in one request that carries the manifest's fields:
// both become current only once it succeeds.
export function writeWithRecords(replacing, send) {
  const run = writeChain.then(async () => {
    const envelopes = state.itemEnvelopes.map((e) => replacing.get(String(e.id)) || e);
    const prevRev = state.manifestRev || 0;
    const rev = prevRev + 1;
    const own = envelopes.map(envelopeOf);
    const { body, sealed } = await sealedBody(state.manifestKey, own, state.attachmentEnvelopes, carriedFor(own), rev, state.manifestBody);
    await send({ rev, prevRev, iv: sealed.iv, ct: sealed.ct });
    state.itemEnvelopes = envelopes;
    state.manifestBody = body;
    state.manifestRev = rev;
    state.manifestSealed = sealed;
    Manifest.rememberRev(state.manifestMemoryId, rev);
    await saveOfflineCopy();
  });
  writeChain = run.catch(() => {});
  return run;
}

// Next revision after an item change; writes queue so one device never races itself.
export function refreshManifest() {
  writeChain = writeChain.then(async () => {
    if (!state.manifestKey || !state.masterAuthKeyB64) return;
    try {
      await writeManifest(state.itemEnvelopes, state.manifestBody || null, state.manifestRev || 0, (state.manifestRev || 0) + 1);
    } catch (e) {
      if (e && e.code === 'CONFLICT_LIMIT') toast(e.message, 'error');
      else toast(cvT('mf.write.fail', 'Your vault was saved, but its integrity manifest could not be updated: ') + messageOf(e), 'error');
    }
  });
  return writeChain;
}
