// axe-core over the small pages, the service's mission page and the vault page's integrity
// screens, in each theme: no serious or critical violation.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, SERVICE_ORIGIN } from './harness.mjs';
import { STRONG, uniqueEmail, signIn, openVault, visible, createVault, addEntry, rowByName, lock, testControl } from './vault-helpers.mjs';
import { axeFindings, auditVault, chooseLanguage } from './a11y-helpers.mjs';

const pages = await startPages({ devService: true });

test('small pages: launcher, About, outdated, update-ready', async () => {
  const findings = [];
  const bridge = {
    app_version: '1.2.3', has_session: true, login: null, open_vault: null, cancel_login: null, open_about: null,
    // Notes long enough to scroll in their box.
    check_for_updates: { current: '1.2.3', available: true, version: '1.3.0', notes: Array(30).fill('A fix.').join('\n') },
    version_status: { current: '1.2.3', outdated: true, minimum: '1.4.0', reason: 'A security fix.' },
    pending_update: '1.3.0', restart_to_update: null, update_later: null, install_update: null,
  };
  for (const scheme of ['dark', 'light']) {
    for (const path of ['/index.html', '/about.html', '/outdated.html', '/update-ready.html']) {
      const page = await pages.newPage({ bridge });
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(pages.url(path), { waitUntil: 'load' });
      await page.waitForTimeout(200);
      findings.push(...await axeFindings(page, `${path} [${scheme}]`));
      if (path === '/about.html') {
        await page.click('#check');
        await page.waitForTimeout(200);
        findings.push(...await axeFindings(page, `${path} after a check [${scheme}]`));
      }
    }
  }
  assert.deepEqual(findings, []);
});

test('vault page: an unreadable entry in the list and the integrity dialog, in French', async () => {
  const findings = [];
  const email = uniqueEmail('a11y-integrity');
  const page = await openVault(pages, await signIn(email), { init: chooseLanguage('fr') });
  await createVault(page);
  await addEntry(page, 'note', { 'item-name': 'Alpha', 'item-note-body': 'a' });
  const id = await rowByName(page, 'Alpha').getAttribute('data-id');
  await lock(page);
  // Well-formed bytes never sealed under this vault's key.
  await testControl('replace', { email, id, iv: 'AAAAAAAAAAAAAAAA', ct: 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' });
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await visible(page, '#integrity-overlay');
  await auditVault(page, findings, 'integrity dialog');
  await page.check('#integrity-ack');
  await page.click('#integrity-continue');
  await auditVault(page, findings, 'list with an unreadable entry');
  assert.deepEqual(findings, []);
});

test('mission page of the service', async () => {
  const findings = [];
  for (const scheme of ['dark', 'light']) {
    const context = await pages.browser.newContext({ colorScheme: scheme });
    const page = await context.newPage();
    await page.goto(`${SERVICE_ORIGIN}/mission`, { waitUntil: 'load' });
    findings.push(...await axeFindings(page, `mission [${scheme}]`));
    await page.fill('#m-code', 'AAAA-BBBB-CCCC');
    await page.fill('#m-pass', 'wrong');
    await page.click('#m-open');
    await page.waitForFunction(() => document.getElementById('m-error').textContent, null, { timeout: 60000 });
    findings.push(...await axeFindings(page, `mission with an error [${scheme}]`));
    await context.close();
  }
  assert.deepEqual(findings, []);
});
