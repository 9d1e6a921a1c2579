// The recovery key end to end: create and download it, lose the master password, come back in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  STRONG, uniqueEmail, signIn, openVault, visible, createVault, unlock, lock, testControl, addEntry, entryNames, serviceSql,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const NEW_MASTER = 'lantern-meadow-cobalt-prairie-willow-sextant';
const toastWith = (page, text, kind = '') => page.waitForSelector(`.toast${kind ? '.toast-' + kind : ''} >> text=${JSON.stringify(text)}`);

async function openRecoveryDialog(page) {
  await page.click('#btn-settings');
  await page.click('#mi-recovery');
  await visible(page, '#rk-overlay');
}

// Creates a recovery key through the dialog and returns its code.
async function createRecoveryKey(page) {
  await openRecoveryDialog(page);
  await page.click('#rk-create');
  await visible(page, '#rk-show');
  const code = await page.textContent('#rk-code');
  await page.check('#rk-ack');
  await page.click('#rk-done');
  await toastWith(page, 'Recovery key saved.', 'success');
  return code;
}

async function failUnlock(page) {
  await page.fill('#unlock-password', 'not-my-password');
  await page.click('#btn-unlock');
  await visible(page, '#btn-use-recovery');
}

test('create a key, forget the master password, recover with the code as typed, and keep using the code', async () => {
  const email = uniqueEmail('recovery');
  const page = await openVault(pages, await signIn(email));
  await createVault(page);
  await testControl('requests', {});

  await page.click('#btn-settings');
  await page.waitForFunction(() => document.getElementById('set-recovery-state').textContent === 'Not set');
  await page.click('#set-close');
  await openRecoveryDialog(page);
  assert.equal(await page.textContent('#rk-lede'),
    'You do not have a recovery key. Without one, forgetting your master password means losing this vault.');
  assert.equal(await page.textContent('#rk-create'), 'Create a recovery key');
  assert.equal(await page.isHidden('#rk-remove'), true);
  await page.click('#rk-create');
  await visible(page, '#rk-show');
  const code = await page.textContent('#rk-code');
  assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){13}$/);
  assert.equal(await page.textContent('#rk-lede'), 'Your recovery key is ready.');
  for (const id of ['#rk-create', '#rk-close', '#rk-remove']) assert.equal(await page.isHidden(id), true, id);
  assert.equal(await page.isDisabled('#rk-done'), true);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#rk-download')]);
  assert.equal(download.suggestedFilename(), `corvane-recovery-key-${new Date().toISOString().slice(0, 10)}.txt`);
  const saved = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cv-rk-')), 'key.txt');
  await download.saveAs(saved);
  const lines = fs.readFileSync(saved, 'utf8').split('\n');
  assert.deepEqual([...lines.slice(0, 4), ...lines.slice(5)], [
    'CORVANE VAULT — RECOVERY KEY', '============================', '', `Account: ${email}`, '', code, '',
    'This opens your vault WITHOUT your master password. Anyone holding it can read everything in the vault, so store it the way you would store a spare house key: somewhere physical, not on the machine you use the vault on.',
    '', 'It stops working if you rotate your vault key. Changing your master password does NOT affect it.', '',
  ]);
  assert.match(lines[4], /^Created: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  await page.check('#rk-ack');
  await page.click('#rk-done');
  await toastWith(page, 'Recovery key saved.', 'success');
  assert.equal(await page.textContent('#rk-code'), '');
  await openRecoveryDialog(page);
  assert.match(await page.textContent('#rk-lede'), /^A recovery key is active on this vault, created .+\.$/);
  assert.equal(await page.textContent('#rk-create'), 'Replace it');
  await page.click('#rk-close');

  // The master password is forgotten: the code, typed in lower case without hyphens, gets back in.
  await lock(page);
  await failUnlock(page);
  await page.click('#btn-use-recovery');
  await visible(page, '#screen-recovery');
  assert.equal(await page.getAttribute('#recovery-code', 'placeholder'), 'XXXX-XXXX-XXXX-XXXX-…');
  await page.fill('#recovery-code', code.replace(/-/g, '').slice(0, 50));
  await page.click('#btn-recovery');
  await page.waitForFunction(() => document.getElementById('recovery-error').textContent === 'That recovery key is the wrong length. It is 56 characters.');
  await page.fill('#recovery-code', code.replace(/-/g, '').toLowerCase());
  await page.click('#btn-recovery');
  await toastWith(page, 'Recovery key accepted — choose a new master password.');
  await visible(page, '#recovery-new');
  assert.equal(await page.textContent('#btn-recovery'), 'Set new master password');
  await page.fill('#recovery-pw', NEW_MASTER);
  await page.fill('#recovery-pw2', NEW_MASTER + 'x');
  await page.click('#btn-recovery');
  await page.waitForFunction(() => document.getElementById('recovery-error').textContent === 'Those passwords do not match.');
  await page.fill('#recovery-pw', 'password1');
  await page.fill('#recovery-pw2', 'password1');
  await page.click('#btn-recovery');
  await page.waitForFunction(() => /too easy to guess/.test(document.getElementById('recovery-error').textContent));
  await page.fill('#recovery-pw', NEW_MASTER);
  await page.fill('#recovery-pw2', NEW_MASTER);
  await page.click('#btn-recovery');
  await visible(page, '#screen-vault');
  await toastWith(page, 'Master password reset. Other devices have been signed out.', 'success');
  for (const id of ['#recovery-code', '#recovery-pw', '#recovery-pw2']) assert.equal(await page.inputValue(id), '', id);

  await lock(page);
  await failUnlock(page);
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await page.waitForFunction(() => document.getElementById('unlock-error').textContent === 'Incorrect master password.');
  await unlock(page, NEW_MASTER);

  // After the change the old code still opens the vault; going back forgets it.
  await lock(page);
  await failUnlock(page);
  await page.click('#btn-use-recovery');
  await page.fill('#recovery-code', code);
  await page.click('#btn-recovery');
  await visible(page, '#recovery-new');
  await page.click('#btn-recovery-back');
  await visible(page, '#screen-unlock');
  await page.click('#btn-use-recovery');
  await visible(page, '#screen-recovery');
  assert.equal(await page.isHidden('#recovery-new'), true);
  assert.equal(await page.inputValue('#recovery-code'), '');
  assert.equal(await page.textContent('#btn-recovery'), 'Continue');

  // Neither the code nor a master password reached the service.
  const { requests } = await testControl('requests', {});
  const flat = code.replace(/-/g, '');
  for (const r of requests) {
    const body = JSON.stringify(r.body ?? '');
    for (const secret of [flat, code, flat.toLowerCase(), flat.slice(0, 24), NEW_MASTER, STRONG]) {
      assert.ok(!body.includes(secret), `${r.method} ${r.path} carried a secret`);
    }
  }
  assert.ok(requests.some((r) => r.path === '/api/vault/recovery/reset-master' && r.status === 200));
  assert.deepEqual(page.errors, []);
});

test('lock closes the dialog and forgets the code; removing the key asks first', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('recovery-lock')));
  await createVault(page);
  await openRecoveryDialog(page);
  await page.click('#rk-create');
  await visible(page, '#rk-show');
  // As the auto-lock does it: the dialog covers the Lock button.
  await page.$eval('#btn-lock', (b) => b.click());
  await visible(page, '#screen-unlock');
  assert.equal(await page.isHidden('#rk-overlay'), true);
  assert.equal(await page.textContent('#rk-code'), '');
  assert.equal(await page.isChecked('#rk-ack'), false);
  await unlock(page);

  await openRecoveryDialog(page);
  assert.equal(await page.isHidden('#rk-show'), true, 'the code is not shown again');
  await page.click('#rk-remove');
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-title'), 'Remove recovery key');
  assert.equal(await page.textContent('#confirm-ok'), 'Remove it');
  await page.click('#confirm-cancel');
  await visible(page, '#rk-overlay');
  await page.click('#rk-remove');
  await page.click('#confirm-ok');
  await toastWith(page, 'Recovery key removed.', 'success');
  assert.equal(await page.isHidden('#rk-overlay'), true);
  await page.click('#btn-settings');
  await page.waitForFunction(() => document.getElementById('set-recovery-state').textContent === 'Not set');
  await page.click('#set-close');

  // Without a key the recovery screen says so.
  await lock(page);
  await failUnlock(page);
  await page.click('#btn-use-recovery');
  await page.fill('#recovery-code', '0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000');
  await page.click('#btn-recovery');
  await page.waitForFunction(() => document.getElementById('recovery-error').textContent === 'No recovery key is set on this account.');
});

async function changeMaster(page, current, next) {
  await page.click('#btn-settings');
  await page.click('#mi-change');
  await visible(page, '#cp-overlay');
  await page.fill('#cp-current', current);
  await page.fill('#cp-new', next);
  await page.fill('#cp-new2', next);
  await page.click('#cp-save');
  // Two key derivations, one after the other.
  await page.waitForSelector('.toast >> text="Master password changed. Other devices were signed out."', { timeout: 120000 });
}

async function tryCode(page, code) {
  await lock(page);
  await failUnlock(page);
  await page.click('#btn-use-recovery');
  await visible(page, '#screen-recovery');
  await page.fill('#recovery-code', code);
  await page.click('#btn-recovery');
}

test('the recovery key still works after a master password change, and is refused after a rotation', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('recovery-keys')));
  await createVault(page);
  const code = await createRecoveryKey(page);

  await changeMaster(page, STRONG, NEW_MASTER);
  await tryCode(page, code);
  await visible(page, '#recovery-new');
  await page.click('#btn-recovery-back');
  await unlock(page, NEW_MASTER);

  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await visible(page, '#confirm-overlay');
  assert.deepEqual((await page.locator('#confirm-points b').allTextContents())[0], 'Your recovery key will stop working');
  await page.click('#confirm-ok');
  await toastWith(page, 'Your old recovery key no longer works. Create a new one.');
  await visible(page, '#rk-overlay');
  assert.equal(await page.textContent('#rk-create'), 'Create a recovery key');
  await page.click('#rk-close');

  await tryCode(page, code);
  await page.waitForFunction(() => document.getElementById('recovery-error').textContent === 'No recovery key is set on this account.');
  assert.equal(await page.isHidden('#recovery-new'), true);
});

async function rotate(page) {
  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await visible(page, '#confirm-overlay');
  await page.click('#confirm-ok');
  await toastWith(page, 'Vault key rotated. Any previously granted emergency access no longer opens this vault.', 'success');
}

const accountSql = (email) => `(SELECT id FROM accounts WHERE email = '${email}')`;

test('a device that missed a rotation cannot make a recovery key for the key it still holds', async () => {
  const email = uniqueEmail('recovery-stale-set');
  const a = await openVault(pages, await signIn(email));
  await createVault(a);
  const b = await openVault(pages, await signIn(email));
  await unlock(b);
  await rotate(a);

  await openRecoveryDialog(b);
  await b.click('#rk-create');
  await b.waitForFunction(() => document.getElementById('rk-error').textContent
    === "This vault's key was rotated on another device. Reload the vault to continue.");
  assert.equal(await b.isHidden('#rk-show'), true, 'no code is shown');
  assert.equal(serviceSql(pages, `SELECT COUNT(*) FROM recovery_keys WHERE account_id = ${accountSql(email)}`), '0');
});

test('a recovery key whose vault key no longer opens the vault is refused before the master password is reset', async () => {
  const email = uniqueEmail('recovery-stale-use');
  const page = await openVault(pages, await signIn(email));
  await createVault(page);
  await addEntry(page, 'note', { 'item-name': 'Kept', 'item-note-body': 'still here' });
  const code = await createRecoveryKey(page);
  const kept = `kept_rk_${Date.now()}`;
  serviceSql(pages, `CREATE TABLE ${kept} AS SELECT * FROM recovery_keys WHERE account_id = ${accountSql(email)}`);
  await rotate(page);
  await visible(page, '#rk-overlay');
  await page.click('#rk-close');
  // The key from before the rotation, stamped as current, as a device that missed it could once store it.
  serviceSql(pages, `INSERT INTO recovery_keys SELECT * FROM ${kept}; UPDATE recovery_keys SET key_gen =
    (SELECT key_gen FROM vaults WHERE vaults.account_id = recovery_keys.account_id) WHERE account_id = ${accountSql(email)}`);
  await testControl('requests', {});

  await tryCode(page, code);
  await page.waitForFunction(() => /made before the key was last rotated/.test(document.getElementById('recovery-error').textContent));
  assert.equal(await page.textContent('#recovery-error'),
    'That recovery key holds a vault key that no longer opens this vault: it was made before the key was last rotated. Nothing was changed.');
  assert.equal(await page.isHidden('#recovery-new'), true);
  const { requests } = await testControl('requests', {});
  assert.ok(!requests.some((r) => r.path === '/api/vault/recovery/reset-master'), 'the master password was not reset');

  await page.click('#btn-recovery-back');
  await unlock(page);
  assert.equal(await page.isHidden('#integrity-overlay'), true);
  assert.deepEqual(await entryNames(page), ['Kept']);
});
