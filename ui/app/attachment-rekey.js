// Attachments still under a previous vault key: re-encrypted under the current one, and those
// that cannot be named with their entry, so they can be deleted instead of blocking the next
// rotation for good.
import { state, messageOf, refuseWhileRotating } from './state.js';
import { toast, confirmDialog } from './feedback.js';
import { renderItems } from './list.js';
import { guard } from './guard.js';
import { genOf } from './keys.js';
import { sealAttachment, openAttachmentData, forgetAttachment, dataHashOf } from './attachment-model.js';
import { refreshManifest } from './manifest-ops.js';

const STUCK_TOAST_MS = 15000;

const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });

export const hasPendingAttachments = () => state.attachments.some((a) => genOf(a.keyGen) !== state.keyGen);

// Bytes that no held key opens stay that way at every unlock; the reason says so.
async function openForRekey(got, a) {
  try {
    return await guard(openAttachmentData(got, a));
  } catch (_) {
    throw new Error(cvT('att.stuck.bytes', "Its contents don't open with any key this vault holds."));
  }
}

// The previous key stays held until lock even when nothing is pending any more: mission codes
// made before a rotation still need it.
export async function rekeyPendingAttachments() {
  let ok = 0;
  const failures = [];
  for (const a of state.attachments.filter((x) => genOf(x.keyGen) !== state.keyGen)) {
    try {
      const got = await API.attachGet(a.id, mak());
      const sealed = await guard(sealAttachment(state.vaultKey, a.name, a.type, await openForRekey(got, a), a.itemId));
      await API.attachRekey(a.id, { ...sealed, keyGen: state.keyGen, ...mak() });
      Object.assign(a, { keyGen: state.keyGen, dataHash: await dataHashOf(sealed), unbound: false });
      state.attachmentEnvelopes = state.attachmentEnvelopes.map((env) => (String(env.id) === String(a.id)
        ? { ...env, nameIv: sealed.nameIv, nameCt: sealed.nameCt, keyGen: state.keyGen } : env));
      ok++;
    } catch (e) {
      failures.push({ attachment: a, reason: messageOf(e, cvT('att.stuck.failed', 'Re-encrypting it failed.')) });
    }
  }
  // The manifest lists the new name records, or they would read as substituted.
  if (ok) await refreshManifest();
  return { ok, failed: failures.length, failures };
}

function entryName(a) {
  const entry = state.items.find((e) => String(e.id) === String(a.itemId));
  return entry && typeof entry.name === 'string' && entry.name ? entry.name : cvT('att.stuck.noname', '(no name)');
}

const named = (f) => cvF('att.stuck.named', '“{name}” in “{entry}”', { name: f.attachment.name, entry: entryName(f.attachment) });

// At unlock, said rather than left for the next rotation to trip over.
export function reportStuckAttachments(failures) {
  if (!failures.length) return;
  toast(cvF('att.stuck.unlock',
    "{n} attachment(s) could not be re-encrypted under the current vault key: {list}. Delete them from their entry, or rotating the vault key stays blocked.",
    { n: failures.length, list: failures.map(named).join(', ') }), 'error', { duration: STUCK_TOAST_MS });
}

// The service refuses a rotation while any attachment lags a key behind. True once every named
// attachment is deleted, so the rotation can go ahead.
export async function offerToDeleteStuck(failures) {
  const yes = await confirmDialog({
    lede: cvT('att.stuck.lede',
      "These attachments are still sealed under an earlier vault key and could not be re-encrypted, so the key can't be rotated. Deleting them lets the rotation go ahead."),
    points: failures.map((f) => ({ tone: 'danger', text: named(f), sub: f.reason })),
  }, { title: cvT('att.stuck.title', "Attachments that can't be re-encrypted"), okText: cvT('att.stuck.ok', 'Delete them'), danger: true });
  if (!yes) return false;
  try {
    for (const f of failures) {
      refuseWhileRotating();
      await API.attachDelete(f.attachment.id, mak());
      forgetAttachment(f.attachment.id);
    }
    await refreshManifest();
  } catch (e) {
    toast(messageOf(e, cvT('att.err.delete', "Couldn't delete.")), 'error');
    return false;
  } finally {
    renderItems();
  }
  return true;
}
