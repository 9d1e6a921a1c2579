// The family vault's own manifest: the family's records in order, with their hashes and a revision
// that only grows, sealed under a key derived from the family key. Checked at each open and written
// after every family change, so the service can neither withhold, add, replace, reorder nor roll
// back shared entries unnoticed. The revision memory is kept per family key, as the vault's is per
// vault key; a rekey retires the replaced key's memory.
import { state, messageOf } from './state.js';
import { guard } from './guard.js';
import { onLock } from './reset.js';
import { toast } from './feedback.js';

const KEY_INFO = 'corvane|family-manifest|v1';
const MEMORY_INFO = 'corvane|family-manifest-memory|v1';
const MEMORY_PREFIX = 'fk:';
// Each conflict re-reads the family; a service that answers every write with one is given up on.
const MAX_CONFLICTS = 3;

// The family manifest as this session knows it: its key and memory id, the last opened or
// written body and revision, and the family's records in the service's order. `carried` holds
// entries of another member's manifest for records this device does not hold.
let current = null;

const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });
const envelopeOf = (r) => ({ id: r.id, iv: r.iv, ct: r.ct });
const label = (id) => 'family ' + id;
const forFamily = (f) => ({ ...f, ids: (f.ids || []).map(label), family: true });

export function forgetFamilyManifest() {
  current = null;
  state.familyFindings = [];
}
onLock(forgetFamilyManifest);

async function keysOf(raw) {
  return {
    key: await guard(Manifest.deriveKey(raw, KEY_INFO)),
    memoryId: await guard(Manifest.memoryId(raw, MEMORY_INFO, MEMORY_PREFIX)),
  };
}

// The findings of the family records the service served (`records` once per id, in its order,
// `repeated` the ids it served twice) against the manifest in `reply`.
async function findingsOf(reply, records, repeated) {
  if (Manifest.isRetired(current.memoryId)) {
    return [{ code: Manifest.ROLLBACK, ids: [], detail: 'the family key the server holds as current was replaced by a rekey this device has seen' }];
  }
  const last = Manifest.lastVerifiedRev(current.memoryId);
  const sealed = reply.manifest;
  if (!sealed || typeof sealed !== 'object') {
    // A family from before its manifest opens as it is, and is listed by the next write.
    return last === null ? [] : [{ code: Manifest.ROLLBACK, ids: [],
      detail: 'the server reports no family manifest, but this device already verified revision ' + last }];
  }
  let body;
  try {
    body = await guard(Manifest.open(current.key, String(sealed.iv), String(sealed.ct)));
  } catch (e) {
    return [{ code: (e && e.code) || Manifest.MANIFEST_UNAUTHENTIC, ids: [], detail: e && e.message }];
  }
  current.body = body;
  current.rev = body.rev;
  const findings = await guard(Manifest.reconcile(body, records, last));
  if (repeated.size) findings.push({ code: Manifest.HASH_MISMATCH, ids: [...repeated] });
  return findings;
}

const blocking = (findings) => findings.filter((f) => f.code !== Manifest.REORDERED);

// Checks the family records at open; gives whether the family vault may be written. Findings go to
// the integrity dialog and keep the family vault from being written this session. A reply whose
// only fault is its order is shown too, but loses nothing: it is sealed again in the service's
// order, as the vault's own manifest is, since members writing at once can leave the order behind.
export async function checkFamilyManifest(reply, raw, records, repeated) {
  current = { ...(await keysOf(raw)), body: null, rev: 0, records: records.map(envelopeOf), carried: [], deleted: new Set() };
  const findings = await findingsOf(reply, records, repeated);
  state.familyFindings = findings.map(forFamily);
  if (findings.length) console.error('[corvane:family] manifest reconciliation failed:', findings.map((f) => f.code).join(', '));
  if (blocking(findings).length) return false;
  if (findings.length) {
    try {
      await writeNext(state.family.keyGen);
    } catch (e) {
      console.warn('[corvane:family] re-seal after reorder failed:', messageOf(e));
    }
  }
  if (current.rev) Manifest.rememberRev(current.memoryId, current.rev);
  return true;
}

export const familyHasFindings = () => blocking(state.familyFindings || []).length > 0;

// Writes stop while the family vault does not match its manifest.
export function refuseFamilyWrite() {
  if (!familyHasFindings()) return;
  throw new Error(cvT('family.err.findings',
    "The family vault didn't match its signed manifest, so nothing is written to it this session."));
}

export function familyRecordWritten(id, env) {
  if (!current) return;
  const key = String(id);
  current.records = [{ id, iv: env.iv, ct: env.ct }, ...current.records.filter((r) => String(r.id) !== key)];
}

export function familyRecordDeleted(id) {
  if (!current) return;
  const key = String(id);
  current.records = current.records.filter((r) => String(r.id) !== key);
  current.deleted.add(key);
}

// `carried`: entries of another member's manifest, kept for the records this device does not hold.
async function sealedBody(key, records, rev, prev, carried = []) {
  const held = new Set(records.map((r) => String(r.id)));
  const extra = carried.filter((e) => e && !held.has(String(e.id)) && !current.deleted.has(String(e.id)));
  const built = await guard(Manifest.build(records, [], { rev, prev, writer: Manifest.writerId() }));
  const body = extra.length ? { ...built, items: [...built.items, ...extra] } : built;
  return { body, sealed: await guard(Manifest.seal(key, body)) };
}

async function writeNext(keyGen, conflicts = 0) {
  const rev = current.rev + 1;
  const { body, sealed } = await sealedBody(current.key, current.records, rev, current.body, current.carried);
  try {
    await API.familyVaultManifestPut({ rev, prevRev: current.rev, iv: sealed.iv, ct: sealed.ct, keyGen, ...mak() });
  } catch (e) {
    if (!(e && e.status === 409) || conflicts >= MAX_CONFLICTS) throw e;
    await rebase();
    return writeNext(keyGen, conflicts + 1);
  }
  current.body = body;
  current.rev = rev;
  Manifest.rememberRev(current.memoryId, rev);
}

// Another member wrote first: its manifest, sealed under the same family key, is the base; the
// records this device holds win, the others' entries are kept.
async function rebase() {
  const reply = await API.familyVaultOpen(mak());
  const sealed = reply && reply.manifest;
  if (!sealed) throw new Error(cvT('family.mf.none', 'The family manifest changed, but the server now reports none.'));
  const theirs = await guard(Manifest.open(current.key, String(sealed.iv), String(sealed.ct)));
  const ours = Manifest.lastVerifiedRev(current.memoryId);
  if (ours !== null && theirs.rev < ours) {
    throw new Manifest.ManifestError(Manifest.ROLLBACK, cvF('family.mf.rollback',
      'The server answered with family manifest revision {theirs}, older than the {ours} this device already verified.',
      { theirs: theirs.rev, ours }));
  }
  current.body = theirs;
  current.rev = theirs.rev;
  current.carried = Array.isArray(theirs.items) ? theirs.items : [];
}

// The next revision after a family record was written or deleted. The change itself stands when
// this fails; a toast says so.
export async function sealFamilyChange() {
  if (!current || familyHasFindings() || !state.family || !state.family.key) return;
  try {
    await writeNext(state.family.keyGen);
  } catch (e) {
    toast(cvT('family.mf.fail', 'The family vault was saved, but its integrity manifest could not be updated: ') + messageOf(e), 'error');
  }
}

// The manifest a rekey sends with the re-sealed records (`items`: every stored record, in the
// service's order), sealed under the new key's bytes `raw`; `adopt` makes it current once the
// rekey succeeded.
export async function manifestForRekey(raw, items) {
  if (!current) return { fields: {}, adopt: () => {} };
  const next = await keysOf(raw);
  const rev = current.rev + 1;
  const { body, sealed } = await sealedBody(next.key, items.map(envelopeOf), rev, null);
  const retired = current.memoryId;
  return {
    fields: { manifest: { rev, prevRev: current.rev, iv: sealed.iv, ct: sealed.ct } },
    adopt: () => {
      Object.assign(current, next, { body, rev, records: items.map(envelopeOf), carried: [] });
      Manifest.retire(retired);
      Manifest.rememberRev(current.memoryId, rev);
    },
  };
}
