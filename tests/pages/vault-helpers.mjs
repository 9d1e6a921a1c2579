// Shared steps of the vault page tests: signing in at the dev service, opening the vault page
// as the desktop window shows it, and driving its screens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { SERVICE_ORIGIN } from './harness.mjs';

export const STRONG = 'orbit-canyon-velvet-harbor-maple-quartz';
let counter = 0;

export const uniqueEmail = (tag) => `${tag}-${process.pid}-${Date.now()}-${counter++}@example.com`;

// Signs in through the service's test-mode shortcut and the PKCE code exchange, as the shell does.
export async function signIn(email) {
  const verifier = randomBytes(32).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const redirect = 'http://127.0.0.1:45678/cb?state=s';
  const url = `${SERVICE_ORIGIN}/account/ext-auth?redirect=${encodeURIComponent(redirect)}` +
    `&code_challenge=${challenge}&email=${encodeURIComponent(email)}`;
  const res = await fetch(url, { redirect: 'manual' });
  const code = new URL(res.headers.get('location')).searchParams.get('code');
  assert.ok(code, 'sign-in gave no code');
  const ex = await fetch(`${SERVICE_ORIGIN}/api/account/app-token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vault-Request': '1' },
    body: JSON.stringify({ code, verifier, client: 'tests' }),
  });
  const { token } = await ex.json();
  assert.ok(token, 'exchange gave no token');
  return token;
}

export async function testControl(path, body) {
  const res = await fetch(`${SERVICE_ORIGIN}/__test/${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vault-Request': '1' }, body: JSON.stringify(body),
  });
  const reply = await res.json();
  assert.equal(res.status, 200, `__test/${path}: ${JSON.stringify(reply)}`);
  return reply;
}

// Opens the vault page with the session script and the desktop marker injected.
// `before(page)` runs before the first navigation, for routes that must catch the first request.
export async function openVault(pages, token, { path = '/app.html', init, before, locale } = {}) {
  const page = await pages.newPage({ session: { token, device: 'TEST-DEVICE', appVersion: '1.2.3' }, locale });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: pages.origin });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.consoleLines = [];
  page.on('console', (m) => page.consoleLines.push(m.text()));
  if (init) await page.addInitScript(init);
  if (before) await before(page);
  await page.goto(pages.url(path), { waitUntil: 'load' });
  return page;
}

export const visible = (page, sel) => page.waitForSelector(`${sel}:not(.hidden)`, { timeout: 30000 });

export async function createVault(page, password = STRONG) {
  await visible(page, '#screen-setup');
  await page.fill('#setup-password', password);
  await page.fill('#setup-password2', password);
  await page.check('#setup-ack');
  await page.click('#btn-setup');
  await visible(page, '#screen-vault');
}

export async function unlock(page, password = STRONG) {
  await visible(page, '#screen-unlock');
  await page.fill('#unlock-password', password);
  await page.click('#btn-unlock');
  await visible(page, '#screen-vault');
}

export async function lock(page) {
  await page.click('#btn-lock');
  await visible(page, '#screen-unlock');
}

// Adds an entry through the editor; `fields` maps element ids to values.
export async function addEntry(page, type, fields) {
  const allCount = () => page.evaluate(() => Number(document.querySelector('aside [data-count="all"]').textContent || 0));
  const before = await allCount();
  await page.click('#btn-add');
  await visible(page, '#entry-overlay');
  await page.click(`#entry-type-tabs [data-type="${type}"]`);
  for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
  await page.click('#btn-entry-save');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  await page.waitForFunction((n) => Number(document.querySelector('aside [data-count="all"]').textContent || 0) === n, before + 1);
}

export const rowByName = (page, name) => page.locator('#items li.entry', { has: page.locator('.entry-name', { hasText: name }) });

export async function entryNames(page) {
  return page.locator('#items li.entry:not(.tombstone) .entry-name').allTextContents();
}

// Every entry name the list shows, in its order, read while scrolling it from the top to the end:
// the list draws only the rows near the view, each marked with its place in the whole list.
export async function listedNames(page) {
  await page.evaluate(() => window.scrollTo(0, 0));
  const names = [];
  for (;;) {
    const seen = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve({
      rows: Array.from(document.querySelectorAll('#items li.entry[data-id]'))
        .map((li) => [Number(li.getAttribute('aria-posinset')), li.querySelector('.entry-name').textContent]),
      end: window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1,
    })))));
    for (const [at, name] of seen.rows) names[at - 1] = name;
    if (seen.end) break;
    await page.evaluate(() => window.scrollBy(0, window.innerHeight / 2));
  }
  // Unreadable records' rows come first and hold no entry name.
  const from = names.findIndex((n) => n !== undefined);
  const listed = from < 0 ? [] : names.slice(from);
  assert.ok(!listed.includes(undefined), 'a row was never drawn while scrolling');
  return listed;
}

// Record ids of the listed entries, by entry name.
export const recordIds = (page) => page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('#items li.entry[data-id]'))
  .map((li) => [li.querySelector('.entry-name').textContent, li.dataset.id])));

// A vault with three notes, Alpha, Bravo and Charlie, unlocked; `ids` maps their names to record ids.
export async function threeNotes(pages, tag) {
  const email = uniqueEmail(tag);
  const page = await openVault(pages, await signIn(email));
  await createVault(page);
  for (const name of ['Alpha', 'Bravo', 'Charlie']) await addEntry(page, 'note', { 'item-name': name, 'item-note-body': name + ' body' });
  const ids = await recordIds(page);
  return { email, page, ids };
}

// The integrity dialog once it shows.
export async function integrityDialog(page) {
  await visible(page, '#integrity-overlay');
  return {
    title: await page.textContent('#integrity-title'),
    headlines: await page.locator('#integrity-groups .ig-head').allTextContents(),
    lead: await page.textContent('#integrity-lead'),
  };
}

export async function acknowledge(page) {
  await page.check('#integrity-ack');
  await page.click('#integrity-continue');
}

// Requests the page makes from now on, as "METHOD path" of the service.
export function watchRequests(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/')) seen.push(r.method() + ' ' + u.pathname);
  });
  return seen;
}

// Writes a record the way another client would, with a payload of the test's choosing: derives
// the keys from the master password inside the page, through its own modules.
export async function writeRecordAsAnotherClient(page, payload, password = STRONG) {
  return page.evaluate(async ({ payload, password }) => {
    const params = await API.vaultParams();
    const keys = await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations);
    const reply = await API.vaultUnlock({ masterAuthKey: keys.authKeyB64 });
    const raw = await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv);
    const env = await Crypto.encryptItem(await Crypto.importVaultKey(raw), payload, 'entry');
    return (await API.vaultCreateItem({ iv: env.iv, ct: env.ct, masterAuthKey: keys.authKeyB64 })).id;
  }, { payload, password });
}

// The decrypted payloads the service holds, by record id.
export async function storedPayloads(page, password = STRONG) {
  return page.evaluate(async (password) => {
    const params = await API.vaultParams();
    const keys = await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations);
    const reply = await API.vaultUnlock({ masterAuthKey: keys.authKeyB64 });
    const raw = await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv);
    const key = await Crypto.importVaultKey(raw);
    const out = {};
    for (const r of reply.items) out[r.id] = await Crypto.decryptItem(key, r.iv, r.ct, 'entry');
    return out;
  }, password);
}

// Runs SQL against the dev service's database, for what no test control can express.
export const serviceSql = (pages, statement) => execFileSync('sqlite3', [pages.serviceDb, statement], { encoding: 'utf8' }).trim();

// Runs in the page (its source is sent to the browser): clicks a button whose work derives a key
// and follows every frame until the screen `screenId` shows. Reports whether the first frame
// after the click showed the button busy with its spinner running, the longest gap between two
// frames, and the time from the click to the screen.
export async function watchFramesAfterClick(buttonId, screenId) {
  const button = document.getElementById(buttonId);
  const screen = document.getElementById(screenId);
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const start = performance.now();
  button.click();
  let last = await frame();
  const busy = button.disabled && button.getAttribute('aria-busy') === 'true';
  const spinning = document.getAnimations().some((a) => a.animationName === 'spin' && a.playState === 'running' &&
    a.effect && a.effect.target === button);
  let longest = last - start;
  while (screen.classList.contains('hidden') && last - start < 120000) {
    const now = await frame();
    longest = Math.max(longest, now - last);
    last = now;
  }
  return { busy, spinning, longest, total: last - start, shown: !screen.classList.contains('hidden') };
}

// On the service's mission page: types the code and the passcode, opens, and returns the error
// line's text once the page has answered ('' when the mission opened).
export async function holderOpen(page, code, passcode) {
  await page.fill('#m-code', code);
  await page.fill('#m-pass', passcode);
  await page.click('#m-open');
  await page.waitForFunction(() => !document.getElementById('m-open').disabled
    && (document.getElementById('m-error').textContent || !document.getElementById('m-view').classList.contains('hidden')), null, { timeout: 60000 });
  return page.textContent('#m-error');
}
