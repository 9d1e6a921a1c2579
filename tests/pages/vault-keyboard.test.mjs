// The vault page from the keyboard: dialogs take focus, keep it and give it back; Escape; the
// shortcuts; arrow keys in the type tabs, the settings tabs and the account menu.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { STRONG, uniqueEmail, signIn, openVault, visible, createVault, unlock, addEntry, rowByName } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el && el !== document.body ? el.id || el.className || el.tagName : null;
});
const focusInside = (page, sel) => page.evaluate((s) => document.querySelector(s).contains(document.activeElement), sel);
const shown = (page, sel) => page.evaluate((s) => !document.querySelector(s).classList.contains('hidden'), sel);

// Presses Tab (or Shift+Tab) `n` times; focus must stay inside `sel` at every step.
async function tabsStayInside(page, sel, n, key = 'Tab') {
  const seen = new Set();
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    assert.ok(await focusInside(page, sel), `${key} #${i + 1} left ${sel} for ${await focused(page)}`);
    seen.add(await focused(page));
  }
  return seen;
}

async function freshVault(tag) {
  const page = await openVault(pages, await signIn(uniqueEmail(tag)));
  await createVault(page);
  return page;
}

test('the editor: Ctrl+N opens it on the name, Tab stays inside, arrows switch type, Escape gives focus back', async () => {
  const page = await freshVault('kb-editor');
  assert.equal(await focused(page), 'search', 'after setup the search field has focus');

  await page.keyboard.press('Control+n');
  await visible(page, '#entry-overlay');
  assert.equal(await focused(page), 'item-name');
  const stops = await tabsStayInside(page, '#entry-overlay', 30);
  assert.ok(stops.has('item-name') && stops.has('btn-entry-save'), 'Tab wraps round the whole dialog');
  await tabsStayInside(page, '#entry-overlay', 5, 'Shift+Tab');

  // Only the selected tab is a Tab stop; arrows move and select, wrapping at the ends.
  await page.focus('#entry-type-tabs [data-type="login"]');
  const selected = () => page.evaluate(() => [document.activeElement.dataset.type,
    document.querySelector('#entry-type-tabs [aria-selected="true"]').dataset.type]);
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await selected(), ['note', 'note']);
  assert.ok(await shown(page, '#note-fields'));
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await selected(), ['login', 'login']);
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await selected(), ['identity', 'identity']);
  assert.deepEqual(await page.$$eval('#entry-type-tabs .tab', (tabs) => tabs.map((t) => t.tabIndex)), [-1, -1, 0]);

  await page.keyboard.press('Escape');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  assert.equal(await focused(page), 'search', 'focus is back where Ctrl+N was pressed');

  await page.click('#btn-add');
  await page.click('#btn-entry-cancel');
  assert.equal(await focused(page), 'btn-add');

  // A saved entry keeps its type: the arrows do not leave its tab.
  await addEntry(page, 'note', { 'item-name': 'Memo', 'item-note-body': 'text' });
  await rowByName(page, 'Memo').locator('.row-btn.edit').click();
  await page.focus('#entry-type-tabs [data-type="note"]');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await selected(), ['note', 'note']);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.matches('#items li.entry .row-btn.edit')), true,
    'focus is back on the row that opened the editor');
});

test('the confirmation, the settings and the password dialog; the account menu from the keyboard', async () => {
  const page = await freshVault('kb-dialogs');
  await addEntry(page, 'note', { 'item-name': 'Memo', 'item-note-body': 'text' });

  // A danger question starts on Cancel, keeps focus, and Escape answers no.
  const bin = rowByName(page, 'Memo').locator('.row-btn.del');
  await bin.click();
  await visible(page, '#confirm-overlay');
  assert.equal(await focused(page), 'confirm-cancel');
  await tabsStayInside(page, '#confirm-overlay', 4);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#confirm-overlay.hidden', { state: 'attached' });
  assert.equal(await bin.evaluate((b) => b === document.activeElement), true);
  assert.equal(await rowByName(page, 'Memo').count(), 1, 'Escape deleted nothing');

  // Settings: focus on its selected tab, arrows change pane, Escape leaves it open.
  await page.click('#btn-settings');
  await visible(page, '#settings-overlay');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.pane), 'pane-security');
  await page.keyboard.press('ArrowRight');
  assert.ok(await shown(page, '#pane-backup'));
  assert.equal(await page.evaluate(() => document.activeElement.dataset.pane), 'pane-backup');
  await page.keyboard.press('End');
  assert.ok(await shown(page, '#pane-danger'));
  await page.keyboard.press('Escape');
  assert.ok(await shown(page, '#settings-overlay'), 'Escape does not close the settings');
  await tabsStayInside(page, '#settings-overlay', 12);
  await page.click('#set-close');
  assert.equal(await focused(page), 'btn-settings');

  // A dialog opened from the settings gives focus back to the settings button.
  await page.click('#btn-settings');
  await page.click('#mi-change');
  await visible(page, '#cp-overlay');
  assert.equal(await focused(page), 'cp-current');
  await tabsStayInside(page, '#cp-overlay', 8);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#cp-overlay.hidden', { state: 'attached' });
  assert.equal(await focused(page), 'btn-settings');

  // The account menu: Enter opens it on its first item, arrows move and wrap, Escape closes it.
  await page.focus('#btn-menu');
  await page.keyboard.press('Enter');
  assert.ok(await shown(page, '#menu'));
  const item = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('href'));
  assert.equal(await item(), '/account');
  await page.keyboard.press('ArrowDown');
  assert.equal(await item(), '/support');
  await page.keyboard.press('End');
  assert.equal(await item(), 'mi-signout');
  await page.keyboard.press('ArrowDown');
  assert.equal(await item(), '/account');
  await page.keyboard.press('ArrowUp');
  assert.equal(await item(), 'mi-signout');
  await page.keyboard.press('Escape');
  assert.equal(await shown(page, '#menu'), false);
  assert.equal(await focused(page), 'btn-menu');
  await page.keyboard.press('ArrowDown');
  assert.equal(await item(), '/account', 'ArrowDown on the button opens the menu too');
  await page.keyboard.press('Escape');
});

test('Ctrl+F searches, Ctrl+L locks onto the password field, unlock lands on the search field', async () => {
  const page = await freshVault('kb-shortcuts');
  await page.click('#nav-aliases');
  await page.keyboard.press('Control+f');
  assert.equal(await focused(page), 'search');
  assert.ok(await shown(page, '#view-entries'), 'Ctrl+F goes back to the entries');

  // Lock works over an open dialog; the other shortcuts wait for it to close.
  await page.click('#btn-add');
  await page.keyboard.press('Control+f');
  assert.equal(await focused(page), 'item-name');
  await page.keyboard.press('Control+l');
  await visible(page, '#screen-unlock');
  assert.equal(await shown(page, '#entry-overlay'), false);
  assert.equal(await focused(page), 'unlock-password');

  // Locked, the shortcuts do nothing.
  await page.keyboard.press('Control+n');
  assert.equal(await shown(page, '#entry-overlay'), false);

  await unlock(page, STRONG);
  assert.equal(await focused(page), 'search');
});
