// The vault page from the keyboard: dialogs take focus, keep it and give it back; Escape; the
// shortcuts; arrow keys in the type tabs, the settings tabs and the account menu.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { STRONG, uniqueEmail, signIn, openVault, visible, createVault, unlock, lock, addEntry, rowByName } from './vault-helpers.mjs';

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

test('the list: one Tab stop, arrows between rows, Enter edits, Ctrl+C and Ctrl+B copy from the row', async () => {
  const page = await freshVault('kb-list');
  await addEntry(page, 'login', { 'item-name': 'Bank', 'item-username': 'bob', 'item-password': 'bank-pass-1' });
  await addEntry(page, 'note', { 'item-name': 'Memo', 'item-note-body': 'text' });
  await addEntry(page, 'login', { 'item-name': 'Adobe', 'item-username': 'ann', 'item-password': 'adobe-pass-1', 'item-url': 'adobe.example' });
  const at = () => page.evaluate(() => {
    const el = document.activeElement;
    return el.matches('#items li.entry') ? 'row:' + el.querySelector('.entry-name').textContent : el.id || el.className;
  });
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  await page.focus('#search');
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 'row:Adobe');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 'row:Memo');
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 'row:Memo', 'the last row keeps the focus');
  await page.keyboard.press('Control+c');
  await page.keyboard.press('ArrowUp');
  assert.equal(await at(), 'row:Bank');
  await page.keyboard.press('Control+c');
  assert.equal(await clipboard(), 'bank-pass-1');
  assert.equal(await rowByName(page, 'Bank').locator('button[data-copy="pass"]').textContent(), 'Copied');
  await page.keyboard.press('Control+b');
  assert.equal(await clipboard(), 'bob');

  // Tab leaves the list from its row and Shift+Tab comes back to the same row: no stop per button.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.getElementById('items').contains(document.activeElement)), false);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await at(), 'row:Bank');
  assert.deepEqual(await page.$$eval('#items [tabindex="0"], #items button:not([tabindex="-1"]), #items a:not([tabindex="-1"])',
    (els) => els.map((e) => e.tagName)), ['LI']);

  // Right walks the row's controls and Left comes back; buttons say which entry they act on.
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Favorite Bank');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await at(), 'row:Bank');
  assert.equal(await rowByName(page, 'Adobe').locator('button[data-copy="pass"]').getAttribute('aria-label'), 'Copy password for Adobe');
  assert.equal(await rowByName(page, 'Adobe').locator('.entry-link').getAttribute('href'), 'https://adobe.example/');

  await page.keyboard.press('Enter');
  await visible(page, '#entry-overlay');
  assert.equal(await page.inputValue('#item-name'), 'Bank');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await at(), 'search');
  assert.deepEqual(page.errors, []);
});

test('orders by name, by last change and by last use on this device, kept across a lock; favourites first', async () => {
  const page = await freshVault('kb-sort');
  for (const name of ['Alpha', 'Bravo', 'Charlie']) await addEntry(page, 'login', { 'item-name': name, 'item-username': name.toLowerCase() });
  await rowByName(page, 'Charlie').locator('.row-btn.star').click();
  await page.waitForFunction(() => document.querySelector('#items li.entry .entry-name').textContent === 'Charlie');
  const names = () => page.locator('#items li.entry .entry-name').allTextContents();
  assert.deepEqual(await names(), ['Charlie', 'Alpha', 'Bravo']);

  await page.selectOption('#list-sort', 'changed');
  assert.deepEqual(await names(), ['Charlie', 'Bravo', 'Alpha']);
  await rowByName(page, 'Alpha').locator('.row-btn.edit').click();
  await page.fill('#item-username', 'alpha2');
  await page.click('#btn-entry-save');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  assert.deepEqual(await names(), ['Charlie', 'Alpha', 'Bravo']);

  await page.selectOption('#list-sort', 'used');
  await rowByName(page, 'Bravo').locator('button[data-copy="user"]').click();
  await rowByName(page, 'Bravo').locator('button[data-copy="user"]', { hasText: 'Copied' }).waitFor();
  await lock(page);
  await unlock(page, STRONG);
  assert.equal(await page.inputValue('#list-sort'), 'used');
  assert.deepEqual(await names(), ['Charlie', 'Bravo', 'Alpha']);
  await page.selectOption('#list-sort', 'name');
  assert.deepEqual(await names(), ['Charlie', 'Alpha', 'Bravo']);
});
