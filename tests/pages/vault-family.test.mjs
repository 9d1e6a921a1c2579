// The family vault with two and three accounts, each in its own browser context, against the dev
// service: the first key and its hand-over, shared reads and writes, a member leaving and the
// rekey, writes and rekeys that meet a replaced key or a changed family, and a first key that
// could not be stored.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { familyHelpers } from './family-helpers.mjs';
import { createVault, visible, rowByName, testControl } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

const {
  account, openPage, setUp, reopen, giver, addFamilyEntry, passwordOf, familyTag, noteShown, sql, accountId,
  familyOf, keyHolders, familyKeyOf, openedBy, familyRecords, requestsSince, familyAwaitingRekey,
} = familyHelpers(pages);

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

  // The second member verifies who shared the key, then reads and writes it.
  await reopen(b.page, [giver(a.email)]);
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
  await reopen(c.page, [giver(b.email)]);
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
  await reopen(b.page, [giver(a.email)]);
  assert.equal(await passwordOf(b.page, 'Stored'), 'stored-secret');
});
