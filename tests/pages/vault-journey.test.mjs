// The vault page end to end against the dev service: setup, entries, lock and unlock, auto-lock, wipe.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  STRONG, uniqueEmail, signIn, openVault, visible, createVault, unlock, lock, addEntry, rowByName, entryNames,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

async function freshVault(tag, options) {
  const token = await signIn(uniqueEmail(tag));
  const page = await openVault(pages, token, options);
  await createVault(page);
  return { page, token };
}

test('setup refuses a weak password with the strength text and needs the acknowledgement', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('setup')));
  await visible(page, '#screen-setup');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setup-password');

  // The platform refuses an unticked box before the handler runs; the handler's own check stands behind it.
  await page.fill('#setup-password', STRONG);
  await page.fill('#setup-password2', 'different');
  await page.evaluate(() => document.getElementById('panel-setup').requestSubmit());
  assert.equal(await page.textContent('#setup-error'), '');
  await page.evaluate(() => document.getElementById('panel-setup').dispatchEvent(new Event('submit', { cancelable: true })));
  await page.waitForFunction(() => document.getElementById('setup-error').textContent);
  assert.equal(await page.textContent('#setup-error'), 'Please acknowledge that the master password cannot be recovered.');

  await page.check('#setup-ack');
  await page.fill('#setup-password', 'password1');
  await page.fill('#setup-password2', 'password2');
  await page.click('#btn-setup');
  await page.waitForFunction(() => /too easy/.test(document.getElementById('setup-error').textContent));
  const weak = await page.textContent('#setup-error');
  assert.match(weak, /^That master password is too easy to guess \(about 10[\u2070\u00b9\u00b2\u00b3\u2074-\u2079]+ guesses — .+ for someone with a copy of the database\)\./);
  assert.match(weak, /Use the “Generate a passphrase” button, or pick something much longer and less predictable\.$/);

  await page.fill('#setup-password', STRONG);
  await page.click('#btn-setup');
  await page.waitForFunction(() => document.getElementById('setup-error').textContent === 'Passwords do not match.');

  // The generated passphrase fills both fields and passes the strength rule.
  await page.$eval('#btn-pp-use', (b) => b.click()); // nothing generated yet: no effect
  assert.equal(await page.inputValue('#setup-password2'), 'password2');
  await page.selectOption('#pp-word-count', '7');
  await page.click('#btn-gen-passphrase');
  assert.match(await page.textContent('#pp-bits'), /^7 words · 77 bits of entropy$/);
  const phrase = await page.textContent('#pp-value');
  assert.equal(phrase.split('-').length, 7);
  await page.click('#btn-pp-use');
  assert.equal(await page.inputValue('#setup-password'), phrase);
  assert.equal(await page.inputValue('#setup-password2'), phrase);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setup-ack');
  await page.click('#btn-setup');
  await visible(page, '#screen-vault');
  assert.equal(await page.inputValue('#setup-password'), '');
  await page.waitForSelector('.toast-success >> text=Vault created — you\'re all set!');
  assert.ok(await page.evaluate(() => document.body.classList.contains('in-vault') && document.body.classList.contains('desktop')));
  assert.equal(await page.textContent('#items-empty .empty-title'), 'Your vault is empty.');
  assert.deepEqual(page.errors, []);
});

test('entries: login with a live code, note and identity; search, filters, favourite, edit, delete', async () => {
  const { page } = await freshVault('entries');
  await addEntry(page, 'login', {
    'item-name': 'Mail', 'item-username': 'alice', 'item-email': 'alice@mail.example', 'item-password': 'pw-only-in-password',
    'item-url': 'https://mail.example.com/login', 'item-totp': 'jbsw y3dp ehpk 3pxp',
  });
  await page.waitForFunction(() => /^\d{3} \d{3}$/.test(document.querySelector('.totp-code').textContent));
  assert.match(await page.textContent('.totp-count'), /^\d+s$/);
  // The countdown stands in the room its line keeps for it: after the code, before Copy, inside the line.
  const [line, code, count, copy] = await page.$eval('.field.totp', (f) => [f, ...['.totp-code', '.totp-count', 'button'].map((s) => f.querySelector(s))]
    .map((el) => el.getBoundingClientRect().toJSON()));
  assert.ok(code.right <= count.left && count.right <= copy.left && count.width >= 20, JSON.stringify({ code, count, copy }));
  assert.ok(count.top >= line.top && count.bottom <= line.bottom, JSON.stringify({ line, count }));
  assert.equal(await rowByName(page, 'Mail').locator('.entry-link').textContent(), 'mail.example.com');
  await addEntry(page, 'note', { 'item-name': 'Wifi', 'item-note-body': 'guest network code 4411' });
  await addEntry(page, 'identity', { 'item-name': 'Passport', 'item-fullname': 'Alice Example', 'item-address1': '1 Main St', 'item-city': 'Springfield' });

  assert.deepEqual(await entryNames(page), ['Mail', 'Passport', 'Wifi']);
  assert.equal(await page.textContent('#items-count'), '3 entries');
  assert.equal(await rowByName(page, 'Passport').locator('.field', { hasText: 'Address' }).locator('.f-value').textContent(), '1 Main St, Springfield');
  const badge = (f) => page.textContent(`aside [data-count="${f}"]`);
  assert.deepEqual([await badge('all'), await badge('login'), await badge('note'), await badge('identity'), await badge('fav')], ['3', '1', '1', '1', '']);
  assert.ok(await page.isHidden('aside [data-filter="passkey"]'));

  // Search covers e-mail and note text, never the password.
  const search = async (q) => { await page.fill('#search', q); return entryNames(page); };
  assert.deepEqual(await search('mail.exam'), ['Mail']);
  assert.equal(await page.textContent('#items-count'), '1 of 3');
  assert.deepEqual(await search('4411'), ['Wifi']);
  assert.deepEqual(await search('only-in-password'), []);
  assert.ok(await page.isVisible('#items-nomatch'));
  await page.fill('#search', '');

  // Filters.
  await page.click('aside [data-filter="note"]');
  assert.deepEqual(await entryNames(page), ['Wifi']);
  assert.equal(await page.textContent('#view-title'), 'Secure notes');
  await page.click('aside [data-filter="all"]');

  // Favourite moves the entry first and survives a reload of the vault.
  await rowByName(page, 'Wifi').locator('.star').click();
  await page.waitForFunction(() => document.querySelector('aside [data-count="fav"]').textContent === '1');
  assert.deepEqual(await entryNames(page), ['Wifi', 'Mail', 'Passport']);
  assert.equal(await rowByName(page, 'Wifi').locator('.star').getAttribute('title'), 'Unfavorite');
  assert.equal(await rowByName(page, 'Wifi').locator('.star').getAttribute('aria-label'), 'Unfavorite Wifi');

  // Edit: the 2FA field emptied removes the code.
  await rowByName(page, 'Mail').locator('.edit').click();
  assert.equal(await page.textContent('#entry-title'), 'Edit entry');
  assert.equal(await page.textContent('#btn-entry-save'), 'Save changes');
  assert.equal(await page.inputValue('#item-totp'), 'JBSWY3DPEHPK3PXP');
  await page.fill('#item-name', 'Mailbox');
  await page.fill('#item-totp', '   ');
  await page.click('#btn-entry-save');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  assert.equal(await page.locator('.totp-code').count(), 0);
  assert.deepEqual(await entryNames(page), ['Wifi', 'Mailbox', 'Passport']);

  // A bad 2FA key keeps the editor open with its message.
  await rowByName(page, 'Mailbox').locator('.edit').click();
  await page.fill('#item-totp', 'not base32 1089');
  await page.click('#btn-entry-save');
  await page.waitForFunction(() => document.getElementById('entry-error').textContent);
  assert.equal(await page.textContent('#entry-error'), "That doesn't look like a valid 2FA key or otpauth:// link.");
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#entry-overlay'));

  // A code with other digits, period and algorithm keeps them through an edit of another field.
  const link = 'otpauth://totp/?secret=JBSWY3DPEHPK3PXP&digits=8&period=60&algorithm=SHA256';
  const saveEdit = async (fields) => {
    await rowByName(page, 'Mailbox').locator('.edit').click();
    for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
    await page.click('#btn-entry-save');
    await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  };
  await saveEdit({ 'item-totp': link });
  await saveEdit({ 'item-username': 'alice2' });
  await page.waitForFunction(() => /^\d{8}$/.test(document.querySelector('.totp-code').textContent));
  await rowByName(page, 'Mailbox').locator('.edit').click();
  assert.equal(await page.inputValue('#item-totp'), link);
  await page.click('#btn-entry-cancel');

  // Delete asks first; declining keeps the entry.
  await rowByName(page, 'Passport').locator('.del').click();
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-text'), 'Delete “Passport”? This cannot be undone.');
  assert.ok(await page.evaluate(() => document.activeElement.id === 'confirm-cancel'));
  await page.keyboard.press('Escape');
  assert.equal(await rowByName(page, 'Passport').count(), 1);
  await rowByName(page, 'Passport').locator('.del').click();
  await page.click('#confirm-ok');
  await page.waitForFunction(() => document.querySelectorAll('#items li.entry').length === 2);

  // Everything above was stored and sealed: a fresh unlock shows the same list without findings.
  await lock(page);
  await unlock(page);
  assert.deepEqual(await entryNames(page), ['Wifi', 'Mailbox']);
  assert.ok(await page.isHidden('#integrity-overlay'));
  assert.deepEqual(page.errors, []);
});

test('markup in entry fields renders as text', async () => {
  const { page } = await freshVault('markup');
  const evil = '<img src=x onerror=alert(1)>';
  await page.evaluate(() => { window.__alerted = false; window.alert = () => { window.__alerted = true; }; });
  await addEntry(page, 'login', { 'item-name': '<b>x</b><img src=x>', 'item-username': evil, 'item-notes': `<script>alert(2)</script>${evil}` });
  await addEntry(page, 'note', { 'item-name': '<svg onload=alert(3)>', 'item-note-body': `<iframe src="javascript:alert(4)"></iframe>` });
  const list = page.locator('#items');
  assert.equal(await list.locator('img, script, iframe, svg:not(.cv-ico):not([aria-hidden])').count(), 0);
  assert.equal(await rowByName(page, '<b>x</b>').locator('.field .f-value').first().textContent(), evil);
  await rowByName(page, '<svg').locator('.del').click();
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-text'), 'Delete “<svg onload=alert(3)>”? This cannot be undone.');
  assert.equal(await page.locator('#confirm-overlay img, #confirm-overlay svg:not([aria-hidden])').count(), 0);
  await page.click('#confirm-cancel');
  await lock(page);
  await unlock(page);
  assert.equal(await page.locator('#items img, #items script, #items iframe').count(), 0);
  assert.equal(await page.evaluate(() => window.__alerted), false);
});

test('lock, a wrong password, then the right one', async () => {
  const { page } = await freshVault('unlock');
  await addEntry(page, 'note', { 'item-name': 'Kept', 'item-note-body': 'body' });
  await page.click('#btn-menu');
  await page.click('#mi-lock');
  await visible(page, '#screen-unlock');
  assert.equal(await page.locator('.toast', { hasText: 'Vault locked for your security' }).count(), 1);
  assert.equal(await page.locator('#items li').count(), 0);
  assert.ok(await page.evaluate(() => !document.body.classList.contains('in-vault')));
  assert.ok(await page.isHidden('#btn-use-recovery'));

  await page.fill('#unlock-password', STRONG + 'x');
  await page.click('#btn-unlock');
  await page.waitForFunction(() => document.getElementById('unlock-error').textContent);
  assert.equal(await page.textContent('#unlock-error'), 'Incorrect master password.');
  assert.ok(await page.isVisible('#btn-use-recovery'));
  assert.equal(await page.inputValue('#unlock-password'), STRONG + 'x');

  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await visible(page, '#screen-vault');
  assert.equal(await page.inputValue('#unlock-password'), '');
  assert.deepEqual(await entryNames(page), ['Kept']);
  assert.equal(await page.textContent('#vault-email'), await page.textContent('#unlock-email'));
});

test('an unlock after the session ended says so and goes to the sign-in page', async () => {
  const { page, token } = await freshVault('expired');
  await lock(page);
  await fetch(`${pages.serviceOrigin}/api/account/logout`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'X-Vault-Request': '1' } });
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await page.waitForFunction(() => document.getElementById('unlock-error').textContent);
  assert.equal(await page.textContent('#unlock-error'), 'Your session expired. Redirecting…');
  assert.ok(await page.isHidden('#btn-use-recovery'));
  await page.waitForURL('**/account/login?next=/app');
});

test('auto-lock locks after the stored delay; the setting cycles from its default', async () => {
  const token = await signIn(uniqueEmail('autolock'));
  let page = await openVault(pages, token);
  await createVault(page);
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-prefs"]');
  assert.equal(await page.textContent('#autolock-value'), '5 min');
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await page.click('#mi-autolock');
    seen.push(await page.textContent('#autolock-value'));
  }
  assert.deepEqual(seen, ['15 min', 'Off', '1 min', '5 min']);
  assert.equal(await page.locator('.toast.in', { hasText: /Auto-lock/ }).count(), 1);
  // Escape leaves the settings dialog open; the backdrop closes it.
  await page.keyboard.press('Escape');
  assert.ok(await page.isVisible('#settings-overlay'));
  await page.mouse.click(5, 5);
  assert.ok(await page.isHidden('#settings-overlay'));

  // A delay of 0.03 minutes (1.8 s) stored on the device.
  page = await openVault(pages, token, { init: () => localStorage.setItem('cv_autolock', '0.03') });
  await unlock(page);
  const opened = Date.now();
  await visible(page, '#screen-unlock');
  assert.ok(Date.now() - opened >= 1500, 'locked too early');
  assert.equal(await page.locator('.toast', { hasText: 'Vault locked for your security' }).count(), 1);
});

test('the device wipe ends at the sign-out sentinel and keeps the language', async () => {
  const { page, token } = await freshVault('wipe');
  await page.evaluate(() => { localStorage.setItem('cv_lang', 'fr'); localStorage.setItem('cv_theme', 'light'); });
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-danger"]');
  await page.click('#mi-panic');
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-title'), 'Wipe this device');
  assert.equal(await page.locator('#confirm-points .cf-pt').count(), 3);
  assert.ok(await page.evaluate(() => document.getElementById('confirm-box').classList.contains('is-danger')));
  await page.click('#confirm-cancel');
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-danger"]');
  await page.click('#mi-panic');
  await page.click('#confirm-ok');
  await page.waitForURL('**/__desktop/signout');
  const left = await page.evaluate(() => ({
    lang: localStorage.getItem('cv_lang'), theme: localStorage.getItem('cv_theme'),
    writer: localStorage.getItem('cv_writer_id_v1'), revs: localStorage.getItem('cv_manifest_rev_v1'), session: sessionStorage.length,
  }));
  assert.deepEqual(left, { lang: 'fr', theme: null, writer: null, revs: null, session: 0 });
  // The session itself was ended at the service, not only forgotten here.
  const me = await fetch(`${pages.serviceOrigin}/api/account/me`, { headers: { Authorization: `Bearer ${token}`, 'X-Vault-Request': '1' } });
  assert.equal(me.status, 401);
});
