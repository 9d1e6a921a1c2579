// The aliases view against the dev service: the forwarding box in each state, creation and its
// toasts, the service's limit, pause and resume as the mail routing sees them, delete, and lock.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, SERVICE_ORIGIN } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, lock, unlock, testControl } from './vault-helpers.mjs';
import { usableAliases, forwardedCount } from '../../ui/app/aliases.js';

const pages = await startPages({ devService: true });

async function aliasView(tag) {
  const email = uniqueEmail(tag);
  const token = await signIn(email);
  const page = await openVault(pages, token);
  await createVault(page);
  return { page, token, email };
}

async function openAliases(page) {
  await page.click('#nav-aliases');
  await visible(page, '#view-aliases');
  await page.waitForSelector('#alias-fwd-status:not(.hidden)');
}

const toastTexts = (page) => page.locator('#toasts .toast:not(.out) .toast-msg').allTextContents();

async function createInView(page, label) {
  await page.fill('#alias-label', label);
  await page.click('#alias-create-btn');
}

test('a row without a count shows 0; rows that are not aliases or repeat an id are dropped', () => {
  const rows = usableAliases([{ id: 'a', alias: 'x@d' }, { id: 'a', alias: 'y@d' }, null, { id: 'b' }, { alias: 'z@d' },
    { id: 7, alias: 'n@d', emails_forwarded: 3 }, { id: 'c', alias: 'c@d', emails_forwarded: '9' }]);
  assert.deepEqual(rows.map((r) => r.alias), ['x@d', 'n@d', 'c@d']);
  assert.deepEqual(rows.map(forwardedCount), [0, 3, 0]);
  assert.deepEqual(usableAliases(undefined), []);
});

test('without forwarding the view says setup is required, and creating still works', async () => {
  const { page, email } = await aliasView('alias-setup');
  await openAliases(page);
  assert.equal(await page.getAttribute('#alias-fwd-status', 'class'), 'callout callout-info');
  assert.match(await page.textContent('#alias-fwd-status'), /^Setup required: forwarding verification isn't configured on the server yet\./);
  assert.equal(await page.textContent('#alias-real-email'), email);
  assert.equal(await page.textContent('#alias-pattern'), 'vault-…@alias.corvane.test');
  await visible(page, '#alias-empty');

  await createInView(page, '  Shopping  ');
  const row = page.locator('#alias-list .alias-row');
  await row.first().waitFor();
  const address = await row.locator('.alias-addr').textContent();
  assert.match(address, /^vault-[a-z2-7]{8}@alias\.corvane\.test$/);
  assert.equal(await row.locator('.alias-label').textContent(), 'Shopping', 'the label is trimmed');
  assert.equal(await row.locator('.alias-count').textContent(), '0 forwarded');
  const toasts = await toastTexts(page);
  assert.ok(toasts.includes(`Alias created: ${address}`), JSON.stringify(toasts));
  assert.ok(!toasts.some((t) => t.startsWith('Almost there')), 'no reminder while forwarding is not configured');
  assert.equal(await page.inputValue('#alias-label'), '');
  assert.ok(await page.locator('#alias-empty').evaluate((el) => el.classList.contains('hidden')));

  // A service that sends no forwarding status at all gets the same box.
  await page.route(`${SERVICE_ORIGIN}/api/aliases`, async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    delete body.forwarding;
    await route.fulfill({ response: res, json: body });
  });
  await page.click('#nav-aliases');
  await page.waitForFunction(() => document.querySelector('#alias-list .alias-row'));
  assert.equal(await page.getAttribute('#alias-fwd-status', 'class'), 'callout callout-info');
});

test('pending forwarding shows the steps; creating gives two toasts; re-send and refresh follow the service', async () => {
  const { page, email } = await aliasView('alias-pending');
  await testControl('forwarding', { email, state: 'pending' });
  await openAliases(page);
  const box = page.locator('#alias-fwd-status');
  assert.equal(await box.getAttribute('class'), 'callout callout-warn');
  assert.equal(await box.locator('.fwd-steps li').count(), 4);
  assert.match(await box.textContent(), new RegExp(`Cloudflare just emailed ${email.replace(/[.+]/g, '\\$&')} to confirm you own it\\.`));
  assert.match(await box.locator('.fwd-steps li').nth(2).textContent(), /^Click the “Verify email address”$/);

  await createInView(page, 'news');
  await page.waitForSelector('.toast >> text=Almost there');
  const [created, reminder] = (await toastTexts(page)).filter((t) => /^(Alias created|Almost there)/.test(t));
  assert.match(created, /^Alias created: vault-/);
  assert.equal(reminder, 'Almost there — verify email forwarding to start receiving mail (see the steps above).');

  await page.click('#fwd-resend');
  await page.waitForSelector(`.toast-success >> text=Verification email re-sent to ${email}.`);

  await testControl('forwarding', { email, state: 'verified' });
  await page.click('#fwd-refresh');
  await page.waitForSelector('#alias-fwd-status.callout-ok');
  assert.equal(await box.textContent(), ` Forwarding is active. Mail sent to your aliases is delivered to ${email}.`);
});

test('the eleventh alias is refused with the service sentence', async () => {
  const { page, token } = await aliasView('alias-limit');
  for (let i = 0; i < 10; i++) {
    const res = await fetch(`${SERVICE_ORIGIN}/api/aliases`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Vault-Request': '1', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ label: `a${i}` }),
    });
    assert.equal(res.status, 200);
  }
  await openAliases(page);
  assert.equal(await page.locator('#alias-list .alias-row').count(), 10);
  await createInView(page, 'eleven');
  await page.waitForFunction(() => document.getElementById('alias-error').textContent);
  assert.equal(await page.textContent('#alias-error'),
    'You already have 10 aliases, the most an account can have. Delete one to create another.');
  assert.equal(await page.isDisabled('#alias-create-btn'), false);
  assert.equal(await page.locator('#alias-list .alias-row').count(), 10);
});

test('pause stops forwarding at the service, resume restores it, delete asks first; lock empties the view', async () => {
  const { page, email } = await aliasView('alias-pause');
  await testControl('forwarding', { email, state: 'verified' });
  await openAliases(page);
  await createInView(page, 'pause me');
  const row = page.locator('#alias-list .alias-row');
  await row.waitFor();
  const address = await row.locator('.alias-addr').textContent();
  assert.equal((await testControl('alias-mail', { alias: address })).delivered, true);

  await row.locator('button', { hasText: 'Pause' }).click();
  await page.waitForSelector('.toast >> text=Alias paused — mail will be rejected.');
  await page.waitForSelector('#alias-list .alias-row.is-paused .alias-paused');
  assert.equal((await testControl('alias-mail', { alias: address })).delivered, false);

  await row.locator('button', { hasText: 'Resume' }).click();
  await page.waitForSelector('.toast >> text=Alias resumed.');
  await page.waitForSelector('#alias-list .alias-row:not(.is-paused)');
  assert.equal((await testControl('alias-mail', { alias: address })).delivered, true);
  await page.click('#nav-aliases');
  await page.waitForFunction(() => document.querySelector('#alias-list .alias-count').textContent === '2 forwarded');

  await row.locator('button', { hasText: 'Delete' }).click();
  await visible(page, '#confirm-overlay');
  assert.equal(await page.textContent('#confirm-title'), 'Delete alias');
  assert.equal(await page.textContent('#confirm-text'), 'Permanently delete this alias? Mail sent to it will stop being forwarded.');
  await page.click('#confirm-cancel');
  assert.equal(await row.count(), 1);
  await row.locator('button', { hasText: 'Delete' }).click();
  await page.click('#confirm-ok');
  await page.waitForSelector('.toast >> text=Alias deleted.');
  await visible(page, '#alias-empty');

  await createInView(page, 'kept');
  await row.waitFor();
  await lock(page);
  assert.equal(await page.locator('#alias-list li').count(), 0);
  assert.equal(await page.textContent('#alias-fwd-status'), '');
  assert.equal(await page.textContent('#alias-real-email'), '');
  await unlock(page);
  await visible(page, '#view-entries');
});
