// The real program in a French desktop session (LANG=fr_CA.UTF-8): the pages open in French with
// no click, through sign-in, vault set-up, a new entry, lock and unlock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { poll, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `desktop-fr-${process.pid}@example.com`;

let setting;
let desktop;
let wd;

before(async () => {
  setting = await startSignedInDesktop('vault-fr', EMAIL, { env: { LANG: 'fr_CA.UTF-8' } });
  ({ desktop, wd } = setting);
});

after(() => setting?.stop());

const shown = (id) => poll(() => wd.execute('const e = document.getElementById(arguments[0]); return !!e && !e.classList.contains("hidden")', id),
  { timeout: 30000, what: `#${id}` });
const textOf = (sel) => wd.execute('const e = document.querySelector(arguments[0]); return e && e.textContent', sel);

async function fill(id, value) {
  await wd.execute('const e = document.getElementById(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event("input", { bubbles: true }))', id, value);
}

test('a French session signs in, sets up, adds an entry, locks and unlocks in French', async () => {
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  assert.equal(await wd.execute('return navigator.language'), 'fr-CA');
  assert.equal(await textOf('#signin'), 'Se connecter avec Corvane');
  await wd.click('#signin');
  await wd.switchToWindow((w) => w.url.startsWith('corvane://localhost/app'));

  await shown('screen-setup');
  assert.deepEqual(await wd.execute('return [document.documentElement.lang, I18N.lang, I18N_LANG]'), ['fr', 'fr', 'fr-CA']);
  assert.equal(await textOf('#setup-title'), 'Créez votre mot de passe maître');
  assert.equal(await textOf('[data-lang-toggle]'), 'EN');
  await fill('setup-password', MASTER);
  await fill('setup-password2', MASTER);
  await wd.execute('document.getElementById("setup-ack").checked = true');
  await wd.click('#btn-setup');
  await shown('screen-vault');
  assert.equal(await textOf('#view-title'), 'Toutes les entrées');

  await wd.click('#btn-add');
  await shown('entry-overlay');
  assert.equal(await textOf('#btn-entry-save'), 'Ajouter au coffre');
  await fill('item-name', 'Banque');
  await fill('item-username', 'moi');
  await fill('item-password', 'depuis-le-vrai-programme');
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the new entry' });
  assert.equal(await textOf('#items-count'), '1 entrée');
  await poll(async () => (await textOf('#toasts'))?.includes('Entrée ajoutée'), { what: 'the French toast' });

  await wd.click('#btn-lock');
  await shown('screen-unlock');
  assert.equal(await textOf('#unlock-title'), 'Déverrouillez votre coffre');
  assert.equal(await textOf('#btn-unlock'), 'Déverrouiller');
  await fill('unlock-password', MASTER);
  await wd.click('#btn-unlock');
  await shown('screen-vault');
  assert.equal(await textOf('#items .entry-name'), 'Banque');
});
