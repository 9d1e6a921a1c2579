// The core journeys of the real program on a headless Wayland compositor (weston) rather than
// X: sign-in through the browser, vault set-up, lock with the desktop session, unlock.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { binDir, createVault, fill, shown, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `desktop-wayland-${process.pid}@example.com`;

let setting;
let wd;

before(async () => {
  setting = await startSignedInDesktop('wayland', EMAIL, { wayland: true });
  ({ wd } = setting);
});

after(() => setting?.stop());

test('on Wayland: sign in, set the vault up, lock with the screen saver, unlock', async () => {
  assert.equal(setting.desktop.env.DISPLAY, undefined, 'no X server in this session');
  await createVault(wd, MASTER);
  assert.equal(await wd.execute('return document.querySelectorAll("#items li.entry").length'), 0);

  await new Promise((resolve, reject) => {
    execFile(join(binDir, 'bus-signal'),
      ['org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver', 'ActiveChanged', 'true'],
      { env: setting.desktop.env }, (err, _out, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve()));
  });
  await shown(wd, 'screen-unlock', { timeout: 15000 });
  await fill(wd, 'unlock-password', MASTER);
  await wd.click('#btn-unlock');
  await shown(wd, 'screen-vault');
});
