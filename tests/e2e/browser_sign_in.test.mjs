// One whole sign-in with a real browser: the program opens the service's sign-in page in
// headless Chromium (through the stand-in xdg-open), the form is sent, the service redirects to
// the program's loopback listener, and the vault opens signed in.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { poll, SERVICE_ORIGIN, startDesktop, startLocalService } from './harness.mjs';

const EMAIL = `chromium-${process.pid}@example.com`;
const PASSWORD = 'correct horse battery staple';

let desktop;
let service;
let wd;

// xdg-open that hands the URL to Chromium.
function chromiumOpener(dir) {
  mkdirSync(dir, { recursive: true });
  const log = join(dir, 'browser.log');
  const script = join(import.meta.dirname, 'chromium-opener.mjs');
  writeFileSync(join(dir, 'xdg-open'),
    `#!/bin/sh\nexec node '${script}' '${log}' '${EMAIL}' '${PASSWORD}' "$1"\n`, { mode: 0o755 });
  return {
    path: `${dir}:${process.env.PATH}`,
    visits: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
  };
}

before(async () => {
  desktop = await startDesktop();
  service = await startLocalService(join(desktop.dirs.root, 'service.sqlite'));
});

after(async () => {
  await wd?.quit();
  service?.stop();
  await desktop?.stop();
});

test('Chromium signs in through the service\'s form and the program opens the vault', async () => {
  const browser = chromiumOpener(join(desktop.dirs.root, 'chromium'));
  wd = await desktop.webdriver([], { env: { PATH: browser.path } });
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  await wd.click('#signin');
  await wd.switchToWindow((w) => w.url.startsWith('corvane://localhost/app'), { timeout: 60000 });

  const [visit] = await poll(() => browser.visits().length && browser.visits(), { what: 'the browser to finish' });
  assert.equal(visit.error, undefined);
  assert.ok(visit.opened.startsWith(`${SERVICE_ORIGIN}/account/ext-auth?`), visit.opened);
  assert.match(visit.landed, /^http:\/\/127\.0\.0\.1:\d+\/cb\?/);
  assert.deepEqual(visit.violations, []);

  const token = await wd.execute('return window.__CORVANE_SESSION__.token');
  const me = await fetch(`${SERVICE_ORIGIN}/api/account/me`, { headers: { Authorization: `Bearer ${token}`, 'X-Vault-Request': '1' } });
  assert.equal(me.status, 200);
  assert.equal((await me.json()).email, EMAIL);
});
