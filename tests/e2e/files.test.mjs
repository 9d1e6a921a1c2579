// Files in and out of the real vault window: downloads go through a GTK save dialog that proposes
// the page's file name (and still saves after the page released its temporary address), and a
// chosen file reaches the page's import and an entry's attachments.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { createVault, fill, poll, shown, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `files-${process.pid}@example.com`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let setting;
let desktop;
let wd;
let dataDir;
let documents;

before(async () => {
  setting = await startSignedInDesktop('files', EMAIL, { prepare: (d) => {
    documents = join(d.dirs.home, 'Documents');
    mkdirSync(documents, { recursive: true });
    writeFileSync(join(d.dirs.config, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  } });
  ({ desktop, wd, dataDir } = setting);
});

after(() => setting?.stop());

const toastSeen = (text) => poll(() => wd.execute('return Array.from(document.querySelectorAll(".toast-msg")).some((t) => t.textContent === arguments[0])', text),
  { timeout: 30000, what: `toast ${text}` });
const today = () => new Date().toISOString().slice(0, 10);

async function settingsRow(pane, row) {
  await wd.click('#btn-settings');
  await wd.click(`.set-tab[data-pane="${pane}"]`);
  await wd.click(`#${row}`);
}

// Holds the save dialog open past the page's release of the file's address, then accepts the
// proposed name in the proposed folder.
async function saveThroughDialog(expectedName) {
  const dialog = await desktop.waitForWindow('Save file', { timeout: 30000 });
  assert.ok(dialog);
  await sleep(6500);
  await desktop.keys('Return');
  const file = join(documents, expectedName);
  await poll(() => existsSync(file) && readFileSync(file, 'utf8').length > 0, { timeout: 20000, what: file });
  await desktop.waitForNoWindow('Save file');
  return file;
}

test('sign in and create the vault', async () => {
  await createVault(wd, MASTER);
});

test('a chosen JSON file is imported', async () => {
  const file = join(dataDir, 'import.json');
  writeFileSync(file, JSON.stringify([{ name: 'From a file', password: 'imported-pw' }, { type: 'note', name: 'A note', notes: 'n' }]));
  await settingsRow('pane-backup', 'mi-import');
  await wd.sendKeys('#file-import', file);
  await toastSeen('Imported 2 entries.');
  assert.equal(await wd.execute('return document.querySelectorAll("#items li.entry").length'), 2);
});

test('an encrypted backup is saved through the save dialog, even when it stays open past the release', async () => {
  await settingsRow('pane-backup', 'mi-backup');
  await shown(wd, 'bk-overlay');
  await fill(wd, 'bk-pass', 'backup-pass-1');
  await fill(wd, 'bk-pass2', 'backup-pass-1');
  await wd.click('#bk-go');
  const file = await saveThroughDialog(`corvane-vault-backup-${today()}.cvvault.json`);
  const backup = JSON.parse(readFileSync(file, 'utf8'));
  assert.equal(backup.format, 'corvane-vault-backup');
  assert.equal(backup.count, 2);

  // The saved file restores in the same window.
  await settingsRow('pane-backup', 'mi-restore');
  await wd.sendKeys('#file-restore', file);
  await shown(wd, 'bk-overlay');
  await fill(wd, 'bk-pass', 'backup-pass-1');
  await wd.click('#bk-go');
  // Both entries are still in the vault, so the restore adds none and says why.
  await toastSeen('Restored 0 entries. 2 entries skipped: 2 already in your vault.');
});

test('the recovery key file is saved through the save dialog after its 5 s release', async () => {
  await settingsRow('pane-security', 'mi-recovery');
  await shown(wd, 'rk-overlay');
  await wd.click('#rk-create');
  await shown(wd, 'rk-show');
  const code = await wd.execute('return document.getElementById("rk-code").textContent');
  await wd.click('#rk-download');
  const file = await saveThroughDialog(`corvane-recovery-key-${today()}.txt`);
  const lines = readFileSync(file, 'utf8').split('\n');
  assert.equal(lines[0], 'CORVANE VAULT — RECOVERY KEY');
  assert.equal(lines[6], code);
});

test('an attachment goes up from a chosen file and comes back through the save dialog', async () => {
  const bytes = Buffer.from([0, 1, 2, 250, 251, 252, ...Buffer.from(' attached in the real program')]);
  const file = join(dataDir, 'scan.bin');
  writeFileSync(file, bytes);
  await wd.execute(`const row = Array.from(document.querySelectorAll('#items li.entry'))
    .find((li) => li.querySelector('.entry-name').textContent === 'From a file');
    row.querySelector('.edit').click();`);
  await shown(wd, 'entry-overlay');
  await shown(wd, 'attach-section');
  await wd.sendKeys('#attach-file', file);
  await toastSeen('Attachment added');
  assert.equal(await wd.execute('return document.querySelector("#attach-list .att-name").textContent'), 'scan.bin');

  await wd.execute(`Array.from(document.querySelectorAll('#attach-list li button')).find((b) => b.textContent === 'Download').click();`);
  const saved = await saveThroughDialog('scan.bin');
  assert.deepEqual(readFileSync(saved), bytes);
});
