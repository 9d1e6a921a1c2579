// Entry records are sealed as their own kind. A record sealed before kinds had labels opens
// without one only where the manifest lists it in that form, and is sealed with its label once,
// at the first unlock whose manifest verifies.
import { state, messageOf } from './state.js';
import { toast } from './feedback.js';
import { guard } from './guard.js';
import { writeWithRecords } from './manifest-ops.js';

// The kind entry records are sealed as (Manifest.ENTRY_SEAL, read here before the page's modules load).
const ENTRY = 'entry';

export const sealEntry = (key, payload) => Crypto.encryptItem(key, payload, ENTRY);

// A record in either form: { value, labelled }.
export async function openEntry(key, iv, ct) {
  try {
    return { value: await guard(Crypto.decryptItem(key, iv, ct, ENTRY)), labelled: true };
  } catch (_) {
    return { value: await guard(Crypto.decryptItem(key, iv, ct)), labelled: false };
  }
}

// A decrypt function for Integrity.decryptAll that notes the form each record opened in:
// `labelled(record)` is true or false, or undefined for a record that did not open.
export function entryOpener(key) {
  const forms = new Map();
  const decrypt = async (iv, ct, record) => {
    const opened = await openEntry(key, iv, ct);
    forms.set(record, opened.labelled);
    return opened.value;
  };
  return { decrypt, labelled: (record) => forms.get(record) };
}

// The records that opened in a form the manifest's `listed` entries (Manifest.listing) do not
// vouch for, as record failures.
export async function formFailures(records, opener, listed) {
  const failures = [];
  for (const r of records) {
    const labelled = opener.labelled(r);
    if (labelled === undefined) continue;
    const hash = labelled ? null : await guard(Manifest.recordHash(r.iv, r.ct));
    const detail = Manifest.formError(listed.get(String(r.id)) || null, labelled, hash);
    if (detail) failures.push({ id: r.id, kind: Integrity.AUTH, detail, ...(r.updatedAt === undefined ? {} : { updatedAt: r.updatedAt }) });
  }
  return failures;
}

// The envelope kept for a served record: its form as it opened; one that did not open keeps the
// form the manifest lists, and one refused its form is kept as labelled, so it stays refused.
export function keptEnvelope(r, opener, listed, refused = new Set()) {
  const labelled = opener.labelled(r);
  const listedSeal = (listed.get(String(r.id)) || {}).seal;
  const seal = refused.has(String(r.id)) || labelled === true || (labelled === undefined && (listedSeal === ENTRY || !listed.has(String(r.id))))
    ? ENTRY : undefined;
  return { id: r.id, iv: r.iv, ct: r.ct, ...(seal ? { seal } : {}) };
}

// Records still in the unlabelled form, sealed with the label: the records and the manifest that
// lists them go in one write under the current key generation, so a failure changes nothing.
// Only once the manifest verified with no findings: the listing is then the vault as written.
export async function resealOldEntries() {
  if (state.offline || state.manifestFindings.length || !state.manifestKey || !state.manifestBody) return;
  const old = state.itemEnvelopes.filter((e) => e.seal !== ENTRY && e.iv && e.ct);
  if (!old.length) return;
  const key = state.vaultKey;
  const keyGen = state.keyGen;
  const replacing = new Map();
  for (const e of old) {
    let bytes;
    try {
      bytes = await guard(Crypto.decryptBytes(key, e.iv, e.ct));
    } catch (_) {
      continue;  // unreadable stays as it is, and is reported as such
    }
    const sealed = await guard(Crypto.encryptBytes(key, bytes, ENTRY));
    bytes.fill(0);
    replacing.set(String(e.id), { id: e.id, iv: sealed.iv, ct: sealed.ct, seal: ENTRY });
  }
  if (!replacing.size) return;
  const items = [...replacing.values()].map(({ id, iv, ct }) => ({ id, iv, ct }));
  try {
    await guard(writeWithRecords(replacing, (manifest) =>
      API.vaultResealItems({ items, keyGen, manifest, masterAuthKey: state.masterAuthKeyB64 })));
  } catch (e) {
    toast(cvT('entry.reseal.fail', 'Your older entries could not be sealed in the current form, and stay as they were: ')
      + messageOf(e), 'error');
  }
}
