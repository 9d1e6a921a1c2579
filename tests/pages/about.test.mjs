// The About page against a stand-in command bridge.
import assert from 'node:assert/strict';
import test from 'node:test';
import { deferred, startPages } from './harness.mjs';

const pages = await startPages();

const view = (page) => page.evaluate(() => {
  const s = document.getElementById('status');
  const n = document.getElementById('notes');
  return { status: s.textContent, statusClass: s.className, notes: n.textContent,
    notesShown: getComputedStyle(n).display !== 'none', checkDisabled: document.getElementById('check').disabled };
});

test('the version line is filled from app_version', async () => {
  const page = await pages.open('/about.html', { bridge: { app_version: '1.2.3' } });
  assert.equal(await page.title(), 'About Corvane Vault');
  await page.locator('#ver', { hasText: '1.2.3' }).waitFor();
  assert.equal(await page.locator('p.ver').textContent(), 'Version 1.2.3');
  assert.deepEqual(await view(page), { status: '', statusClass: 'status', notes: '', notesShown: false, checkDisabled: false });
});

test('Check for Updates reports each outcome', async () => {
  const cases = [
    { answer: { current: '1.2.3', available: true, version: '1.3.0', notes: 'Faster unlock.\nFixes.' },
      expect: { status: 'Version 1.3.0 is available.', statusClass: 'status ok', notes: 'Faster unlock.\nFixes.', notesShown: true } },
    { answer: { current: '1.2.3', available: true, version: '1.3.0', notes: null },
      expect: { status: 'Version 1.3.0 is available.', statusClass: 'status ok', notes: '', notesShown: false } },
    { answer: { current: '1.2.3', available: false, version: null, notes: null },
      expect: { status: 'Corvane Vault is up to date.', statusClass: 'status ok', notes: '', notesShown: false } },
    { failure: 'error sending request',
      expect: { status: 'Could not check for updates: error sending request', statusClass: 'status error', notes: '', notesShown: false } },
  ];
  for (const c of cases) {
    const check = deferred();
    const page = await pages.open('/about.html', { bridge: { app_version: '1.2.3', check_for_updates: () => check.promise } });
    await page.click('#check');
    assert.deepEqual(await view(page),
      { status: 'Checking for updates…', statusClass: 'status', notes: '', notesShown: false, checkDisabled: true });
    if (c.failure) check.reject(new Error(c.failure));
    else check.resolve(c.answer);
    await page.locator('#check:enabled').waitFor();
    assert.deepEqual(await view(page), { ...c.expect, checkDisabled: false });
  }
});

test('a second check clears the notes of the first', async () => {
  const bridge = { app_version: '1.2.3', check_for_updates: { current: '1.2.3', available: true, version: '1.3.0', notes: 'New.' } };
  const page = await pages.open('/about.html', { bridge });
  await page.click('#check');
  await page.locator('#notes', { hasText: 'New.' }).waitFor();
  bridge.check_for_updates = () => { throw new Error('feed unreachable'); };
  await page.click('#check');
  await page.locator('#status.error').waitFor();
  assert.equal((await view(page)).notesShown, false);
});
