// The alias and mission screens in the real program: an alias made in the vault window, and a
// mission made there that a holder with no account opens at the service's mission page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { createVault, fill, poll, shown, startSignedInDesktop, SERVICE_ORIGIN } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `missions-${process.pid}@example.com`;
const PASSCODE = 'tangerine-47-sail';

let setting;
let wd;

before(async () => {
  setting = await startSignedInDesktop('missions', EMAIL);
  ({ wd } = setting);
});

after(() => setting?.stop());

const textOf = (sel) => wd.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', sel);

async function addLogin(name, password) {
  const before = await wd.execute('return document.querySelectorAll("#items li.entry").length');
  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', name);
  await fill(wd, 'item-password', password);
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === arguments[0]', before + 1), { what: name });
}

test('sign in, create the vault, add two entries', async () => {
  await createVault(wd, MASTER);
  await addLogin('Bank', 'b4nk-secret-9');
  await addLogin('Mail', 'm4il-secret-7');
});

test('an alias is created with its label', async () => {
  await wd.click('#nav-aliases');
  await shown(wd, 'view-aliases');
  await shown(wd, 'alias-fwd-status');
  await fill(wd, 'alias-label', 'Shopping');
  await wd.click('#alias-create-btn');
  await poll(() => wd.execute('return !!document.querySelector("#alias-list .alias-row")'), { what: 'the alias row' });
  assert.match(await textOf('#alias-list .alias-addr'), /^vault-[a-z2-7]{8}@alias\.corvane\.test$/);
  assert.equal(await textOf('#alias-list .alias-label'), 'Shopping');
});

test('a mission made in the program opens at the mission page with its code and passcode', async () => {
  await wd.click('#nav-mission');
  await poll(() => wd.execute(`return ['mission-explainer-overlay', 'mission-manage-overlay']
    .some((id) => !document.getElementById(id).classList.contains('hidden'))`), { what: 'the mission screens' });
  if (await wd.execute('return !document.getElementById("mission-explainer-overlay").classList.contains("hidden")')) await wd.click('#mx-go');
  await shown(wd, 'mission-manage-overlay');
  await wd.click('#mm-new');
  await shown(wd, 'mission-create-form');
  await fill(wd, 'mn-name', 'Lisbon');
  await wd.execute(`Array.from(document.querySelectorAll('#mn-items li'))
    .find((li) => li.textContent.includes('Bank')).querySelector('input[type="checkbox"]').click();`);
  await fill(wd, 'mn-pass', PASSCODE);
  await fill(wd, 'mn-pass2', PASSCODE);
  await wd.click('#mn-save');
  await shown(wd, 'mm-ready');
  const code = await textOf('#mm-ready-code');
  assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}$/);
  await wd.click('#mm-done');
  await poll(async () => (await textOf('#mission-list .mc-name')) === 'Lisbon', { what: 'the mission card' });

  // The holder: another browser, no account.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const holder = await browser.newPage();
    await holder.goto(`${SERVICE_ORIGIN}/mission`, { waitUntil: 'load' });
    await holder.fill('#m-code', code);
    await holder.fill('#m-pass', PASSCODE);
    await holder.click('#m-open');
    await holder.waitForSelector('#m-view:not(.hidden)', { timeout: 60000 });
    assert.equal(await holder.textContent('#m-name'), 'Lisbon');
    assert.deepEqual(await holder.locator('#m-items .m-item h3').allTextContents(), ['Bank']);
  } finally {
    await browser.close();
  }

  // Lock forgets the code the ready pane showed.
  await wd.click('#mm-close');
  await wd.click('#btn-lock');
  await shown(wd, 'screen-unlock');
  assert.equal(await textOf('#mm-ready-code'), '');
});
