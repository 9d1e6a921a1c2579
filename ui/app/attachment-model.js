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

// The hash the name record keeps of its byte envelope; null where the envelope cannot be hashed.
export async function dataHashOf(sealed) {
  try {
    return await guard(Manifest.recordHash(sealed.dataIv, sealed.dataCt));
  } catch (_) {
    return null;
  }
}

// The name record and the byte envelope of a file under `key`, each sealed as its own kind. The
// name record holds its entry's id and the hash of the byte envelope, so the service can neither
// move it to another entry nor give it another file's bytes; the manifest binds it to its id.
// The stored name keeps its first 200 characters.
export async function sealAttachment(key, name, type, bytes, itemId) {
  const data = await guard(Crypto.encryptBytes(key, bytes, 'attachmentData'));
  const meta = await guard(Crypto.encryptItem(key, {
    name: Array.from(String(name)).slice(0, STORED_NAME_CHARS).join(''), type: type || UNKNOWN_TYPE,
    itemId: String(itemId), dataHash: await dataHashOf({ dataIv: data.iv, dataCt: data.ct }),
  }, 'attachmentName'));
  return { nameIv: meta.iv, nameCt: meta.ct, dataIv: data.iv, dataCt: data.ct };
}

// A name record sealed as an attachment name is bound; one from before binding opens unlabelled,
// as it always did, and binds nothing.
export async function openAttachmentName(key, nameIv, nameCt) {
  try {
    return { meta: await guard(Crypto.decryptItem(key, nameIv, nameCt, 'attachmentName')), bound: true };
  } catch (_) {
    return { meta: await guard(Crypto.decryptItem(key, nameIv, nameCt)), bound: false };
  }
}

// The bytes of a fetched attachment, with whichever held key opens them. A bound attachment's
// bytes must be the envelope its name record names; others open as attachment data, or in the
// unlabelled form of before.
export async function openAttachmentData(got, attachment) {
  const expected = attachment && attachment.dataHash;
  if (expected && (!got || (await dataHashOf(got)) !== expected)) {
    const e = new Error(cvT('att.err.replaced',
      "This attachment's contents on the server are not the file it was saved with: they were swapped or replaced. Nothing was saved."));
    e.code = 'ATTACHMENT_REPLACED';
    throw e;
  }
  const open = async (key) => {
    try {
      return await guard(Crypto.decryptBytes(key, got.dataIv, got.dataCt, 'attachmentData'));
    } catch (e) {
      if (expected) throw e;
      return Crypto.decryptBytes(key, got.dataIv, got.dataCt);
    }
  };
  const opened = got ? await tryDecrypt(got.keyGen, open) : null;
  if (!opened) {
    throw new Error(cvT('att.err.key', "This attachment is encrypted under a key this session doesn't hold. Unlock again to finish the key rotation."));
  }
  return opened.value;
}
