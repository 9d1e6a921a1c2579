// What the page holds and writes while the vault is open: lock forgets everything it showed, a
// save belongs to the editor and the lock it started in, entries keep their type and fields.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  openVault, signIn, uniqueEmail, createVault, unlock, lock, addEntry, rowByName, visible, threeNotes as notes, acknowledge, writeRecordAsAnotherClient, storedPayloads,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const threeNotes = (tag) => notes(pages, tag);

test('setup and lock leave no secret behind: passphrase, confirmation text, list, editor', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('secrets')));
  await visible(page, '#screen-setup');
  await page.click('#btn-gen-passphrase');
  assert.notEqual(await page.textContent('#pp-value'), '');
  await createVault(page);
  assert.equal(await page.textContent('#pp-value'), '');
  await addEntry(page, 'note', { 'item-name': 'Bravo', 'item-note-body': 'b' });
  await rowByName(page, 'Bravo').locator('.edit').click();
  await page.click('#btn-entry-cancel');
  await rowByName(page, 'Bravo').locator('.del').click();
  await visible(page, '#confirm-overlay');
  assert.match(await page.textContent('#confirm-text'), /Bravo/);
  // The dialog covers the lock button; the auto-lock or the menu would lock the same way.
  await page.evaluate(() => document.getElementById('btn-lock').click());
  await visible(page, '#screen-unlock');
  const left = await page.evaluate(() => ({
    confirm: document.getElementById('confirm-box').textContent,
    items: document.getElementById('items').children.length,
    name: document.getElementById('item-name').value,
    body: document.getElementById('item-note-body').value,
  }));
  assert.doesNotMatch(left.confirm, /Bravo/);
  assert.deepEqual([left.items, left.name, left.body], [0, '', '']);
});

async function acknowledgeIfShown(page) {
  if (await page.isVisible('#integrity-overlay')) await acknowledge(page);
}

async function holdItemWrites(page) {
  let release;
  const gate = new Promise((r) => { release = r; });
  await page.route(/\/api\/vault\/items\//, async (route) => {
    if (route.request().method() === 'PUT') await gate;
    await route.continue();
  });
  return release;
}

test('a slow save belongs to the editor that started it', async () => {
  const v = await threeNotes('slow');
  const release = await holdItemWrites(v.page);
  await rowByName(v.page, 'Alpha').locator('.edit').click();
  await v.page.fill('#item-note-body', 'Alpha edited');
  await v.page.click('#btn-entry-save');
  await v.page.click('#btn-entry-cancel');
  await rowByName(v.page, 'Charlie').locator('.edit').click();
  await v.page.fill('#item-note-body', 'typing into Charlie');
  release();
  await v.page.waitForFunction(() => document.querySelector('#items li.entry')?.closest('ul') && Array.from(document.querySelectorAll('#items .note-body')).some((p) => p.textContent === 'Alpha edited'));
  assert.ok(await v.page.isVisible('#entry-overlay'), 'the editor of Charlie stays open');
  assert.equal(await v.page.inputValue('#item-note-body'), 'typing into Charlie');
  assert.equal(await v.page.inputValue('#item-name'), 'Charlie');
});

test('a save that finishes after a lock changes nothing in the page', async () => {
  const v = await threeNotes('slowlock');
  const release = await holdItemWrites(v.page);
  await rowByName(v.page, 'Alpha').locator('.edit').click();
  await v.page.fill('#item-note-body', 'Alpha edited');
  await v.page.click('#btn-entry-save');
  await v.page.evaluate(() => document.getElementById('btn-lock').click());
  await visible(v.page, '#screen-unlock');
  const done = v.page.waitForResponse((r) => r.request().method() === 'PUT' && /\/api\/vault\/items\//.test(r.url()));
  release();
  await done;
  await v.page.waitForTimeout(300);
  assert.equal(await v.page.locator('#items li').count(), 0);
  assert.equal(await v.page.textContent('#items-count'), '');
});

test('an entry of a type this version does not know keeps its fields, read-only', async () => {
  const v = await threeNotes('unknown');
  await lock(v.page);
  const id = await writeRecordAsAnotherClient(v.page, { type: 'card', name: 'Visa', number: '4111', expiry: { m: 1, y: 30 } });
  await unlock(v.page);
  await acknowledgeIfShown(v.page);
  const row = rowByName(v.page, 'Visa');
  assert.equal(await row.locator('.edit').count(), 0);
  await row.locator('.star').click();
  await v.page.waitForFunction(() => document.querySelector('#items li.entry .star.on'));
  await v.page.waitForTimeout(300);
  const stored = (await storedPayloads(v.page))[id];
  assert.deepEqual(stored, { type: 'card', name: 'Visa', number: '4111', expiry: { m: 1, y: 30 }, favorite: true });
});

test('a saved entry keeps its type: the type tabs do not switch it', async () => {
  const v = await threeNotes('typeswitch');
  await addEntry(v.page, 'login', { 'item-name': 'Bank', 'item-username': 'ann', 'item-password': 'pw-123456' });
  await rowByName(v.page, 'Bank').locator('.edit').click();
  await v.page.click('#entry-type-tabs [data-type="note"]', { force: true });
  assert.equal(await v.page.getAttribute('#entry-type-tabs [data-type="login"]', 'aria-selected'), 'true');
  assert.ok(await v.page.isVisible('#login-fields'));
  await v.page.click('#btn-entry-save');
  await v.page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  const ids = await v.page.evaluate(() => Array.from(document.querySelectorAll('#items li.entry')).find((li) => li.querySelector('.entry-name').textContent === 'Bank').dataset.id);
  const stored = (await storedPayloads(v.page))[ids];
  assert.equal(stored.type, undefined);
  assert.equal(stored.username, 'ann');
  assert.equal(stored.password, 'pw-123456');
  // A new entry still switches freely.
  await v.page.click('#btn-add');
  await v.page.click('#entry-type-tabs [data-type="note"]', { force: true });
  assert.ok(await v.page.isVisible('#item-note-body'));
});
