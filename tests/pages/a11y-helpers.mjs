// axe-core runs for the page tests: serious and critical violations as lines, the vault page in
// each theme, and one pass over every screen of the vault page in a chosen language.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { STRONG, uniqueEmail, signIn, openVault, visible, createVault, addEntry, rowByName, lock } from './vault-helpers.mjs';

export const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The vault page's theme is its own setting, switched in place; its language is chosen at load.
export const VAULT_THEMES = ['dark', 'light'];
export const setVaultTheme = (page, theme) => page.evaluate((t) => Theme.set(t), theme);
export const chooseLanguage = (lang) => `try { localStorage.setItem('cv_lang', ${JSON.stringify(lang)}); } catch (_) {}`;

// Serious and critical violations on the page as it is now, one line per rule and element.
export async function axeFindings(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${where}: ${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(0, 2).join(' ')}`));
}

// Runs axe on the vault page in every theme; the screen stays as the caller left it.
export async function auditVault(page, findings, where) {
  for (const theme of VAULT_THEMES) {
    await setVaultTheme(page, theme);
    // Colours change with a short transition and dialogs fade in: axe measures the settled ones.
    await page.waitForFunction(() => !document.getAnimations().some((a) => a.playState === 'running'
      && (a instanceof CSSTransition || a.effect.getComputedTiming().iterations !== Infinity)));
    findings.push(...await axeFindings(page, `${where} [${theme}]`));
  }
  await setVaultTheme(page, VAULT_THEMES[0]);
}

export async function vaultScreens(pages, lang) {
  const findings = [];
  const email = uniqueEmail('a11y-' + lang);
  const page = await openVault(pages, await signIn(email), { init: chooseLanguage(lang) });
  assert.equal(await page.evaluate(() => I18N.lang), lang);
  await visible(page, '#screen-setup');
  await page.click('#btn-gen-passphrase');
  await page.fill('#setup-password', 'password1');
  await auditVault(page, findings, 'setup');
  await createVault(page);
  await auditVault(page, findings, 'empty list');

  await addEntry(page, 'login', { 'item-name': 'Bank', 'item-username': 'me', 'item-password': 'hunter22', 'item-url': 'https://bank.example', 'item-totp': 'JBSWY3DPEHPK3PXP' });
  await addEntry(page, 'note', { 'item-name': 'Memo', 'item-note-body': 'a note' });
  // Long enough to scroll inside its card.
  await addEntry(page, 'note', { 'item-name': 'Scrolling text', 'item-note-body': Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join('\n') });
  await addEntry(page, 'identity', { 'item-name': 'Me', 'item-fullname': 'Me Myself', 'item-address1': '1 Main St' });
  await rowByName(page, 'Bank').locator('.row-btn.star').click();
  await auditVault(page, findings, 'list');

  await page.click('#btn-add');
  for (const type of ['login', 'note', 'identity']) {
    await page.click(`#entry-type-tabs [data-type="${type}"]`);
    await auditVault(page, findings, `editor ${type}`);
  }
  await page.click('#entry-type-tabs [data-type="login"]');
  await page.fill('#item-password', 'abc');
  await page.click('.gen-opts summary');
  await auditVault(page, findings, 'editor with meter and generator');
  await page.click('#btn-entry-cancel');
  await rowByName(page, 'Bank').locator('.row-btn.edit').click();
  await auditVault(page, findings, 'editor of a saved entry');
  await page.click('#btn-entry-cancel');

  await rowByName(page, 'Memo').locator('.row-btn.del').click();
  await visible(page, '#confirm-overlay');
  await auditVault(page, findings, 'danger confirmation');
  await page.click('#confirm-cancel');

  await page.click('#btn-menu');
  await auditVault(page, findings, 'account menu');
  await page.click('#btn-menu');

  await page.click('#btn-settings');
  for (const pane of ['pane-security', 'pane-backup', 'pane-prefs', 'pane-danger']) {
    await page.click(`.set-tab[data-pane="${pane}"]`);
    await page.waitForTimeout(100);
    await auditVault(page, findings, `settings ${pane}`);
  }
  await page.click('.set-tab[data-pane="pane-backup"]');
  await page.click('#mi-backup');
  await visible(page, '#bk-overlay');
  await page.fill('#bk-pass', 'short');
  await auditVault(page, findings, 'backup passphrase');
  await page.click('#bk-cancel');

  await page.click('#btn-settings');
  await page.click('#mi-change');
  await visible(page, '#cp-overlay');
  await page.fill('#cp-new', 'weak');
  await auditVault(page, findings, 'change password');
  await page.click('#cp-cancel');

  await page.click('#btn-settings');
  await page.click('#mi-recovery');
  await visible(page, '#rk-overlay');
  await auditVault(page, findings, 'recovery key');
  await page.click('#rk-close');

  await page.click('#nav-mission');
  await visible(page, '#mission-explainer-overlay');
  await auditVault(page, findings, 'mission explainer');
  await page.click('#mx-go');
  await visible(page, '#mission-manage-overlay');
  await page.waitForFunction(() => !document.querySelector('#mission-list .cvl-busy'));
  await auditVault(page, findings, 'mission manager');
  await page.click('#mm-new');
  await visible(page, '#mission-create-form');
  await auditVault(page, findings, 'mission form');
  await page.click('#mm-close');

  await page.click('#nav-health');
  await page.waitForSelector('#health-report :first-child');
  await auditVault(page, findings, 'health view');
  await page.click('#nav-aliases');
  await page.waitForTimeout(300);
  await auditVault(page, findings, 'aliases view');
  await page.click('aside [data-filter="all"]');

  await lock(page);
  await page.fill('#unlock-password', 'wrong password here');
  await page.click('#btn-unlock');
  await visible(page, '#btn-use-recovery');
  await auditVault(page, findings, 'unlock after a wrong password');
  await page.click('#btn-use-recovery');
  await visible(page, '#screen-recovery');
  await auditVault(page, findings, 'recovery screen');
  assert.deepEqual(findings, []);
}

