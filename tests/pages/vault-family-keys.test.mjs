// The family vault's keys against a service that lies: our own public key swapped, a member
// without the key deleting, a rekey meeting entries this version cannot show or open, a private
// key stored in its older, unlabelled form, family keys the service hands out itself, and a family
// whose key copies were handed out before they were signed.
import assert from 'node:assert/strict';
import { constants, createPublicKey, generateKeyPairSync, publicEncrypt, randomBytes, sign } from 'node:crypto';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { createVault, rowByName, testControl, integrityDialog, acknowledge, visible, STRONG } from './vault-helpers.mjs';
import { familyHelpers } from './family-helpers.mjs';

const pages = await startPages({ devService: true });

const {
  account, openPage, setUp, reopen, giver, addFamilyEntry, passwordOf, noteShown, sql, accountId, familyOf,
  keyHolders, familyKeyOf, openedBy, familyRecords, requestsSince, familyAwaitingRekey, masterAuthOf,
  writeFamilyRecord, listFamilyRecords,
} = familyHelpers(pages);
// An Ed25519 key of the service's own, and its raw public key as accounts store theirs.
const serviceKey = () => generateKeyPairSync('ed25519');
const rawPublic = (pair) => pair.publicKey.export({ type: 'spki', format: 'der' }).subarray(-32).toString('base64');
const unsignedNoteShown = (page) => page.evaluate(() => !document.getElementById('family-unsigned').classList.contains('hidden'));
const reshareOffered = (page) => page.evaluate(() => !document.getElementById('btn-family-reshare').classList.contains('hidden'));
const familyWrites = () => requestsSince(/^(POST|PUT|DELETE) \/api\/family\/vault\/(items|keys|rekey)/);

test('a rekey re-seals a newer client\'s entry exactly as it was; records that do not open are shown as unreadable', async () => {
  const { a, b, family } = await familyAwaitingRekey('fam-newer');
  const payload = { type: 'login', name: 'Newer', url: ['https://a.example', 'https://b.example'], password: 'newer-secret', future: { x: 1 } };
  const newer = await writeFamilyRecord(b.page, await familyKeyOf(b.page), payload);
  const foreign = await writeFamilyRecord(b.page, Buffer.alloc(32, 7).toString('base64'), { name: 'Planted', password: 'x' });
  const foreignStored = sql(`SELECT iv || ' ' || ct FROM family_items WHERE id = '${foreign}'`);
  // The writer lists what it stored in the family manifest, so neither record is a finding.
  await listFamilyRecords(b.page, await familyKeyOf(b.page));

  await reopen(a.page);
  assert.equal(sql(`SELECT key_gen FROM families WHERE id = ${family}`), '1');
  const [iv, ct] = sql(`SELECT iv || ' ' || ct FROM family_items WHERE id = '${newer}'`).split(' ');
  const opened = await a.page.evaluate(async ({ rawB64, iv, ct }) =>
    Crypto.decryptItem(await Crypto.importVaultKey(Crypto.unb64(rawB64)), iv, ct), { rawB64: await familyKeyOf(a.page), iv, ct });
  assert.deepEqual(opened, payload);
  assert.equal(await openedBy(a.page, await familyKeyOf(a.page), familyRecords(family)), 2, 'every record that opened, under the new key');
  assert.equal(sql(`SELECT iv || ' ' || ct FROM family_items WHERE id = '${foreign}'`), foreignStored, 'what did not open went back as it came');
  assert.equal(await passwordOf(a.page, 'One'), 'one-secret');
  assert.deepEqual((await a.page.locator('#items li.tombstone .tomb-id').allTextContents()).sort(), [`id ${foreign}`, `id ${newer}`].sort());
  assert.equal(await rowByName(a.page, 'Planted').count(), 0);
});

test('a member without the key cannot delete family entries', async () => {
  const [a, b] = [await account('fam-del-a'), await account('fam-del-b')];
  await testControl('family-create', { email: a.email });
  await testControl('family-add', { owner: a.email, email: b.email });
  await createVault(await openPage(b));
  await setUp(await openPage(a), [b.email], false);
  await addFamilyEntry(a.page, 'Kept', 'kept-secret');
  const family = familyOf(a.email);
  const id = sql(`SELECT id FROM family_items WHERE family_id = ${family}`);
  assert.deepEqual(keyHolders(family), [a.email]);
  const status = await b.page.evaluate(({ id, masterAuthKey }) => API.familyVaultDelete(id, { masterAuthKey })
    .then(() => 200, (e) => e.status), { id, masterAuthKey: await masterAuthOf(b.page) });
  assert.equal(status, 403);
  assert.equal(sql(`SELECT COUNT(*) FROM family_items WHERE family_id = ${family}`), '1');
});

test('our own public key, swapped by the service, is reported and nothing is wrapped to it', async () => {
  const { a, family } = await familyAwaitingRekey('fam-ownkey');
  const attacker = generateKeyPairSync('rsa', { modulusLength: 2048 }).publicKey.export({ type: 'spki', format: 'der' }).toString('base64');
  sql(`UPDATE keypairs SET pub_key = '${attacker}' WHERE account_id = ${accountId(a.email)}`);
  await requestsSince(/^$/);
  await reopen(a.page);
  const shown = await integrityDialog(a.page);
  assert.equal(shown.title, 'Your account key could not be trusted');
  assert.deepEqual(shown.headlines, ['The server presented a public key that is not yours']);
  assert.deepEqual(await requestsSince(/^POST \/api\/(family\/vault\/(rekey|keys)|account\/keypair)/), [], 'nothing wrapped, nothing stored');
  assert.equal(sql(`SELECT key_gen || ' ' || rekey_needed FROM families WHERE id = ${family}`), '0 1');
  assert.equal(await noteShown(a.page), true, 'the family vault stays closed');
});

test('our own signing key, swapped by the service, is reported and no keypair is held', async () => {
  const a = await account('fam-ownsign');
  await setUp(await openPage(a));
  const pair = generateKeyPairSync('ed25519');
  sql(`UPDATE keypairs SET sign_pub = '${rawPublic(pair)}' WHERE account_id = ${accountId(a.email)}`);
  await requestsSince(/^$/);
  await reopen(a.page);
  const shown = await integrityDialog(a.page);
  assert.equal(shown.title, 'Your account key could not be trusted');
  assert.deepEqual(shown.headlines, ['The server presented a public key that is not yours']);
  assert.deepEqual(await requestsSince(/^POST \/api\/account\/keypair/), [], 'no signing key made in its place');
  assert.equal(await a.page.evaluate(() => API.keypairGet().then((k) => k.signPub)), rawPublic(pair));
});

test('a private key sealed before sealed kinds had labels still opens, and is sealed with its label once', async () => {
  const a = await account('fam-oldkey');
  await setUp(await openPage(a));
  const owner = accountId(a.email);
  const before = sql(`SELECT pub_key FROM keypairs WHERE account_id = ${owner}`);
  // The same private key in the unlabelled form, as an older version stored it.
  const old = await a.page.evaluate(async (password) => {
    const params = await API.vaultParams();
    const keys = await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations);
    const reply = await API.vaultUnlock({ masterAuthKey: keys.authKeyB64 });
    const vaultKey = await Crypto.importVaultKey(await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv));
    const pair = await API.keypairGet();
    return Crypto.encryptBytes(vaultKey, await Crypto.decryptBytes(vaultKey, pair.privIv, pair.privCt, 'privateKey'));
  }, STRONG);
  sql(`UPDATE keypairs SET priv_iv = '${old.iv}', priv_ct = '${old.ct}' WHERE account_id = ${owner}`);
  await requestsSince(/^$/);
  await reopen(a.page);
  assert.deepEqual(await requestsSince(/^POST \/api\/account\/keypair/), ['POST /api/account/keypair/reseal 200']);
  assert.equal(sql(`SELECT pub_key FROM keypairs WHERE account_id = ${owner}`), before);
  assert.notEqual(sql(`SELECT priv_ct FROM keypairs WHERE account_id = ${owner}`), old.ct);
  assert.equal(await a.page.evaluate(() => document.getElementById('integrity-overlay').classList.contains('hidden')), true);
  await reopen(a.page);
  assert.deepEqual(await requestsSince(/^POST \/api\/account\/keypair/), [], 'sealed once');
});

// A family key hand-out as the service could make one: a fresh key wrapped to the member's public
// key, stored as given by `giver`, with `sign` giving the signature (base64) of the signed bytes.
function forgeFamilyKey({ receiver, giver, ownerId, sign }) {
  const pub = createPublicKey({ key: Buffer.from(sql(`SELECT pub_key FROM keypairs WHERE account_id = ${accountId(receiver)}`), 'base64'), format: 'der', type: 'spki' });
  const wrapped = publicEncrypt({ key: pub, oaepHash: 'sha256', padding: constants.RSA_PKCS1_OAEP_PADDING }, randomBytes(32));
  const fields = ['corvane|handout|family-key|v1', giver, receiver, String(ownerId), '0'].map((t) => Buffer.from(t));
  const signed = Buffer.concat([...fields, wrapped].flatMap((part) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(part.length);
    return [len, part];
  }));
  const signature = sign ? `'${sign(signed)}'` : 'NULL';
  sql(`UPDATE family_keys SET wrapped_key = '${wrapped.toString('base64')}', signature = ${signature},
    giver_id = ${accountId(giver)} WHERE account_id = ${accountId(receiver)}`);
}

// An owner and a member, with one family entry the owner added and the key handed to the member.
async function familyOfTwo(tag, entry, password) {
  const [a, b] = [await account(tag + '-a'), await account(tag + '-b')];
  await testControl('family-create', { email: a.email });
  await testControl('family-add', { owner: a.email, email: b.email });
  await createVault(await openPage(b));
  await setUp(await openPage(a), [b.email]);
  await addFamilyEntry(a.page, entry, password);
  return { a, b, family: familyOf(a.email) };
}

test('a family key the service hands out is refused, or only read when unsigned, and nothing is written under it', async () => {
  const { a, b, family } = await familyOfTwo('fam-forged', 'Shared', 'shared-secret');
  const ownerId = accountId(a.email);
  // The genuine hand-out opens once its giver is verified.
  await reopen(b.page, [giver(a.email)]);
  assert.equal(await passwordOf(b.page, 'Shared'), 'shared-secret');
  const genuine = sql(`SELECT wrapped_key || ' ' || signature FROM family_keys WHERE account_id = ${accountId(b.email)}`);

  const aSigning = sql(`SELECT sign_pub FROM keypairs WHERE account_id = ${ownerId}`);
  const cases = [
    ['unsigned, as from the owner', { giver: a.email, unsigned: true }],
    ['signed by a key of the service', { giver: a.email, sign: (m) => sign(null, m, serviceKey().privateKey).toString('base64') }],
    ['signed by the service, with the owner\'s signing key swapped for its own', { giver: a.email, swap: serviceKey() }],
    ['unsigned, as from the member itself', { giver: b.email, unsigned: true }],
  ];
  for (const [what, { giver: from, sign: signer, swap, unsigned }] of cases) {
    if (swap) sql(`UPDATE keypairs SET sign_pub = '${rawPublic(swap)}' WHERE account_id = ${ownerId}`);
    forgeFamilyKey({ receiver: b.email, giver: from, ownerId, sign: swap ? (m) => sign(null, m, swap.privateKey).toString('base64') : signer });
    await requestsSince(/^$/);
    await reopen(b.page);
    if (unsigned) {
      // As a copy from before signatures: opened to be read only, and the family's manifest, sealed
      // under the real key, does not open under this one.
      const shown = await integrityDialog(b.page);
      assert.equal(shown.title, 'Your family vault did not match its signed manifest', what);
      await acknowledge(b.page);
      assert.equal(await unsignedNoteShown(b.page), true, what);
    } else {
      const shown = await integrityDialog(b.page);
      assert.equal(shown.title, 'A shared key could not be trusted', what);
      assert.deepEqual(shown.headlines, ['A key shared with you was refused'], what);
      await acknowledge(b.page);
      assert.equal(await noteShown(b.page), true, what);
    }
    assert.equal(await rowByName(b.page, 'Shared').count(), 0, what);
    await b.page.click('#btn-add');
    await visible(b.page, '#entry-overlay');
    assert.equal(await b.page.isHidden('#item-dest-row'), true, `${what}: no family destination`);
    await b.page.click('#btn-entry-cancel');
    assert.deepEqual(await familyWrites(), [], `${what}: nothing written`);
    if (swap) sql(`UPDATE keypairs SET sign_pub = '${aSigning}' WHERE account_id = ${ownerId}`);
  }
  assert.equal(sql(`SELECT COUNT(*) FROM family_items WHERE family_id = ${family}`), '1');

  const [wrapped, signature] = genuine.split(' ');
  sql(`UPDATE family_keys SET wrapped_key = '${wrapped}', signature = '${signature}', giver_id = ${ownerId}
    WHERE account_id = ${accountId(b.email)}`);
  await reopen(b.page);
  assert.equal(await passwordOf(b.page, 'Shared'), 'shared-secret', 'the genuine hand-out opens again');
});

test('a family whose key copies were handed out unsigned is read only until its owner re-shares it with a new key', async () => {
  const { a, b, family } = await familyOfTwo('fam-unsigned', 'Old', 'old-secret');
  // Copies as they were stored before hand-outs were signed; a departed member also left a new
  // key asked for, which must not be made under a key nobody signed.
  sql(`UPDATE family_keys SET signature = NULL, giver_id = NULL WHERE family_id = ${family}`);
  sql(`UPDATE families SET rekey_needed = 1 WHERE id = ${family}`);
  const readOnly = async (page, owner) => {
    assert.equal(await unsignedNoteShown(page), true);
    assert.equal(await noteShown(page), false);
    assert.equal(await reshareOffered(page), owner);
    const row = rowByName(page, 'Old');
    assert.equal(await row.locator('.tag').textContent(), 'Family · read-only');
    assert.equal(await row.locator('.row-btn').count(), 0, 'no edit, delete or favourite');
    await page.click('#btn-add');
    await visible(page, '#entry-overlay');
    assert.equal(await page.isHidden('#item-dest-row'), true, 'no family destination');
    await page.click('#btn-entry-cancel');
  };

  await requestsSince(/^$/);
  await reopen(b.page);
  await readOnly(b.page, false);
  await reopen(a.page);
  await readOnly(a.page, true);
  assert.deepEqual(await familyWrites(), [], 'nothing written, no key made or handed out');

  await a.page.click('#btn-family-reshare');
  await visible(a.page, '#confirm-overlay');
  assert.match(await a.page.textContent('#confirm-text'), /re-sealed under a new key/);
  await a.page.click('#confirm-ok');
  await a.page.waitForSelector('#family-unsigned.hidden', { state: 'attached' });
  assert.deepEqual(await familyWrites(), ['POST /api/family/vault/rekey 200']);
  assert.equal(sql(`SELECT key_gen || ' ' || rekey_needed FROM families WHERE id = ${family}`), '1 0');
  assert.equal(sql(`SELECT COUNT(*) FROM family_keys WHERE family_id = ${family} AND signature IS NOT NULL AND giver_id = ${accountId(a.email)}`), '2');
  assert.deepEqual(keyHolders(family), [a.email, b.email].sort());
  assert.equal(await passwordOf(a.page, 'Old'), 'old-secret');

  // The member receives a signed copy: its giver is verified once, and the vault is writable.
  await reopen(b.page, [giver(a.email)]);
  assert.equal(await unsignedNoteShown(b.page), false);
  assert.equal(await passwordOf(b.page, 'Old'), 'old-secret');
  await addFamilyEntry(b.page, 'New', 'new-secret');
  assert.equal(sql(`SELECT COUNT(*) FROM family_items WHERE family_id = ${family} AND key_gen = 1`), '2');
});
