// The offline copy in the page: when it is saved, kept and erased, and the read-only vault that
// opens from it while the service answers 503. (The real program's restart without a service is
// in tests/e2e/offline.test.mjs.)
import assert from 'node:assert/strict';
import test, { afterEach } from 'node:test';
import { startPages } from './harness.mjs';
import {
  STRONG, uniqueEmail, signIn, openVault, visible, createVault, unlock, lock, addEntry, rowByName, testControl,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const REACH = "Couldn't reach the server. Please retry.";

afterEach(() => testControl('outage', { on: false }));

// The stored record as it is, past the module's checks.
const rawSnapshot = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const open = indexedDB.open('cv_offline_v1', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('snapshot');
  open.onsuccess = () => {
    const get = open.result.transaction('snapshot').objectStore('snapshot').get('vault');
    get.onsuccess = () => { open.result.close(); resolve(get.result === undefined ? null : get.result); };
    get.onerror = () => reject(get.error);
  };
  open.onerror = () => reject(open.error);
}));
const plantRaw = (page, record) => page.evaluate((r) => new Promise((resolve, reject) => {
  const open = indexedDB.open('cv_offline_v1', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('snapshot');
  open.onsuccess = () => {
    const tx = open.result.transaction('snapshot', 'readwrite');
    tx.objectStore('snapshot').put(r, 'vault');
    tx.oncomplete = () => { open.result.close(); resolve(); };
    tx.onerror = () => reject(tx.error);
  };
}), record);

async function vaultWithNotes(tag, names) {
  const email = uniqueEmail(tag);
  const page = await openVault(pages, await signIn(email));
  await createVault(page);
  for (const name of names) await addEntry(page, 'note', { 'item-name': name, 'item-note-body': name + ' body' });
  await page.waitForFunction(async (n) => {
    const s = await Offline.load();
    return !!s && s.vault.items.length === n;
  }, names.length);
  return { email, page };
}

async function reloadOffline(page) {
  await testControl('outage', { on: true });
  await page.reload({ waitUntil: 'load' });
  await visible(page, '#offline-banner');
}

test('offline at start and at unlock: banner, read-only vault, writes refused, Reconnect', async () => {
  const { email, page } = await vaultWithNotes('offline', ['Alpha', 'Bravo']);
  await reloadOffline(page);
  assert.match(await page.textContent('#offline-banner-text'),
    /^Offline\. You're viewing the copy saved on this computer \(.+\)\. Changes need a connection\.$/);
  assert.equal(await page.textContent('#unlock-email'), email);
  assert.ok(await page.evaluate(() => document.body.classList.contains('offline')));
  await page.fill('#unlock-password', 'wrong-password-entirely');
  await page.click('#btn-unlock');
  await page.waitForFunction(() => document.getElementById('unlock-error').textContent === 'Incorrect master password.');
  await unlock(page);
  assert.deepEqual((await page.locator('#items .entry-name').allTextContents()).sort(), ['Alpha', 'Bravo']);
  assert.ok(await page.isHidden('#btn-add'));
  await rowByName(page, 'Alpha').locator('.edit').click();
  await page.fill('#item-name', 'Alpha renamed');
  await page.click('#btn-entry-save');
  const host = new URL(pages.serviceOrigin).hostname;
  await page.waitForFunction((t) => document.getElementById('entry-error').textContent === t,
    `You're offline. This needs a connection to ${host}.`);
  await page.click('#btn-entry-cancel');
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await page.waitForSelector('.toast >> text=You\'re back online. Press Reconnect to see the latest and make changes.');

  await testControl('outage', { on: false });
  await page.click('#btn-go-online');
  await page.waitForLoadState('load');
  await visible(page, '#screen-unlock');
  assert.ok(await page.isHidden('#offline-banner'));
  // Unlock itself finds the service gone and opens the copy at once.
  await testControl('outage', { on: true });
  await unlock(page);
  assert.ok(await page.isVisible('#offline-banner'));
  assert.deepEqual(page.errors, []);
});

test('a finding keeps the previous snapshot, and the older copy offline is inconclusive, not a rollback', async () => {
  const { email, page } = await vaultWithNotes('finding', ['Alpha', 'Bravo']);
  const before = await rawSnapshot(page);
  await lock(page);
  await testControl('add', { email });
  await unlock(page);
  await visible(page, '#integrity-overlay');
  assert.equal(await page.textContent('#integrity-title'), 'Your vault did not match its signed manifest');
  await page.check('#integrity-ack');
  await page.click('#integrity-continue');
  assert.deepEqual(await rawSnapshot(page), before);
  // Manifest writes go on and are remembered while the copy stays as it was.
  await addEntry(page, 'note', { 'item-name': 'Charlie', 'item-note-body': 'c' });
  assert.deepEqual(await rawSnapshot(page), before);
  await testControl('reset', { email });

  await reloadOffline(page);
  await unlock(page);
  await visible(page, '#integrity-overlay');
  assert.equal(await page.textContent('#integrity-title'), 'Your vault could not be verified');
  assert.deepEqual(await page.locator('#integrity-groups .ig-head').allTextContents(), ['Your vault could not be verified this session']);
  assert.equal(await page.textContent('#integrity-ack-label'), 'I understand that my vault was not verified this session.');
});

test('snapshot kept or erased at start-up and on load', async () => {
  const { email, page } = await vaultWithNotes('keep', ['Alpha']);
  const saved = await rawSnapshot(page);
  const cases = [
    { name: 'same e-mail in other letter case is kept', record: { ...saved, email: email.toUpperCase() }, kept: true },
    { name: 'another account\'s snapshot is erased', record: { ...saved, email: 'someone-else@example.com' }, kept: false },
    { name: 'iterations 17 is erased on load', record: { ...saved, kdf: { ...saved.kdf, iterations: 17 } }, kept: false, offline: true },
    { name: 'a record with a malformed item is erased on load', record: { ...saved, vault: { ...saved.vault, items: [{ id: 'x', iv: '!', ct: 'AAAA' }] } }, kept: false, offline: true },
  ];
  // One page for all cases: the harness closes a test's pages after each subtest.
  for (const c of cases) {
    await plantRaw(page, c.record);
    if (c.offline) await testControl('outage', { on: true });
    await page.reload({ waitUntil: 'load' });
    if (c.offline) {
      await page.waitForFunction((text) => document.getElementById('unlock-error').textContent === text, REACH);
      assert.ok(await page.isHidden('#offline-banner'), c.name);
      await testControl('outage', { on: false });
    } else {
      await visible(page, '#screen-unlock');
    }
    // The start-up check runs in the background.
    await page.waitForTimeout(500);
    assert.deepEqual(await rawSnapshot(page), c.kept ? c.record : null, c.name);
  }
});

test('turning the offline copy off erases it; on again saves at once', async () => {
  const { page } = await vaultWithNotes('toggle', ['Alpha']);
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-prefs"]');
  assert.equal(await page.textContent('#offline-value'), 'On');
  await page.click('#mi-offline');
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-title'), 'Offline copy');
  assert.equal(await page.textContent('#confirm-ok'), 'Turn off and erase');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => document.getElementById('offline-value').textContent === 'Off');
  assert.equal(await rawSnapshot(page), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('cv_offline_copy')), '0');
  // Changes while it is off save nothing.
  await page.click('#set-close');
  await addEntry(page, 'note', { 'item-name': 'Bravo', 'item-note-body': 'b' });
  assert.equal(await rawSnapshot(page), null);
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-prefs"]');
  await page.click('#mi-offline');
  await page.waitForFunction(() => document.getElementById('offline-value').textContent === 'On');
  assert.equal((await rawSnapshot(page)).vault.items.length, 2);
  assert.ok(await page.isVisible('#settings-overlay'), 'the row acts with the dialog still open');
});

test('the password stays out of the snapshot, and the attachment names stay sealed', async () => {
  const { page } = await vaultWithNotes('sealed', ['Alpha']);
  await addEntry(page, 'login', { 'item-name': 'Login', 'item-password': STRONG });
  const text = JSON.stringify(await rawSnapshot(page));
  assert.ok(!text.includes(STRONG));
  assert.ok(!text.includes('Alpha'));
});

test('a rotation erases the snapshot until the next open', async () => {
  const { page } = await vaultWithNotes('rotated', ['Alpha']);
  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await visible(page, '#confirm-overlay');
  await page.click('#confirm-ok');
  await page.locator('.toast-msg', { hasText: 'Vault key rotated.' }).first().waitFor();
  assert.equal(await rawSnapshot(page), null);
  // A change after the rotation writes its manifest, but takes no copy until the vault is opened again.
  const manifestWritten = page.waitForResponse((r) => r.url().endsWith('/api/vault/manifest') && r.request().method() === 'PUT');
  await addEntry(page, 'note', { 'item-name': 'Bravo', 'item-note-body': 'b' });
  assert.equal((await manifestWritten).status(), 200);
  assert.equal(await rawSnapshot(page), null);
  await lock(page);
  await unlock(page);
  await page.waitForFunction(async () => {
    const s = await Offline.load();
    return !!s && s.vault.keyGen === 1 && s.vault.items.length === 2;
  });
});

test('after a master password change the copy opens with the new password, not the old one', async () => {
  const { page } = await vaultWithNotes('offline-chpw', ['Alpha']);
  const before = (await rawSnapshot(page)).kdf.salt;
  const NEW_MASTER = 'lantern-meadow-cobalt-prairie-willow-sextant';
  await page.click('#btn-settings');
  await page.click('#mi-change');
  await visible(page, '#cp-overlay');
  await page.fill('#cp-current', STRONG);
  await page.fill('#cp-new', NEW_MASTER);
  await page.fill('#cp-new2', NEW_MASTER);
  await page.click('#cp-save');
  // Two key derivations: slow on a loaded machine.
  await page.waitForFunction(() => document.getElementById('cp-overlay').classList.contains('hidden')
    || document.getElementById('cp-error').textContent !== '', null, { timeout: 120000 });
  assert.equal(await page.textContent('#cp-error'), '');
  await page.waitForFunction(async (salt) => { const s = await Offline.load(); return !!s && s.kdf.salt !== salt; }, before);
  await reloadOffline(page);
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await page.waitForFunction(() => document.getElementById('unlock-error').textContent === 'Incorrect master password.');
  await unlock(page, NEW_MASTER);
  assert.deepEqual(await page.locator('#items .entry-name').allTextContents(), ['Alpha']);
});
