// Sign-in through the browser with the real program: the launcher's button, a stand-in
// xdg-open that follows the sign-in page of the local service (test mode) back to the
// program's loopback listener, the code exchange, the keyring of the desktop session,
// the vault window with the session, and both ways of signing out, each ending the session at
// the service too.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  invokeCommand as invoke, poll, SERVICE_ORIGIN as SERVICE, signInOpener, startDesktop, startLocalService,
} from './harness.mjs';

const EMAIL = 'e2e-signin@example.com';
const LAUNCHER = 'corvane://localhost/index.html';
const VAULT = 'corvane://localhost/app.html';

// The device id the program must send: this machine's app-specific id for the build's key,
// derived as systemd's sd_id128_get_machine_app_specific() does. Never the machine id itself.
function expectedDeviceId() {
  const machine = readFileSync('/etc/machine-id', 'utf8').trim();
  const key = process.env.CV_DEVICE_ID_APP_KEY;
  assert.match(key ?? '', /^[0-9a-fA-F]{32}$/, 'CTest passes the build key');
  const id = createHmac('sha256', Buffer.from(machine, 'hex')).update(Buffer.from(key, 'hex')).digest().subarray(0, 16);
  id[6] = (id[6] & 0x0f) | 0x40;
  id[8] = (id[8] & 0x3f) | 0x80;
  const hex = id.toString('hex').toUpperCase();
  return { machine, device: `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}` };
}

describe('browser sign-in with the real program', () => {
  let desktop, service, opener;

  // Runs one copy of the program under WebDriver, on the launcher, and always ends it, so a
  // failure cannot leave a copy behind that turns the next launch into a second instance.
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

  async function account(token) {
    const res = await fetch(`${SERVICE}/api/account/me`, {
      headers: { Authorization: `Bearer ${token}`, 'X-Vault-Request': '1' },
    });
    return { status: res.status, body: await res.text() };
  }

  before(async () => {
    desktop = await startDesktop();
    service = await startLocalService(join(desktop.dirs.root, 'service.sqlite'));
    opener = signInOpener(join(desktop.dirs.root, 'opener'), EMAIL);
  });

  after(async () => {
    service?.stop();
    await desktop?.stop();
  });

  test('Sign in with Corvane opens the vault with the session; the sign-out sentinel ends it', async () => {
    await withProgram(async (wd) => {
      assert.deepEqual(await invoke(wd, 'has_session'), { value: false });
      await wd.click('#signin');

      await wd.switchToWindow((w) => w.url.startsWith(VAULT), { timeout: 30000 });
      await poll(async () => (await wd.handles()).length === 1, { what: 'launcher closed' });
      // Below the header bar the page has exactly the window table's size.
      assert.deepEqual(await wd.execute('return [innerWidth, innerHeight]'), [1120, 780]);
      const session = await wd.execute('return window.__CORVANE_SESSION__');
      assert.equal(session.apiOrigin, SERVICE);
      assert.equal(session.appVersion, '1.2.3');
      const { machine, device } = expectedDeviceId();
      assert.equal(session.device, device);
      assert.notEqual(session.device.replaceAll('-', '').toLowerCase(), machine);
      const me = await account(session.token);
      assert.equal(me.status, 200, me.body);
      assert.ok(me.body.includes(EMAIL), me.body);

      const urls = opener.urls();
      assert.equal(urls.length, 1);
      assert.ok(urls[0].startsWith(`${SERVICE}/account/ext-auth?`), urls[0]);
      assert.match(urls[0], /\/account\/ext-auth\?redirect=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fcb%3Fstate%3D[0-9a-f]{48}&code_challenge=[A-Za-z0-9_-]{43}$/);

      // The vault page signs out by navigating to the sentinel, without the page's own request:
      // the program ends the session at the service as well.
      await wd.execute("location.href = '/__desktop/signout'");
      await wd.switchToWindow((w) => w.url === LAUNCHER, { timeout: 20000 });
      await poll(async () => (await wd.handles()).length === 1, { what: 'vault closed' });
      assert.deepEqual(await invoke(wd, 'has_session'), { value: false });
      await poll(async () => (await account(session.token)).status === 401, { what: 'the token revoked at the service' });
    });
    // Nothing was left in the keyring either.
    await withProgram(async (wd) => {
      assert.deepEqual(await invoke(wd, 'has_session'), { value: false });
    });
  });

  test('a session survives a restart, and logout clears it', async () => {
    let token;
    await withProgram(async (wd) => {
      await wd.click('#signin');
      await wd.switchToWindow((w) => w.url.startsWith(VAULT), { timeout: 30000 });
      token = (await wd.execute('return window.__CORVANE_SESSION__')).token;
    });
    await withProgram(async (wd) => {
      assert.deepEqual(await invoke(wd, 'has_session'), { value: true });
      assert.equal(await wd.text('#open'), 'Open Vault');
      // The launcher closes as the vault opens, possibly before the click is reported.
      await wd.click('#open').catch((e) => { if (e.code !== 'no such window') throw e; });
      await wd.switchToWindow((w) => w.url.startsWith(VAULT), { timeout: 20000 });
      assert.equal((await wd.execute('return window.__CORVANE_SESSION__')).token, token);
    });
    await withProgram(async (wd) => {
      assert.equal((await account(token)).status, 200);
      assert.deepEqual(await invoke(wd, 'logout'), { value: null });
      assert.deepEqual(await invoke(wd, 'has_session'), { value: false });
      await poll(async () => (await account(token)).status === 401, { what: 'the token revoked at the service' });
    });
    await withProgram(async (wd) => {
      assert.deepEqual(await invoke(wd, 'has_session'), { value: false });
      assert.deepEqual(await invoke(wd, 'open_vault'), { error: 'no saved session' });
    });
  });
});
