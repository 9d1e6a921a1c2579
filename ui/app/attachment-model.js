// Attachments apart from the page: the size rule, size text, sealing and opening, and an entry's list.
import { state } from './state.js';
import { tryDecrypt } from './keys.js';
import { guard } from './guard.js';

export const MAX_ATTACHMENT_BYTES = 512 * 1024;
export const STORED_NAME_CHARS = 200;
export const UNKNOWN_TYPE = 'application/octet-stream';

export function fmtBytes(n) {
  if (n < 1024) return n + ' B';
  if (n < 10240) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1048576) return Math.round(n / 1024) + ' KB';
  return (n / 1048576).toFixed(1) + ' MB';
}

export const attachmentsFor = (entryId) => state.attachments.filter((a) => String(a.itemId) === String(entryId));

// A deleted attachment leaves both the list and the records the manifest covers.
export function forgetAttachment(id) {
  const key = String(id);
  state.attachments = state.attachments.filter((a) => String(a.id) !== key);
  state.attachmentEnvelopes = state.attachmentEnvelopes.filter((a) => String(a.id) !== key);
}

// The name record and the byte envelope of a file under `key`; the stored name keeps its first
// 200 characters.
export async function sealAttachment(key, name, type, bytes) {
  const meta = await guard(Crypto.encryptItem(key, { name: Array.from(String(name)).slice(0, STORED_NAME_CHARS).join(''), type: type || UNKNOWN_TYPE }));
  const data = await guard(Crypto.encryptBytes(key, bytes));
  return { nameIv: meta.iv, nameCt: meta.ct, dataIv: data.iv, dataCt: data.ct };
}

// The bytes of a fetched attachment, with whichever held key opens them.
export async function openAttachmentData(got) {
  const opened = got ? await tryDecrypt(got.keyGen, (key) => Crypto.decryptBytes(key, got.dataIv, got.dataCt)) : null;
  if (!opened) {
    throw new Error(cvT('att.err.key', "This attachment is encrypted under a key this session doesn't hold. Unlock again to finish the key rotation."));
  }
  return opened.value;
}
