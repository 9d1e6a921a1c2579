// The two key changes started from the settings dialog: rotating the vault key and changing the
// master password.
import { $, state, err, busy, val, messageOf, isUnlocked, refuseWhileRotating } from './state.js';
import { onLock } from './reset.js';
import { guard } from './guard.js';
import { useRevisionMemory } from './manifest-ops.js';
import { toast, dismissToast, confirmDialog } from './feedback.js';
import { renderItems } from './list.js';
import { requireStrongMaster } from './lock.js';
import { rekeyPendingAttachments, hasPendingAttachments, offerToDeleteStuck } from './attachment-rekey.js';
import { openRecoveryDialog } from './recovery-dialog.js';
import { clearOfflineCopy, dropOfflineCopyForRotation, saveOfflineCopy } from './offline-copy.js';
import { openDialog, closeDialog } from './dialog.js';
import { ensureKeypair } from './keypair.js';

const RECOVERY_PROMPT_MS = 1200;
const KDF_TIME = 3;

const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });

// What the warning needs, asked of the service at the moment of confirming.
async function rotationContext() {
  let contacts = 0;
  try {
    const reply = await API.emList();
    contacts = Array.isArray(reply && reply.grantor) ? reply.grantor.length : 0;
  } catch (_) { /* no emergency access on this service */ }
  let recovery = false;
  try { recovery = !!(await API.recoveryParams()).enabled; } catch (_) { recovery = false; }
  return { attachments: state.attachments.length, contacts, recovery };
}

function rotationPoints({ attachments, contacts, recovery }) {
  const points = [];
  if (recovery) {
    points.push({ tone: 'danger', text: cvT('rot.pt.recovery', 'Your recovery key will stop working'),
      sub: cvT('rot.pt.recovery.sub', "You'll be asked to create a new one right after.") });
  }
  if (contacts) {
    points.push({ tone: 'warn', text: cvF('rot.pt.contacts', '{n} emergency contact(s) will be removed', { n: contacts }),
      sub: cvT('rot.pt.contacts.sub', 'Their access is tied to the old key. Add and re-verify them afterwards.') });
  }
  if (attachments) {
    points.push({ tone: 'info', text: cvF('rot.pt.att', '{n} attachment(s) are re-encrypted afterwards', { n: attachments }),
      sub: cvT('rot.pt.att.sub', 'If that is interrupted they stay readable and finish on your next unlock.') });
  }
  points.push({ tone: 'ok', text: cvT('rot.pt.master', 'Your master password stays the same') });
  return points;
}

// A rotation re-encrypts what this device can read; anything else would be dropped or left under a
// key that no longer exists. The entries go in record order, so the new manifest matches the service.
export function rotatableEntries() {
  const unreadable = cvT('rot.err.unreadable',
    "This vault holds records this app can't read or failed its integrity check. Resolve that before rotating the key — a rotation would lose them.");
  if ((state.integrityFailures || []).length || (state.manifestFindings || []).length) throw new Error(unreadable);
  const byId = new Map(state.items.map((e) => [String(e.id), e]));
  const ordered = state.itemEnvelopes.map((env) => byId.get(String(env.id)));
  if (ordered.some((e) => !e) || ordered.length !== state.items.length) throw new Error(unreadable);
  return ordered;
}

// The wrapped-key record becomes the one the service now holds: the old current wrap is the
// previous one, which a password change in this session must carry over.
async function adoptRotation(built, reply) {
  const { payload } = built;
  const old = state.wrapped || {};
  const keyGen = Number.isInteger(reply.keyGen) ? reply.keyGen : state.keyGen + 1;
  state.wrapped = {
    wrappedVaultKey: payload.wrappedVaultKey, wrappedVaultKeyIv: payload.wrappedVaultKeyIv, keyGen,
    prevWrappedVaultKey: old.wrappedVaultKey || null, prevWrappedVaultKeyIv: old.wrappedVaultKeyIv || null, prevKeyGen: state.keyGen,
  };
  state.prevVaultKey = state.vaultKey;
  state.prevKeyGen = state.keyGen;
  const oldRaw = state.vaultKeyRaw;
  state.vaultKeyRaw = built.newVaultKeyRaw;
  if (oldRaw) oldRaw.fill(0);
  state.vaultKey = built.newVaultKey;
  state.keyGen = keyGen;
  state.manifestKey = built.manifestKey;
  state.manifestBody = built.manifestBody;
  state.manifestRev = payload.manifest.rev;
  state.manifestSealed = { iv: payload.manifest.iv, ct: payload.manifest.ct };
  // The revision memory is kept per vault key, so it moves to the new key's id; the old key's
  // memory is retired, so a service serving the vault from before the rotation is caught.
  const retired = state.manifestMemoryId;
  await useRevisionMemory();
  if (retired && retired !== state.manifestMemoryId) Manifest.retire(retired);
  Manifest.rememberRev(state.manifestMemoryId, state.manifestRev);
  state.itemEnvelopes = payload.items.map((r) => ({ id: r.id, iv: r.iv, ct: r.ct, seal: Manifest.ENTRY_SEAL }));
  await dropOfflineCopyForRotation();
}

let rotationProgress = null;

// A lock while the new key is out: the service may hold it now, and the next unlock opens with
// whichever key it holds. The offline copy may still hold the old one.
async function abandonRotation() {
  if (!state.rotating) return;
  state.rotating = false;
  dismissToast(rotationProgress);
  await clearOfflineCopy();
}

export async function rotateVaultKey() {
  if (!isUnlocked()) { toast(cvT('t.82cad5ec', 'Unlock your vault first.'), 'error'); return; }
  let entries;
  try { refuseWhileRotating(); entries = rotatableEntries(); } catch (e) { toast(messageOf(e), 'error'); return; }
  // The service keeps one previous key only, so attachments still under it catch up first; any
  // that cannot are named, and the rotation goes ahead only once they are deleted.
  if (hasPendingAttachments()) {
    const { failures } = await rekeyPendingAttachments();
    if (failures.length && !(await offerToDeleteStuck(failures))) return;
  }
  const context = await rotationContext();
  const yes = await confirmDialog({
    lede: cvT('rot.lede', 'Creates a new encryption key and re-encrypts every entry with it.'),
    points: rotationPoints(context),
    note: cvT('rot.note', 'Keep this tab open until it finishes.'),
    detail: cvT('rot.detail', 'Rotate when you no longer trust the current key — after removing an emergency contact, or if an unlocked device was out of your hands. Anyone who had the old key can no longer read the vault once it is rotated. Recovery keys and emergency access wrap the old key, which is why they stop working.'),
  }, { title: cvT('rot.title', 'Rotate vault key'), okText: cvT('rot.ok', 'Rotate key'), danger: true });
  if (!yes) return;
  const progress = toast(cvT('rot.progress', 'Rotating vault key…'), 'info', { key: 'rotate', duration: 0 });
  rotationProgress = progress;
  let reply;
  state.rotating = true;
  try {
    // A private key this session missed would stay sealed under the retired key for good.
    if (!state.privKeyBytes) await ensureKeypair();
    entries = rotatableEntries();
    const built = await guard(Rotation.buildPayload({
      items: entries, strip: Rotation.storedPayload, encKey: state.encKey, privKeyBytes: state.privKeyBytes,
      signKeyBytes: state.signKeyBytes,
      attachments: state.attachmentEnvelopes, manifestRev: state.manifestRev || 0, writer: Manifest.writerId(),
    }));
    reply = await API.vaultRotate({ ...built.payload, ...mak() });
    await adoptRotation(built, reply || {});
  } catch (e) {
    dismissToast(progress);
    toast(messageOf(e, cvT('rot.fail', 'Rotation failed — nothing was changed.')), 'error');
    return;
  } finally {
    state.rotating = false;
  }
  // The private key is now sealed under the new vault key.
  await ensureKeypair();
  const { failed } = await rekeyPendingAttachments();
  dismissToast(progress);
  renderItems();
  if (failed) {
    toast(cvF('rot.done.pending', 'Vault key rotated. {n} attachment(s) still need re-encrypting — reopen your vault to finish.', { n: failed }));
  } else {
    toast(cvT('rot.done', 'Vault key rotated. Any previously granted emergency access no longer opens this vault.'), 'success');
  }
  if (reply && reply.recoveryInvalidated) {
    setTimeout(() => {
      if (!isUnlocked()) return;
      toast(cvT('rot.recovery', 'Your old recovery key no longer works. Create a new one.'));
      openRecoveryDialog();
    }, RECOVERY_PROMPT_MS);
  }
}

// Change-master-password dialog.
export function openChangePassword() {
  for (const id of ['cp-current', 'cp-new', 'cp-new2']) $(id).value = '';
  PwStrength.setMeter($('cp-strength'), '');
  err('cp-error');
  openDialog('cp-overlay', { focus: 'cp-current', escape: closeChangePassword });
}

export function closeChangePassword() {
  closeDialog('cp-overlay');
  for (const id of ['cp-current', 'cp-new', 'cp-new2']) $(id).value = '';
  err('cp-error');
}

// The previous vault key is wrapped under the encryption key too; it moves to the new one, or
// attachments still waiting for a rotation's re-encryption could never be opened again.
async function previousWrap(encKey) {
  const w = state.wrapped || {};
  let raw = null;
  if (state.prevVaultKey && w.prevWrappedVaultKey && w.prevWrappedVaultKeyIv) {
    try { raw = await guard(Crypto.unwrapVaultKey(state.encKey, w.prevWrappedVaultKey, w.prevWrappedVaultKeyIv)); } catch (_) { raw = null; }
  }
  if (!raw) {
    if (hasPendingAttachments()) {
      throw new Error(cvT('cp.err.prev',
        "Some attachments still wait for the last key rotation, and this session doesn't hold the key they need. Unlock again to finish re-encrypting them, then change the password."));
    }
    return {};
  }
  try {
    const wrap = await guard(Crypto.wrapVaultKey(encKey, raw));
    return { prevWrappedVaultKey: wrap.wrappedVaultKey, prevWrappedVaultKeyIv: wrap.wrappedVaultKeyIv };
  } finally {
    raw.fill(0);
  }
}

export async function doChangePassword(ev) {
  if (ev) ev.preventDefault();
  const btn = $('cp-save');
  busy(btn, true);
  err('cp-error');
  try {
    refuseWhileRotating();
    const current = val('cp-current');
    const next = val('cp-new');
    requireStrongMaster(next);
    if (next !== val('cp-new2')) throw new Error(cvT('cp.err.match', 'New passwords do not match.'));
    const old = await guard(Crypto.deriveKeys(current, Crypto.unb64(state.kdf.salt), state.kdf.iterations));
    const salt = Crypto.randomBytes(16);
    const keys = await guard(Crypto.deriveKeys(next, salt, KDF_TIME));
    const wrap = await guard(Crypto.wrapVaultKey(keys.encKey, state.vaultKeyRaw));
    const body = {
      oldMasterAuthKey: old.authKeyB64, salt: Crypto.b64(salt), iterations: KDF_TIME, masterAuthKey: keys.authKeyB64,
      // The service refuses the change when another device rotated the key this wrap holds.
      keyGen: state.keyGen, ...wrap, ...(await previousWrap(keys.encKey)),
    };
    await API.vaultChangeMaster(body);
    state.encKey = keys.encKey;
    state.masterAuthKeyB64 = keys.authKeyB64;
    state.kdf = { salt: body.salt, iterations: KDF_TIME };
    state.wrapped = { ...(state.wrapped || {}), ...wrap };
    if (body.prevWrappedVaultKey) Object.assign(state.wrapped, { prevWrappedVaultKey: body.prevWrappedVaultKey, prevWrappedVaultKeyIv: body.prevWrappedVaultKeyIv });
    // The copy on this computer must open with the new password, and no longer with the old one.
    await saveOfflineCopy();
    closeChangePassword();
    toast(cvT('cp.done', 'Master password changed. Other devices were signed out.'), 'success');
  } catch (e) {
    err('cp-error', messageOf(e));
  } finally {
    busy(btn, false);
  }
}

export function wireKeyChanges(fromSettings) {
  $('mi-change').addEventListener('click', fromSettings(openChangePassword));
  $('mi-rotate').addEventListener('click', fromSettings(rotateVaultKey));
  $('cp-form').addEventListener('submit', doChangePassword);
  $('cp-cancel').addEventListener('click', closeChangePassword);
  $('cp-new').addEventListener('input', () => PwStrength.setMeter($('cp-strength'), val('cp-new')));
  onLock(closeChangePassword);
  onLock(abandonRotation);
}
