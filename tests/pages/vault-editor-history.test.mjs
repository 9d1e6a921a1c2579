// The editor's limits said as the user types or pastes, and a login's earlier passwords kept,
// shown and carried through a backup.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, lock, unlock, addEntry, rowByName, storedPayloads } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

async function freshVault(tag) {
  const page = await openVault(pages, await signIn(uniqueEmail(tag)));
  await createVault(page);
  return page;
}

async function edit(page, name) {
  await rowByName(page, name).locator('.row-btn.edit').click();
  await visible(page, '#entry-overlay');
}

async function save(page) {
  await page.click('#btn-entry-save');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
}

test('pasted notes over the limit are kept whole, counted, and refused at save with the reason', async () => {
  const page = await freshVault('notes');
  await page.click('#btn-add');
  await visible(page, '#entry-overlay');
  await page.fill('#item-name', 'Recovery codes');
  assert.equal(await page.textContent('#item-notes-count'), '0 / 300 characters');
  const codes = Array.from({ length: 16 }, (_, i) => `code-${String(i).padStart(2, '0')}-abcdefghijk`).join('\n').padEnd(332, 'x');
  await page.focus('#item-notes');
  await page.keyboard.insertText(codes);
  assert.equal((await page.inputValue('#item-notes')).length, 332, 'nothing cut');
  assert.equal(await page.textContent('#item-notes-count'), '332 / 300 characters — 32 over the limit');
  assert.equal(await page.getAttribute('#item-notes', 'aria-invalid'), 'true');
  await page.click('#btn-entry-save');
  await page.waitForSelector('#entry-error >> text="Notes must be 300 characters or less."');
  assert.equal(await page.isVisible('#entry-overlay'), true, 'the editor stays open with the text');
  await page.fill('#item-notes', codes.slice(0, 300));
  assert.equal(await page.textContent('#item-notes-count'), '300 / 300 characters');
  assert.equal(await page.getAttribute('#item-notes', 'aria-invalid'), null);
  await save(page);
  assert.deepEqual(page.errors, []);
});

test('a changed password is kept in the entry with its date, shown masked, revealed and copied, and survives a lock', async () => {
  const page = await freshVault('history');
  await addEntry(page, 'login', { 'item-name': 'Rotating', 'item-username': 'ann', 'item-password': 'first-pw-1' });
  await edit(page, 'Rotating');
  assert.equal(await page.isHidden('#item-history'), true, 'no history before a change');
  await page.fill('#item-password', 'second-pw-2');
  await save(page);
  await edit(page, 'Rotating');
  await page.fill('#item-username', 'ann2');
  await save(page);
  await edit(page, 'Rotating');
  await page.fill('#item-password', 'third-pw-3');
  await save(page);

  const stored = Object.values(await storedPayloads(page));
  assert.equal(stored.length, 1);
  assert.equal(stored[0].password, 'third-pw-3');
  assert.deepEqual(stored[0].passwordHistory.map((h) => h.password), ['second-pw-2', 'first-pw-1'], 'a change of user name adds nothing');
  for (const h of stored[0].passwordHistory) assert.ok(Date.now() - Date.parse(h.changedAt) < 600000, h.changedAt);

  await lock(page);
  await unlock(page);
  await edit(page, 'Rotating');
  await visible(page, '#item-history');
  assert.equal(await page.textContent('#item-history-title'), 'Previous passwords (2)');
  await page.click('#item-history-title');
  const rows = page.locator('#item-history-list li');
  assert.equal(await rows.count(), 2);
  assert.deepEqual(await rows.locator('.f-value').allTextContents(), ['••••••••', '••••••••']);
  await rows.nth(1).getByRole('button', { name: /^Show the password replaced on / }).click();
  assert.equal(await rows.nth(1).locator('.f-value').textContent(), 'first-pw-1');
  await rows.nth(0).getByRole('button', { name: /^Copy the password replaced on / }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'second-pw-2');

  // Closing the editor takes the old passwords out of the page.
  await page.click('#btn-entry-cancel');
  assert.equal(await page.locator('#item-history-list li').count(), 0);
  assert.equal(await page.evaluate(() => document.body.textContent.includes('first-pw-1')), false);
  assert.deepEqual(page.errors, []);
});
