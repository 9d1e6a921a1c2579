// Backup, export, restore and import in the vault page against the dev service, and what reaches
// the service while they run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test, { afterEach } from 'node:test';
import { startPages, SERVICE_ORIGIN } from './harness.mjs';
import {
  uniqueEmail, signIn, openVault, visible, createVault, unlock, lock, addEntry, entryNames, listedNames, testControl, storedPayloads, rowByName,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-transfer-'));
const today = () => new Date().toISOString().slice(0, 10);
const secrets = new Set();

async function freshVault(tag) {
  const email = uniqueEmail(tag);
  const token = await signIn(email);
  const page = await openVault(pages, token);
  await createVault(page);
  return { page, token, email };
}

const count = (page) => page.evaluate(() => Number(document.querySelector('aside [data-count="all"]').textContent || 0));
const waitCount = (page, n) => page.waitForFunction((want) => Number(document.querySelector('aside [data-count="all"]').textContent || 0) === want, n);
const toastWith = (page, text, kind = '') => page.waitForSelector(`.toast${kind ? '.toast-' + kind : ''} >> text=${JSON.stringify(text)}`);

async function fromSettings(page, pane, row) {
  await page.click('#btn-settings');
  await page.click(`.set-tab[data-pane="${pane}"]`);
  await page.click(`#${row}`);
}

async function chooseFile(page, input, name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  await page.setInputFiles(`#${input}`, file);
}

async function securityLog(token) {
  const res = await fetch(`${SERVICE_ORIGIN}/api/account/security-log`, { headers: { 'X-Vault-Request': '1', Authorization: `Bearer ${token}` } });
  return (await res.json()).events.map((e) => [e.event, e.count]);
}

async function makeBackup(page, passphrase) {
  await fromSettings(page, 'pane-backup', 'mi-backup');
  await visible(page, '#bk-overlay');
  await page.fill('#bk-pass', passphrase);
  await page.fill('#bk-pass2', passphrase);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#bk-go')]);
  const saved = path.join(dir, `${Date.now()}-${download.suggestedFilename()}`);
  await download.saveAs(saved);
  return { name: download.suggestedFilename(), text: fs.readFileSync(saved, 'utf8') };
}

async function restoreFile(page, text, passphrase) {
  await fromSettings(page, 'pane-backup', 'mi-restore');
  await chooseFile(page, 'file-restore', 'backup.cvvault.json', text);
  await visible(page, '#bk-overlay');
  await page.fill('#bk-pass', passphrase);
  await page.click('#bk-go');
}

// No secret typed into these vaults ever reached the service: checked on its request log.
afterEach(async () => {
  const { requests } = await testControl('requests', {});
  assert.ok(requests.length > 5, `only ${requests.length} requests logged`);
  for (const r of requests) {
    const body = JSON.stringify(r.body ?? '');
    for (const s of secrets) assert.ok(!body.includes(s), `${r.method} ${r.path} carried "${s}"`);
  }
});

test('an encrypted backup restores into the vault, and a plaintext export holds every entry', async () => {
  const { page, token } = await freshVault('backup');
  secrets.add('Zephyr').add('pw-Zephyr-77').add('Ann Example').add('note body 4411').add('backup-pass-9');
  await addEntry(page, 'login', { 'item-name': 'Zephyr mail', 'item-username': 'ann', 'item-password': 'pw-Zephyr-77', 'item-totp': 'otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=8&period=60' });
  await addEntry(page, 'note', { 'item-name': 'Zephyr note', 'item-note-body': 'note body 4411' });
  await addEntry(page, 'identity', { 'item-name': 'Zephyr me', 'item-fullname': 'Ann Example', 'item-city': 'Springfield' });

  const [backup] = await Promise.all([makeBackup(page, 'backup-pass-9'), toastWith(page, 'Encrypting backup…', 'info')]);
  assert.equal(backup.name, `corvane-vault-backup-${today()}.cvvault.json`);
  await toastWith(page, 'Encrypted backup of 3 entries downloaded.', 'success');
  const file = JSON.parse(backup.text);
  assert.equal(backup.text, JSON.stringify(file, null, 2));
  assert.equal(file.count, 3);
  assert.ok(!backup.text.includes('Zephyr'));

  // Restoring into the same vault adds nothing: every entry is already there.
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-backup"]');
  await page.click('#mi-restore');
  await chooseFile(page, 'file-restore', 'backup.cvvault.json', backup.text);
  await visible(page, '#bk-overlay');
  assert.equal(await page.textContent('#bk-title'), 'Restore from backup');
  assert.match(await page.textContent('#bk-lede'), /^This backup holds 3 entries, made .+\. Enter the passphrase you chose when you created it\.$/);
  await page.fill('#bk-pass', 'wrong-pass');
  await page.click('#bk-go');
  await toastWith(page, 'Wrong passphrase, or this backup file has been modified.', 'error');
  assert.equal(await count(page), 3);
  await Promise.all([toastWith(page, 'Opening backup…', 'info'), restoreFile(page, backup.text, 'backup-pass-9')]);
  await toastWith(page, 'Restored 0 entries. 3 entries skipped: 3 already in your vault.', 'info');
  assert.equal(await count(page), 3);

  // A file of exactly 16 MiB is read; one byte more is refused before any of it is read.
  const atLimit = backup.text + ' '.repeat(16 * 1024 * 1024 - Buffer.byteLength(backup.text));
  await page.evaluate(() => {
    window.fileReads = 0;
    for (const name of ['text', 'arrayBuffer', 'stream']) {
      const read = Blob.prototype[name];
      Blob.prototype[name] = function (...args) { window.fileReads += 1; return read.apply(this, args); };
    }
  });
  await fromSettings(page, 'pane-backup', 'mi-restore');
  await chooseFile(page, 'file-restore', 'huge.cvvault.json', atLimit + ' ');
  await toastWith(page, 'That file is too large to be a backup (over 16 MiB).', 'error');
  assert.equal(await page.evaluate(() => window.fileReads), 0);
  assert.equal(await page.isVisible('#bk-overlay'), false);
  await fromSettings(page, 'pane-backup', 'mi-restore');
  await chooseFile(page, 'file-restore', 'limit.cvvault.json', atLimit);
  await visible(page, '#bk-overlay');
  assert.equal(await page.evaluate(() => window.fileReads), 1);
  await page.click('#bk-cancel');

  // Into another vault each comes back of its own type with its fields.
  const other = await freshVault('restore');
  await restoreFile(other.page, backup.text, 'backup-pass-9');
  await toastWith(other.page, 'Restored 3 entries.', 'success');
  await waitCount(other.page, 3);
  const items = await other.page.evaluate(() => Array.from(document.querySelectorAll('#items li.entry')).map((li) => li.className));
  assert.equal(items.filter((c) => c.includes('is-identity')).length, 1);
  assert.equal(items.filter((c) => c.includes('is-note')).length, 1);
  assert.deepEqual(Object.values(await storedPayloads(other.page)).sort((a, b) => a.name.localeCompare(b.name)), [
    { name: 'Zephyr mail', username: 'ann', email: '', password: 'pw-Zephyr-77', url: '', notes: '', favorite: false,
      totp: 'JBSWY3DPEHPK3PXP', totpDigits: 8, totpPeriod: 60 },
    { type: 'identity', name: 'Zephyr me', fullName: 'Ann Example', email: '', phone: '', company: '', dob: '', address1: '', address2: '',
      city: 'Springfield', state: '', zip: '', country: '', notes: '', favorite: false },
    { type: 'note', name: 'Zephyr note', notes: 'note body 4411', favorite: false },
  ]);
  assert.deepEqual(other.page.errors, []);

  // The plaintext export asks first, then downloads every entry as stored.
  await fromSettings(page, 'pane-backup', 'mi-export');
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-title'), 'Export as plaintext');
  assert.equal(await page.textContent('#confirm-ok'), 'Download plaintext');
  assert.deepEqual(await page.locator('#confirm-points li b').allTextContents(),
    ['Anyone with the file can read all of your passwords', 'To keep a safe copy, use Encrypted backup instead']);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#confirm-ok')]);
  assert.equal(download.suggestedFilename(), `corvane-vault-${today()}.json`);
  const saved = path.join(dir, 'export.json');
  await download.saveAs(saved);
  const exported = JSON.parse(fs.readFileSync(saved, 'utf8'));
  assert.equal(exported.length, 3);
  const login = exported.find((e) => e.name === 'Zephyr mail');
  assert.equal(login.totpDigits, 8);
  assert.equal(login.totpPeriod, 60);
  assert.equal(login.id, undefined);
  assert.equal(exported.filter((e) => e.type === 'identity' && e.fullName === 'Ann Example' && e.city === 'Springfield').length, 1);
  await toastWith(page, 'Vault exported as plaintext', 'success');

  for (let i = 0; i < 50 && (await securityLog(token)).length < 3; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await securityLog(token), [['vault_exported_plaintext', 3], ['vault_backup_restored', 0], ['vault_backup_created', 3]]);
  assert.deepEqual(page.errors, []);
});

test('JSON import: limits, refusals and skipped entries', async () => {
  const { page } = await freshVault('import');
  const importJson = async (name, content) => {
    await fromSettings(page, 'pane-backup', 'mi-import');
    await chooseFile(page, 'file-import', name, content);
  };
  const entries = [{ name: 'Imported one', password: 'pw-import-1' }, { title: 'N'.repeat(60), password: 'x' }, 'not an object',
    { type: 'note', title: 'Imported note', note: 'n' }];
  secrets.add('pw-import-1');
  // Exactly 1 MiB is read; one byte more is refused.
  const exact = JSON.stringify(entries);
  const padded = exact + ' '.repeat(1048576 - Buffer.byteLength(exact));
  await importJson('big.json', padded + ' ');
  await toastWith(page, 'Import file is too large.', 'error');
  await importJson('exact.json', padded);
  await toastWith(page, 'Imported 2 entries. 2 entries skipped: 1 unreadable, 1 too long.', 'success');
  assert.deepEqual((await entryNames(page)).sort(), ['Imported note', 'Imported one']);

  await importJson('bad.json', '{');
  await toastWith(page, "That file isn't valid JSON", 'error');
  await importJson('obj.json', '{"items":[]}');
  await toastWith(page, 'Expected a JSON array of entries', 'error');
  await importJson('backup.json', '{"format":"corvane-vault-backup"}');
  await toastWith(page, 'That\'s an encrypted backup — use “Restore from backup”.', 'info');
  await fromSettings(page, 'pane-backup', 'mi-restore');
  await chooseFile(page, 'file-restore', 'plain.json', '[]');
  await toastWith(page, 'That isn\'t a Corvane encrypted backup. Use “Import” for plaintext files.', 'error');
  assert.equal(await count(page), 2);
});

test('CSV import: a recognised manager, the generic mapping and the entry limit', async () => {
  const { page } = await freshVault('csv');
  const importCsv = async (name, content) => {
    await fromSettings(page, 'pane-backup', 'mi-import-csv');
    await chooseFile(page, 'file-import-csv', name, content);
  };
  secrets.add('pw-bw-1').add('pw-nord-2').add('Nina Nord');
  await importCsv('bitwarden.csv', 'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n' +
    ',1,login,BW mail,,,0,"https://a.example,https://b.example",ann,pw-bw-1,\n,,note,BW note,text,,0,,,,\n');
  await toastWith(page, 'Imported 2 entries from Bitwarden.', 'success');
  await importCsv('nordpass.csv', 'name,url,username,password,note,cardholdername,full_name,phone_number,email,address1,city,type\n' +
    'Nord login,https://n.example,nina,pw-nord-2,,,,,,,,password\nNord me,,,,,,Nina Nord,555,nina@example.com,1 Main St,Oslo,identity\n');
  await toastWith(page, 'Imported 2 entries from NordPass.', 'success');
  assert.deepEqual((await entryNames(page)).sort(), ['BW mail', 'BW note', 'Nord login', 'Nord me']);

  // A code given as a link shows its digits; rows left out are counted and a code that is none is named.
  secrets.add('pw-bw-3').add('pw-bw-4');
  await importCsv('bitwarden2.csv', 'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\r\n' +
    ',,login,Linked code,,,0,https://c.example,cleo,pw-bw-3,otpauth://totp/C:cleo?secret=JBSWY3DPEHPK3PXP&issuer=C\r\n' +
    ',,login,,,,0,https://d.example,dora,pw-bw-4,\r\n' +
    `,,login,${'L'.repeat(60)},,,0,https://e.example,ed,x,\r\n` +
    ',,login,Steam,,,0,https://s.example,sam,y,steam://ABCDEFGH\r\n' +
    ',1,login,BW mail,,,0,"https://a.example,https://b.example",ann,pw-bw-1,\r\n');
  await toastWith(page, 'Imported 2 entries from Bitwarden. 3 rows skipped: 1 without a name, 1 too long, 1 already in your vault. ' +
    'One-time codes that could not be read were left out of: “Steam”.', 'success');
  await page.waitForFunction(() => {
    const li = Array.from(document.querySelectorAll('#items li.entry')).find((x) => x.querySelector('.entry-name')?.textContent === 'Linked code');
    return li && /^\d{3} \d{3}$/.test(li.querySelector('.totp-code')?.textContent || '');
  });
  assert.equal(await rowByName(page, 'Steam').locator('.totp-code').count(), 0, 'no code shown for the unreadable one');

  await importCsv('header.csv', 'name,url,username,password\n');
  await toastWith(page, 'No entries found in CSV.', 'error');
  // A shape no export has is refused at once, not after minutes of a frozen page.
  await importCsv('wide.csv', Array.from({ length: 131072 }, (_, i) => `c${i}`).join(',') + '\nx\n');
  await toastWith(page, 'This CSV has too many columns or rows to import (at most 64 columns and 5000 rows).', 'error');
  await importCsv('bad.csv', Buffer.from([0x6e, 0x61, 0x6d, 0x65, 0x0a, 0xff, 0xfe]));
  await toastWith(page, "That file isn't valid CSV.", 'error');
});

test('restoring 30 into 90 adds the first 10, and a full vault takes none', async () => {
  const { page: first } = await freshVault('limits-source');
  const thirty = Array.from({ length: 30 }, (_, i) => ({ name: `Backup ${String(i).padStart(2, '0')}` }));
  await fromSettings(first, 'pane-backup', 'mi-import');
  await chooseFile(first, 'file-import', 'thirty.json', JSON.stringify(thirty));
  await toastWith(first, 'Imported 30 entries.', 'success');
  const backup = await makeBackup(first, 'limits-pass-1');

  const { page } = await freshVault('limits');
  await fromSettings(page, 'pane-backup', 'mi-import');
  await chooseFile(page, 'file-import', 'ninety.json', JSON.stringify(Array.from({ length: 90 }, (_, i) => ({ name: `Filler ${i}` }))));
  await toastWith(page, 'Imported 90 entries.', 'success');
  await waitCount(page, 90);

  await restoreFile(page, backup.text, 'limits-pass-1');
  await toastWith(page, 'Only 10 more entries fit. Limit is 100.', 'info');
  await toastWith(page, 'Restored 10 entries. 20 entries skipped: 20 over the entry limit.', 'success');
  await waitCount(page, 100);
  const names = await listedNames(page);
  // The backup lists the newest entry first, so the ten are the last ten imported.
  assert.deepEqual(names.filter((n) => n.startsWith('Backup')).sort(), thirty.slice(20).map((e) => e.name));

  // The ten already there are no reason to refuse: the twenty others are.
  await restoreFile(page, backup.text, 'limits-pass-1');
  await toastWith(page, 'Entry limit reached — delete some first', 'error');
  assert.equal(await count(page), 100);
});

test('a service failure mid-import keeps the entries already created and the manifest covers them', async () => {
  const { page } = await freshVault('midfail');
  let creates = 0;
  let progress = null;
  await page.route(`${SERVICE_ORIGIN}/api/vault/items`, async (route) => {
    if (route.request().method() === 'POST' && ++creates === 3) {
      // Only the progress toast: the setup's own toast may still be on screen.
      progress = await page.evaluate(() => Array.from(document.querySelectorAll('.toast:not(.out) .toast-msg'), (t) => t.textContent)
        .filter((text) => text.startsWith('Adding entries')));
    }
    if (route.request().method() === 'POST' && creates === 4) {
      return route.fulfill({ status: 503, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: '{"error":"Service unavailable, try later."}' });
    }
    return route.continue();
  });
  await fromSettings(page, 'pane-backup', 'mi-import');
  await chooseFile(page, 'file-import', 'six.json', JSON.stringify(Array.from({ length: 6 }, (_, i) => ({ name: `Mid ${i}` }))));
  await toastWith(page, 'Service unavailable, try later.', 'error');
  await toastWith(page, 'Imported 3 entries.', 'success');
  assert.deepEqual(progress, ['Adding entries… 2 of 6'], 'the count grows as entries are created');
  await page.waitForSelector('.toast >> text=/^Adding entries/', { state: 'detached' });
  await page.unroute(`${SERVICE_ORIGIN}/api/vault/items`);
  await waitCount(page, 3);
  await lock(page);
  await unlock(page);
  await waitCount(page, 3);
  assert.equal(await page.isHidden('#integrity-overlay'), true, 'no integrity finding');
  assert.deepEqual((await entryNames(page)).sort(), ['Mid 0', 'Mid 1', 'Mid 2']);
});
