// The core journeys of the real program on a headless Wayland compositor (weston) rather than
// X: sign-in through the browser, vault set-up, lock with the desktop session, unlock, and a
// secret copy.
//
// Copy and clear cannot be read back here: weston's headless backend offers no wl_seat, and a
// Wayland clipboard belongs to a seat, so no client can hold or read one (wl-copy and wl-paste
// themselves stop with "Missing a seat", and a bare GTK 3 program that sets the clipboard there
// crashes). What the clipboard holds and when it is cleared is checked under X
// (clipboard.test.mjs); here the program must survive the copy and say it failed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { binDir, createVault, fill, poll, shown, startSignedInDesktop } from './harness.mjs';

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

test('on Wayland without a seat: a secret copy fails with a message, and the program goes on', async () => {
  const paste = await new Promise((resolve) => {
    execFile('wl-paste', [], { env: setting.desktop.env, timeout: 5000 }, (err, _out, stderr) => resolve({ failed: !!err, stderr }));
  });
  assert.deepEqual(paste, { failed: true, stderr: 'Missing a seat\n' }, 'no clipboard on this compositor');

  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', 'Clip test');
  await fill(wd, 'item-password', 'wayland-s3cret');
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the new entry' });
  await wd.execute(`const field = [...document.querySelectorAll('#items li.entry .field')].find((f) => f.textContent.includes('Pass'));
    [...field.querySelectorAll('button')].find((b) => b.textContent.includes('Copy')).click();`);
  const toasts = () => wd.execute('return [...document.querySelectorAll(".toast:not(.out) .toast-msg")].map((t) => t.textContent)');
  await poll(async () => (await toasts()).includes("Couldn't copy to clipboard"), { what: 'the copy to be refused' });
  // Still running: the page answers and can lock.
  await wd.click('#btn-lock');
  await shown(wd, 'screen-unlock');
});
