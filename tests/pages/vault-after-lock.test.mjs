// Work under way when the vault locks: a reply held back until after the lock must not reach the
// locked page, and what the lock cuts short must not leave keys or a false alarm behind.
import assert from 'node:assert/strict';
import test, { afterEach } from 'node:test';
import { startPages, deferred } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, addEntry, unlock, entryNames, testControl } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const PASSCODE = 'tangerine-47-sail';
// Time for a released reply's continuation (decryption, drawing) to run, had it been let through.
const AFTERMATH_MS = 400;

afterEach(() => testControl('outage', { on: false }));

// Holds the first request matching `pattern` (and `when`) until release(); then lets it through, or
// aborts it. `arrived` settles when the page has made it.
async function hold(page, pattern, { when = () => true, abort = false } = {}) {
  const gate = deferred();
  const arrived = deferred();
  let taken = false;
  await page.route(pattern, async (route) => {
    if (taken || !when(route.request())) return route.fallback();
    taken = true;
    arrived.resolve();
    await gate.promise;
    return abort ? route.abort() : route.continue();
  });
  const answered = abort ? Promise.resolve() : page.waitForResponse(pattern);
  return {
    arrived: arrived.promise,
    async release() {
      gate.resolve();
      await answered;
      await page.waitForTimeout(AFTERMATH_MS);
    },
  };
}

// The lock button, even under an open dialog: the auto-lock and the menu lock the same way.
async function lockNow(page) {
  await page.evaluate(() => document.getElementById('btn-lock').click());
  await visible(page, '#screen-unlock');
}

async function vaultWith(tag, names, options) {
  const page = await openVault(pages, await signIn(uniqueEmail(tag)), options);
  await createVault(page);
  for (const name of names) await addEntry(page, 'note', { 'item-name': name, 'item-note-body': name + ' body' });
  return page;
}

const hidden = (page, sel) => page.locator(sel).evaluate((el) => el.classList.contains('hidden'));

async function openMissions(page) {
  await page.click('#nav-mission');
  if (await page.locator('#mission-explainer-overlay:not(.hidden)').count()) await page.click('#mx-go');
  await visible(page, '#mission-manage-overlay');
  await page.waitForFunction(() => !document.querySelector('#mission-list .cvl-busy'));
}

test('a mission made or opened for editing while the vault locks shows nothing after the lock', async () => {
  const page = await vaultWith('lock-mission', ['Bank']);
  await openMissions(page);
  await page.click('#mm-new');
  await visible(page, '#mission-create-form');
  await page.fill('#mn-name', 'Trip');
  await page.locator('#mn-items li', { hasText: 'Bank' }).locator('input[type="checkbox"]').check();
  await page.fill('#mn-pass', PASSCODE);
  await page.fill('#mn-pass2', PASSCODE);
  const created = await hold(page, /\/api\/mission\/create$/);
  await page.click('#mn-save');
  await created.arrived;
  await lockNow(page);
  await created.release();
  assert.equal(await page.textContent('#mm-ready-code'), '', 'no mission code in the locked page');
  assert.ok(await hidden(page, '#mission-manage-overlay'));

  await unlock(page);
  await openMissions(page);
  await page.locator('#mission-list .mission-card').first().waitFor();
  assert.equal(await page.textContent('#mm-ready-code'), '', 'nor in the next session');
  const items = await hold(page, /\/api\/mission\/[^/]+\/items$/);
  await page.locator('#mission-list .mission-card').first().getByRole('button', { name: 'Entries', exact: true }).click();
  await items.arrived;
  await lockNow(page);
  await items.release();
  assert.equal(await page.textContent('#mn-save'), 'Create mission', 'the form is not left editing the mission');
  assert.equal(await page.locator('#mn-items li').count(), 0);
});

test('alias rows and the forwarding box are not drawn once the vault locked', async () => {
  const page = await vaultWith('lock-alias', []);
  const listed = await hold(page, /\/api\/aliases$/, { when: (r) => r.method() === 'GET' });
  await page.click('#nav-aliases');
  await listed.arrived;
  await lockNow(page);
  await listed.release();
  assert.ok(await hidden(page, '#alias-fwd-status'), 'forwarding box');
  assert.ok(await hidden(page, '#alias-empty'), 'empty-list note');
  assert.equal(await page.locator('#alias-list li').count(), 0);
  assert.equal(await page.textContent('#alias-real-email'), '');
});

test('emergency contact rows are not drawn once the vault locked', async () => {
  // Key fingerprints are digests: holding them keeps the grantor rows on their way across the lock.
  const page = await vaultWith('lock-emergency', [], {
    init: () => {
      const digest = SubtleCrypto.prototype.digest;
      window.__heldDigests = [];
      SubtleCrypto.prototype.digest = function held(...args) {
        const result = digest.apply(this, args);
        if (!window.__holdDigests) return result;
        return new Promise((resolve) => window.__heldDigests.push(() => resolve(result)));
      };
    },
  });
  await page.route(/\/api\/emergency\/contacts$/, (route) => route.fulfill({ json: {
    grantor: [{ id: 'g1', email: 'grantor-row@example.com', status: 'active', pubKey: 'AAAA', signPub: 'AAAA' }],
    invites: [], grantee: [{ id: 'g2', email: 'grantee-row@example.com', status: 'active' }], incoming: [],
  } }));
  await page.evaluate(() => { window.__holdDigests = true; });
  await page.click('#nav-emergency');
  await page.waitForFunction(() => window.__heldDigests.length > 0);
  await lockNow(page);
  await page.evaluate(() => { window.__holdDigests = false; for (const go of window.__heldDigests) go(); });
  await page.waitForTimeout(AFTERMATH_MS);
  assert.equal(await page.locator('#em-grantors li, #em-grantees li').count(), 0);
  assert.ok(!(await page.textContent('body')).includes('-row@example.com'));
});

test('an offline unlock leaves no unwrapped vault key behind once locked', async () => {
  // Every 32-byte decryption is a vault key: its bytes must all be zero after the lock.
  const page = await vaultWith('lock-offline', ['Alpha'], {
    init: () => {
      const decrypt = SubtleCrypto.prototype.decrypt;
      window.__keyBuffers = [];
      SubtleCrypto.prototype.decrypt = async function kept(...args) {
        const out = await decrypt.apply(this, args);
        if (out.byteLength === 32) window.__keyBuffers.push(out);
        return out;
      };
    },
  });
  await page.waitForFunction(async () => { const s = await Offline.load(); return !!s && s.vault.items.length === 1; });
  await testControl('outage', { on: true });
  await page.reload({ waitUntil: 'load' });
  await visible(page, '#offline-banner');
  await page.evaluate(() => { window.__keyBuffers.length = 0; });
  await unlock(page);
  assert.deepEqual(await entryNames(page), ['Alpha']);
  await lockNow(page);
  const kept = await page.evaluate(() => window.__keyBuffers.map((b) => new Uint8Array(b).some((x) => x !== 0)));
  assert.ok(kept.length >= 2, 'the password test and the opening each unwrap the key');
  assert.deepEqual(kept, kept.map(() => false));
});

test('a lock during an import keeps what was created sealed, and says where the import stopped', async () => {
  const page = await vaultWith('lock-import', []);
  const third = deferred();
  let posts = 0;
  const held = await hold(page, /\/api\/vault\/items$/, { when: (r) => r.method() === 'POST' && ++posts === 3, abort: true });
  held.arrived.then(third.resolve);
  const entries = ['Imp one', 'Imp two', 'Imp three'].map((name) => ({ name, username: 'u', password: 'p-' + name }));
  await page.setInputFiles('#file-import', { name: 'import.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(entries)) });
  await third.promise;
  await lockNow(page);
  await held.release();
  await page.waitForSelector('.toast-msg >> text="The vault locked during the import. Entries added before it stopped: 2."');
  await unlock(page);
  await page.waitForTimeout(AFTERMATH_MS);
  assert.ok(await hidden(page, '#integrity-overlay'), 'the entries created before the lock are not reported as foreign');
  assert.deepEqual((await entryNames(page)).sort(), ['Imp one', 'Imp two']);
});

test('replacing the recovery key: the dialog waits for the answer, and a lock meanwhile is told at the next unlock', async () => {
  const page = await vaultWith('lock-recovery', []);
  const openDialog = async () => {
    await page.click('#btn-settings');
    await page.click('#mi-recovery');
    await visible(page, '#rk-overlay');
    await page.waitForFunction(() => document.getElementById('rk-create').textContent !== '');
  };
  const replace = async () => {
    await openDialog();
    const sent = await hold(page, /\/api\/vault\/recovery$/, { when: (r) => r.method() === 'POST' });
    await page.click('#rk-create');
    await sent.arrived;
    return sent;
  };
  const first = await replace();
  assert.ok(await page.locator('#rk-close').isDisabled(), 'Close waits for the answer');
  await page.keyboard.press('Escape');
  await first.release();
  await visible(page, '#rk-show');
  assert.notEqual(await page.textContent('#rk-code'), '');
  await page.check('#rk-ack');
  await page.click('#rk-done');

  const second = await replace();
  await lockNow(page);
  await second.release();
  await unlock(page);
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-title'), 'Recovery key replaced');
  await page.click('#confirm-ok');
  await visible(page, '#rk-overlay');
  assert.equal(await page.textContent('#rk-create'), 'Replace it');
});
