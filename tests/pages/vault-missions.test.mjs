// Missions end to end: the owner makes one in the vault, a holder with no account opens it at the
// service's mission page in another browser context; wrong passcodes, the clock and edits; what
// the service received; and what lock forgets.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, SERVICE_ORIGIN } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, addEntry, unlock, testControl, holderOpen } from './vault-helpers.mjs';
import { usableMissions } from '../../ui/app/missions.js';

const pages = await startPages({ devService: true });
const PASSCODE = 'tangerine-47-sail';

test('mission records that are not objects or repeat an id are dropped', () => {
  const kept = usableMissions([{ id: 'm1', name: 'a' }, { id: 'm1', name: 'b' }, 'x', null, { name: 'no id' }, { id: 2 }]);
  assert.deepEqual(kept.map((m) => m.id), ['m1', 2]);
  assert.equal(kept[0].name, 'a');
  assert.deepEqual(usableMissions({ length: 1 }), []);
});

async function ownerWithEntries(tag, entries) {
  const token = await signIn(uniqueEmail(tag));
  const page = await openVault(pages, token);
  await createVault(page);
  for (const [name, password] of entries) await addEntry(page, 'login', { 'item-name': name, 'item-username': `${name}-user`, 'item-password': password });
  return page;
}

async function openManager(page) {
  await page.click('#nav-mission');
  if (await page.locator('#mission-explainer-overlay:not(.hidden)').count()) await page.click('#mx-go');
  await visible(page, '#mission-manage-overlay');
  await page.waitForFunction(() => !document.querySelector('#mission-list .cvl-busy'));
}

const pick = (page, name) => page.locator('#mn-items li', { hasText: name }).locator('input[type="checkbox"]');

// Makes a mission of the named entries and returns the code the ready pane shows.
async function createMission(page, { name, entries, passcode = PASSCODE, duration, fails }) {
  await openManager(page);
  await page.click('#mm-new');
  await visible(page, '#mission-create-form');
  await page.fill('#mn-name', name);
  for (const entry of entries) await pick(page, entry).check();
  if (duration) await page.selectOption('#mn-duration', String(duration));
  if (fails) await page.selectOption('#mn-fails', String(fails));
  await page.fill('#mn-pass', passcode);
  await page.fill('#mn-pass2', passcode);
  await page.click('#mn-save');
  await visible(page, '#mm-ready');
  const code = await page.textContent('#mm-ready-code');
  assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}$/);
  await page.click('#mm-done');
  await page.waitForSelector('#mission-list .mission-card');
  return code;
}

// A holder: another browser context, no session, the service's own page.
async function holderPage() {
  const context = await pages.browser.newContext();
  const page = await context.newPage();
  page.violations = [];
  await page.exposeFunction('__cvViolation', (v) => page.violations.push(v));
  await page.addInitScript(() => document.addEventListener('securitypolicyviolation',
    (e) => window.__cvViolation(e.effectiveDirective + ' ' + e.blockedURI), true));
  const res = await page.goto(`${SERVICE_ORIGIN}/mission`, { waitUntil: 'load' });
  assert.match(res.headers()['content-security-policy'], /require-trusted-types-for 'script'; trusted-types corvane-dom/);
  return page;
}

const holderEntries = (page) => page.locator('#m-items .m-item h3').allTextContents();

async function closeHolder(page) {
  assert.deepEqual(page.violations, []);
  await page.context().close();
}

test('a holder opens the mission with code and passcode; the service never saw either, nor an entry', async () => {
  const owner = await ownerWithEntries('mission-open', [['Bank', 'b4nk-secret-9'], ['Mail', 'm4il-secret-7'], ['Shop', 'sh0p-secret-3']]);
  await testControl('requests', {});
  const code = await createMission(owner, { name: 'Lisbon', entries: ['Bank', 'Mail'] });
  const card = owner.locator('#mission-list .mission-card');
  assert.equal(await card.locator('.mc-name').textContent(), 'Lisbon');
  assert.match(await card.locator('.mc-meta').textContent(), /^2 entries · Ends in 2d 23h|^2 entries · Ends in 3d 0h/);
  assert.match(await card.locator('.mc-meta').textContent(), / · never opened$/);
  assert.equal(await card.locator('.mc-code').textContent(), '••••-••••-••••');
  await card.locator('button', { hasText: 'Show' }).click();
  await owner.waitForFunction((c) => document.querySelector('.mc-code').textContent === c, code);

  const holder = await holderPage();
  assert.equal(await holderOpen(holder, code.toLowerCase().replace(/-/g, ' '), PASSCODE), '');
  assert.equal(await holder.textContent('#m-name'), 'Lisbon');
  assert.deepEqual((await holderEntries(holder)).sort(), ['Bank', 'Mail']);
  const bank = holder.locator('#m-items .m-item', { hasText: 'Bank' });
  await bank.locator('button', { hasText: 'Show' }).click();
  assert.match(await bank.textContent(), /b4nk-secret-9/);
  assert.match(await bank.textContent(), /Bank-user/);
  assert.equal(await holder.inputValue('#m-pass'), '', 'the passcode field is emptied');
  await holder.click('#m-close');
  assert.equal(await holder.locator('#m-items li').count(), 0);
  await closeHolder(holder);

  await owner.click('#mm-close');
  await openManager(owner);
  assert.match(await owner.locator('#mission-list .mc-meta').textContent(), / · opened \w/);

  const { requests } = await testControl('requests', {});
  const sent = requests.map((r) => `${r.path} ${r.body}`).join('\n');
  assert.ok(requests.some((r) => r.path === '/api/mission/create'), 'the creation was logged');
  assert.ok(requests.some((r) => r.path === '/api/mission/open'), 'the opening was logged');
  for (const secret of [code, code.replace(/-/g, ''), PASSCODE, 'b4nk-secret-9', 'm4il-secret-7', 'Bank-user', '"Bank"', '"Mail"']) {
    assert.ok(!sent.includes(secret), `the service received ${secret}`);
  }
});

test('wrong passcodes up to the limit destroy the mission, and the next open says so', async () => {
  const owner = await ownerWithEntries('mission-fails', [['Bank', 'b4nk-secret-9']]);
  const code = await createMission(owner, { name: 'Short', entries: ['Bank'], fails: 3 });
  const holder = await holderPage();
  assert.equal(await holderOpen(holder, code, 'wrong-passcode-1'), 'Wrong passcode. 2 more wrong tries destroy this mission.');
  assert.equal(await holderOpen(holder, code, 'wrong-passcode-2'), 'Wrong passcode. One more wrong try destroys this mission.');
  await owner.click('#mm-close');
  await openManager(owner);
  assert.equal(await owner.locator('.mc-warn').textContent(), '2 wrong passcode(s)');
  assert.equal(await holderOpen(holder, code, 'wrong-passcode-3'), 'Wrong passcode. That was the last try: the mission has been destroyed.');
  assert.equal(await holderOpen(holder, code, PASSCODE),
    'No mission matches this code. It may have ended, or been destroyed after too many wrong passcodes.');
  assert.equal(await holderOpen(holder, 'ABCD-EFGH-JKM', PASSCODE), 'A mission code has 12 letters and digits, like ABCD-EFGH-JKMN.');
  await closeHolder(holder);
  await owner.click('#mm-close');
  await openManager(owner);
  assert.match(await owner.textContent('#mission-list'), /^No missions yet\. A mission holds a few entries you can open on any device at 127\.0\.0\.1:\d+\/mission$/);
});

test('the owner edits the entries; the holder sees the new ones with the same code and passcode', async () => {
  const owner = await ownerWithEntries('mission-edit', [['Bank', 'b4nk-secret-9'], ['Mail', 'm4il-secret-7'], ['Shop', 'sh0p-secret-3']]);
  const code = await createMission(owner, { name: 'Trip', entries: ['Bank', 'Mail'] });
  const card = owner.locator('#mission-list .mission-card');
  await card.locator('button', { hasText: 'Entries' }).click();
  await visible(owner, '#mission-create-form');
  assert.equal(await owner.textContent('#mn-title'), 'Entries in “Trip”');
  assert.equal(await owner.textContent('#mn-save'), 'Save entries');
  assert.ok(await owner.locator('#mm-new-only').evaluate((el) => el.classList.contains('hidden')));
  assert.equal(await owner.textContent('#mn-count'), '2');
  assert.equal(await pick(owner, 'Bank').isChecked(), true);
  assert.equal(await pick(owner, 'Shop').isChecked(), false);
  await owner.fill('#mn-filter', 'sho');
  assert.deepEqual(await owner.locator('#mn-items li:not(.hidden) .mn-name').allTextContents(), ['Shop']);
  await owner.fill('#mn-filter', '');
  await owner.click('#mn-clear');
  assert.equal(await owner.textContent('#mn-count'), '0');
  await owner.click('#mn-save');
  await owner.waitForFunction(() => document.getElementById('mn-error').textContent === 'Select at least one entry to include.');
  await pick(owner, 'Shop').check();
  await pick(owner, 'Mail').check();
  await owner.fill('#mn-name', 'Trip 2');
  await owner.click('#mn-save');
  await owner.waitForSelector('.toast >> text=Mission updated');
  await owner.waitForFunction(() => document.querySelector('#mission-list .mc-name')?.textContent === 'Trip 2');

  const holder = await holderPage();
  assert.equal(await holderOpen(holder, code, PASSCODE), '');
  assert.equal(await holder.textContent('#m-name'), 'Trip 2');
  assert.deepEqual((await holderEntries(holder)).sort(), ['Mail', 'Shop']);
  await closeHolder(holder);
});

test('creation checks entries before the passcode; lock forgets the shown code and the form', async () => {
  const owner = await ownerWithEntries('mission-lock', [['Bank', 'b4nk-secret-9']]);
  await owner.click('#nav-mission');
  await visible(owner, '#mission-explainer-overlay');
  assert.match(await owner.textContent('#mission-explainer-overlay'), /At 127\.0\.0\.1:\d+\/mission, with a mission code and a passcode\./);
  await owner.click('#mx-later');
  await owner.click('#nav-mission');
  await visible(owner, '#mission-manage-overlay');
  await owner.click('#mm-new');
  await owner.fill('#mn-pass', 'short');
  await owner.click('#mn-save');
  await owner.waitForFunction(() => document.getElementById('mn-error').textContent === 'Select at least one entry to include.');
  await pick(owner, 'Bank').check();
  await owner.click('#mn-save');
  await owner.waitForFunction(() => document.getElementById('mn-error').textContent === 'The passcode needs at least 8 characters.');
  await owner.fill('#mn-pass', PASSCODE);
  await owner.fill('#mn-pass2', PASSCODE + 'x');
  await owner.click('#mn-save');
  await owner.waitForFunction(() => document.getElementById('mn-error').textContent === "Passcodes don't match.");
  await owner.fill('#mn-pass2', PASSCODE);
  await owner.click('#mn-save');
  await visible(owner, '#mm-ready');
  assert.notEqual(await owner.textContent('#mm-ready-code'), '');

  // The dialog covers the Lock button: lock as the auto-lock timer does, with the code on screen.
  await owner.evaluate(() => document.getElementById('btn-lock').click());
  await visible(owner, '#screen-unlock');
  assert.equal(await owner.textContent('#mm-ready-code'), '');
  assert.equal(await owner.inputValue('#mn-pass'), '');
  assert.equal(await owner.locator('#mn-items li').count(), 0);
  assert.equal(await owner.locator('#mission-list *').count(), 0);
  assert.ok(await owner.locator('#mission-manage-overlay').evaluate((el) => el.classList.contains('hidden')));
  await unlock(owner);
  await owner.click('#nav-mission');
  await visible(owner, '#mw-home');
  assert.ok(await owner.locator('#mm-ready').evaluate((el) => el.classList.contains('hidden')));
});

test('the test clock ends a mission: the holder is told and the owner list drops it', async () => {
  const owner = await ownerWithEntries('mission-clock', [['Bank', 'b4nk-secret-9']]);
  const code = await createMission(owner, { name: 'Hour', entries: ['Bank'], duration: 3600000 });
  assert.match(await owner.locator('.mc-meta').textContent(), /Ends in (1h 0m|59m)/);
  await testControl('clock', { advanceMs: 3600000 });
  const holder = await holderPage();
  assert.equal(await holderOpen(holder, code, PASSCODE),
    'No mission matches this code. It may have ended, or been destroyed after too many wrong passcodes.');
  await closeHolder(holder);
  await owner.click('#mm-close');
  await openManager(owner);
  assert.match(await owner.textContent('#mission-list'), /^No missions yet\./);
});

test('a mission made before a vault key rotation still opens: for the owner in the same session, for the holder always', async () => {
  const owner = await ownerWithEntries('mission-rotate', [['Bank', 'b4nk-secret-9'], ['Mail', 'm4il-secret-7']]);
  const code = await createMission(owner, { name: 'Before', entries: ['Bank'] });
  await owner.click('#mm-close');
  await owner.click('#btn-settings');
  await owner.click('#mi-rotate');
  await visible(owner, '#confirm-overlay');
  await owner.click('#confirm-ok');
  await owner.waitForSelector('.toast >> text=Vault key rotated. Any previously granted emergency access no longer opens this vault.');

  await openManager(owner);
  const card = owner.locator('#mission-list .mission-card');
  await card.locator('button', { hasText: 'Show' }).click();
  await owner.waitForFunction((c) => document.querySelector('.mc-code').textContent === c, code);
  await card.locator('button', { hasText: 'Entries' }).click();
  await visible(owner, '#mission-create-form');
  await pick(owner, 'Mail').check();
  await owner.click('#mn-save');
  await owner.waitForSelector('.toast >> text=Mission updated');

  const holder = await holderPage();
  assert.equal(await holderOpen(holder, code, PASSCODE), '');
  assert.deepEqual((await holderEntries(holder)).sort(), ['Bank', 'Mail']);
  await closeHolder(holder);
});
