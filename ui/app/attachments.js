// The entry editor's attachments section: upload, list, download and delete.
import { $, state, page, err, messageOf, refuseWhileRotating } from './state.js';
import { toast, confirmDialog } from './feedback.js';
import { renderItems } from './list.js';
import { downloadFile, wireFileInput } from './files.js';
import { refreshManifest } from './manifest-ops.js';
import { reportFinding } from './integrity-dialog.js';
import {
  MAX_ATTACHMENT_BYTES, UNKNOWN_TYPE, fmtBytes, attachmentsFor, sealAttachment, openAttachmentData, forgetAttachment, dataHashOf,
} from './attachment-model.js';
import { guard } from './guard.js';

const DOWNLOAD_RELEASE_MS = 1000;

const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });
const editing = (entryId) => page.editingId !== null && !page.editingFamily && String(page.editingId) === String(entryId);

// Only an existing entry of the personal vault has attachments; none means the editor closed.
export function renderAttachSection(entry) {
  const shown = !!entry && entry.id !== undefined && entry.id !== null && !entry.family;
  $('attach-section').classList.toggle('hidden', !shown);
  err('attach-error');
  if (shown) renderAttachList(entry.id);
  else DOM.clear($('attach-list'));
}

export function renderAttachList(entryId) {
  const list = DOM.clear($('attach-list'));
  for (const a of attachmentsFor(entryId)) {
    DOM.append(list, DOM.elem('li', { class: 'att-row', dataset: { id: a.id } },
      DOM.elem('span', { class: 'att-name', text: a.name }),
      a.unbound ? DOM.elem('span', { class: 'att-unbound', text: cvT('att.unbound', 'unverified attachment') }) : null,
      DOM.elem('span', { class: 'att-size', text: fmtBytes(a.bytes) }),
      DOM.elem('button', { type: 'button', class: 'btn small', text: cvT('att.download', 'Download'),
        on: { click: (ev) => downloadAttachment(a, ev.currentTarget) } }),
      DOM.elem('button', { type: 'button', class: 'btn small danger-btn', text: cvT('att.delete', 'Delete'),
        on: { click: () => deleteAttachment(a, entryId) } })));
  }
}

function rerender(entryId) {
  if (editing(entryId)) renderAttachList(entryId);
  renderItems();
}

// The service names the new record; a missing or already held id would make two rows one.
function newAttachmentId(reply) {
  const id = reply && reply.id;
  if (typeof id !== 'string' || !id || state.attachments.some((a) => String(a.id) === id)) {
    throw new Error(cvT('att.err.reply', 'The service answered the upload with an unusable attachment id.'));
  }
  return id;
}

export async function uploadAttachment(entryId, file) {
  if (!editing(entryId)) return;
  err('attach-error');
  if (file.size > MAX_ATTACHMENT_BYTES) {
    err('attach-error', cvT('att.err.size', 'Files must be 512 KB or smaller.'));
    return;
  }
  const btn = $('btn-attach');
  const label = btn.textContent;
  btn.disabled = true;
  DOM.setText(btn, cvT('att.encrypting', 'Encrypting…'));
  try {
    refuseWhileRotating();
    const bytes = new Uint8Array(await guard(file.arrayBuffer()));
    const type = file.type || UNKNOWN_TYPE;
    const keyGen = state.keyGen;
    const sealed = await sealAttachment(state.vaultKey, file.name, type, bytes, entryId);
    const dataHash = await dataHashOf(sealed);
    const reply = await API.attachUpload(entryId, { ...sealed, bytes: bytes.length, keyGen, ...mak() });
    const id = newAttachmentId(reply);
    state.attachments.unshift({
      id, itemId: entryId, bytes: bytes.length, createdAt: reply.createdAt, keyGen, name: file.name, type, dataHash,
    });
    state.attachmentEnvelopes.unshift({ id, itemId: entryId, nameIv: sealed.nameIv, nameCt: sealed.nameCt, keyGen });
    refreshManifest();
    rerender(entryId);
    toast(cvT('att.added', 'Attachment added'), 'success');
  } catch (e) {
    err('attach-error', messageOf(e, cvT('att.err.upload', 'Upload failed.')));
  } finally {
    DOM.setText(btn, label);
    btn.disabled = false;
  }
}

export async function downloadAttachment(a, button) {
  const label = button.textContent;
  button.disabled = true;
  DOM.setText(button, '…');
  try {
    const got = await API.attachGet(a.id, mak());
    const bytes = await openAttachmentData(got, a);
    downloadFile(a.name || 'attachment', a.type || UNKNOWN_TYPE, bytes, DOWNLOAD_RELEASE_MS);
  } catch (e) {
    if (e && e.code === 'ATTACHMENT_REPLACED') {
      reportFinding({ code: Manifest.HASH_MISMATCH, ids: ['attachment ' + a.id], detail: 'its bytes are not the ones its name record names' });
    }
    toast(messageOf(e, cvT('att.err.download', "Couldn't download.")), 'error');
  } finally {
    DOM.setText(button, label);
    button.disabled = false;
  }
}

export async function deleteAttachment(a, entryId) {
  const yes = await confirmDialog(cvF('att.del.q', 'Delete attachment “{name}”? This cannot be undone.', { name: a.name }),
    { title: cvT('att.del.title', 'Delete attachment'), okText: cvT('att.del.ok', 'Delete'), danger: true });
  if (!yes) return;
  try {
    refuseWhileRotating();
    await API.attachDelete(a.id, mak());
    forgetAttachment(a.id);
    refreshManifest();
    rerender(entryId);
    toast(cvT('att.deleted', 'Attachment deleted'), 'success');
  } catch (e) {
    toast(messageOf(e, cvT('att.err.delete', "Couldn't delete.")), 'error');
  }
}

export function wireAttachments() {
  $('btn-attach').addEventListener('click', () => $('attach-file').click());
  wireFileInput($('attach-file'), (file) => uploadAttachment(page.editingId, file));
}
