// Details of the editor, the list and the setup screen: visible labels, the name limit, long
// names, note cards, the setup error and the website's links in the program's window.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, addEntry, rowByName, entryNames } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

test('every editor field has a visible label of its own, in every tab', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('labels')));
  await createVault(page);
  await page.click('#btn-add');
  for (const type of ['login', 'note', 'identity']) {
    await page.click(`#entry-type-tabs [data-type="${type}"]`);
    const unlabelled = await page.evaluate(() => Array.from(document.querySelectorAll('#panel-entry input, #panel-entry textarea, #panel-entry select'))
      .filter((el) => el.getClientRects().length && el.type !== 'file')
      .filter((el) => !Array.from(el.labels || []).some((l) => l.getClientRects().length && l.textContent.trim()))
      .map((el) => el.id));
    assert.deepEqual(unlabelled, [], type);
  }
});

test('names: the field takes what a save accepts, long ones are cut with a tooltip, numbers sort by value', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('names')));
  await createVault(page);
  const long = 'A very long entry name that goes on and on past fifty';
  await addEntry(page, 'login', { 'item-name': long });
  const kept = long.slice(0, 50);
  const name = rowByName(page, kept).locator('.entry-name');
  assert.equal(await name.textContent(), kept, 'the field stops at 50, the length a save accepts');
  assert.equal(await name.getAttribute('title'), kept);
  assert.ok(await name.evaluate((el) => el.scrollWidth > el.clientWidth), 'the row cuts the name');

  for (const n of ['Note 10', 'Note 2', 'Note 1']) await addEntry(page, 'note', { 'item-name': n, 'item-note-body': 'one line' });
  assert.deepEqual(await entryNames(page), [kept, 'Note 1', 'Note 2', 'Note 10']);

  // A one-line note is a one-line card, not the editor's tall text box.
  const card = await rowByName(page, 'Note 2').locator('.notes').evaluate((el) => el.getBoundingClientRect().height);
  assert.ok(card < 60, `note card is ${card}px high`);
});

test('the setup error goes when a generated passphrase is taken', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('setup-pp')));
  await visible(page, '#screen-setup');
  await page.fill('#setup-password', 'password1');
  await page.fill('#setup-password2', 'password1');
  await page.check('#setup-ack');
  await page.click('#btn-setup');
  await page.waitForFunction(() => document.getElementById('setup-error').textContent !== '');
  await page.click('#btn-gen-passphrase');
  await page.click('#btn-pp-use');
  assert.equal(await page.textContent('#setup-error'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setup-ack');
});

test('the website footer and "back to account" stay out of the program\'s window', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('desktop')));
  await visible(page, '#screen-setup');
  assert.equal(await page.evaluate(() => document.body.classList.contains('desktop')), true);
  assert.equal(await page.isVisible('footer.foot'), false);
  assert.equal(await page.isVisible('#panel-setup .back-link'), false);
});
