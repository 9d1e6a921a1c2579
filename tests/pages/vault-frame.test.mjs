// The frame around the entries: secret copies are cleared from the clipboard, the account menu,
// and the new-entry request in the page address.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { STRONG, uniqueEmail, signIn, openVault, visible, createVault, addEntry, rowByName, listedNames, unlock } from './vault-helpers.mjs';
import { populate } from '../../bench/engines.mjs';

const pages = await startPages({ devService: true });

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

test('a copied password is cleared 25 s later unless something else was copied since', async () => {
  const token = await signIn(uniqueEmail('clip'));
  const page = await openVault(pages, token);
  await page.clock.install();
  await createVault(page);
  await addEntry(page, 'login', { 'item-name': 'Bank', 'item-username': 'alice', 'item-password': 's3cret-pass' });
  const row = rowByName(page, 'Bank');
  const passCopy = row.locator('.field', { hasText: 'Pass' }).locator('button', { hasText: 'Copy' });

  await passCopy.click();
  assert.equal(await clipboard(page), 's3cret-pass');
  await page.clock.runFor(25000);
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === ''));
  await page.waitForSelector('.toast >> text=Clipboard cleared for your security');

  // Something copied after the secret is left alone, and no toast claims a clearing.
  await passCopy.click();
  await page.evaluate(() => navigator.clipboard.writeText('mine now'));
  await page.clock.runFor(26000);
  assert.equal(await clipboard(page), 'mine now');
  // The first clearing's toast is gone by now; a new one would mean a clearing was claimed.
  assert.equal(await page.locator('.toast', { hasText: 'Clipboard cleared' }).count(), 0);

  // A user name is not a secret copy: nothing is scheduled for it.
  await row.locator('.field', { hasText: 'User' }).locator('button', { hasText: 'Copy' }).click();
  await page.clock.runFor(30000);
  assert.equal(await clipboard(page), 'alice');
  assert.equal(await page.locator('.toast', { hasText: 'Clipboard cleared' }).count(), 0);
});

test('in the desktop window a secret copy goes through the shell, whose word alone announces the clearing', async () => {
  const token = await signIn(uniqueEmail('shellclip'));
  const calls = [];
  let refuse = false;
  const page = await openVault(pages, token, {
    before: async (p) => {
      await p.exposeFunction('__cvShellStandIn', (message) => {
        if (refuse) throw new Error('not available in this build');
        calls.push(message);
        return message.args.op === 'copy' ? { copy: calls.length } : { cleared: true };
      });
      await p.addInitScript(() => {
        window.webkit = { messageHandlers: { corvane: { postMessage: (m) => window.__cvShellStandIn(m) } } };
      });
    },
  });
  await page.clock.install();
  await createVault(page);
  await addEntry(page, 'login', { 'item-name': 'Shell', 'item-username': 'bob', 'item-password': 'shell-only-pass' });
  const passCopy = rowByName(page, 'Shell').locator('.field', { hasText: 'Pass' }).locator('button', { hasText: 'Copy' });

  await passCopy.click();
  await page.waitForSelector('button.ok >> text=Copied');
  assert.deepEqual(calls, [{ cmd: 'secret_clipboard', args: { op: 'copy', text: 'shell-only-pass', clear_after_ms: 25000 } }]);
  assert.notEqual(await clipboard(page), 'shell-only-pass', 'the page itself writes no secret');
  // No timer of the page claims a clearing; the shell's report of an older copy is no news.
  await page.clock.runFor(30000);
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('corvane-clipboard-cleared', { detail: 0 })));
  assert.equal(await page.locator('.toast', { hasText: 'Clipboard cleared' }).count(), 0);
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('corvane-clipboard-cleared', { detail: 1 })));
  await page.waitForSelector('.toast >> text=Clipboard cleared for your security');

  // A copy the shell refuses is reported as such.
  refuse = true;
  await passCopy.click();
  await page.waitForSelector('.toast >> text=Couldn\'t copy to clipboard');
  refuse = false;

  // Lock asks the shell to take the secret off the clipboard.
  await page.click('#btn-lock');
  await visible(page, '#screen-unlock');
  assert.deepEqual(calls.at(-1), { cmd: 'secret_clipboard', args: { op: 'clear' } });
});

test('account menu, and a new entry requested in the address', async () => {
  const token = await signIn(uniqueEmail('menu'));
  let page = await openVault(pages, token);
  await createVault(page);
  // In the desktop window the brand link leads nowhere.
  assert.equal(await page.getAttribute('#brand', 'href'), null);
  await page.click('#btn-menu');
  assert.ok(await page.isVisible('#menu'));
  assert.equal(await page.textContent('#vault-email'), await page.textContent('#unlock-email'));
  await page.click('#menu .menu-who');
  assert.ok(await page.isVisible('#menu'), 'a click inside the menu keeps it');
  await page.click('#view-title');
  assert.ok(await page.isHidden('#menu'));
  await page.click('#btn-menu');
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#menu'));

  page = await openVault(pages, token, { path: '/app.html?new=1' });
  await visible(page, '#screen-unlock');
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await visible(page, '#entry-overlay');
  assert.equal(await page.textContent('#entry-title'), 'Add entry');
  assert.equal((await page.inputValue('#item-password')).length, 20);
  assert.equal(await page.evaluate(() => location.pathname + location.search), '/app.html');
});

test('a list draws its rows in view at once and the rest as it scrolls', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('long')));
  await createVault(page);
  for (let i = 0; i < 27; i++) await addEntry(page, 'note', { 'item-name': `Note ${String(i).padStart(2, '0')}`, 'item-note-body': 'x' });
  await page.setViewportSize({ width: 800, height: 400 });
  // Rows counted in the keystroke's own task: the rows in view are drawn at once.
  const type = (query) => page.evaluate((q) => {
    const search = document.getElementById('search');
    search.value = q;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    return document.querySelectorAll('#items li.entry').length;
  }, query);
  const names = () => page.locator('#items li.entry .entry-name').allTextContents();
  const first = await type('note');
  assert.ok(first > 0 && first < 27, `${first} rows at once`);
  assert.equal(await page.textContent('#items-count'), '27 of 27');
  assert.deepEqual(await listedNames(page), Array.from({ length: 27 }, (_, i) => `Note ${String(i).padStart(2, '0')}`));

  // Narrowed to matches that begin with the rows on screen: those stay, and what follows them
  // comes from the new matches only. Both keystrokes in one task, before more rows can follow.
  await page.evaluate(() => window.scrollTo(0, 0));
  await type('note 1');
  const kept = await page.evaluate(() => {
    const search = document.getElementById('search');
    const typed = (q) => {
      search.value = q;
      search.dispatchEvent(new Event('input', { bubbles: true }));
    };
    typed('note');
    const row = document.querySelector('#items li.entry');
    typed('note 0');
    return row.isConnected && row === document.querySelector('#items li.entry');
  });
  assert.ok(kept, 'the first row was kept');
  assert.equal(await page.textContent('#items-count'), '10 of 27');
  assert.deepEqual(await listedNames(page), Array.from({ length: 10 }, (_, i) => `Note 0${i}`));

  // Fewer matches than rows on screen: the list is rebuilt.
  await type('note 00');
  assert.deepEqual(await names(), ['Note 00']);
});

test('a keystroke masks a shown password again, even where it keeps the rows', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('mask')));
  await createVault(page);
  for (const name of ['Bank one', 'Bank two']) await addEntry(page, 'login', { 'item-name': name, 'item-password': 'hunter-22-x' });
  const secret = () => rowByName(page, 'Bank one').locator('.f-value.secret').textContent();
  await rowByName(page, 'Bank one').getByRole('button', { name: 'Show' }).click();
  assert.equal(await secret(), 'hunter-22-x');
  await page.fill('#search', 'bank');
  assert.equal(await secret(), '••••••••••');
});

test('a row no longer drawn is rewritten for the entry it shows next, and acts for that entry', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('reuse')));
  await createVault(page);
  const login = (name, user, password, totp) => addEntry(page, 'login', { 'item-name': name, 'item-username': user,
    'item-password': password, 'item-url': `https://${user}.example.com`, 'item-totp': totp });
  await login('Alpha', 'alpha', 'alpha-pass-1', 'JBSWY3DPEHPK3PXP');
  await login('Bravo', 'bravo', 'bravo-pass-2', 'GEZDGNBVGY3TQOJQ');
  await page.fill('#search', 'alpha');
  const alphaRow = await page.evaluateHandle(() => document.querySelector('#items li.entry'));
  await rowByName(page, 'Alpha').getByRole('button', { name: 'Show password for Alpha' }).click();
  await page.fill('#search', 'bravo');
  assert.ok(await alphaRow.evaluate((li) => li.isConnected && li === document.querySelector('#items li.entry')), 'the row was rewritten, not built again');

  const row = rowByName(page, 'Bravo');
  assert.equal(await row.locator('.f-value.secret').textContent(), '••••••••••', 'the password shown for Alpha is masked');
  assert.equal(await row.locator('a.entry-link').getAttribute('href'), 'https://bravo.example.com/');
  assert.deepEqual(await row.getByRole('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label'))), [
    'Favorite Bravo', 'Edit Bravo', 'Delete Bravo', 'Copy user name for Bravo', 'Show password for Bravo', 'Copy password for Bravo',
    'Copy one-time code for Bravo']);
  await row.getByRole('button', { name: 'Show password for Bravo' }).click();
  assert.equal(await row.locator('.f-value.secret').textContent(), 'bravo-pass-2');
  await row.getByRole('button', { name: 'Copy user name for Bravo' }).click();
  assert.equal(await clipboard(page), 'bravo');
  // The code shown is Bravo's, even if Alpha's was still being computed when the row changed.
  const code = () => page.evaluate(() => TOTP.code({ secret: 'GEZDGNBVGY3TQOJQ', digits: 6, period: 30, algorithm: 'SHA1' }, Date.now()));
  await page.waitForFunction(() => !!document.querySelector('#items li.entry .totp-code').dataset.code);
  const before = await code();
  const shown = await row.locator('.totp-code').getAttribute('data-code');
  assert.ok([before, await code()].includes(shown), `the code shown, ${shown}, is Bravo's`);
  await row.getByRole('button', { name: 'Edit Bravo' }).click();
  await visible(page, '#entry-overlay');
  assert.equal(await page.inputValue('#item-name'), 'Bravo');
});

test('a vault of 2,000 entries holds only the rows near the view, and the keyboard reaches any row', async () => {
  const email = uniqueEmail('rows');
  const vault = await populate(email, 2000);
  const page = await openVault(pages, vault.token);
  await unlock(page);
  await page.waitForFunction(() => document.querySelectorAll('#items li.entry').length > 0);
  // The most rows a view of this height can need: its rows, one cut at each edge, two more each way.
  const bound = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('items'));
    const pitch = parseFloat(style.gridAutoRows) + parseFloat(style.rowGap);
    return (Math.ceil(innerHeight / pitch) + 1 + 4) * style.gridTemplateColumns.split(' ').length;
  });
  const drawn = () => page.evaluate(() => document.querySelectorAll('#items li').length);
  assert.ok((await drawn()) <= bound, `${await drawn()} rows drawn, at most ${bound} expected`);
  assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > 2000 / 3 * 200), 'the list keeps the height of every row');

  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await rowByName(page, 'Entry 01999').waitFor();
  assert.ok(await rowByName(page, 'Entry 01999').isVisible());
  assert.equal(await rowByName(page, 'Entry 01999').getAttribute('aria-setsize'), '2000');
  assert.ok((await drawn()) <= bound, `${await drawn()} rows drawn at the end`);

  // Down from the search field and 60 times more: each row reached is drawn, focused and in view.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.focus('#search');
  for (let i = 0; i <= 60; i++) await page.keyboard.press('ArrowDown');
  const focused = () => page.evaluate(() => {
    const row = document.activeElement.closest('#items li.entry');
    const box = row && row.getBoundingClientRect();
    return row === document.activeElement ? { at: row.getAttribute('aria-posinset'), inView: box.top >= 0 && box.bottom <= innerHeight } : null;
  });
  assert.deepEqual(await focused(), { at: '61', inView: true });
  await page.waitForTimeout(200);
  assert.deepEqual(await focused(), { at: '61', inView: true }, 'the focused row stays after the scroll it caused');
  assert.ok((await drawn()) <= bound, `${await drawn()} rows drawn after the keys`);
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await focused(), { at: '60', inView: true });

  // A search draws its matches the same way.
  await page.fill('#search', 'entry 019');
  assert.equal(await page.textContent('#items-count'), '100 of 2000');
  assert.deepEqual((await listedNames(page)).sort(), Array.from({ length: 100 }, (_, i) => `Entry 019${String(i).padStart(2, '0')}`));
});
