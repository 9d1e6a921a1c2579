// Attachments, vault key rotation and master password change against the dev service.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, SERVICE_ORIGIN } from './harness.mjs';
import {
  uniqueEmail, signIn, openVault, createVault, unlock, lock, addEntry, rowByName, entryNames, visible, testControl, STRONG, serviceSql,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const LIMIT = 512 * 1024;
const NEW_MASTER = 'lantern-meadow-copper-violet-summit-otter';

async function openEditor(page, name) {
  await rowByName(page, name).locator('.edit').click();
  await visible(page, '#entry-overlay');
}

async function attach(page, name, buffer, mimeType = 'application/octet-stream') {
  const before = await page.locator('#attach-list li').count();
  await page.setInputFiles('#attach-file', { name, mimeType, buffer });
  await page.waitForFunction((n) => document.querySelectorAll('#attach-list li').length === n, before + 1);
}

async function toastText(page, text) {
  await page.locator('.toast-msg', { hasText: text }).first().waitFor({ timeout: 30000 });
}

// Requests that reached the service's API since the last call, by method and path.
async function requestsSince(pattern) {
  const { requests } = await testControl('requests', {});
  return requests.filter((r) => pattern.test(`${r.method} ${r.path}`));
}

async function download(page, rowIndex) {
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('#attach-list li').nth(rowIndex).getByText('Download').click(),
  ]);
  const chunks = [];
  for await (const c of await file.createReadStream()) chunks.push(c);
  return { name: file.suggestedFilename(), bytes: Buffer.concat(chunks) };
}

async function newVaultWithEntry(tag) {
  const email = uniqueEmail(tag);
  const token = await signIn(email);
  const page = await openVault(pages, token);
  await createVault(page);
  await addEntry(page, 'note', { 'item-name': 'Files', 'item-note-body': 'holds attachments' });
  return { email, token, page };
}

test('attachments: section only for saved entries, the size limit, names, download and delete', async () => {
  const { page } = await newVaultWithEntry('attach');
  await page.click('#btn-add');
  assert.ok(await page.isHidden('#attach-section'), 'a new entry has no attachments section');
  await page.click('#btn-entry-cancel');

  await openEditor(page, 'Files');
  assert.ok(await page.isVisible('#attach-section'));
  await requestsSince(/./);
  await page.setInputFiles('#attach-file', { name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(LIMIT + 1) });
  await page.waitForFunction(() => document.getElementById('attach-error').textContent === 'Files must be 512 KB or smaller.');
  assert.deepEqual(await requestsSince(/attachments/), [], 'one byte over is refused without a request');

  await attach(page, 'exact.bin', Buffer.alloc(LIMIT, 7));
  const longName = 'n'.repeat(246) + '.txt';
  const text = Buffer.from('hello attachment');
  await attach(page, longName, text, 'text/plain');
  await toastText(page, 'Attachment added');
  assert.deepEqual(await page.locator('#attach-list .att-name').allTextContents(), [longName, 'exact.bin']);
  assert.deepEqual(await page.locator('#attach-list .att-size').allTextContents(), ['16 B', '512 KB']);
  assert.match(await rowByName(page, 'Files').locator('.att-badge').textContent(), /2 attachments/);

  const got = await download(page, 0);
  assert.equal(got.name, longName);
  assert.deepEqual(got.bytes, text);

  await page.locator('#attach-list li').nth(1).getByText('Delete').click();
  assert.equal(await page.textContent('#confirm-text'), 'Delete attachment “exact.bin”? This cannot be undone.');
  await page.click('#confirm-ok');
  await toastText(page, 'Attachment deleted');
  assert.deepEqual(await page.locator('#attach-list .att-name').allTextContents(), [longName]);
  await page.click('#btn-entry-cancel');

  await lock(page);
  assert.equal(await page.locator('#attach-list li').count(), 0, 'lock empties the list');
  await unlock(page);
  await openEditor(page, 'Files');
  assert.deepEqual(await page.locator('#attach-list .att-name').allTextContents(), [longName.slice(0, 200)],
    'the stored name keeps its first 200 characters');
});

test('an attachment whose name record does not open is listed as unverified and still downloads', async () => {
  const { page, token } = await newVaultWithEntry('unverified');
  let mak = null;
  page.on('request', (r) => {
    const body = r.postData();
    if (!mak && body && body.includes('masterAuthKey')) mak = JSON.parse(body).masterAuthKey;
  });
  await openEditor(page, 'Files');
  const bytes = Buffer.from('still readable');
  await attach(page, 'keep.txt', bytes, 'text/plain');
  await page.click('#btn-entry-cancel');
  await lock(page);
  await unlock(page);
  const headers = { 'Content-Type': 'application/json', 'X-Vault-Request': '1', Authorization: `Bearer ${token}` };
  const call = async (method, path, body) => (await fetch(SERVICE_ORIGIN + path, { method, headers, body: JSON.stringify(body) })).json();
  const [listed] = (await call('POST', '/api/vault/attachments', { masterAuthKey: mak })).attachments;
  const stored = await call('POST', `/api/vault/attachments/${listed.id}`, { masterAuthKey: mak });
  const random = (n) => Buffer.from(Array.from({ length: n }, () => Math.floor(Math.random() * 256))).toString('base64');
  await call('PUT', `/api/vault/attachments/${listed.id}/rekey`,
    { nameIv: random(12), nameCt: random(40), dataIv: stored.dataIv, dataCt: stored.dataCt, masterAuthKey: mak });

  await lock(page);
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await visible(page, '#integrity-overlay');
  await page.check('#integrity-ack');
  await page.click('#integrity-continue');
  await openEditor(page, 'Files');
  assert.deepEqual(await page.locator('#attach-list .att-name').allTextContents(), ['unverified attachment']);
  assert.deepEqual((await download(page, 0)).bytes, bytes);
});

async function rotate(page) {
  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await visible(page, '#confirm-overlay');
  const title = await page.textContent('#confirm-title');
  const points = await page.locator('#confirm-points b').allTextContents();
  await page.click('#confirm-ok');
  return { title, points };
}

test('rotation: entries and the manifest under a new key; a failed re-encryption finishes at the next unlock', async () => {
  const { page } = await newVaultWithEntry('rotate');
  await addEntry(page, 'login', { 'item-name': 'Bank', 'item-password': 'bank-secret-1' });
  await openEditor(page, 'Files');
  const files = [['one.txt', 'first'], ['two.txt', 'second'], ['three.txt', 'third']];
  for (const [name, body] of files) await attach(page, name, Buffer.from(body), 'text/plain');
  await page.click('#btn-entry-cancel');

  const ids = await page.evaluate(() => Array.from(document.querySelectorAll('#items li.entry')).map((li) => li.dataset.id));
  let failOnce = true;
  await page.route('**/rekey', (route) => {
    if (failOnce) { failOnce = false; return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"boom"}' }); }
    return route.continue();
  });
  await requestsSince(/./);
  const shown = await rotate(page);
  assert.equal(shown.title, 'Rotate vault key');
  assert.deepEqual(shown.points, ['3 attachment(s) are re-encrypted afterwards', 'Your master password stays the same']);
  await toastText(page, 'Vault key rotated. 1 attachment(s) still need re-encrypting — reopen your vault to finish.');
  assert.equal(await page.locator('.toast:not(.out) .toast-msg', { hasText: 'Rotating vault key…' }).count(), 0, 'the progress toast is gone');
  await page.unroute('**/rekey');

  const [rotation] = await requestsSince(/POST \/api\/vault\/rotate/);
  assert.equal(rotation.status, 200);
  const sent = JSON.parse(rotation.body);
  assert.deepEqual(sent.items.map((i) => i.id).sort(), [...ids].sort());
  assert.ok(typeof sent.privIv === 'string' && typeof sent.privCt === 'string', 'the account private key is sealed again');
  assert.equal((await page.evaluate(() => API.keypairGet())).privCt, sent.privCt);
  assert.equal(sent.manifest.rev, 7, 'setup, two entries, three attachments, then the rotation');

  // Still readable in this session, with the key that was current before.
  await openEditor(page, 'Files');
  for (let i = 0; i < 3; i++) assert.deepEqual((await download(page, i)).bytes.toString(), files[2 - i][1]);
  await page.click('#btn-entry-cancel');

  await lock(page);
  await requestsSince(/./);
  await unlock(page);
  assert.ok(await page.isHidden('#integrity-overlay'), 'no finding after a rotation');
  const rekeys = await requestsSince(/^PUT .*\/rekey$/);
  assert.deepEqual(rekeys.map((r) => r.status), [200], 'the one left behind is finished at the next unlock: ' + JSON.stringify(rekeys.map((r) => [r.path, r.status])));
  assert.deepEqual(await entryNames(page), ['Bank', 'Files']);
  await openEditor(page, 'Bank');
  assert.equal(await page.inputValue('#item-password'), 'bank-secret-1');
});

test('rotation is refused while the vault holds a record this version cannot read', async () => {
  const { page, email } = await newVaultWithEntry('newer');
  await testControl('add', { email });
  await lock(page);
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await visible(page, '#integrity-overlay');
  await page.check('#integrity-ack');
  await page.click('#integrity-continue');
  await requestsSince(/./);
  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await toastText(page, "This vault holds records this app can't read");
  assert.ok(await page.isHidden('#confirm-overlay'));
  assert.deepEqual(await requestsSince(/rotate/), []);
  const { requests } = await testControl('requests', {});
  assert.ok(requests.every((r) => r.method === 'GET' || !/items/.test(r.path)), 'nothing was written');
});

test('a device holding the vault open during another device\'s rotation cannot write under the old key', async () => {
  const { page: a, email } = await newVaultWithEntry('twodev');
  const b = await openVault(pages, await signIn(email));
  await unlock(b);
  await rotate(a);
  await toastText(a, 'Vault key rotated.');

  await openEditor(b, 'Files');
  await b.fill('#item-note-body', 'edited on the stale device');
  await b.click('#btn-entry-save');
  await b.waitForFunction(() => document.getElementById('entry-error').textContent
    === "This vault's key was rotated on another device. Reload the vault to continue.");
  await b.reload();
  await unlock(b);
  assert.ok(await b.isHidden('#integrity-overlay'));
  await openEditor(b, 'Files');
  assert.equal(await b.inputValue('#item-note-body'), 'holds attachments', 'nothing was lost');
  await b.fill('#item-note-body', 'edited after reload');
  await b.click('#btn-entry-save');
  await toastText(b, 'Note updated');
  await lock(a);
  await unlock(a);
  assert.ok(await a.isHidden('#integrity-overlay'));
});

test('a save during this device\'s own rotation is refused until it finishes, and nothing of it is lost', async () => {
  const { page } = await newVaultWithEntry('rotbusy');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/vault/rotate', async (route) => { await held; await route.continue(); });
  await rotate(page);
  await toastText(page, 'Rotating vault key…');
  await requestsSince(/./);

  await openEditor(page, 'Files');
  await page.fill('#item-note-body', 'edited during the rotation');
  await page.click('#btn-entry-save');
  await page.waitForFunction(() => document.getElementById('entry-error').textContent
    === 'The vault key is being rotated. Try again when it finishes.');
  assert.deepEqual(await requestsSince(/items/), [], 'nothing was written under the old key');

  release();
  await toastText(page, 'Vault key rotated.');
  await page.unroute('**/api/vault/rotate');
  await page.click('#btn-entry-save');
  await toastText(page, 'Note updated');
  await lock(page);
  await unlock(page);
  assert.ok(await page.isHidden('#integrity-overlay'));
  await openEditor(page, 'Files');
  assert.equal(await page.inputValue('#item-note-body'), 'edited during the rotation');
});

test('an attachment that cannot be re-encrypted is named with its entry at unlock, and deleting it lets a rotation go ahead', async () => {
  const { page, email } = await newVaultWithEntry('stuck');
  await openEditor(page, 'Files');
  await attach(page, 'scan.txt', Buffer.from('lost bytes'), 'text/plain');
  await attach(page, 'keep.txt', Buffer.from('kept bytes'), 'text/plain');
  await page.click('#btn-entry-cancel');
  await page.route('**/rekey', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"down"}' }));
  await rotate(page);
  await toastText(page, '2 attachment(s) still need re-encrypting');
  await page.unroute('**/rekey');
  // The first attachment's bytes are damaged on the service: no key opens them any more.
  const account = `(SELECT id FROM accounts WHERE email = '${email}')`;
  serviceSql(pages, `UPDATE attachments SET data_ct = '${Buffer.alloc(26, 7).toString('base64')}'
    WHERE id = (SELECT id FROM attachments WHERE account_id = ${account} ORDER BY rowid LIMIT 1)`);

  await lock(page);
  await unlock(page);
  await toastText(page, '1 attachment(s) could not be re-encrypted under the current vault key: “scan.txt” in “Files”. '
    + 'Delete them from their entry, or rotating the vault key stays blocked.');
  await requestsSince(/./);
  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-title'), "Attachments that can't be re-encrypted");
  assert.deepEqual(await page.locator('#confirm-points b').allTextContents(), ['“scan.txt” in “Files”']);
  assert.deepEqual(await page.locator('#confirm-points .cf-pt-sub').allTextContents(), ["Its contents don't open with any key this vault holds."]);
  assert.deepEqual(await requestsSince(/^(DELETE|POST \/api\/vault\/rotate)/), [], 'nothing is deleted without asking');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => document.getElementById('confirm-title').textContent === 'Rotate vault key');
  await page.click('#confirm-ok');
  await toastText(page, 'Vault key rotated. Any previously granted emergency access no longer opens this vault.');
  assert.deepEqual((await requestsSince(/^(DELETE|POST \/api\/vault\/rotate)/)).map((r) => [r.method, r.status]), [['DELETE', 200], ['POST', 200]]);
  await openEditor(page, 'Files');
  assert.deepEqual(await page.locator('#attach-list .att-name').allTextContents(), ['keep.txt']);
  assert.equal((await download(page, 0)).bytes.toString(), 'kept bytes');
});

async function changeMaster(page, current, next) {
  await page.click('#btn-settings');
  await page.click('#mi-change');
  await visible(page, '#cp-overlay');
  await page.fill('#cp-current', current);
  await page.fill('#cp-new', next);
  await page.fill('#cp-new2', next);
  await page.click('#cp-save');
}

test('master password change: the old one is refused, other sessions end, a pending attachment still opens', async () => {
  const { page, email } = await newVaultWithEntry('chpw');
  await openEditor(page, 'Files');
  await attach(page, 'pending.txt', Buffer.from('under the previous key'), 'text/plain');
  await page.click('#btn-entry-cancel');
  await page.route('**/rekey', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"down"}' }));
  await rotate(page);
  await toastText(page, '1 attachment(s) still need re-encrypting');
  const other = await openVault(pages, await signIn(email));
  await unlock(other);

  await changeMaster(page, 'not-the-password-at-all-xyz', NEW_MASTER);
  await page.waitForFunction(() => document.getElementById('cp-error').textContent === 'Incorrect master password.');
  await page.fill('#cp-current', STRONG);
  await page.click('#cp-save');
  await toastText(page, 'Master password changed. Other devices were signed out.');
  assert.ok(await page.isHidden('#cp-overlay'));
  assert.equal(await page.inputValue('#cp-current'), '', 'the dialog forgets what was typed');

  await lock(other);
  await other.fill('#unlock-password', STRONG);
  await other.click('#btn-unlock');
  await other.waitForFunction(() => /session expired/i.test(document.getElementById('unlock-error').textContent));

  await lock(page);
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await page.waitForFunction(() => document.getElementById('unlock-error').textContent === 'Incorrect master password.');
  await unlock(page, NEW_MASTER);
  await openEditor(page, 'Files');
  assert.deepEqual((await download(page, 0)).bytes.toString(), 'under the previous key');
  await page.unroute('**/rekey');
});
