// Opening an unlocked vault: keys by generation, records, attachments, manifest check, hand-over.
import { state, cvT, messageOf } from './state.js';
import { toast } from './feedback.js';
import { verifyManifest } from './manifest-ops.js';
import { enterVault } from './lock.js';
import { genOf, tryDecrypt } from './keys.js';
import { sealAttachment, openAttachmentData } from './attachment-model.js';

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

export async function openVault(encKey, kdf, email, reply) {
  const raw = await Crypto.unwrapVaultKey(encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv);
  const vaultKey = await Crypto.importVaultKey(raw);
  state.wrapped = wrapOf(reply);
  state.encKey = encKey;
  state.vaultKeyRaw = raw;
  state.vaultKey = vaultKey;
  state.kdf = kdf;
  state.email = email;
  state.keyGen = state.wrapped.keyGen;
  state.prevVaultKey = null;
  state.prevVaultKeyRaw = null;
  state.prevKeyGen = null;
  if (reply.prevWrappedVaultKey && reply.prevWrappedVaultKeyIv) {
    try {
      const prevRaw = await Crypto.unwrapVaultKey(encKey, reply.prevWrappedVaultKey, reply.prevWrappedVaultKeyIv);
      state.prevVaultKey = await Crypto.importVaultKey(prevRaw);
      state.prevVaultKeyRaw = prevRaw;
      state.prevKeyGen = state.wrapped.prevKeyGen;
    } catch (_) { /* a key from before a password change no longer unwraps */ }
  }
  const records = Array.isArray(reply.items) ? reply.items : [];
  const opened = await Integrity.decryptAll(records, (iv, ct) => Crypto.decryptItem(vaultKey, iv, ct));
  state.items = opened.items;
  state.integrityFailures = opened.failures;
  Integrity.logFailures(opened.failures, 'vault unlock');
  await loadAttachments();
  state.itemEnvelopes = records.map((r) => ({ id: r.id, iv: r.iv, ct: r.ct }));
  await verifyManifest(records);
  if (!state.offline) {
    try { await rekeyPendingAttachments(); } catch (_) { /* retried at the next unlock */ }
  }
  await enterVault({ integrity: true });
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
    const env = { iv: a.nameIv, ct: a.nameCt };
    const bad = Integrity.envelopeError(env);
    let meta = null;
    if (!bad) {
      const got = await tryDecrypt(a.keyGen, (key) => Crypto.decryptItem(key, a.nameIv, a.nameCt));
      if (got && got.value && typeof got.value === 'object') meta = got.value;
    }
    if (!meta) {
      state.integrityFailures.push(bad
        ? { id: 'attachment ' + a.id, kind: Integrity.MALFORMED, detail: bad }
        : { id: 'attachment ' + a.id, kind: Integrity.AUTH, detail: 'attachment name failed authentication' });
    }
    attachments.push({
      ...a,
      name: meta ? meta.name : 'unverified attachment',
      type: meta ? meta.type : 'application/octet-stream',
      unverified: !meta,
    });
    envelopes.push({ id: a.id, itemId: a.itemId, nameIv: a.nameIv, nameCt: a.nameCt, keyGen: a.keyGen });
  }
  state.attachments = attachments;
  state.attachmentEnvelopes = envelopes;
}

// The previous key stays held until lock even when nothing is pending any more: mission codes
// made before a rotation still need it.
export async function rekeyPendingAttachments() {
  let ok = 0;
  let failed = 0;
  const pending = state.attachments.filter((a) => genOf(a.keyGen) !== state.keyGen);
  for (const a of pending) {
    try {
      const mak = { masterAuthKey: state.masterAuthKeyB64 };
      const got = await API.attachGet(a.id, mak);
      const sealed = await sealAttachment(state.vaultKey, a.name, a.type, await openAttachmentData(got));
      await API.attachRekey(a.id, { ...sealed, keyGen: state.keyGen, ...mak });
      a.keyGen = state.keyGen;
      ok++;
    } catch (_) {
      failed++;
    }
  }
  return { ok, failed };
}
