// Entry records sealed as their own kind: a new record opens only with its label, a vault sealed
// before labels opens and is sealed with them once, and a service that serves an unlabelled record
// the manifest does not list in that form gets a finding, never a display.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  STRONG, threeNotes as notes, lock, unlock, entryNames, testControl, integrityDialog, acknowledge, watchRequests, serviceSql,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const sql = (statement) => serviceSql(pages, statement);
const accountOf = (email) => `(SELECT id FROM accounts WHERE email = '${email}')`;
const reseals = (seen) => seen.filter((r) => r === 'POST /api/vault/items/reseal').length;

function storedRows(email) {
  return sql(`SELECT id || ' ' || iv || ' ' || ct FROM items WHERE account_id = ${accountOf(email)} ORDER BY seq DESC`)
    .split('\n').map((line) => { const [id, iv, ct] = line.split(' '); return { id, iv, ct }; });
}

// The vault key's bytes, derived in the page from the master password as another client would.
const vaultKeyOf = (page) => page.evaluate(async (password) => {
  const params = await API.vaultParams();
  const keys = await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations);
  const reply = await API.vaultUnlock({ masterAuthKey: keys.authKeyB64 });
  return Crypto.b64(await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv));
}, STRONG);

// Which form each stored row opens in: "entry" (with the label), "old" (only without), or "none".
const formsOf = async (page, rows) => page.evaluate(async ({ rawB64, rows }) => {
  const key = await Crypto.importVaultKey(Crypto.unb64(rawB64));
  const opens = (r, kind) => Crypto.decryptItem(key, r.iv, r.ct, kind).then(() => true, () => false);
  const out = [];
  for (const r of rows) out.push((await opens(r, 'entry')) ? 'entry' : (await opens(r)) ? 'old' : 'none');
  return out;
}, { rawB64: await vaultKeyOf(page), rows });

// Payloads sealed without a label under the vault key; `from` names stored rows whose payload is taken.
const sealedUnlabelled = async (page, payloads) => page.evaluate(async ({ rawB64, payloads }) => {
  const key = await Crypto.importVaultKey(Crypto.unb64(rawB64));
  const out = [];
  for (const p of payloads) out.push(await Crypto.encryptItem(key, p.from ? await Crypto.decryptItem(key, p.from.iv, p.from.ct, 'entry') : p));
  return out;
}, { rawB64: await vaultKeyOf(page), payloads });

// The vault as an earlier version left it: every record sealed without a label, and a manifest
// whose entries name no form.
async function sealAsBefore(page, email) {
  const rows = storedRows(email);
  const sealed = await sealedUnlabelled(page, rows.map((r) => ({ from: r })));
  const records = rows.map((r, i) => ({ id: r.id, ...sealed[i] }));
  await page.evaluate(async ({ password, records }) => {
    const params = await API.vaultParams();
    const keys = await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations);
    const mak = { masterAuthKey: keys.authKeyB64 };
    const reply = await API.vaultUnlock(mak);
    const raw = await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv);
    const current = (await API.manifestGet(mak)).manifest.rev;
    const body = await Manifest.build(records, [], { rev: current + 1, prev: null, writer: 'older' });
    await API.manifestPut({ rev: current + 1, prevRev: current, ...(await Manifest.seal(await Manifest.deriveKey(raw), body)), ...mak });
  }, { password: STRONG, records });
  for (const r of records) sql(`UPDATE items SET iv = '${r.iv}', ct = '${r.ct}' WHERE id = '${r.id}' AND account_id = ${accountOf(email)}`);
}

test('a new entry is stored sealed with its label: it does not open without it', async () => {
  const v = await notes(pages, 'seal-new');
  assert.deepEqual(await formsOf(v.page, storedRows(v.email)), ['entry', 'entry', 'entry']);
});

test('a vault sealed before labels opens, is sealed with them once, and opens again; a failed reseal changes nothing', async () => {
  const v = await notes(pages, 'seal-old');
  await lock(v.page);
  await sealAsBefore(v.page, v.email);
  const before = storedRows(v.email);
  assert.deepEqual(await formsOf(v.page, before), ['old', 'old', 'old']);
  const seen = watchRequests(v.page);

  await testControl('refuse-manifest-writes', { email: v.email });
  await unlock(v.page);
  await v.page.waitForSelector('#toasts .toast-error');
  assert.match(await v.page.textContent('#toasts .toast-error .toast-msg'), /^Your older entries could not be sealed in the current form, and stay as they were: /);
  assert.deepEqual((await entryNames(v.page)).sort(), ['Alpha', 'Bravo', 'Charlie']);
  assert.ok(await v.page.isHidden('#integrity-overlay'));
  assert.deepEqual(storedRows(v.email), before, 'a refused reseal leaves every record as it was');

  await testControl('reset', { email: v.email });
  await lock(v.page);
  await unlock(v.page);
  await v.page.waitForFunction(() => document.querySelectorAll('#items li.entry').length === 3);
  assert.equal(reseals(seen), 2);
  const after = storedRows(v.email);
  assert.deepEqual(after.map((r) => r.id), before.map((r) => r.id), 'order kept');
  assert.deepEqual(await formsOf(v.page, after), ['entry', 'entry', 'entry']);
  assert.ok(await v.page.isHidden('#integrity-overlay'));

  await lock(v.page);
  await unlock(v.page);
  await v.page.waitForTimeout(300);
  assert.equal(reseals(seen), 2, 'sealed once');
  assert.ok(await v.page.isHidden('#integrity-overlay'));
  assert.deepEqual((await entryNames(v.page)).sort(), ['Alpha', 'Bravo', 'Charlie']);
});

test('an unlabelled record in place of a labelled one, or of another kind added as an entry, is a finding and never shown', async () => {
  const v = await notes(pages, 'seal-swap');
  await lock(v.page);
  const alphaRow = storedRows(v.email).find((r) => r.id === v.ids.Alpha);
  // Alpha's own payload sealed as before labels existed, and an attachment's name record as an
  // earlier version sealed it, unlabelled under the vault key.
  const [alpha, name] = await sealedUnlabelled(v.page, [{ from: alphaRow }, { name: 'passport.txt', type: 'text/plain' }]);
  const planted = { alpha, name };
  const account = accountOf(v.email);
  sql(`UPDATE items SET iv = '${planted.alpha.iv}', ct = '${planted.alpha.ct}' WHERE id = '${v.ids.Alpha}' AND account_id = ${account}`);
  sql(`INSERT INTO items (id, account_id, iv, ct, updated_at, seq) SELECT 'planted', account_id, '${planted.name.iv}', '${planted.name.ct}',
    updated_at, (SELECT MAX(seq) + 1 FROM items WHERE account_id = ${account}) FROM items WHERE id = '${v.ids.Bravo}'`);
  const seen = watchRequests(v.page);
  await unlock(v.page);
  const d = await integrityDialog(v.page);
  assert.deepEqual(d.headlines, ['1 record(s) not in your manifest', '1 record(s) substituted or rolled back', '2 records — failed authentication']);
  await acknowledge(v.page);
  assert.deepEqual((await entryNames(v.page)).sort(), ['Bravo', 'Charlie']);
  assert.equal(await v.page.locator('#items li.tombstone').count(), 2);
  assert.equal(reseals(seen), 0, 'nothing is sealed with a label while findings stand');
});
