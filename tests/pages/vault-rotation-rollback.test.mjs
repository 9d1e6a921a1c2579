// A service that keeps the rows from before a vault key rotation and serves them back: the old
// key, its records and its manifest agree with each other, yet the vault is an older one.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  openVault, signIn, unlock, lock, addEntry, entryNames, visible, threeNotes, integrityDialog, watchRequests, serviceSql,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const sql = (statement) => serviceSql(pages, statement);
const TABLES = ['vaults', 'items', 'manifests', 'keypairs'];

// Copies of the account's rows in each table, to be served back later.
function keepRows(email, tag) {
  const account = `(SELECT id FROM accounts WHERE email = '${email}')`;
  for (const t of TABLES) sql(`CREATE TABLE kept_${tag}_${t} AS SELECT * FROM ${t} WHERE account_id = ${account}`);
  return () => {
    for (const t of TABLES) {
      sql(`DELETE FROM ${t} WHERE account_id = ${account}; INSERT INTO ${t} SELECT * FROM kept_${tag}_${t}`);
    }
  };
}

async function rotate(page) {
  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await visible(page, '#confirm-overlay');
  await page.click('#confirm-ok');
  await page.waitForSelector('.toast-success >> text=/^Vault key rotated\\./');
}

const writes = (seen) => seen.filter((r) => /^(PUT|DELETE) /.test(r) || /^POST \/api\/(vault\/items|vault\/rotate|vault\/recovery$|account\/keypair$)/.test(r));

test('the vault from before a rotation is reported as rolled back, on the device that rotated and on one that saw it, and nothing is written', async () => {
  const v = await threeNotes(pages, 'rotback');
  const other = await openVault(pages, await signIn(v.email));
  await unlock(other);
  const serveOld = keepRows(v.email, 'rb' + Date.now());
  await rotate(v.page);
  await addEntry(v.page, 'note', { 'item-name': 'Delta', 'item-note-body': 'written after the rotation' });
  // The other device learns of the rotation at its next unlock.
  await lock(other);
  await unlock(other);
  assert.ok(await other.isHidden('#integrity-overlay'));
  assert.deepEqual((await entryNames(other)).sort(), ['Alpha', 'Bravo', 'Charlie', 'Delta']);

  for (const page of [v.page, other]) await lock(page);
  serveOld();
  for (const page of [v.page, other]) {
    const seen = watchRequests(page);
    await unlock(page);
    const d = await integrityDialog(page);
    assert.equal(d.title, 'Your vault did not match its signed manifest');
    assert.deepEqual(d.headlines, ['The server returned an OLDER version of your vault']);
    assert.deepEqual(writes(seen), [], 'nothing was written');
  }
});
