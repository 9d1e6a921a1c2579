// The entry list from the keyboard in the real program, with keys typed on the X server: Down from
// the search field into the rows, Up and Down between them, Enter to edit, Ctrl+C, Ctrl+B and
// Ctrl+U on the row, and one Tab stop for the whole list.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { createVault, fill, poll, shown, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `list-keys-${process.pid}@example.com`;

let setting;
let desktop;
let wd;

before(async () => {
  setting = await startSignedInDesktop('list-keys', EMAIL);
  ({ desktop, wd } = setting);
});

after(() => setting?.stop());

async function addLogin(fields) {
  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  for (const [id, value] of Object.entries(fields)) await fill(wd, id, value);
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.getElementById("entry-overlay").classList.contains("hidden")'), { what: 'the editor to close' });
}

// The focused row's entry name, or the focused element's id when it is not a row.
const focusedAt = () => wd.execute(`const el = document.activeElement;
  const row = el && el.closest('#items li.entry');
  return row === el ? 'row:' + row.querySelector('.entry-name').textContent : (el && el.id) || (el && el.tagName);`);
const copyLabel = (name, what) => wd.execute(`const row = Array.from(document.querySelectorAll('#items li.entry'))
  .find((r) => r.querySelector('.entry-name').textContent === arguments[0]);
  return row.querySelector('button[data-copy="' + arguments[1] + '"]').textContent;`, name, what);

test('the list from typed keys', async () => {
  await createVault(wd, MASTER);
  await addLogin({ 'item-name': 'Bank', 'item-username': 'bob', 'item-password': 'bank-pass-1', 'item-url': 'https://bank.example/login' });
  await addLogin({ 'item-name': 'Adobe', 'item-username': 'ann', 'item-password': 'adobe-pass-1', 'item-url': 'adobe.example', 'item-notes': 'n' });
  await addLogin({ 'item-name': 'Cloud', 'item-username': 'cy', 'item-password': 'cloud-pass-1' });
  assert.equal(await wd.execute('return document.querySelector("#items li.entry .row-btn.star").getAttribute("aria-label")'), 'Favorite Adobe');
  assert.equal(await wd.execute('return document.querySelector("#items li.entry button[data-copy=pass]").getAttribute("aria-label")'),
    'Copy password for Adobe');

  await wd.execute('document.getElementById("search").focus()');
  await desktop.keys('Down');
  assert.equal(await focusedAt(), 'row:Adobe');
  await desktop.keys('Down', 'Down');
  assert.equal(await focusedAt(), 'row:Cloud');
  await desktop.keys('Down');
  assert.equal(await focusedAt(), 'row:Cloud', 'Down on the last row stays there');
  await desktop.keys('Up');
  assert.equal(await focusedAt(), 'row:Bank');

  // Ctrl+C copies the password through the row's own secret copy; Ctrl+B the user name.
  await desktop.keys('ctrl+c');
  await poll(async () => (await copyLabel('Bank', 'pass')) === 'Copied', { what: 'the password copied' });
  await desktop.keys('ctrl+b');
  await poll(async () => (await copyLabel('Bank', 'user')) === 'Copied', { what: 'the user name copied' });

  // Ctrl+U opens the site in the browser; an address typed without a scheme opens as https.
  await desktop.keys('Up');
  assert.equal(await focusedAt(), 'row:Adobe');
  assert.equal(await wd.execute('return document.querySelector("#items li.entry .entry-link").textContent'), 'adobe.example');
  await desktop.keys('ctrl+u');
  await poll(() => setting.opener.urls().includes('https://adobe.example/'), { what: 'the site handed to the browser' });

  // One Tab stop for the list: Tab from the row leaves the list, Shift+Tab comes back to that row.
  await desktop.keys('Tab');
  assert.equal(await wd.execute('return !document.getElementById("items").contains(document.activeElement)'), true,
    `Tab left the list (now on ${await focusedAt()})`);
  await desktop.keys('shift+Tab');
  assert.equal(await focusedAt(), 'row:Adobe');

  // Right reaches the row's own controls; Enter edits the entry.
  await desktop.keys('Right');
  assert.equal(await wd.execute('return document.activeElement.classList.contains("entry-link")'), true);
  await desktop.keys('Left', 'Return');
  await shown(wd, 'entry-overlay');
  assert.equal(await wd.execute('return document.getElementById("item-name").value'), 'Adobe');
  await desktop.keys('Escape');
  await poll(() => wd.execute('return document.getElementById("entry-overlay").classList.contains("hidden")'), { what: 'the editor to close' });

  // Up from the first row goes back to the search field.
  await wd.execute('document.querySelector("#items li.entry").focus()');
  await desktop.keys('Up');
  assert.equal(await focusedAt(), 'search');
});
