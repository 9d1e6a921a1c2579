// The family and emergency journeys with one account in the real program (WebKitGTK) and the other
// in a page against the same local service: hand-outs signed and verified with the account
// signing keys that WebKitGTK makes, on both sides of each journey.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { createVault as createVaultHere, fill, poll, shown, signInOpener, startDesktop } from './harness.mjs';
import { startPages } from '../pages/harness.mjs';
import { createVault, openVault, signIn, testControl, uniqueEmail, visible, STRONG } from '../pages/vault-helpers.mjs';
import { familyHelpers } from '../pages/family-helpers.mjs';

const EMAIL = `sharing-${process.pid}@example.com`;

// The page side starts the service on the build's origin, with the page origin allowed.
const pages = await startPages({ devService: true });
const { reopen, addFamilyEntry } = familyHelpers(pages);
let desktop;
let wd;

before(async () => {
  desktop = await startDesktop();
  wd = await desktop.webdriver([], { env: { PATH: signInOpener(join(desktop.dirs.root, 'browser'), EMAIL).path } });
});

after(async () => {
  await wd?.quit();
  await desktop?.stop();
});

const textOf = (sel) => wd.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', sel);
// Clicks the button labelled `label` in the row of `list` that names `email`, in the program.
const clickInRow = (list, email, label) => wd.execute(`const row = Array.from(document.querySelectorAll('#' + arguments[0] + ' li.em-row'))
  .find((r) => r.textContent.includes(arguments[1]));
  const button = row && Array.from(row.querySelectorAll('button')).find((b) => b.textContent === arguments[2]);
  if (button) button.click();
  return !!button;`, list, email, label);
const toastShown = (text) => poll(() => wd.execute(
  'return Array.from(document.querySelectorAll(".toast-msg")).some((t) => t.textContent === arguments[0])', text), { what: text, timeout: 30000 });

async function relock() {
  await wd.click('#btn-lock');
  await shown(wd, 'screen-unlock');
  await fill(wd, 'unlock-password', STRONG);
  await wd.click('#btn-unlock');
}

async function confirmKeyDialog(title, email) {
  await shown(wd, 'keyverify-overlay');
  assert.equal(await textOf('#kv-title'), title);
  assert.equal(await textOf('#kv-email'), email);
  await wd.execute('const a = document.getElementById("kv-ack"); a.checked = true; a.dispatchEvent(new Event("change"))');
  await wd.click('#kv-ok');
}

async function openEmergencyHere() {
  if (await wd.execute('return !document.getElementById("emergency-overlay").classList.contains("hidden")')) await wd.click('#em-close');
  await wd.click('#nav-emergency');
  await shown(wd, 'emergency-overlay');
  await poll(() => wd.execute('return !document.getElementById("em-grantors").textContent.includes("Loading…")'), { what: 'the lists' });
}

async function openEmergencyThere(page) {
  if (await page.isVisible('#emergency-overlay')) await page.click('#em-close');
  await page.click('#nav-emergency');
  await visible(page, '#emergency-overlay');
  await page.waitForFunction(() => document.getElementById('em-grantees').children.length > 0);
}
const clickThere = (page, list, email, label) => page.locator(`#${list} li.em-row`, { hasText: email })
  .getByRole('button', { name: label, exact: true }).click();

test('a family key shared from a page opens here; an emergency grant made here opens there', async () => {
  await createVaultHere(wd, STRONG);
  const other = { email: uniqueEmail('sharing-owner') };
  other.page = await openVault(pages, await signIn(other.email));
  await createVault(other.page);

  // The other account owns the family; its next open makes the key and signs it over to us.
  await testControl('family-create', { email: other.email });
  await testControl('family-add', { owner: other.email, email: EMAIL });
  await reopen(other.page, [EMAIL]);
  await addFamilyEntry(other.page, 'Shared wifi', 'wifi-from-the-owner');

  // Here, WebKitGTK verifies the owner's Ed25519 signature once the owner's key is verified.
  await relock();
  await confirmKeyDialog('Verify the key of the person who shared this with you', other.email);
  await shown(wd, 'screen-vault');
  await poll(() => wd.execute(`return Array.from(document.querySelectorAll('#items li.entry .entry-name'))
    .some((n) => n.textContent === 'Shared wifi')`), { what: 'the family entry', timeout: 30000 });
  await wd.execute(`Array.from(document.querySelectorAll('#items li.entry')).find((r) => r.textContent.includes('Shared wifi'))
    .querySelector('.edit').click()`);
  await shown(wd, 'entry-overlay');
  assert.equal(await wd.execute('return document.getElementById("item-password").value'), 'wifi-from-the-owner');
  await wd.click('#btn-entry-cancel');

  // An emergency grant: WebKitGTK signs the wrapped vault key; the page verifies it.
  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', 'Desktop bank');
  await fill(wd, 'item-password', 'granted-from-the-desktop');
  await wd.click('#btn-entry-save');
  await toastShown('Entry added');
  await openEmergencyHere();
  await fill(wd, 'em-email', other.email);
  await wd.click('#em-invite');
  await toastShown(`Invitation sent to ${other.email}. They'll accept it from their own Corvane account.`);
  await openEmergencyThere(other.page);
  await clickThere(other.page, 'em-grantees', EMAIL, 'Accept');
  await other.page.locator('.toast-msg', { hasText: 'Accepted' }).first().waitFor();
  await openEmergencyHere();
  assert.equal(await clickInRow('em-grantors', other.email, 'Verify & add'), true);
  await confirmKeyDialog("Verify this contact's key", other.email);
  await toastShown('Trusted contact added and their key pinned.');

  await openEmergencyThere(other.page);
  await clickThere(other.page, 'em-grantees', EMAIL, 'Request access');
  await other.page.click('#confirm-ok');
  await other.page.locator('.toast-msg', { hasText: 'Request sent' }).first().waitFor();
  await openEmergencyHere();
  assert.equal(await clickInRow('em-grantors', other.email, 'Approve now'), true);
  await toastShown('Approved');

  // The owner of the page verified our key when sharing the family key: no second question.
  await openEmergencyThere(other.page);
  await clickThere(other.page, 'em-grantees', EMAIL, 'Open vault');
  await visible(other.page, '#em-view-overlay');
  assert.equal(await other.page.textContent('#emv-title'), `${EMAIL}'s vault`);
  const entry = other.page.locator('#emv-items li.entry', { hasText: 'Desktop bank' });
  await entry.getByRole('button', { name: 'Show' }).click();
  assert.equal(await entry.locator('.f-value.secret').textContent(), 'granted-from-the-desktop');
  assert.deepEqual(other.page.errors, []);
  assert.deepEqual(desktop.takePolicyViolations(), []);
});
