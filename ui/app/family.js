// The family vault: a second set of entries every member reads and writes, sealed under a family
// key that members hand to each other wrapped to their verified public keys.
import { $, state, messageOf, busy } from './state.js';
import { toast, confirmDialog } from './feedback.js';
import { onLock } from './reset.js';
import { guard } from './guard.js';
import { payloadError } from './model.js';
import { genOf } from './keys.js';
import { confirmContactKey } from './key-verify.js';
import { renderItems } from './list.js';
import { familyKeyAccepted, signedFamilyKey, unsignedFamilyKey } from './handouts.js';
import { checkFamilyManifest, forgetFamilyManifest, refuseFamilyWrite, familyRecordWritten, sealFamilyChange, manifestForRekey } from './family-manifest.js';

const FAMILY_KEY_BYTES = 32;
const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const usableId = (id) => (typeof id === 'string' && id !== '') || Number.isSafeInteger(id);
const sameEmail = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
const conflict = (e) => !!(e && e.status === 409);
const log = (what, e) => console.error('[corvane:family] ' + what, messageOf(e));

// The family key is open and may be written under.
export const familyReady = () => !!(state.family && state.family.key && state.family.writable);

function forgetFamily() {
  if (state.family && state.family.raw) state.family.raw.fill(0);
  state.family = null;
  state.familyItems = [];
  state.familyFailures = [];
  forgetFamilyManifest();
}

// Members as the service lists them, kept only when usable; an account listed twice counts once.
function membersOf(list) {
  const members = [];
  const seen = new Set();
  for (const m of Array.isArray(list) ? list : []) {
    if (!isObject(m) || !usableId(m.accountId) || typeof m.email !== 'string' || seen.has(String(m.accountId))) continue;
    seen.add(String(m.accountId));
    members.push({
      accountId: m.accountId,
      email: m.email,
      name: typeof m.name === 'string' ? m.name : '',
      pubKey: typeof m.pubKey === 'string' && m.pubKey ? m.pubKey : null,
      signPub: typeof m.signPub === 'string' && m.signPub ? m.signPub : null,
      hasKey: m.hasKey === true,
    });
  }
  return members;
}

// The family records under `key`: readable entries (marked as family entries), the records that
// could not be shown, as unreadable entries, and every record as it came, once per id, for a rekey
// to send back. An id served twice opens neither copy.
async function openFamilyRecords(list, key) {
  const served = Array.isArray(list) ? list : [];
  const byId = new Map();
  const repeated = new Set();
  const failures = [];
  for (const r of served) {
    if (!isObject(r) || !usableId(r.id)) {
      failures.push({ id: null, kind: Integrity.MALFORMED, detail: 'family record without a usable id' });
      continue;
    }
    const id = String(r.id);
    if (byId.has(id)) repeated.add(id);
    else byId.set(id, r);
  }
  const records = [...byId.values()];
  for (const id of repeated) failures.push({ id, kind: Integrity.AUTH, detail: 'family record served more than once' });
  const opened = await guard(Integrity.decryptAll(records.filter((r) => !repeated.has(String(r.id))),
    (iv, ct) => Crypto.decryptItem(key, iv, ct)));
  failures.push(...opened.failures);
  const items = [];
  for (const item of opened.items) {
    const bad = payloadError(item);
    if (bad) failures.push({ id: item.id, kind: Integrity.MALFORMED, detail: 'decrypted family payload: ' + bad });
    else items.push({ ...item, family: true });
  }
  return { records, repeated, items, failures };
}

// A record under the new key with the very bytes it opened to under the old one, whatever they
// hold: an entry a newer client wrote is still someone's entry. What does not open goes back as
// it came, and so does an id served twice, since neither copy is known to be the real one.
async function resealed(record, repeated, oldKey, newKey) {
  let bytes;
  try {
    if (repeated.has(String(record.id))) throw new Error('served twice');
    bytes = await guard(Crypto.decryptBytes(oldKey, record.iv, record.ct));
  } catch (_) {
    return { iv: record.iv, ct: record.ct };
  }
  try {
    return await guard(Crypto.encryptBytes(newKey, bytes));
  } finally {
    bytes.fill(0);
  }
}

async function openedKey(raw) {
  return { raw, key: await guard(Crypto.importVaultKey(raw)) };
}

// The family key this account holds, or null; failures to open it are logged.
async function unwrapMyKey(wrapped) {
  if (typeof wrapped !== 'string' || !state.privKey) return null;
  try {
    const raw = await guard(Crypto.unwrapKeyWithPrivate(state.privKey, wrapped));
    if (raw.length !== FAMILY_KEY_BYTES) {
      raw.fill(0);
      throw new Error('the family key has ' + raw.length + ' bytes');
    }
    return await openedKey(raw);
  } catch (e) {
    log('key did not open:', e);
    return null;
  }
}

function familyFrom(reply) {
  return {
    ownerId: reply.ownerId,
    isOwner: reply.isOwner === true,
    members: membersOf(reply.members),
    keyGen: genOf(reply.keyGen),
    key: null,
    raw: null,
    writable: false,
    unsigned: false,  // the key opened from a copy handed out before signatures: read only
  };
}

// The key of generation `keyGen` wrapped to a member's public key and signed, or null when that
// key does not import.
async function wrapFor(member, raw, keyGen) {
  try {
    return await signedFamilyKey(member, await guard(Crypto.wrapKeyForPublic(member.pubKey, raw)), keyGen);
  } catch (e) {
    log('no key for ' + member.email + ':', e);
    return null;
  }
}

// Replaces the family key: every record re-sealed under a new one, wrapped to this account and to
// members whose keys are verified here.
export async function rekeyFamily(opened) {
  const family = state.family;
  const me = family.members.find((m) => sameEmail(m.email, state.email));
  if (!me || !state.pubKey) return false;
  const next = await openedKey(Crypto.randomBytes(FAMILY_KEY_BYTES));
  const items = [];
  for (const r of opened.records) {
    const sealed = await resealed(r, opened.repeated, family.key, next.key);
    items.push(Number.isSafeInteger(r.updatedAt) ? { id: r.id, ...sealed, updatedAt: r.updatedAt } : { id: r.id, ...sealed });
  }
  const nextGen = family.keyGen + 1;
  const keys = [await signedFamilyKey(me, await guard(Crypto.wrapKeyForPublic(state.pubKey, next.raw)), nextGen)];
  for (const m of family.members) {
    if (m === me || !m.pubKey || (await pinState(m)).state !== KeyPin.VERIFIED) continue;
    const wrapped = await wrapFor(m, next.raw, nextGen);
    if (wrapped) keys.push(wrapped);
  }
  const manifest = await manifestForRekey(next.raw, items);
  let done;
  try {
    done = await API.familyVaultRekey({ items, keys, keyGen: family.keyGen, ...manifest.fields, ...mak() });
  } catch (e) {
    next.raw.fill(0);
    throw e;
  }
  const holders = new Set(keys.map((k) => String(k.accountId)));
  for (const m of family.members) m.hasKey = holders.has(String(m.accountId));
  manifest.adopt();
  if (family.raw) family.raw.fill(0);
  Object.assign(family, next, { keyGen: done && Number.isSafeInteger(done.keyGen) ? done.keyGen : family.keyGen + 1 });
  return true;
}

// A member's key against this device's pins; a key that is not even readable verifies nothing.
async function pinState(member) {
  try {
    return await guard(KeyPin.check(state.email, member.email, member.pubKey, member.signPub));
  } catch (_) {
    return { state: KeyPin.UNVERIFIED, fp: null, pin: null };
  }
}

// Whether the key may go to this member: a changed key never, an unverified one after the user
// confirmed it in the verification dialog.
async function mayReceive(member) {
  const check = await pinState(member);
  if (!check.fp) return false;
  if (check.state === KeyPin.CHANGED) {
    toast(cvF('family.changed', "{who}'s key changed since you checked it, so the family vault wasn't shared with them. Remove and re-invite them.",
      { who: member.name || member.email }), 'error');
    return false;
  }
  if (check.state === KeyPin.VERIFIED) return true;
  const confirmed = await confirmContactKey({
    contactEmail: member.email, fp: check.fp, previousPin: null, family: true, reverify: check.state === KeyPin.REVERIFY,
  });
  if (confirmed) KeyPin.setPin(state.email, member.email, check.fp.hex);
  return confirmed;
}

// Hands the key to members who lack it (and to the owner first when it was just created).
// Gives whether everything it meant to store was stored.
export async function shareFamilyKey(justCreated) {
  const family = state.family;
  const keys = [];
  const receivers = [];
  if (justCreated) {
    const own = await guard(Crypto.wrapKeyForPublic(state.pubKey, family.raw));
    keys.push(await signedFamilyKey({ accountId: family.ownerId, email: state.email }, own, family.keyGen));
  }
  for (const m of family.members) {
    if (m.hasKey || !m.pubKey || sameEmail(m.email, state.email)) continue;
    if (justCreated && String(m.accountId) === String(family.ownerId)) continue;
    if (!(await mayReceive(m))) continue;
    const wrapped = await wrapFor(m, family.raw, family.keyGen);
    if (!wrapped) continue;
    keys.push(wrapped);
    receivers.push(m);
  }
  if (!keys.length) return true;
  try {
    await API.familyVaultKeys({ keys, keyGen: family.keyGen, ...mak() });
  } catch (e) {
    toast(messageOf(e), 'error');
    return false;
  }
  for (const m of receivers) m.hasKey = true;
  return true;
}

async function fetchFamily() {
  try {
    const reply = await API.familyVaultOpen(mak());
    if (!isObject(reply)) throw new Error('the reply is not an object');
    return reply;
  } catch (e) {
    if (!(e && e.status === 404)) log('not loaded:', e);
    return null;
  }
}

// Opens the family vault from a reply: the key, the entries, and (when `manage`) the rekey the
// service asks for and the hand-over to members. A key from an unsigned copy is only read, and
// replaced only when its owner asked to `reshare`. Gives false only when a rekey met a family that
// changed since the reply and `mayRetry` lets the caller read it again.
async function openFamily(reply, { manage, mayRetry = false, reshare = false }) {
  forgetFamily();
  const family = familyFrom(reply);
  state.family = family;
  family.unsigned = unsignedFamilyKey(reply);
  let got = (family.unsigned || await familyKeyAccepted(reply, family, manage)) ? await unwrapMyKey(reply.myKey) : null;
  const justCreated = !got && manage && reply.needsKey === true && family.isOwner && !!state.pubKey;
  if (justCreated) got = await openedKey(Crypto.randomBytes(FAMILY_KEY_BYTES));
  if (!got) return true;
  Object.assign(family, got);
  // A rekey re-seals the same contents: what opened before opens under the new key.
  const opened = await openFamilyRecords(reply.items, family.key);
  const matches = await checkFamilyManifest(reply, family.raw, opened.records, opened.repeated);
  const rekey = family.unsigned ? reshare && family.isOwner : reply.rekeyNeeded === true && !justCreated;
  if (manage && rekey && matches) {
    try {
      if (await rekeyFamily(opened)) family.unsigned = false;
    } catch (e) {
      if (conflict(e) && mayRetry) return false;
      log('new key not made this time:', e);
    }
  }
  // Nothing is written or handed on under a key nobody signed.
  if (!family.unsigned && manage && !(await shareFamilyKey(justCreated)) && justCreated) {
    // Stored for nobody, the key would seal entries that no later unlock can open.
    closeFamily();
    return true;
  }
  Integrity.logFailures(opened.failures, 'family vault');
  state.familyItems = family.unsigned ? opened.items.map((item) => ({ ...item, readOnly: true })) : opened.items;
  state.familyFailures = opened.failures;
  family.writable = !family.unsigned;
  return true;
}

// The family stays known, its vault closed for this session.
function closeFamily() {
  dropRawKey();
  if (state.family) Object.assign(state.family, { key: null, writable: false });
  state.familyItems = [];
  state.familyFailures = [];
}

// Only the hand-over needs the raw key; the imported one seals and opens entries.
function dropRawKey() {
  if (state.family && state.family.raw) {
    state.family.raw.fill(0);
    state.family.raw = null;
  }
}

// Once per online open and after setup, and when the owner re-shares an unsigned key. Every step
// is non-fatal to the unlock; a rekey that meets a family changed by another member reads it
// again once.
export async function loadFamilyVault({ reshare = false } = {}) {
  const vaultKey = state.vaultKey;
  forgetFamily();
  try {
    for (let attempt = 0; attempt < 2; attempt++) {
      const reply = await fetchFamily();
      if (!reply) break;
      if (await openFamily(reply, { manage: true, mayRetry: attempt === 0, reshare })) break;
    }
  } catch (e) {
    log('not loaded:', e);
    closeFamily();
  }
  // Locked, or another vault opened, meanwhile: the family read belongs to a vault no longer open.
  if (state.vaultKey !== vaultKey) forgetFamily();
  dropRawKey();
  renderFamilyNote();
}

// Re-reads the key and the entries after the service refused a write under a replaced key.
async function reloadFamily() {
  const reply = await fetchFamily();
  forgetFamily();
  if (reply) await openFamily(reply, { manage: false });
  dropRawKey();
  renderFamilyNote();
  renderItems();
}

async function sendEntry(id, payload) {
  if (!familyReady()) {
    throw new Error(cvT('family.err.closed',
      "The family vault isn't open on this device. It opens once a member who holds its key shares it with you."));
  }
  refuseFamilyWrite();
  const env = await guard(Crypto.encryptItem(state.family.key, payload));
  const body = { iv: env.iv, ct: env.ct, keyGen: state.family.keyGen, ...mak() };
  const reply = await guard(id === null ? API.familyVaultCreate(body) : API.familyVaultUpdate(id, body));
  familyRecordWritten(id === null ? reply.id : id, env);
  return reply;
}

// Writes a family entry: a new one when `id` is null. After a refusal under a replaced key it
// re-reads the family vault and tries once more. The written entry replaces its listed copy, or
// is listed first; gives it.
export async function storeFamilyEntry(id, payload) {
  let reply;
  try {
    reply = await guard(sendEntry(id, payload));
  } catch (e) {
    if (!conflict(e)) throw e;
    await guard(reloadFamily());
    reply = await guard(sendEntry(id, payload));
  }
  const entry = { id: id === null ? reply.id : id, updatedAt: reply.updatedAt, ...payload, family: true };
  const at = id === null ? -1 : state.familyItems.findIndex((x) => String(x.id) === String(id));
  if (at >= 0) state.familyItems[at] = entry;
  else state.familyItems.unshift(entry);
  await guard(sealFamilyChange());
  return entry;
}

// The editor's save of a family entry: {id or null, ...payload}.
export async function persistFamilyEntry({ id = null, ...payload }) {
  const stored = await storeFamilyEntry(id, payload);
  if (stored) toast(id === null ? cvT('family.added', 'Added to the family vault') : cvT('entry.updated', 'Entry updated'), 'success');
  return stored;
}

// Tells a member whose family vault stays closed when it will open, and one whose family key was
// handed out unsigned why its entries are read only; its owner may replace that key.
export function renderFamilyNote() {
  const note = $('family-note');
  if (!note) return;
  note.classList.toggle('hidden', !(state.family && !state.family.key));
  const unsigned = !!(state.family && state.family.key && state.family.unsigned);
  $('family-unsigned').classList.toggle('hidden', !unsigned);
  $('btn-family-reshare').classList.toggle('hidden', !(unsigned && state.family.isOwner));
}

// The owner replaces an unsigned family key with a new, signed one, re-sealing what opens.
async function reshareFamily() {
  const yes = await confirmDialog(cvT('family.reshare.q',
    'The family entries this device can read will be re-sealed under a new key, signed by you, and the key handed to the members whose keys you verified. Entries that do not open stay as they are.'),
  { title: cvT('family.reshare.title', 'Re-share the family vault'), okText: cvT('family.reshare', 'Re-share with a new key') });
  // Locked, or re-shared elsewhere, while the question was open.
  if (!yes || !(state.family && state.family.unsigned)) return;
  const vaultKey = state.vaultKey;
  const btn = $('btn-family-reshare');
  busy(btn, true);
  try {
    await loadFamilyVault({ reshare: true });
  } finally {
    busy(btn, false);
  }
  if (state.vaultKey !== vaultKey) return;
  renderItems();
  if (familyReady()) toast(cvT('family.reshared', 'The family vault was re-shared with a new key.'), 'success');
  else toast(cvT('family.reshare.failed', "The family vault wasn't re-shared. Try again later."), 'error');
}

export function wireFamily() {
  onLock(() => {
    forgetFamily();
    renderFamilyNote();
  });
  $('btn-family-reshare').addEventListener('click', reshareFamily);
}
