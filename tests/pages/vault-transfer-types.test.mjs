// Entries this version cannot show or cannot read, on their way out of the vault and back in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  uniqueEmail, signIn, openVault, visible, createVault, unlock, lock, addEntry, storedPayloads, writeRecordAsAnotherClient, integrityDialog,
  acknowledge,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

test('an entry of a type this version does not know is exported and imported as stored; an unreadable one is named as left out', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('types')));
  await createVault(page);
  await addEntry(page, 'note', { 'item-name': 'Mine', 'item-note-body': 'mine' });
  const card = { type: 'card', name: 'Later card', number: '4111 1111', expiry: { month: 12, year: 2030 }, favorite: false };
  await writeRecordAsAnotherClient(page, card);
  await writeRecordAsAnotherClient(page, { type: 'note', name: { not: 'text' }, notes: 'x' });
  await lock(page);
  await unlock(page);
  await integrityDialog(page);
  await acknowledge(page);

  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-backup"]');
  await page.click('#mi-export');
  await visible(page, '#confirm-overlay');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#confirm-ok')]);
  await page.waitForSelector('.toast-success >> text="Vault exported as plaintext. 1 entry could not be read and was left out."');
  const saved = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cv-types-')), 'export.json');
  await download.saveAs(saved);
  const exported = JSON.parse(fs.readFileSync(saved, 'utf8'));
  assert.deepEqual(exported.find((e) => e.type === 'card'), card);

  // Imported again with one field changed, it is added with its type and every field as stored.
  const changed = { ...card, number: '4222 2222' };
  fs.writeFileSync(saved, JSON.stringify([changed]));
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-backup"]');
  await page.click('#mi-import');
  await page.setInputFiles('#file-import', saved);
  await page.waitForSelector('.toast-success >> text="Imported 1 entry."');
  const cards = Object.values(await storedPayloads(page)).filter((e) => e && e.type === 'card');
  assert.deepEqual(cards.sort((a, b) => a.number.localeCompare(b.number)), [card, changed]);
  assert.deepEqual(page.errors, []);
});
