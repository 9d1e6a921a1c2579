// The family vault under its own manifest, against the dev service: a family from before it opens
// and is listed by the next write; a service that withholds, replays an older manifest or reorders
// family records is caught, and nothing is written while a finding stands; a rekey seals a new
// manifest under the new key.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { familyHelpers } from './family-helpers.mjs';
import { createVault, integrityDialog, acknowledge, testControl } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const {
  account, openPage, setUp, reopen, addFamilyEntry, sql, familyOf, familyKeyOf, requestsSince, familyAwaitingRekey, writeFamilyRecord, giver,
} = familyHelpers(pages);

const TITLE = 'Your family vault did not match its signed manifest';
const manifestRow = (family) => sql(`SELECT rev || ' ' || key_gen || ' ' || iv || ' ' || ct FROM family_manifests WHERE family_id = ${family}`);
const familyWrites = () => requestsSince(/^(POST|PUT|DELETE) \/api\/family\/vault\/(items|manifest|rekey)/);
const dialogShown = (page) => page.evaluate(() => !document.getElementById('integrity-overlay').classList.contains('hidden'));

async function reopenClean(page, dialogs = []) {
  await reopen(page, dialogs);
  await page.waitForTimeout(300);
  assert.equal(await dialogShown(page), false, 'the family vault verified');
}

async function reopenWithFindings(page) {
  await reopen(page);
  const d = await integrityDialog(page);
  assert.equal(d.title, TITLE);
  await acknowledge(page);
  return d.headlines;
}

test('a family from before its manifest opens; the next write lists it, and every later write moves it on', async () => {
  const [a, b] = [await account('fmf-a'), await account('fmf-b')];
  await testControl('family-create', { email: a.email });
  await testControl('family-add', { owner: a.email, email: b.email });
  await createVault(await openPage(b));
  await setUp(await openPage(a), [b.email]);
  const family = familyOf(a.email);
  // Stored as a client from before family manifests would: no manifest written.
  await writeFamilyRecord(a.page, await familyKeyOf(a.page), { name: 'Older', password: 'old-secret' });
  await reopenClean(a.page);
  assert.equal(manifestRow(family), '');

  await addFamilyEntry(a.page, 'Newer', 'new-secret');
  assert.match(manifestRow(family), /^1 0 /);
  await reopenClean(a.page);
  // The member's first key from the owner: verified once.
  await reopenClean(b.page, [giver(a.email)]);
  await addFamilyEntry(b.page, 'From B', 'b-secret');
  assert.match(manifestRow(family), /^2 0 /);
  await reopenClean(a.page);
});

test('withheld, replayed and reordered family records are findings; nothing is written while one stands', async () => {
  const a = await account('fmh-a');
  await testControl('family-create', { email: a.email });
  await setUp(await openPage(a));
  const family = familyOf(a.email);
  for (const name of ['One', 'Two']) await addFamilyEntry(a.page, name, name + '-secret');
  const older = manifestRow(family).split(' ');
  await addFamilyEntry(a.page, 'Three', 'three-secret');
  const current = manifestRow(family).split(' ');
  assert.equal(current[0], '3');
  const setManifest = ([rev, , iv, ct]) => sql(`UPDATE family_manifests SET rev = ${rev}, iv = '${iv}', ct = '${ct}' WHERE family_id = ${family}`);

  // An older manifest served back: the device verified revision 3.
  setManifest(older);
  await requestsSince(/^$/);
  assert.deepEqual(await reopenWithFindings(a.page),
    ['The server returned an OLDER version of your vault', '1 record(s) not in your manifest']);
  assert.deepEqual(await familyWrites(), [], 'nothing written under findings');
  setManifest(current);
  await reopenClean(a.page);

  // A record withheld: a finding, and a family write is refused.
  const withheld = sql(`SELECT id FROM family_items WHERE family_id = ${family} ORDER BY seq LIMIT 1`);
  const row = sql(`SELECT iv || ' ' || ct || ' ' || updated_at || ' ' || seq FROM family_items WHERE id = '${withheld}'`).split(' ');
  sql(`DELETE FROM family_items WHERE id = '${withheld}'`);
  await requestsSince(/^$/);
  assert.deepEqual(await reopenWithFindings(a.page), ['1 record(s) withheld by the server']);
  await a.page.click('#btn-add');
  await a.page.selectOption('#item-dest', 'family');
  await a.page.fill('#item-name', 'Refused');
  await a.page.fill('#item-password', 'refused-secret');
  await a.page.click('#btn-entry-save');
  await a.page.waitForFunction(() => /nothing is written to it this session/.test(document.getElementById('entry-error').textContent));
  await a.page.click('#btn-entry-cancel');
  assert.deepEqual(await familyWrites(), []);
  sql(`INSERT INTO family_items (id, family_id, iv, ct, key_gen, updated_at, seq)
    VALUES ('${withheld}', ${family}, '${row[0]}', '${row[1]}', 0, ${row[2]}, ${row[3]})`);
  await reopenClean(a.page);

  // Records reordered: shown, and sealed again in the served order, so once only.
  sql(`UPDATE family_items SET seq = -seq WHERE family_id = ${family}`);
  assert.deepEqual(await reopenWithFindings(a.page), ['Record ordering does not match your manifest']);
  assert.match(manifestRow(family), /^4 0 /);
  await reopenClean(a.page);
});

test('a rekey seals a new manifest under the new key; the old key\'s manifest no longer verifies', async () => {
  const { a, family } = await familyAwaitingRekey('fmr');
  const before = manifestRow(family).split(' ');
  await reopen(a.page);
  const after = manifestRow(family).split(' ');
  assert.equal(after[1], '1', 'sealed under the new key generation');
  assert.equal(Number(after[0]), Number(before[0]) + 1);
  await reopenClean(a.page);
  // The manifest of the replaced key, served again with the records under the new key.
  sql(`UPDATE family_manifests SET rev = ${before[0]}, key_gen = 0, iv = '${before[2]}', ct = '${before[3]}' WHERE family_id = ${family}`);
  assert.deepEqual(await reopenWithFindings(a.page), ['Your vault manifest could not be authenticated']);
});
