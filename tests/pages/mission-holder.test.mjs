// The holder's mission page on its own: missions are made straight through the service (the
// owner's vault screens are tested in vault-missions), so entries of any shape and any lifetime
// can be handed to the page.
import assert from 'node:assert/strict';
import test from 'node:test';
import { randomBytes } from 'node:crypto';
import { startPages, SERVICE_ORIGIN } from './harness.mjs';
import { uniqueEmail, signIn, holderOpen } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const PASSCODE = 'tangerine-47-sail';
const DAY_MS = 24 * 3600 * 1000;
const b64 = (n) => randomBytes(n).toString('base64');

async function api(path, token, body) {
  const res = await fetch(`${SERVICE_ORIGIN}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vault-Request': '1', Authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
  const reply = await res.json();
  assert.equal(res.status, 200, `${path}: ${JSON.stringify(reply)}`);
  return reply;
}

// A holder: a browser context of its own, no session, the service's page.
async function holderPage({ locale, clock = false } = {}) {
  const context = await pages.browser.newContext(locale ? { locale } : {});
  const page = await context.newPage();
  page.violations = [];
  await page.exposeFunction('__cvViolation', (v) => page.violations.push(v));
  await page.addInitScript(() => document.addEventListener('securitypolicyviolation',
    (e) => window.__cvViolation(e.effectiveDirective + ' ' + e.blockedURI), true));
  if (clock) await page.clock.install();
  await page.goto(`${SERVICE_ORIGIN}/mission`, { waitUntil: 'load' });
  return page;
}

// Seals the entries as the owner's vault would, in the holder's page (it has the same crypto
// module), and stores the mission under a fresh account. Returns the mission code.
async function makeMission(holder, entries, durationMs = 3 * DAY_MS) {
  const masterAuthKey = b64(32);
  const token = await signIn(uniqueEmail('holder'));
  await api('/api/vault/setup', token, {
    salt: b64(16), iterations: 3, masterAuthKey, wrappedVaultKey: b64(48), wrappedVaultKeyIv: b64(12),
  });
  const sealed = await holder.evaluate(async ({ entries, passcode }) => {
    const raw = Crypto.randomBytes(32);
    const salt = Crypto.randomBytes(16);
    const keys = await Crypto.deriveKeys(passcode, salt, Crypto.KDF_TIME);
    const wrap = await Crypto.wrapVaultKey(keys.encKey, raw);
    const key = await Crypto.importVaultKey(raw);
    const code = MissionCode.generate();
    const items = [];
    for (const entry of entries) items.push(await Crypto.encryptItem(key, entry));
    return {
      code,
      body: {
        passSalt: Crypto.b64(salt), passIterations: Crypto.KDF_TIME, passAuthKey: keys.authKeyB64,
        wrappedKey: wrap.wrappedVaultKey, wrappedKeyIv: wrap.wrappedVaultKeyIv, codeHash: await MissionCode.hash(code), items,
      },
    };
  }, { entries, passcode: PASSCODE });
  await api('/api/mission/create', token, {
    ...sealed.body, name: 'Trip', ownerKey: b64(48), ownerKeyIv: b64(12), codeIv: b64(12), codeCt: b64(40),
    durationMs, maxFails: 5, masterAuthKey,
  });
  return sealed.code;
}

const open = (page, code, passcode = PASSCODE) => holderOpen(page, code, passcode);

const shown = (page) => page.evaluate(() => !document.getElementById('m-view').classList.contains('hidden'));

async function closeHolder(page) {
  assert.deepEqual(page.violations, []);
  await page.context().close();
}

test('a page left open on a 30-day mission forgets the entries when the mission ends', async () => {
  const holder = await holderPage({ clock: true });
  const code = await makeMission(holder, [{ name: 'Bank', username: 'me', password: 'b4nk-secret-9' }], 30 * DAY_MS);
  assert.equal(await open(holder, code), '');
  assert.ok(await shown(holder));
  await holder.clock.runFor(29 * DAY_MS);
  assert.ok(await shown(holder), 'still open a day before the end');
  await holder.clock.runFor(DAY_MS + 60 * 1000);
  assert.equal(await shown(holder), false, 'the view closed at the end');
  assert.equal(await holder.locator('#m-items li').count(), 0);
  await closeHolder(holder);
});

const cards = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#m-items .m-item'), (li) => [
  li.querySelector('h3').textContent,
  Array.from(li.querySelectorAll('.m-field'), (f) => [f.querySelector('.m-label').textContent, f.querySelector('.m-value').textContent]),
]));

test('an entry of a type the page does not know shows its texts, whatever the type is called', async () => {
  const holder = await holderPage();
  const code = await makeMission(holder, [
    { type: '__proto__', name: 'Proto', pin: '4711' },
    { type: 'toString', name: 'Str', notes: 'hello' },
    { type: 'wifi', name: 'Home', ssid: 'home-net', password: 'w1f1-pass', favorite: true },
    { name: 'Bank', username: 'me', password: 'b4nk-secret-9' },
  ]);
  assert.equal(await open(holder, code), '');
  assert.deepEqual(await cards(holder), [
    ['Proto', [['pin', '4711']]],
    ['Str', [['notes', 'hello']]],
    ['Home', [['ssid', 'home-net'], ['password', '••••••••••']]],
    ['Bank', [['Username', 'me'], ['Password', '••••••••••']]],
  ]);
  await closeHolder(holder);
});

test('the page speaks the holder browser language: Quebec French from the pages table', async () => {
  const holder = await holderPage({ locale: 'fr-CA' });
  assert.equal(await holder.getAttribute('html', 'lang'), 'fr');
  assert.equal(await holder.textContent('h1'), 'Ouvrir une mission');
  assert.equal(await holder.textContent('#m-open'), 'Ouvrir');
  const code = await makeMission(holder, [{ name: 'Banque', username: 'moi', password: 'b4nk-secret-9' }]);
  assert.equal(await open(holder, 'ABCD-EFGH-JKMN'),
    'Aucune mission ne correspond à ce code. Elle a peut-être pris fin, ou a été détruite après trop de codes secrets erronés.');
  assert.equal(await open(holder, code, 'wrong-passcode'), 'Code secret erroné. Encore 4 essais erronés détruiront cette mission.');
  assert.equal(await open(holder, code), '');
  assert.match(await holder.textContent("#m-left"), /^Prend fin dans (2 j 23 h|3 j 0 h)$/);
  assert.deepEqual(await cards(holder), [['Banque', [['Nom d’utilisateur', 'moi'], ['Mot de passe', '••••••••••']]]]);
  await closeHolder(holder);

  const english = await holderPage({ locale: 'en-US' });
  assert.equal(await english.textContent('h1'), 'Open a mission');
  assert.equal(await open(english, code, 'wrong-passcode'), 'Wrong passcode. 3 more wrong tries destroy this mission.');
  await closeHolder(english);
});
