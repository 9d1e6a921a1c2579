// Sign-in while the desktop keyring is locked, in the real program: gnome-keyring asks the
// desktop's own prompter (gcr's system prompter, started by D-Bus on the test display) for the
// keyring password. Cancelled, the launcher says why and nothing is stored; answered, the
// session is saved and the vault opens.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { invokeCommand as invoke, poll, signInOpener, startDesktop, startLocalService } from './harness.mjs';

const LAUNCHER = 'corvane://localhost/index.html';
const VAULT = 'corvane://localhost/app.html';
const OURS = new Set(['Corvane Vault', 'About Corvane Vault']);

describe('sign-in with a locked keyring', () => {
  let desktop, service, opener;

  const secrets = (path, method, ...args) => execFileSync('gdbus', ['call', '--session', '--dest',
    'org.freedesktop.secrets', '--object-path', path, '--method', method, ...args], { env: desktop.env, encoding: 'utf8' });
  const lockKeyring = () => secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock',
    "['/org/freedesktop/secrets/collection/login']");
  const keyringLocked = () => secrets('/org/freedesktop/secrets/collection/login',
    'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Collection', 'Locked').includes('true');

  // The prompter's dialog: the one window on the display that is not the program's.
  const promptWindow = () => poll(async () => (await desktop.windows()).find((w) => !OURS.has(w.title)),
    { what: 'the keyring prompt', timeout: 30000 });

  async function withProgram(fn) {
    const wd = await desktop.webdriver([], { env: { PATH: opener.path } });
    try {
      await wd.switchToWindow((w) => w.url === LAUNCHER);
      await fn(wd);
    } finally {
      await wd.quit();
      await desktop.waitForNoWindow('Corvane Vault');
    }
  }

  before(async () => {
    desktop = await startDesktop();
    // D-Bus starts the prompter with the bus's own environment: give it the test display.
    execFileSync('dbus-update-activation-environment', ['DISPLAY', 'XAUTHORITY'], { env: desktop.env });
    service = await startLocalService(join(desktop.dirs.root, 'service.sqlite'));
    opener = signInOpener(join(desktop.dirs.root, 'opener'), 'e2e-keyring@example.com');
  });

  after(async () => {
    service?.stop();
    await desktop?.stop();
  });

  test('cancelling the unlock prompt fails the sign-in with a sentence and stores nothing', async () => {
    lockKeyring();
    await withProgram(async (wd) => {
      await wd.click('#signin');
      const prompt = await promptWindow();
      await desktop.click(prompt.x + Math.floor(prompt.width / 2), prompt.y + 10);
      await desktop.keys('Escape');
      await desktop.waitForNoWindow(prompt.title);
      // A failure that ends as a sentence is shown as it is.
      const status = await poll(async () => {
        const text = await wd.text('#status');
        return text.startsWith('could not save') && text;
      }, { what: 'the sign-in failure' });
      assert.equal(status, 'could not save session securely: Couldn\'t access platform secure storage: ' +
        'the unlock prompt was cancelled, so the keyring stayed locked.');
      assert.equal(await wd.attribute('#status', 'class'), 'status error');
      assert.equal(keyringLocked(), true);
      assert.deepEqual(await invoke(wd, 'has_session'), { value: false });
    });
  });

  test('answering the unlock prompt saves the session and opens the vault', async () => {
    lockKeyring();
    await withProgram(async (wd) => {
      await wd.click('#signin');
      const prompt = await promptWindow();
      await desktop.click(prompt.x + Math.floor(prompt.width / 2), prompt.y + 10);
      await sleep(200);
      await desktop.keys('p', 'w', 'Return');  // the password the session's keyring was made with
      await wd.switchToWindow((w) => w.url.startsWith(VAULT), { timeout: 30000 });
      assert.equal(keyringLocked(), false);
      assert.ok((await wd.execute('return window.__CORVANE_SESSION__')).token);
    });
    await withProgram(async (wd) => {
      assert.deepEqual(await invoke(wd, 'has_session'), { value: true });
    });
  });
});
