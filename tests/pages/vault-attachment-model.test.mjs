// Attachment rules apart from the page: size text, sealing, and opening with the held keys.
import assert from 'node:assert/strict';
import test from 'node:test';
import { loadPage } from '../ui/page.mjs';
import { state } from '../../ui/app/state.js';
import { fmtBytes, sealAttachment, openAttachmentData, openAttachmentName, attachmentsFor, dataHashOf } from '../../ui/app/attachment-model.js';

const page = loadPage();
const Crypto = page.get('Crypto');
Object.assign(globalThis, { Crypto, Manifest: page.get('Manifest'), cvT: page.get('cvT') });
const newKey = () => Crypto.importVaultKey(Crypto.randomBytes(32));

test('size text', () => {
  const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10239, '10.0 KB'], [10240, '10 KB'],
    [524288, '512 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [1572864, '1.5 MB']];
  for (const [n, text] of cases) assert.equal(fmtBytes(n), text, String(n));
});

test('sealing keeps 200 characters of the name, a default type, and the bytes whole', async () => {
  const key = await newKey();
  const bytes = Crypto.randomBytes(1000);
  const cases = [
    ['x'.repeat(250), '', 'x'.repeat(200), 'application/octet-stream'],
    ['report.pdf', 'application/pdf', 'report.pdf', 'application/pdf'],
    ['😀'.repeat(201), 'text/plain', '😀'.repeat(200), 'text/plain'],
  ];
  for (const [name, type, storedName, storedType] of cases) {
    const sealed = await sealAttachment(key, name, type, bytes, 7);
    assert.deepEqual({ ...(await Crypto.decryptItem(key, sealed.nameIv, sealed.nameCt, 'attachmentName')) },
      { name: storedName, type: storedType, itemId: '7', dataHash: await dataHashOf(sealed) });
    assert.deepEqual([...(await Crypto.decryptBytes(key, sealed.dataIv, sealed.dataCt, 'attachmentData'))], [...bytes]);
    assert.equal(Buffer.from(sealed.dataCt, 'base64').length, bytes.length + 16);
  }
});

test('opening tries the tagged key, then the current, then the previous one', async () => {
  const [current, previous, stranger] = await Promise.all([newKey(), newKey(), newKey()]);
  Object.assign(state, { vaultKey: current, keyGen: 2, prevVaultKey: previous, prevKeyGen: 1 });
  const bytes = new Uint8Array([1, 2, 3]);
  const under = async (key, keyGen) => {
    const env = await Crypto.encryptBytes(key, bytes);
    return { dataIv: env.iv, dataCt: env.ct, keyGen };
  };
  const cases = [[current, 2], [previous, 1], [previous, 5], [current, undefined], [previous, 2]];
  for (const [key, gen] of cases) assert.deepEqual([...(await openAttachmentData(await under(key, gen)))], [1, 2, 3], String(gen));
  await assert.rejects(openAttachmentData(await under(stranger, 2)),
    { message: "This attachment is encrypted under a key this session doesn't hold. Unlock again to finish the key rotation." });
  state.prevVaultKey = null;
  await assert.rejects(openAttachmentData(await under(previous, 1)), /doesn't hold/);
  Object.assign(state, { vaultKey: null, keyGen: 0, prevKeyGen: null });
});

test("an entry's attachments compare ids as text", () => {
  state.attachments = [{ id: 'a', itemId: 7 }, { id: 'b', itemId: '7' }, { id: 'c', itemId: '70' }];
  assert.deepEqual(attachmentsFor('7').map((a) => a.id), ['a', 'b']);
  state.attachments = [];
});

test('each sealed kind opens only as itself; a bound attachment opens only with the bytes it names', async () => {
  const key = await newKey();
  Object.assign(state, { vaultKey: key, keyGen: 0, prevVaultKey: null, prevKeyGen: null });
  const sealed = await sealAttachment(key, 'a.txt', 'text/plain', new Uint8Array([1, 2]), 'e1');
  const other = await sealAttachment(key, 'b.txt', 'text/plain', new Uint8Array([3]), 'e1');
  // The name record is no attachment data, nor an entry, nor the unlabelled form.
  for (const kind of ['attachmentData', 'entry', undefined]) await assert.rejects(Crypto.decryptBytes(key, sealed.nameIv, sealed.nameCt, kind));
  assert.equal((await openAttachmentName(key, sealed.nameIv, sealed.nameCt)).bound, true);
  const old = await Crypto.encryptItem(key, { name: 'old.txt', type: 'text/plain' });
  const opened = await openAttachmentName(key, old.iv, old.ct);
  assert.deepEqual([{ ...opened.meta }, opened.bound], [{ name: 'old.txt', type: 'text/plain' }, false]);

  const a = { dataHash: await dataHashOf(sealed) };
  const got = (s) => ({ dataIv: s.dataIv, dataCt: s.dataCt, keyGen: 0 });
  assert.deepEqual([...(await openAttachmentData(got(sealed), a))], [1, 2]);
  const privateKey = await Crypto.encryptBytes(key, new Uint8Array([9, 9]), 'privateKey');
  const unlabelled = await Crypto.encryptBytes(key, new Uint8Array([9, 9]));
  for (const served of [got(other), { dataIv: privateKey.iv, dataCt: privateKey.ct }, { dataIv: unlabelled.iv, dataCt: unlabelled.ct }, null]) {
    await assert.rejects(openAttachmentData(served, a), { code: 'ATTACHMENT_REPLACED' });
  }
  // Without a binding the bytes open as attachment data or in the old form, never as another kind.
  assert.deepEqual([...(await openAttachmentData({ dataIv: unlabelled.iv, dataCt: unlabelled.ct }, {}))], [9, 9]);
  await assert.rejects(openAttachmentData({ dataIv: privateKey.iv, dataCt: privateKey.ct, keyGen: 0 }, {}), /doesn't hold/);
  Object.assign(state, { vaultKey: null });
});
