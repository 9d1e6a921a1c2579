// The injected scripts as the harness adds them: what vault page tests rely on.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';

const pages = await startPages();

test('the session reaches only the asset origin, frozen and unchanged', async () => {
  const session = { apiOrigin: 'http://127.0.0.1:8787', token: 'a"b\\c', device: 'ID-ü', appVersion: '1.2.3' };
  const page = await pages.open('/index.html', { bridge: { app_version: '1.2.3', has_session: false }, session });
  const seen = await page.evaluate(() => {
    const s = window.__CORVANE_SESSION__;
    try { s.token = 'changed'; } catch { /* frozen */ }
    return { session: { ...s }, frozen: Object.isFrozen(s), desktop: window.__CORVANE_DESKTOP__ };
  });
  assert.deepEqual(seen, { session, frozen: true, desktop: true });

  // The same server under another host name is a foreign origin to the session script.
  const other = await pages.newPage({ session });
  await other.goto(`http://127.0.0.1:${pages.assetsPort}/index.html`);
  assert.equal(await other.title(), 'Corvane Vault');
  assert.deepEqual(await other.evaluate(() => [typeof window.__CORVANE_SESSION__, window.__CORVANE_DESKTOP__]),
    ['undefined', true]);
});
