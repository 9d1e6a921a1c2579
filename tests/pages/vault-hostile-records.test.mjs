// A hostile or broken service's records against the vault page: ids served twice, malformed
// records, records and payloads of the wrong shape. Each is reported and kept apart, never
// re-sealed, and never locks the user out.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  openVault, unlock, lock, addEntry, rowByName, testControl, entryNames, threeNotes as notes, integrityDialog, acknowledge, watchRequests, writeRecordAsAnotherClient, serviceSql,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const threeNotes = (tag) => notes(pages, tag);

const CONCLUSIVE = 'Your vault did not match its signed manifest';
const SUBSTITUTED = '1 record(s) substituted or rolled back';
const manifestWrites = (seen) => seen.filter((r) => r === 'PUT /api/vault/manifest').length;
const sql = (statement) => serviceSql(pages, statement);

async function editNote(page, name, body) {
  await rowByName(page, name).locator('.edit').click();
  await page.fill('#item-note-body', body);
  await page.click('#btn-entry-save');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
}

test('a record served twice under one id is a finding, shown once, never re-sealed', async (t) => {
  for (const first of [false, true]) {
    await t.test(first ? 'stale copy first' : 'stale copy last', async () => {
      const v = await threeNotes('repeat');
      await editNote(v.page, 'Bravo', 'Bravo edited');
      await lock(v.page);
      await testControl('repeat', { email: v.email, id: v.ids.Bravo, first });
      const seen = watchRequests(v.page);
      await unlock(v.page);
      const d = await integrityDialog(v.page);
      assert.equal(d.title, CONCLUSIVE);
      assert.deepEqual(d.headlines, [SUBSTITUTED]);
      assert.equal(manifestWrites(seen), 0, 'a repeated id is never re-sealed');
      await acknowledge(v.page);
      assert.deepEqual(await entryNames(v.page), ['Alpha', 'Bravo', 'Charlie']);
      assert.equal(await rowByName(v.page, 'Bravo').locator('.note-body').textContent(), 'Bravo edited');
      // The next unlock still reports it: nothing sealed the stale copy.
      await lock(v.page);
      await unlock(v.page);
      assert.deepEqual((await integrityDialog(v.page)).headlines, [SUBSTITUTED]);
    });
  }
});

test('a malformed record stays a finding while every save goes on', async () => {
  const v = await threeNotes('malformed');
  await lock(v.page);
  await testControl('replace', { email: v.email, id: v.ids.Bravo, iv: 'AAAAAAAAAAAAAAAA', ct: 'not*base64*at*all*here!' });
  await unlock(v.page);
  assert.deepEqual((await integrityDialog(v.page)).headlines, [SUBSTITUTED, '1 record — malformed ciphertext envelope']);
  await acknowledge(v.page);
  await addEntry(v.page, 'note', { 'item-name': 'Delta', 'item-note-body': 'mine' });
  await v.page.waitForFunction(() => !document.querySelector('#toasts .toast-error'), null, { timeout: 2000 }).catch(() => {});
  assert.equal(await v.page.locator('#toasts .toast-error').count(), 0, 'the manifest write after the save succeeded');
  await lock(v.page);
  await unlock(v.page);
  // Delta is in the manifest; Bravo still differs from the hash it last had.
  assert.deepEqual((await integrityDialog(v.page)).headlines, [SUBSTITUTED, '1 record — malformed ciphertext envelope']);
});

test('a vault without a manifest opens despite a malformed record', async () => {
  const v = await threeNotes('firstmf');
  await lock(v.page);
  await testControl('replace', { email: v.email, id: v.ids.Bravo, iv: '!!', ct: '??' });
  // A vault from before manifests existed, opened on a device that never verified one.
  const account = `(SELECT id FROM accounts WHERE email = '${v.email}')`;
  sql(`DELETE FROM manifests WHERE account_id = ${account}; DELETE FROM manifest_history WHERE account_id = ${account}`);
  const fresh = await openVault(pages, await v.page.evaluate(() => sessionStorage.getItem('cv_app_token')));
  await unlock(fresh);
  assert.equal(await fresh.textContent('#unlock-error'), '');
  const d = await integrityDialog(fresh);
  assert.equal(d.title, 'Some entries could not be read');
  await acknowledge(fresh);
  assert.deepEqual(await entryNames(fresh), ['Alpha', 'Charlie']);
});

test('records of the wrong shape are unreadable entries, never a failed unlock', async () => {
  const v = await threeNotes('shapes');
  await lock(v.page);
  await testControl('add-raw', { email: v.email, record: null });
  await testControl('add-raw', { email: v.email, record: { id: { nested: true }, iv: 'AAAAAAAAAAAAAAAA', ct: 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' } });
  await writeRecordAsAnotherClient(v.page, { type: 'note', name: { not: 'text' }, notes: 'x' });
  await unlock(v.page);
  assert.equal(await v.page.textContent('#unlock-error'), '');
  await integrityDialog(v.page);
  await acknowledge(v.page);
  assert.equal(await v.page.locator('#items li.tombstone').count(), 3);
  assert.deepEqual(await entryNames(v.page), ['Alpha', 'Bravo', 'Charlie']);
  assert.deepEqual(v.page.errors, []);
});
