// The real program locks the vault with the desktop session: a stand-in screen saver and login
// manager on the test desktop's bus (it serves as the system bus too) send their signals. Also
// the header-bar menu's Lock shortcut.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { binDir, createVault, fill, shown, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `desktop-lock-${process.pid}@example.com`;
const SESSION_ID = 'c7';

let setting;
let desktop;
let wd;

before(async () => {
  const env = { XDG_SESSION_ID: SESSION_ID };
  setting = await startSignedInDesktop('lock', EMAIL, {
    env,
    prepare: (d) => { env.DBUS_SYSTEM_BUS_ADDRESS = d.env.DBUS_SESSION_BUS_ADDRESS; },
  });
  ({ desktop, wd } = setting);
  await createVault(wd, MASTER);
});

after(() => setting?.stop());

function signal(...args) {
  return new Promise((resolve, reject) => {
    execFile(join(binDir, 'bus-signal'), args, { env: desktop.env }, (err, _out, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve()));
  });
}

const isShown = (id) => wd.execute('return !document.getElementById(arguments[0]).classList.contains("hidden")', id);

async function unlock() {
  await fill(wd, 'unlock-password', MASTER);
  await wd.click('#btn-unlock');
  await shown(wd, 'screen-vault');
}

test('the screen saver, logind\'s Lock for this session and the coming sleep each lock the vault', async () => {
  const cases = [
    ['org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver', 'ActiveChanged', 'true'],
    ['org.freedesktop.login1', `/org/freedesktop/login1/session/${SESSION_ID}`, 'org.freedesktop.login1.Session', 'Lock'],
    ['org.freedesktop.login1', '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep', 'true'],
  ];
  for (const args of cases) {
    assert.equal(await isShown('screen-vault'), true);
    await signal(...args);
    await shown(wd, 'screen-unlock', { timeout: 15000 });
    await unlock();
  }
});

test('signals that do not mean a lock, or come from anyone but the service, leave the vault open', async () => {
  await signal('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver', 'ActiveChanged', 'false');
  await signal('org.freedesktop.login1', '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep', 'false');
  await signal('org.freedesktop.login1', '/org/freedesktop/login1/session/c8', 'org.freedesktop.login1.Session', 'Lock');
  await signal('-', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver', 'ActiveChanged', 'true');
  await sleep(500);
  assert.equal(await isShown('screen-vault'), true);
});

test('Ctrl+L of the header-bar menu locks the vault', async () => {
  await desktop.focusWindow('Corvane Vault');
  await desktop.keys('ctrl+l');
  await shown(wd, 'screen-unlock', { timeout: 15000 });
  await unlock();
});
