// The outdated and update-ready pages against a stand-in command bridge.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, waitFor } from './harness.mjs';

const pages = await startPages();

const text = (page, selector) => page.locator(selector).textContent();

test('outdated page: versions and reason from version_status, Update now reports failures', async () => {
  const bridge = {
    version_status: { current: '1.2.3', outdated: true, minimum: '1.4.0', reason: 'A security fix.' },
    install_update: () => { throw new Error('Download request failed with status: 404'); },
  };
  const page = await pages.open('/outdated.html', { bridge });
  assert.equal(await page.title(), 'Update required');
  await page.locator('#min', { hasText: '1.4.0' }).waitFor();
  assert.equal(await text(page, '.vers'), 'You have 1.2.3 · required 1.4.0');
  assert.equal(await text(page, '#why'), 'A security fix.');
  await page.click('#update');
  await page.locator('#status.error').waitFor();
  assert.equal(await text(page, '#status'), 'Update failed: Download request failed with status: 404');
  assert.equal(await page.locator('#update').isEnabled(), true);
});

test('outdated page: no reason leaves the reason line hidden', async () => {
  const bridge = { version_status: { current: '1.2.3', outdated: false, minimum: null, reason: null } };
  const page = await pages.open('/outdated.html', { bridge });
  await page.locator('#cur', { hasText: '1.2.3' }).waitFor();
  assert.equal(await text(page, '#min'), '…');
  assert.equal(await page.locator('#why').isVisible(), false);
});

test('update-ready page: version, Restart now failure, Later', async () => {
  const bridge = {
    pending_update: '1.3.0',
    restart_to_update: () => { throw new Error('No update is waiting.'); },
    update_later: null,
  };
  const page = await pages.open('/update-ready.html', { bridge });
  assert.equal(await page.title(), 'Update ready');
  await page.locator('#ver', { hasText: '1.3.0' }).waitFor();
  await page.click('#restart');
  await page.locator('#status.error').waitFor();
  assert.equal(await text(page, '#status'), 'No update is waiting.');
  assert.equal(await page.locator('#later').isEnabled(), true);
  await page.click('#later');
  assert.ok(await waitFor(() => page.bridgeCalls.includes('update_later')));
});
