// The vault page in an ordinary browser: the desktop program prompt on a Mac and the browser
// extension notice; neither shows in the desktop program.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';

const pages = await startPages({ devService: false });
const DAY = 86400000;

// A browser that reports this platform and this many touch points.
async function browserOn(platform, touchPoints, options = { desktop: false }) {
  const page = await pages.newPage(options);
  await page.addInitScript(([p, t]) => {
    Object.defineProperty(Navigator.prototype, 'platform', { get: () => p });
    Object.defineProperty(Navigator.prototype, 'maxTouchPoints', { get: () => t });
  }, [platform, touchPoints]);
  await page.goto(pages.url('/app.html'), { waitUntil: 'load' });
  return page;
}

test('the extension notice shows in a browser until dismissed', async () => {
  const page = await browserOn('Linux x86_64', 0);
  // It lives in the entry list, which shows once the vault is open.
  await page.waitForSelector('#ext-notice:not(.hidden)', { state: 'attached' });
  assert.match(await page.textContent('#ext-notice'), /^Fill passwords without opening this tab\.The browser extension autofills/);
  assert.equal(await page.getAttribute('#ext-notice a', 'href'), '/extension');
  await page.evaluate(() => document.getElementById('ext-notice-x').click());
  assert.equal(await page.getAttribute('#ext-notice', 'class'), 'ext-notice hidden');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv_ext_notice_off')), '1');
  await page.reload({ waitUntil: 'load' });
  assert.equal(await page.getAttribute('#ext-notice', 'class'), 'ext-notice hidden');
});

test('the desktop prompt shows on a Mac; Dismiss keeps it away 21 days, the download 365', async () => {
  const page = await browserOn('MacIntel', 0);
  const nudge = page.locator('.desktop-nudge');
  await nudge.waitFor();
  assert.equal(await nudge.getAttribute('role'), 'complementary');
  assert.equal(await nudge.getAttribute('aria-label'), 'Get the Corvane Vault desktop app');
  assert.equal(await nudge.locator('b').textContent(), 'Safer as a desktop app');
  assert.equal(await nudge.locator('a').getAttribute('href'), '/desktop/latest/mac');
  await page.waitForSelector('.desktop-nudge.show');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('cv_dnudge_seen')), '1');

  const before = Date.now();
  await page.getByRole('button', { name: 'Dismiss' }).first().click();
  const until = Number(await page.evaluate(() => localStorage.getItem('cv_dnudge_until')));
  assert.ok(until >= before + 21 * DAY && until <= Date.now() + 21 * DAY, String(until));
  await nudge.waitFor({ state: 'detached' });

  // Snoozed: a fresh browsing session on the same storage shows nothing.
  await page.evaluate(() => sessionStorage.clear());
  await page.reload({ waitUntil: 'load' });
  await page.waitForTimeout(2200);
  assert.equal(await nudge.count(), 0);

  // The download snoozes for a year.
  await page.evaluate(() => { localStorage.removeItem('cv_dnudge_until'); sessionStorage.clear(); });
  await page.reload({ waitUntil: 'load' });
  await nudge.waitFor();
  await page.route('**/desktop/latest/mac', (route) => route.fulfill({ status: 204 }));
  await nudge.locator('a').click();
  const year = Number(await page.evaluate(() => localStorage.getItem('cv_dnudge_until')));
  assert.ok(year >= before + 365 * DAY, String(year));
});

test('no prompt on an iPad that reports a Mac, nor on Linux; neither extra in the desktop program', async () => {
  for (const [platform, touch] of [['MacIntel', 5], ['Linux x86_64', 0]]) {
    const page = await browserOn(platform, touch);
    await page.waitForTimeout(2200);
    assert.equal(await page.locator('.desktop-nudge').count(), 0, platform);
  }
  const desktop = await browserOn('MacIntel', 0, { session: { token: 'not-checked-here' } });
  await desktop.waitForTimeout(2200);
  assert.equal(await desktop.locator('.desktop-nudge').count(), 0);
  assert.equal(await desktop.getAttribute('#ext-notice', 'class'), 'ext-notice hidden');
});
