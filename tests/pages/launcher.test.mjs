// The launcher page against a stand-in command bridge.
import assert from 'node:assert/strict';
import test from 'node:test';
import { deferred, startPages, waitFor } from './harness.mjs';

const pages = await startPages();

// What the shell evaluates in the launcher when the vault window cannot be created.
const launcherErrorScript = (message) =>
  "(function(){var s=document.getElementById('status');if(s){s.textContent=" + JSON.stringify(message) +
  ";s.className='status error';}var b=document.getElementById('signin');if(b){b.disabled=false;" +
  "b.textContent='Sign in with Corvane';}})()";

const state = (page) => page.evaluate(() => {
  const b = document.getElementById('signin');
  const s = document.getElementById('status');
  const open = document.getElementById('open');
  return { button: b.textContent, disabled: b.disabled, status: s.textContent, statusClass: s.className,
    open: open ? { disabled: open.disabled } : null };
});

function bridgeWith(overrides = {}) {
  return { app_version: '1.2.3', has_session: false, login: null, open_vault: null, cancel_login: null,
    open_about: null, ...overrides };
}

test('markup, version line and About', async () => {
  const bridge = bridgeWith();
  const page = await pages.open('/index.html', { bridge });
  assert.equal(await page.title(), 'Corvane Vault');
  const verline = page.locator('#verline');
  await assert.doesNotReject(verline.filter({ hasText: 'Version 1.2.3' }).waitFor());
  assert.equal(await verline.getAttribute('title'), 'About Corvane Vault');
  assert.deepEqual(await state(page),
    { button: 'Sign in with Corvane', disabled: false, status: '', statusClass: 'status', open: null });
  assert.equal(await page.locator('#status').getAttribute('role'), 'status');
  assert.equal(await page.locator('main.launcher svg.logo').getAttribute('aria-hidden'), 'true');
  await verline.click();
  assert.ok(await waitFor(() => page.bridgeCalls.includes('open_about')));
  assert.ok(!page.bridgeCalls.includes('login'));
});

test('the version line stays hidden while it is empty', async () => {
  const page = await pages.open('/index.html', { bridge: bridgeWith({ app_version: () => deferred().promise }) });
  assert.equal(await page.locator('#verline').isVisible(), false);
});

test('sign-in: progress, open_vault, then the shell restores the button', async () => {
  const login = deferred();
  const bridge = bridgeWith({ login: () => login.promise });
  const page = await pages.open('/index.html', { bridge });
  await page.click('#signin');
  assert.deepEqual(await state(page),
    { button: 'Cancel sign-in', disabled: false, status: 'Continue in your browser…', statusClass: 'status', open: null });

  login.resolve(null);
  await page.locator('#status', { hasText: 'Opening your vault…' }).waitFor();
  assert.deepEqual(page.bridgeCalls.filter((c) => c === 'login' || c === 'open_vault'), ['login', 'open_vault']);
  assert.equal((await state(page)).disabled, true);

  // The vault window failed: the shell writes the error and re-enables the button.
  await page.evaluate(launcherErrorScript('Could not open the vault: no display'));
  assert.deepEqual(await state(page), { button: 'Sign in with Corvane', disabled: false,
    status: 'Could not open the vault: no display', statusClass: 'status error', open: null });

  // The next press signs in again rather than cancelling.
  bridge.login = () => deferred().promise;
  await page.click('#signin');
  await page.locator('#signin', { hasText: 'Cancel sign-in' }).waitFor();
  assert.deepEqual(page.bridgeCalls.filter((c) => c === 'login' || c === 'cancel_login'), ['login', 'login']);
});

test('failures are shown in the status line and the button comes back', async () => {
  const cases = [
    { bridge: { login: () => Promise.reject(new Error('login timed out')) }, status: 'Sign-in failed: login timed out' },
    { bridge: { login: () => { throw new Error('could not open the system browser'); } },
      status: 'Sign-in failed: could not open the system browser' },
    { bridge: { open_vault: () => { throw new Error('This version is no longer supported.'); } },
      status: 'This version is no longer supported.' },
    { bridge: { open_vault: () => { throw new Error('no saved session'); } }, status: 'Could not open the vault: no saved session' },
  ];
  for (const c of cases) {
    const page = await pages.open('/index.html', { bridge: bridgeWith(c.bridge) });
    await page.click('#signin');
    await page.locator('#status.error').waitFor();
    assert.deepEqual(await state(page),
      { button: 'Sign in with Corvane', disabled: false, status: c.status, statusClass: 'status error', open: null });
  }
});

test('a pending sign-in can be cancelled', async () => {
  const login = deferred();
  const bridge = bridgeWith({ login: () => login.promise, cancel_login: () => { login.reject(new Error('login cancelled')); return null; } });
  const page = await pages.open('/index.html', { bridge });
  await page.click('#signin');
  await page.click('#signin');
  await page.locator('#status', { hasText: 'Sign-in cancelled.' }).waitFor();
  assert.deepEqual(await state(page),
    { button: 'Sign in with Corvane', disabled: false, status: 'Sign-in cancelled.', statusClass: 'status', open: null });
  assert.ok(page.bridgeCalls.includes('cancel_login'));
  assert.ok(!page.bridgeCalls.includes('open_vault'));
});

test('a stored session offers opening the vault directly', async () => {
  const bridge = bridgeWith({ has_session: true });
  const page = await pages.open('/index.html', { bridge });
  const open = page.locator('#open');
  await open.waitFor();
  assert.equal(await open.textContent(), 'Open Vault');
  await open.click();
  await page.locator('#status', { hasText: 'Opening your vault…' }).waitFor();
  assert.ok(page.bridgeCalls.includes('open_vault'));
  assert.ok(!page.bridgeCalls.includes('login'));
  assert.deepEqual((await state(page)).open, { disabled: true });
});
