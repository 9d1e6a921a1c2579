// The real program against the local service: sign in through the stand-in browser, open the
// vault window, create the vault, add an entry, sign out back to the launcher.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { createVault, fill, poll, shown, signInOpener, startDesktop, startLocalService } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `desktop-${process.pid}@example.com`;

let desktop;
let wd;
let service;
let dataDir;

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'corvane-vault-e2e-'));
  desktop = await startDesktop();
  service = await startLocalService(join(dataDir, 'dev.db'));
  wd = await desktop.webdriver([], { env: { PATH: signInOpener(join(desktop.dirs.root, 'browser'), EMAIL).path } });
});

after(async () => {
  await wd?.quit();
  await desktop?.stop();
  service?.stop();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

test('sign in, create the vault, add an entry, sign out', async () => {
  await createVault(wd, MASTER);
  assert.equal(await wd.execute('return typeof window.__CORVANE_SESSION__.token'), 'string');
  assert.equal(await wd.execute('return document.getElementById("vault-email").textContent'), EMAIL);

  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', 'Desktop login');
  await fill(wd, 'item-username', 'me');
  await fill(wd, 'item-password', 'from-the-real-program');
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the new entry' });
  const textOf = (sel) => wd.execute('return document.querySelector(arguments[0]).textContent', sel);
  assert.equal(await textOf('#items .entry-name'), 'Desktop login');
  assert.equal(await textOf('#items-count'), '1 entry');

  await wd.click('#btn-menu');
  await wd.click('#mi-signout');
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  await poll(async () => (await wd.handles()).length === 1, { what: 'the vault window to close' });
});
