// The vault page under the desktop program: the program's Lock and Settings, the lock that
// follows the desktop session with its setting, and the desktop's colour scheme.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, shellRequestScript, desktopThemeScript } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, unlock } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

const request = (page, name) => page.evaluate(shellRequestScript(name));
const isShown = (page, sel) => page.evaluate((s) => !document.querySelector(s).classList.contains('hidden'), sel);

test('the program locks the vault and opens its settings; the session lock obeys "Lock when the screen locks"', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('shellreq')));
  await request(page, 'session-lock');  // nothing is open yet: nothing happens
  await createVault(page);

  await request(page, 'settings');
  await visible(page, '#settings-overlay');
  await page.click('.set-tab[data-pane="pane-prefs"]');
  assert.ok(await page.isVisible('#mi-screenlock'), 'the setting shows in the program');
  assert.equal(await page.textContent('#screenlock-value'), 'On');
  assert.equal(await page.getAttribute('#mi-screenlock', 'aria-pressed'), 'true');
  await page.click('#set-close');

  await request(page, 'session-lock');
  await visible(page, '#screen-unlock');
  await request(page, 'settings');  // a locked vault shows no settings
  assert.equal(await isShown(page, '#settings-overlay'), false);
  await unlock(page);

  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-prefs"]');
  await page.click('#mi-screenlock');
  assert.equal(await page.textContent('#screenlock-value'), 'Off');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv_lock_with_screen')), 'off');
  await page.click('#set-close');
  await request(page, 'session-lock');
  await page.waitForTimeout(300);
  assert.equal(await isShown(page, '#screen-vault'), true, 'the setting is off: the vault stays open');

  await request(page, 'lock');  // the menu's Lock does not ask the setting
  await visible(page, '#screen-unlock');
  assert.deepEqual(page.errors, []);
});

test('the desktop preference stands in for the theme until the user picks one', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('deskthm')), { init: { content: desktopThemeScript('light') } });
  await visible(page, '#screen-setup');
  const theme = () => page.evaluate(() => [document.documentElement.dataset.theme,
    document.querySelector('meta[name="theme-color"]').content]);
  assert.deepEqual(await theme(), ['light', '#f4f6fb']);
  await page.click('[data-theme-toggle]');
  assert.deepEqual(await theme(), ['dark', '#0f1320']);
  await page.reload({ waitUntil: 'load' });
  assert.deepEqual(await theme(), ['dark', '#0f1320'], 'the choice outweighs the desktop');
});
