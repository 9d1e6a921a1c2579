// The hand-off with Kalendo: an opener stub page of the vault page's origin opens the vault in a
// new window with the kalendo mode, and the two talk through window messages.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, injectSession } from './harness.mjs';
import { STRONG, uniqueEmail, signIn, openVault, visible, createVault, addEntry, unlock, rowByName } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const PORTAL = 'https://corvane-college.omnivox.ca/';

// Polls an asynchronous condition; fails the test when it does not hold in time.
async function until(condition, ms, what) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A vault with the given logins, left locked.
async function vaultWith(tag, logins) {
  const token = await signIn(uniqueEmail(tag));
  const page = await openVault(pages, token);
  await createVault(page);
  for (const fields of logins) await addEntry(page, 'login', fields);
  await page.close();
  return token;
}

// The opener stub: a same-origin page that records every message and opens the vault window.
async function openFromKalendo(token, mode) {
  const opener = await pages.newPage({ desktop: false });
  await opener.goto(pages.url('/ASSET-HASHES.txt'));
  await opener.evaluate(() => {
    window.got = [];
    window.addEventListener('message', (e) => { if (e.origin === location.origin) window.got.push(e.data); });
  });
  const [vault] = await Promise.all([
    opener.context().waitForEvent('page'),
    opener.evaluate(() => { window.vault = window.open('/ASSET-HASHES.txt'); }),
  ]);
  // The vault window's session, as the shell injects it; the window keeps its opener.
  await injectSession(vault, { token, device: 'TEST-DEVICE' });
  await vault.goto(pages.url('/app.html?kalendo=' + mode), { waitUntil: 'load' });
  // A window opened by a script gets no size of its own in headless Chromium.
  await vault.setViewportSize({ width: 1280, height: 800 });
  const got = () => opener.evaluate(() => window.got);
  return { opener, vault, got };
}

test('get: the login with a student number is shared after confirmation, and the window closes', async () => {
  const token = await vaultWith('kget', [
    { 'item-name': 'Omnivox letters', 'item-username': 'alice', 'item-password': 'first-pass-1', 'item-url': PORTAL + 'intr' },
    { 'item-name': 'Omnivox number', 'item-username': '1234567', 'item-password': 'second-pass-2', 'item-url': 'https://LEA.Corvane-College.omnivox.ca/x' },
    { 'item-name': 'Look-alike', 'item-username': '7654321', 'item-password': 'third-pass-3', 'item-url': 'https://omnivox.ca.evil.example/' },
  ]);
  const { vault, got } = await openFromKalendo(token, 'get');
  await unlock(vault);
  await visible(vault, '#confirm-overlay');
  assert.equal(await vault.textContent('#confirm-title'), 'Share with Kalendo?');
  assert.equal(await vault.textContent('#confirm-text'), 'Kalendo Corvane is asking for your Omnivox login (1234567). Share it with Kalendo on this device?');
  assert.equal(new URL(vault.url()).search, '', 'the query leaves the address');
  const closed = vault.waitForEvent('close');
  await vault.click('#confirm-ok');
  await vault.waitForSelector('.toast >> text=Sent to Kalendo.');
  await closed;
  assert.deepEqual(await got(), [{ type: 'cv-omnivox-cred', identifiant: '1234567', password: 'second-pass-2' }]);
});

test('get without an Omnivox login cancels with the reason; without an opener nothing happens', async () => {
  const token = await vaultWith('knone', [{ 'item-name': 'Note-like', 'item-username': '1234567', 'item-password': 'p-4', 'item-url': 'https://example.com/' }]);
  const { vault, got } = await openFromKalendo(token, 'get');
  await unlock(vault);
  const reason = "There's no Omnivox login in your vault yet.";
  await vault.waitForSelector(`.toast >> text=${reason}`);
  await until(async () => (await got()).length === 1, 10000, 'the cancel');
  assert.deepEqual(await got(), [{ type: 'cv-vault-cancel', reason }]);

  const alone = await openVault(pages, token, { path: '/app.html?kalendo=get' });
  await unlock(alone);
  await alone.waitForTimeout(500);
  assert.ok(await alone.isHidden('#confirm-overlay'));
  assert.equal(await alone.locator('.toast', { hasText: reason }).count(), 0);
});

test('save: a credential from the opener becomes a new login, then updates it', async () => {
  const token = await vaultWith('ksave', []);
  for (const [password, question] of [
    ['new-portal-pass', 'Save your Omnivox login (7654321) in your vault? The extension will fill it in on Omnivox too.'],
    ['changed-portal-pass', 'Update the Omnivox password saved in your vault for 7654321?'],
  ]) {
    const { opener, vault, got } = await openFromKalendo(token, 'save');
    await unlock(vault);
    await until(async () => (await got()).some((m) => m.type === 'cv-vault-ready'), 15000, 'cv-vault-ready');
    // Messages of another type, or without a password, are not the credential.
    await opener.evaluate((p) => {
      window.vault.postMessage({ type: 'other', identifiant: 'x', password: 'y' }, location.origin);
      window.vault.postMessage({ type: 'cv-omnivox-cred', identifiant: '7654321', password: p }, location.origin);
    }, password);
    await visible(vault, '#confirm-overlay');
    assert.equal(await vault.textContent('#confirm-title'), 'Save from Kalendo?');
    assert.equal(await vault.textContent('#confirm-text'), question);
    await vault.click('#confirm-ok');
    await vault.waitForSelector('.toast >> text=Saved. You can close this window.');
    assert.deepEqual((await got()).map((m) => m.type), ['cv-vault-ready', 'cv-vault-saved']);
    const row = rowByName(vault, 'Omnivox (Corvane)');
    assert.equal(await row.count(), 1);
  }
});

test('save: nothing within 15 s sends a cancel and the vault stays open', async () => {
  const token = await vaultWith('kwait', []);
  const { vault, got } = await openFromKalendo(token, 'save');
  await unlock(vault);
  await until(async () => (await got()).some((m) => m.type === 'cv-vault-ready'), 15000, 'cv-vault-ready');
  await until(async () => (await got()).some((m) => m.type === 'cv-vault-cancel'), 20000, 'cv-vault-cancel');
  assert.deepEqual(await got(), [{ type: 'cv-vault-ready' }, { type: 'cv-vault-cancel' }]);
  assert.ok(await vault.isVisible('#screen-vault'));
  assert.ok(await vault.isHidden('#confirm-overlay'));
});

test('a vault set up from the hand-off serves it at the end of setup', async () => {
  const token = await signIn(uniqueEmail('ksetup'));
  const { vault, got } = await openFromKalendo(token, 'save');
  await createVault(vault);
  await until(async () => (await got()).some((m) => m.type === 'cv-vault-ready'), 10000, 'the ready message');
  assert.equal(new URL(vault.url()).search, '', 'the query leaves the address');
});
