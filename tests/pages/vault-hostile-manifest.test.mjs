// A hostile or unreachable service and the manifest: a vanished manifest, an e-mail that changes
// by an invisible character, endless conflicts, an outage, and keys of an earlier generation.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  openVault, unlock, lock, addEntry, rowByName, testControl, entryNames, visible, threeNotes as notes, integrityDialog, watchRequests, STRONG, serviceSql,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const threeNotes = (tag) => notes(pages, tag);

const CONCLUSIVE = 'Your vault did not match its signed manifest';
const OLDER = 'The server returned an OLDER version of your vault';
const manifestWrites = (seen) => seen.filter((r) => r === 'PUT /api/vault/manifest').length;
const sql = (statement) => serviceSql(pages, statement);

test('"no manifest" after this device verified one is a rollback, and nothing is written', async () => {
  const v = await threeNotes('nomf');
  await lock(v.page);
  await testControl('no-manifest', { email: v.email });
  const seen = watchRequests(v.page);
  await unlock(v.page);
  const d = await integrityDialog(v.page);
  assert.equal(d.title, CONCLUSIVE);
  assert.deepEqual(d.headlines, [OLDER]);
  assert.equal(manifestWrites(seen), 0);
});

test('the revision memory does not follow the e-mail text the service reports', async () => {
  const v = await threeNotes('zwsp');
  await lock(v.page);
  // Revision 3 lists Alpha and Bravo: with Charlie withheld the older state is self-consistent.
  await testControl('older-manifest', { email: v.email });
  await testControl('withhold', { email: v.email, id: v.ids.Charlie });
  await testControl('report-email', { email: v.email, as: v.email.replace('@', '\u200b@') });
  await v.page.reload({ waitUntil: 'load' });
  await unlock(v.page);
  assert.deepEqual((await integrityDialog(v.page)).headlines, [OLDER]);
});

test('memory kept under the e-mail by an earlier version still counts', async () => {
  const v = await threeNotes('oldmem');
  const token = await v.page.evaluate(() => sessionStorage.getItem('cv_app_token'));
  const page = await openVault(pages, token, {
    init: `localStorage.setItem('cv_manifest_rev_v1', JSON.stringify({ ${JSON.stringify(v.email.toLowerCase())}: 99 }))`,
  });
  await unlock(page);
  assert.deepEqual((await integrityDialog(page)).headlines, [OLDER]);
  const memory = await page.evaluate(() => JSON.parse(localStorage.getItem('cv_manifest_rev_v1')));
  assert.deepEqual(Object.values(memory), [99]);
  assert.match(Object.keys(memory)[0], /^vk:[0-9a-f]{32}$/);
});

test('a service that answers every manifest write with a conflict is given up on', async () => {
  const v = await threeNotes('conflicts');
  await testControl('refuse-manifest-writes', { email: v.email });
  const seen = watchRequests(v.page);
  await addEntry(v.page, 'note', { 'item-name': 'Delta', 'item-note-body': 'd' });
  await v.page.waitForSelector('#toasts .toast-error');
  assert.equal(await v.page.textContent('#toasts .toast-error .toast-msg'),
    'Your vault could not be saved: the server answered every attempt with a conflict. Try again later.');
  await v.page.waitForTimeout(500);
  assert.equal(manifestWrites(seen), 4);
});

test('a manifest that cannot be fetched: "could not be verified", and a failed report can be sent again', async () => {
  const v = await threeNotes('unverified');
  await lock(v.page);
  await testControl('support-grant', { email: v.email, live: true, requestedBy: 'Dana' });
  await v.page.route(/\/api\/vault\/manifest\/get$/, (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"down for maintenance"}' }));
  let reportFailures = 1;
  await v.page.route(/\/api\/vault\/integrity-report$/, (route) => (reportFailures-- > 0
    ? route.fulfill({ status: 502, contentType: 'application/json', body: '{"error":"bad gateway"}' })
    : route.continue()));
  await unlock(v.page);
  const d = await integrityDialog(v.page);
  assert.equal(d.title, 'Your vault could not be verified');
  assert.deepEqual(d.headlines, ['Your vault could not be verified this session']);
  assert.equal(await v.page.textContent('#integrity-ack-label'), 'I understand that my vault was not verified this session.');
  const status = v.page.locator('#integrity-report .ig-status');
  await v.page.waitForFunction(() => /could NOT be sent/.test(document.querySelector('#integrity-report .ig-status')?.textContent || ''));
  assert.equal(await status.textContent(), 'This report could NOT be sent to support: bad gateway — they will not be able to see why your entries failed to open.Try sending again');
  await status.locator('button').click();
  await v.page.waitForFunction(() => /^Sent to Dana\./.test(document.querySelector('#integrity-report .ig-status')?.textContent || ''));
  const { reports } = await testControl('integrity-reports', { email: v.email });
  assert.deepEqual(reports.map((r) => r.findings), [[{ code: 'MANIFEST_UNAVAILABLE', n: 0, ids: [] }]]);
});

test('an unreachable service at start-up says so on the unlock screen', async () => {
  const page = await openVault(pages, 'any-token', {
    before: (p) => p.route(/\/api\/account\/me$/, (route) => route.abort('connectionrefused')),
  });
  await visible(page, '#screen-unlock');
  assert.equal(await page.textContent('#unlock-error'), "Couldn't reach the server. Please retry.");
  assert.ok(await page.isHidden('#boot'));
});

test('after a rotation, what the previous key generation sealed still opens', async () => {
  const v = await threeNotes('keygen');
  await lock(v.page);
  // A rotation as another device leaves it: records and manifest under the new key (generation 1),
  // an attachment still under the old one (generation 0), the old key kept as the previous one.
  const rotated = await v.page.evaluate(async ({ password, itemId }) => {
    const params = await API.vaultParams();
    const keys = await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations);
    const mak = { masterAuthKey: keys.authKeyB64 };
    const reply = await API.vaultUnlock(mak);
    const oldKey = await Crypto.importVaultKey(await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv));
    const newRaw = Crypto.randomBytes(32);
    const newKey = await Crypto.importVaultKey(newRaw);
    const records = [];
    for (const r of reply.items) {
      const env = await Crypto.encryptItem(newKey, await Crypto.decryptItem(oldKey, r.iv, r.ct, 'entry'));
      await API.vaultUpdateItem(r.id, { ...env, ...mak });
      records.unshift({ id: r.id, ...env });
    }
    const name = await Crypto.encryptItem(oldKey, { name: 'scan.pdf', type: 'application/pdf' });
    const attachment = { id: 'att-1', itemId, nameIv: name.iv, nameCt: name.ct };
    const current = (await API.manifestGet(mak)).manifest.rev;
    const body = await Manifest.build(records, [attachment], { rev: current + 1, prev: null, writer: 'other' });
    const sealed = await Manifest.seal(await Manifest.deriveKey(newRaw), body);
    await API.manifestPut({ rev: current + 1, prevRev: current, ...sealed, ...mak });
    return { wrap: await Crypto.wrapVaultKey(keys.encKey, newRaw), name };
  }, { password: STRONG, itemId: v.ids.Alpha });
  const account = `(SELECT id FROM accounts WHERE email = '${v.email}')`;
  sql(`UPDATE vaults SET prev_wrapped_key = wrapped_key, prev_wrapped_key_iv = wrapped_key_iv, prev_key_gen = 0,
    wrapped_key = '${rotated.wrap.wrappedVaultKey}', wrapped_key_iv = '${rotated.wrap.wrappedVaultKeyIv}', key_gen = 1
    WHERE account_id = ${account}`);
  sql(`INSERT INTO attachments (id, account_id, item_id, name_iv, name_ct, data_iv, data_ct, bytes, key_gen, created_at)
    VALUES ('att-1', ${account}, '${v.ids.Alpha}', '${rotated.name.iv}', '${rotated.name.ct}', 'AAAAAAAAAAAAAAAA',
    'AAAAAAAAAAAAAAAAAAAAAAAA', 1, 0, 1)`);
  await unlock(v.page);
  await v.page.waitForTimeout(300);
  assert.ok(await v.page.isHidden('#integrity-overlay'), 'records, manifest and the old attachment all verified');
  assert.deepEqual(await entryNames(v.page), ['Alpha', 'Bravo', 'Charlie']);
  assert.equal((await rowByName(v.page, 'Alpha').locator('.att-badge').textContent()).trim(), '1 attachment');
});
