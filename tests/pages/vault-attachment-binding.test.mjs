// Attachments under the manifest: each name record bound to its entry and its bytes, and the
// list of attachments checked at unlock, against a service that swaps, withholds or adds them.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, createVault, unlock, lock, addEntry, rowByName, visible, integrityDialog, serviceSql } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const sql = (statement) => serviceSql(pages, statement);

async function vaultWithFiles(tag, files) {
  const email = uniqueEmail(tag);
  const page = await openVault(pages, await signIn(email));
  await createVault(page);
  await addEntry(page, 'note', { 'item-name': 'Files', 'item-note-body': 'holds attachments' });
  await rowByName(page, 'Files').locator('.edit').click();
  await visible(page, '#entry-overlay');
  for (const [i, name] of files.entries()) {
    await page.setInputFiles('#attach-file', { name, mimeType: 'text/plain', buffer: Buffer.from(name + ' bytes') });
    await page.waitForFunction((n) => document.querySelectorAll('#attach-list li').length === n, i + 1);
  }
  await page.click('#btn-entry-cancel');
  const account = `(SELECT id FROM accounts WHERE email = '${email}')`;
  const ids = sql(`SELECT id FROM attachments WHERE account_id = ${account} ORDER BY rowid`).split('\n');
  return { page, ids };
}

test('an attachment served with another file\'s bytes is a finding, and nothing is saved', async () => {
  const { page, ids: [one, two] } = await vaultWithFiles('att-bytes', ['one.txt', 'two.txt']);
  sql(`UPDATE attachments SET data_iv = (SELECT data_iv FROM attachments WHERE id = '${two}'),
    data_ct = (SELECT data_ct FROM attachments WHERE id = '${two}') WHERE id = '${one}'`);
  let downloads = 0;
  page.on('download', () => { downloads++; });
  await rowByName(page, 'Files').locator('.edit').click();
  await page.locator('#attach-list li', { hasText: 'one.txt' }).getByText('Download').click();
  const d = await integrityDialog(page);
  assert.deepEqual(d.headlines, ['1 record(s) substituted or rolled back']);
  assert.match(await page.textContent('#integrity-groups'), new RegExp(`attachment ${one}`));
  await page.waitForTimeout(500);
  assert.equal(downloads, 0);
});

test('name records swapped, an attachment withheld and one added are findings at unlock', async () => {
  const { page, ids: [one, two, three] } = await vaultWithFiles('att-list', ['one.txt', 'two.txt', 'three.txt']);
  await lock(page);
  sql(`CREATE TEMP TABLE n AS SELECT id, name_iv, name_ct FROM attachments WHERE id IN ('${one}', '${two}');
    UPDATE attachments SET name_iv = (SELECT name_iv FROM n WHERE id = '${two}'), name_ct = (SELECT name_ct FROM n WHERE id = '${two}') WHERE id = '${one}';
    UPDATE attachments SET name_iv = (SELECT name_iv FROM n WHERE id = '${one}'), name_ct = (SELECT name_ct FROM n WHERE id = '${one}') WHERE id = '${two}';
    INSERT INTO attachments (id, account_id, item_id, name_iv, name_ct, data_iv, data_ct, bytes, key_gen, created_at)
      SELECT 'att-added', account_id, item_id, name_iv, name_ct, data_iv, data_ct, bytes, key_gen, created_at FROM attachments WHERE id = '${three}';
    DELETE FROM attachments WHERE id = '${three}';`);
  await unlock(page);
  const d = await integrityDialog(page);
  assert.deepEqual(d.headlines, ['1 record(s) withheld by the server', '1 record(s) not in your manifest', '2 record(s) substituted or rolled back']);
  const ids = await page.locator('#integrity-groups .ig-ids').allTextContents();
  assert.deepEqual(ids, [`IDs: attachment ${three}`, 'IDs: attachment att-added', `IDs: attachment ${two}, attachment ${one}`]);
});
