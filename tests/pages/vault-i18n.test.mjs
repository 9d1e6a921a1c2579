// The vault page in French and in both themes: the language at load, page translation, the
// language and theme buttons, the core journey in French, and the service's notices.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, addEntry, rowByName, lock, testControl } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

const htmlLang = (page) => page.evaluate(() => [document.documentElement.lang, document.documentElement.dataset.lang]);
const themeColour = (page) => page.getAttribute('meta[name="theme-color"]', 'content');

test('the region cookie opens the page in French; the language button switches back to English', async () => {
  const token = await signIn(uniqueEmail('geo'));
  const page = await openVault(pages, token, {
    locale: 'en-US',
    before: (p) => p.context().addCookies([{ name: 'cv_geo', value: encodeURIComponent('CA-qc'), url: pages.origin }]),
  });
  await visible(page, '#screen-setup');
  assert.deepEqual(await htmlLang(page), ['fr', 'fr']);
  assert.equal(await page.textContent('#setup-title'), 'Créez votre mot de passe maître');
  assert.equal(await page.getAttribute('#setup-password', 'placeholder'), 'Une phrase de passe, ou quelque chose de long et d’imprévisible');
  const toggle = page.locator('[data-lang-toggle]');
  assert.equal(await toggle.textContent(), 'EN');
  assert.equal(await toggle.getAttribute('aria-label'), 'Switch to English, EN');
  assert.equal(await toggle.getAttribute('title'), 'Switch to English, EN');

  await Promise.all([page.waitForEvent('load'), toggle.click()]);
  await visible(page, '#screen-setup');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv_lang')), 'en');
  assert.deepEqual(await htmlLang(page), ['en', 'en']);
  assert.equal(await page.textContent('#setup-title'), 'Create your master password');
  assert.equal(await toggle.textContent(), 'FR');
  assert.equal(await toggle.getAttribute('aria-label'), 'Switch to FR');
  // The stored choice outlasts the cookie.
  await page.reload({ waitUntil: 'load' });
  assert.deepEqual(await htmlLang(page), ['en', 'en']);
});

test('translation marks: only text attributes, legal blocks per language, missing keys keep the English', async () => {
  const token = await signIn(uniqueEmail('marks'));
  const page = await openVault(pages, token, { locale: 'fr-CA' });
  await visible(page, '#screen-setup');
  const result = await page.evaluate(() => {
    const box = document.createElement('div');
    const a = document.createElement('button');
    a.setAttribute('data-i18n-attr', 'onclick:t.1234abcd, title : common.close,aria-label:no.such.key,broken');
    a.setAttribute('aria-label', 'Keep me');
    const b = document.createElement('p');
    b.setAttribute('data-i18n', 'no.such.key');
    b.textContent = 'English stays';
    const fr = document.createElement('p');
    fr.setAttribute('data-legal', 'fr');
    const en = document.createElement('p');
    en.setAttribute('data-legal', 'en');
    box.append(a, b, fr, en);
    I18N.apply(box);
    return {
      onclick: a.getAttribute('onclick'), title: a.getAttribute('title'), label: a.getAttribute('aria-label'),
      text: b.textContent, frHidden: fr.hidden, enHidden: en.hidden,
      fallback: I18N.t('no.such.key', 'Fallback'), bare: I18N.t('no.such.key'),
    };
  });
  assert.deepEqual(result, {
    onclick: null, title: 'Fermer', label: 'Keep me', text: 'English stays', frHidden: false, enHidden: true,
    fallback: 'Fallback', bare: 'no.such.key',
  });
});

test('the theme is dark until chosen, whatever the system prefers; the choice is kept', async () => {
  const token = await signIn(uniqueEmail('theme'));
  const page = await openVault(pages, token, { before: (p) => p.emulateMedia({ colorScheme: 'light' }) });
  await visible(page, '#screen-setup');
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  assert.equal(await theme(), 'dark');
  assert.equal(await themeColour(page), '#0f1320');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await theme(), 'dark', 'a change of the system preference does not switch the theme');
  assert.equal(await themeColour(page), '#0f1320');

  await page.click('[data-theme-toggle]');
  assert.equal(await theme(), 'light');
  assert.equal(await themeColour(page), '#f4f6fb');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv_theme')), 'light');
  await page.reload({ waitUntil: 'load' });
  assert.equal(await theme(), 'light');
  await page.click('[data-theme-toggle]');
  assert.equal(await theme(), 'dark');
  assert.equal(await themeColour(page), '#0f1320');
});

test('the core journey in French: set up, add an entry, lock', async () => {
  const token = await signIn(uniqueEmail('fr'));
  const page = await openVault(pages, token, { locale: 'fr-CA' });
  await createVault(page);
  await page.waitForSelector('.toast >> text=Coffre créé : tout est prêt!');
  assert.equal(await page.textContent('#btn-add'), 'Ajouter une entrée');
  assert.equal(await page.textContent('#view-title'), 'Toutes les entrées');

  await page.click('#btn-add');
  await visible(page, '#entry-overlay');
  assert.equal(await page.textContent('#entry-title'), 'Ajouter une entrée');
  assert.equal(await page.textContent('#btn-entry-save'), 'Ajouter au coffre');
  await page.click('#btn-entry-cancel');
  await addEntry(page, 'login', { 'item-name': 'Banque', 'item-username': 'alice', 'item-password': 'Tr0ub4dor&3-horse-staple' });
  await page.waitForSelector('.toast >> text=Entrée ajoutée');
  const row = rowByName(page, 'Banque');
  await row.locator('.field', { hasText: 'Mot de passe' }).locator('button', { hasText: 'Afficher' }).click();
  await row.locator('.field', { hasText: 'Mot de passe' }).locator('button', { hasText: 'Masquer' }).waitFor();
  assert.equal(await page.textContent('#items-count'), '1 entrée');

  await lock(page);
  await page.waitForSelector('.toast >> text=Coffre verrouillé pour votre sécurité');
  assert.equal(await page.textContent('#unlock-title'), 'Déverrouillez votre coffre');
  assert.deepEqual(page.errors, []);
});

test('a service notice shows once per kind and feature, in the page language, and closes', async () => {
  const token = await signIn(uniqueEmail('notice'));
  await testControl('notice', { kind: 'off', feature: 'vault_attachments', message: 'Back at 17:00 — sorry!' });
  try {
    const page = await openVault(pages, token);
    await visible(page, '#screen-setup');
    const boxes = page.locator('#cv-notices .cv-notice[role="alert"]');
    await boxes.first().waitFor();
    assert.equal(await boxes.count(), 1);
    assert.equal(await boxes.first().locator('b').textContent(), 'Attachments is temporarily unavailable.');
    assert.match(await boxes.first().textContent(), /Back at 17:00 — sorry! Service status: status\.corvane\.example×$/);
    const link = boxes.first().locator('a');
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.match(await link.getAttribute('rel'), /noopener/);

    // More replies with the same notice add nothing; another kind or feature adds a box.
    await page.evaluate(() => API.acctMe());
    assert.equal(await boxes.count(), 1);
    const shown = await page.evaluate(() => {
      const reply = (headers) => new Response('', { headers });
      CvNotice.check(reply({ 'X-Corvane-Notice': 'maintenance', 'X-Corvane-Feature': '__proto__', 'X-Corvane-Message': '%E0%A4%A' }));
      CvNotice.check(reply({ 'X-Corvane-Notice': 'maintenance', 'X-Corvane-Feature': '__proto__' }));
      CvNotice.check(reply({ 'X-Other': '1' }));
      return Array.from(document.querySelectorAll('.cv-notice b'), (b) => b.textContent);
    });
    assert.deepEqual(shown, ['Attachments is temporarily unavailable.', 'This feature is under maintenance.']);
    assert.equal(await boxes.nth(1).textContent(), 'This feature is under maintenance. Service status: status.corvane.example×');

    await boxes.first().getByRole('button', { name: 'Close' }).click();
    assert.equal(await boxes.count(), 1);

    // In French.
    const fr = await openVault(pages, token, { locale: 'fr-CA' });
    await visible(fr, '#screen-setup');
    const frBox = fr.locator('.cv-notice');
    await frBox.waitFor();
    assert.equal(await frBox.locator('b').textContent(), 'L’ajout de pièces jointes n’est pas disponible pour le moment.');
    assert.match(await frBox.textContent(), /État du service : status\.corvane\.example×$/);
    assert.equal(await frBox.getByRole('button', { name: 'Fermer' }).count(), 1);
  } finally {
    await testControl('notice', {});
  }
});

test('French sentences with an address or a count in them are whole; the paused badge reads the same in every language', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('frtexts')), { locale: 'fr-CA' });
  // The service's own answer, with one paused alias in it.
  await page.route(/\/api\/aliases$/, async (route) => {
    if (route.request().method() !== 'GET') return route.fallback();
    const response = await route.fetch();
    const json = { ...(await response.json()), aliases: [{ id: 'a1', alias: 'vault-abcdefgh@alias.corvane.test', active: false }] };
    return route.fulfill({ response, json });
  });
  await createVault(page);
  await page.click('#nav-aliases');
  await page.locator('#alias-list .alias-row').waitFor();
  assert.equal(await page.textContent('#alias-lede'), 'Chaque alias est une adresse masquée vault-…@alias.corvane.test qui transfère '
    + 'le courrier vers votre vraie boîte de réception. Donnez-la au lieu de votre courriel quand vous vous inscrivez quelque part.');
  assert.equal(await page.textContent('#alias-list .alias-paused'), 'Paused');
  assert.match(await page.textContent('#mm-lede'), /^Quelques entrées, ouvertes à .* avec un code et un code secret\. La mission prend fin d’elle-même\.$/);
  const texts = await page.evaluate(() => [
    cvF('health.scan.progress', 'Checking {done} of {total}…', { done: 3, total: 9 }),
    cvT('em.revoked', 'Access revoked. They can request it again.'),
  ]);
  assert.deepEqual(texts, ['Vérification en cours\u00a0: 3 sur 9…', 'Accès révoqué. La personne peut le demander de nouveau.']);
});
