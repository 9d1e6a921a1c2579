// The offline copy in the real program: it lives in the WebKitGTK context's storage, so only the
// program itself shows that it survives a restart and opens with the service stopped.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { createVault, fill, poll, shown, signInOpener, startDesktop, startLocalService, SERVICE_ORIGIN } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `offline-${process.pid}@example.com`;
const OFFLINE_REFUSAL = `You're offline. This needs a connection to ${new URL(SERVICE_ORIGIN).hostname}.`;

let desktop;
let wd;
let service;
let dataDir;
let dbPath;

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'corvane-offline-e2e-'));
  dbPath = join(dataDir, 'dev.db');
  desktop = await startDesktop();
  service = await startLocalService(dbPath);
});

after(async () => {
  await wd?.quit();
  await desktop?.stop();
  service?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const textOf = (sel) => wd.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', sel);

async function unlockWith(password) {
  await shown(wd, 'screen-unlock');
  await fill(wd, 'unlock-password', password);
  await wd.click('#btn-unlock');
}

const snapshotItems = () => wd.executeAsync(
  'const done = arguments[arguments.length - 1]; Offline.load().then((s) => done(s ? s.vault.items.length : -1), () => done(-2));');

const openVaultWindow = () => wd.switchToWindow((w) => w.url.startsWith('corvane://localhost/app'));

async function quitProgram() {
  // Closing the vault window ends the program the way a user does, so storage is written out.
  await wd.closeWindow().catch(() => {});
  await wd.quit().catch(() => {});
  wd = null;
  await desktop.endPrograms();
}

// Quits, stops the service and starts the program again: the vault opens from the offline copy.
async function restartWithoutService() {
  await quitProgram();
  service.stop();
  service = null;
  wd = await desktop.webdriver([]);
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  // The launcher closes as the vault opens: click from a timer, so the script's reply comes first.
  await poll(() => wd.execute('return !!document.getElementById("open")'), { what: 'the Open Vault button' });
  await wd.execute('setTimeout(() => document.getElementById("open").click(), 0)');
  await openVaultWindow();
  await shown(wd, 'offline-banner');
}

const snapshotSalt = () => wd.executeAsync(
  'const done = arguments[arguments.length - 1]; Offline.load().then((s) => done(s ? s.kdf.salt : null), () => done(null));');

test('unlock online, restart without the service, read offline, reconnect', async () => {
  wd = await desktop.webdriver([], { env: { PATH: signInOpener(join(desktop.dirs.root, 'browser'), EMAIL).path } });
  await createVault(wd, MASTER);
  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', 'Train login');
  await fill(wd, 'item-password', 'kept-for-the-train');
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the new entry' });
  await wd.click('#btn-lock');
  await unlockWith(MASTER);
  await shown(wd, 'screen-vault');
  await poll(async () => (await snapshotItems()) === 1, { what: 'the offline copy', timeout: 20000 });
  await restartWithoutService();
  assert.match(await textOf('#offline-banner-text'), /^Offline\. You're viewing the copy saved on this computer \(.+\)\. Changes need a connection\.$/);
  assert.equal(await textOf('#unlock-email'), EMAIL);

  await unlockWith('not-the-master-password');
  await poll(async () => (await textOf('#unlock-error')) === 'Incorrect master password.', { what: 'the wrong-password text', timeout: 30000 });

  await unlockWith(MASTER);
  await shown(wd, 'screen-vault');
  assert.equal(await textOf('#items .entry-name'), 'Train login');
  assert.ok(await wd.execute('return document.getElementById("btn-add").classList.contains("hidden")'), 'adding is hidden offline');
  assert.ok(await wd.execute('return document.getElementById("integrity-overlay").classList.contains("hidden")'));

  await wd.click('#items li.entry .edit');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', 'Renamed offline');
  await wd.click('#btn-entry-save');
  await poll(async () => (await textOf('#entry-error')) === OFFLINE_REFUSAL, { what: 'the offline refusal' });
  await wd.click('#btn-entry-cancel');
  assert.equal(await textOf('#items .entry-name'), 'Train login');

  service = await startLocalService(dbPath);
  await wd.click('#btn-go-online');
  await poll(() => wd.execute('return document.readyState === "complete" && !document.body.classList.contains("offline")'),
    { what: 'the reloaded page' });
  await unlockWith(MASTER);
  await shown(wd, 'screen-vault');
  assert.ok(await wd.execute('return document.getElementById("offline-banner").classList.contains("hidden")'));
  assert.ok(await wd.execute('return !document.getElementById("btn-add").classList.contains("hidden")'));
  assert.ok(await wd.execute('return document.getElementById("integrity-overlay").classList.contains("hidden")'), 'no finding online');
  assert.equal(await textOf('#items .entry-name'), 'Train login');
});

test('after a master password change the copy opens offline with the new password, not the old one', async () => {
  // Goes on from the vault the test above left open online.
  const NEW_MASTER = 'lantern-meadow-cobalt-prairie-willow-sextant';
  await shown(wd, 'screen-vault');
  const before = await snapshotSalt();
  assert.ok(before, 'a copy to start from');
  await wd.click('#btn-settings');
  await wd.click('#mi-change');
  await shown(wd, 'cp-overlay');
  await fill(wd, 'cp-current', MASTER);
  await fill(wd, 'cp-new', NEW_MASTER);
  await fill(wd, 'cp-new2', NEW_MASTER);
  await wd.click('#cp-save');
  await poll(async () => { const salt = await snapshotSalt(); return !!salt && salt !== before; }, { what: 'the copy saved after the change', timeout: 60000 });
  await restartWithoutService();

  await unlockWith(MASTER);
  await poll(async () => (await textOf('#unlock-error')) === 'Incorrect master password.', { what: 'the old password refused', timeout: 30000 });
  await unlockWith(NEW_MASTER);
  await shown(wd, 'screen-vault');
  assert.equal(await textOf('#items .entry-name'), 'Train login');
});

test('a large copy is kept in parts in the engine\'s own store, and read back whole and in order', async () => {
  // Goes on from the copy the test above opened; it is saved back as it was at the end.
  const result = await wd.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const keys = () => new Promise((resolve, reject) => {
        const open = indexedDB.open('cv_offline_v1');
        open.onsuccess = () => {
          const req = open.result.transaction('snapshot').objectStore('snapshot').getAllKeys();
          req.onsuccess = () => { open.result.close(); resolve(req.result.length); };
          req.onerror = () => reject(req.error);
        };
        open.onerror = () => reject(open.error);
      });
      const real = await Offline.load();
      const records = Array.from({ length: 2500 }, (_, i) => ({ id: 'r' + i, iv: btoa('iv-of-' + String(i).padStart(6, '0')), ct: btoa('sealed bytes of record ' + i) }));
      const saved = await Offline.save({ ...real, vault: { ...real.vault, items: records } });
      const stored = await keys();
      const back = await Offline.load();
      const same = !!back && JSON.stringify(back.vault.items) === JSON.stringify(records);
      const restored = await Offline.save(real);
      return { saved, stored, same, restored, after: await keys(), items: (await Offline.load()).vault.items.length };
    })().then(done, (e) => done({ error: String(e) }));`);
  assert.deepEqual(result, { saved: true, stored: 4, same: true, restored: true, after: 1, items: 1 });
});
