// The family vault with two and three accounts, each in its own browser context, against the dev
// service: the first key and its hand-over, shared reads and writes, a member leaving and the
// rekey, writes and rekeys that meet a replaced key or a changed family, and a first key that
// could not be stored.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, createVault, visible, rowByName, testControl, serviceSql, STRONG } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

// An account signed in with its vault page open, before any vault exists.
async function account(tag) {
  const email = uniqueEmail(tag);
  const token = await signIn(email);
  return { email, token, page: null };
}

async function openPage(who, options) {
  who.page = await openVault(pages, who.token, options);
  return who.page;
}

// Answers the key verification dialogs that the open shows, one per e-mail in order, then waits
// for the vault screen.
async function answerKeyDialogs(page, emails, confirm = true) {
  for (const email of emails) {
    await visible(page, '#keyverify-overlay');
    assert.equal(await page.textContent('#kv-title'), "Verify this family member's key");
    assert.equal(await page.textContent('#kv-email'), email);
    if (confirm) {
      await page.check('#kv-ack');
      await page.click('#kv-ok');
    } else {
      await page.click('#kv-cancel');
    }
    await page.waitForSelector('#keyverify-overlay.hidden', { state: 'attached' });
  }
  await visible(page, '#screen-vault');
}

async function setUp(page, dialogs = []) {
  await visible(page, '#screen-setup');
  await page.fill('#setup-password', STRONG);
  await page.fill('#setup-password2', STRONG);
  await page.check('#setup-ack');
  await page.click('#btn-setup');
  await answerKeyDialogs(page, dialogs);
}

async function reopen(page, dialogs = []) {
  await page.click('#btn-lock');
  await visible(page, '#screen-unlock');
  await page.fill('#unlock-password', STRONG);
  await page.click('#btn-unlock');
  await answerKeyDialogs(page, dialogs);
}

async function addFamilyEntry(page, name, password) {
  await page.click('#btn-add');
  await visible(page, '#entry-overlay');
  await visible(page, '#item-dest-row');
  await page.selectOption('#item-dest', 'family');
  await page.fill('#item-name', name);
  await page.fill('#item-password', password);
  await page.click('#btn-entry-save');
  await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
  await rowByName(page, name).waitFor();
}

async function passwordOf(page, name) {
  await rowByName(page, name).locator('.edit').click();
  await visible(page, '#entry-overlay');
  const value = await page.inputValue('#item-password');
  await page.click('#btn-entry-cancel');
  return value;
}

const familyTag = (page, name) => rowByName(page, name).locator('.tag', { hasText: 'Family' }).count();
const noteShown = (page) => page.evaluate(() => !document.getElementById('family-note').classList.contains('hidden'));
const sql = (statement) => serviceSql(pages, statement);
const accountId = (email) => sql(`SELECT id FROM accounts WHERE email = '${email}'`);
const familyOf = (email) => sql(`SELECT family_id FROM family_members WHERE account_id = ${accountId(email)}`);
const keyHolders = (family) => sql(`SELECT a.email FROM family_keys k JOIN accounts a ON a.id = k.account_id
  WHERE k.family_id = ${family} ORDER BY a.email`).split('\n').filter(Boolean);

// The family key this account holds, read the way another client of the account would: from the
// master password, through the page's own modules.
function familyKeyOf(page) {
  return page.evaluate(async (password) => {
    const params = await API.vaultParams();
    const keys = await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations);
    const reply = await API.vaultUnlock({ masterAuthKey: keys.authKeyB64 });
    const vaultKey = await Crypto.importVaultKey(await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv));
    const pair = await API.keypairGet();
    const priv = await Crypto.importRecoveryPrivate(await Crypto.decryptBytes(vaultKey, pair.privIv, pair.privCt));
    const family = await API.familyVaultOpen({ masterAuthKey: keys.authKeyB64 });
    return Crypto.b64(await Crypto.unwrapKeyWithPrivate(priv, family.myKey));
  }, STRONG);
}

// How many of the records open under a raw family key.
function openedBy(page, rawB64, records) {
  return page.evaluate(async ({ rawB64, records }) => {
    const key = await Crypto.importVaultKey(Crypto.unb64(rawB64));
    let n = 0;
    for (const r of records) {
      try { await Crypto.decryptItem(key, r.iv, r.ct); n++; } catch (_) { /* not under this key */ }
    }
    return n;
  }, { rawB64, records });
}

const familyRecords = (family) => sql(`SELECT iv || ' ' || ct FROM family_items WHERE family_id = ${family}`)
  .split('\n').filter(Boolean).map((line) => { const [iv, ct] = line.split(' '); return { iv, ct }; });

async function requestsSince(pattern) {
  const { requests } = await testControl('requests', {});
  return requests.filter((r) => pattern.test(`${r.method} ${r.path}`)).map((r) => `${r.method} ${r.path} ${r.status}`);
}

test('the owner creates and shares the key; members read, write and join; a leaver is locked out by the rekey', async () => {
  const [a, b, c] = [await account('fam-a'), await account('fam-b'), await account('fam-c')];
  await testControl('family-create', { email: a.email, name: 'Ana' });
  await testControl('family-add', { owner: a.email, email: b.email, name: 'Ben' });
  const family = familyOf(a.email);

  // A member without the key sees the note; the owner's first open creates the key and, once
  // the member's key is verified, hands it over.
  await createVault(await openPage(b));
  assert.equal(await noteShown(b.page), true);
  await setUp(await openPage(a), [b.email]);
  assert.equal(await noteShown(a.page), false);
  assert.deepEqual(keyHolders(family), [a.email, b.email].sort());

  await addFamilyEntry(a.page, 'Home wifi', 'first-secret');
  assert.equal(await familyTag(a.page, 'Home wifi'), 1);
  assert.equal(sql(`SELECT COUNT(*) || ' ' || MAX(key_gen) FROM family_items WHERE family_id = ${family}`), '1 0');
  assert.equal(sql(`SELECT COUNT(*) FROM items WHERE account_id = ${accountId(a.email)}`), '0', 'not a personal entry');

  // The second member reads and writes it.
  await reopen(b.page);
  assert.equal(await noteShown(b.page), false);
  assert.equal(await familyTag(b.page, 'Home wifi'), 1);
  await rowByName(b.page, 'Home wifi').locator('.edit').click();
  await visible(b.page, '#entry-overlay');
  await b.page.fill('#item-password', 'second-secret');
  await b.page.click('#btn-entry-save');
  await b.page.locator('.toast-msg', { hasText: 'Entry updated' }).first().waitFor();
  await reopen(a.page);
  assert.equal(await passwordOf(a.page, 'Home wifi'), 'second-secret');

  // A third member joins and gets the key from the next key holder who verifies them.
  await testControl('family-add', { owner: a.email, email: c.email });
  await createVault(await openPage(c));
  assert.equal(await noteShown(c.page), true);
  await reopen(b.page, [c.email]);
  await reopen(c.page);
  assert.equal(await passwordOf(c.page, 'Home wifi'), 'second-secret');
  const leaversKey = await familyKeyOf(c.page);

  // The third member leaves: the owner's next open replaces the key, handing it to the verified
  // member without asking again.
  await testControl('family-remove', { email: c.email });
  await reopen(a.page);
  assert.equal(sql(`SELECT key_gen || ' ' || rekey_needed FROM families WHERE id = ${family}`), '1 0');
  assert.deepEqual(keyHolders(family), [a.email, b.email].sort());
  await addFamilyEntry(a.page, 'Alarm code', '4711');
  const records = familyRecords(family);
  assert.equal(records.length, 2);
  assert.equal(await openedBy(c.page, leaversKey, records), 0, "the leaver's old key opens nothing stored now");
  assert.equal(await openedBy(a.page, await familyKeyOf(a.page), records), 2);

  await reopen(b.page);
  assert.equal(await passwordOf(b.page, 'Alarm code'), '4711');
  await reopen(c.page);
  assert.equal(await rowByName(c.page, 'Home wifi').count(), 0);
  assert.equal(await noteShown(c.page), false, 'outside any family nothing is shown');
  for (const p of [a.page, b.page, c.page]) assert.deepEqual(p.errors, []);
});

// Two members with the key; a third joins and leaves, so the service asks for a new key.
async function familyAwaitingRekey(tag) {
  const [a, b, x] = [await account(tag + '-a'), await account(tag + '-b'), await account(tag + '-x')];
  await testControl('family-create', { email: a.email });
  await testControl('family-add', { owner: a.email, email: b.email });
  await createVault(await openPage(b));
  await setUp(await openPage(a), [b.email]);
  await addFamilyEntry(a.page, 'One', 'one-secret');
  await reopen(b.page);
  await testControl('family-add', { owner: a.email, email: x.email });
  await testControl('family-remove', { email: x.email });
  return { a, b, family: familyOf(a.email) };
}

test('a write under a replaced key reads the family vault again and is stored under the new key', async () => {
  const { a, b, family } = await familyAwaitingRekey('fam-stale');
  await reopen(a.page);
  assert.equal(sql(`SELECT key_gen FROM families WHERE id = ${family}`), '1');
  await requestsSince(/^$/);

  // The second member's page still holds the key of generation 0.
  await addFamilyEntry(b.page, 'Two', 'two-secret');
  await b.page.locator('.toast-msg', { hasText: 'Added to the family vault' }).first().waitFor();
  assert.deepEqual(await requestsSince(/^POST \/api\/family\//), [
    'POST /api/family/vault/items 409',
    'POST /api/family/vault/open 200',
    'POST /api/family/vault/items 200',
  ]);
  assert.equal(sql(`SELECT GROUP_CONCAT(DISTINCT key_gen) FROM family_items WHERE family_id = ${family}`), '1');
  assert.equal(await passwordOf(b.page, 'One'), 'one-secret');
  await reopen(a.page);
  assert.equal(await passwordOf(a.page, 'Two'), 'two-secret');
});

test('a rekey that meets an entry written meanwhile reads the family again and re-seals it too', async () => {
  const { a, b, family } = await familyAwaitingRekey('fam-race');
  let first = true;
  await a.page.route('**/api/family/vault/rekey', async (route) => {
    if (first) {
      first = false;
      await addFamilyEntry(b.page, 'Written meanwhile', 'meanwhile-secret');
    }
    await route.continue();
  });
  await requestsSince(/^$/);
  await reopen(a.page);
  assert.deepEqual((await requestsSince(/^POST \/api\/family\/vault\/(rekey|open)/)), [
    'POST /api/family/vault/open 200',
    'POST /api/family/vault/rekey 409',
    'POST /api/family/vault/open 200',
    'POST /api/family/vault/rekey 200',
  ]);
  assert.equal(sql(`SELECT COUNT(*) || ' ' || GROUP_CONCAT(DISTINCT key_gen) FROM family_items WHERE family_id = ${family}`), '2 1');
  assert.equal(await passwordOf(a.page, 'Written meanwhile'), 'meanwhile-secret');
});

test('a first key whose owner copy was not stored is dropped, and nothing is written under it', async () => {
  const [a, b] = [await account('fam-drop-a'), await account('fam-drop-b')];
  await testControl('family-create', { email: a.email });
  await testControl('family-add', { owner: a.email, email: b.email });
  await createVault(await openPage(b));
  const family = familyOf(a.email);
  await openPage(a);
  await a.page.route('**/api/family/vault/keys', (route) => route.fulfill({
    status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'service unavailable' }),
  }));
  await setUp(a.page, [b.email]);
  await a.page.locator('.toast-msg', { hasText: 'service unavailable' }).first().waitFor();
  assert.equal(await noteShown(a.page), true);
  await a.page.click('#btn-add');
  await visible(a.page, '#entry-overlay');
  assert.equal(await a.page.isHidden('#item-dest-row'), true, 'no family destination without a stored key');
  await a.page.click('#btn-entry-cancel');
  assert.deepEqual(keyHolders(family), []);

  // The next open creates a key again; the member verified before needs no second dialog.
  await a.page.unroute('**/api/family/vault/keys');
  await reopen(a.page);
  assert.equal(await noteShown(a.page), false);
  assert.deepEqual(keyHolders(family), [a.email, b.email].sort());
  await addFamilyEntry(a.page, 'Stored', 'stored-secret');
  await reopen(b.page);
  assert.equal(await passwordOf(b.page, 'Stored'), 'stored-secret');
});
