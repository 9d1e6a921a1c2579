// The family vault's test steps, for the page tests of one dev service: accounts in their own
// browser contexts, setup and unlock with the key verification dialogs, family entries, and the
// family's rows read straight from the service's database.
import assert from 'node:assert/strict';
import { uniqueEmail, signIn, openVault, createVault, visible, rowByName, testControl, serviceSql, STRONG } from './vault-helpers.mjs';

export function familyHelpers(pages) {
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

  // Answers the key verification dialogs that the open shows, in order, then waits for the vault
  // screen: an e-mail for a member the key goes to, `giver(email)` for the member whose hand-out
  // this account receives.
  async function answerKeyDialogs(page, emails, confirm = true) {
    for (const expected of emails) {
      const email = typeof expected === 'string' ? expected : expected.giver;
      await visible(page, '#keyverify-overlay');
      assert.equal(await page.textContent('#kv-title'), typeof expected === 'string'
        ? "Verify this family member's key" : 'Verify the key of the person who shared this with you');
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

  async function setUp(page, dialogs = [], confirm = true) {
    await visible(page, '#screen-setup');
    await page.fill('#setup-password', STRONG);
    await page.fill('#setup-password2', STRONG);
    await page.check('#setup-ack');
    await page.click('#btn-setup');
    await answerKeyDialogs(page, dialogs, confirm);
  }

  async function reopen(page, dialogs = [], confirm = true) {
    await page.click('#btn-lock');
    await visible(page, '#screen-unlock');
    await page.fill('#unlock-password', STRONG);
    await page.click('#btn-unlock');
    await answerKeyDialogs(page, dialogs, confirm);
  }
  const giver = (email) => ({ giver: email });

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
      const priv = await Crypto.importRecoveryPrivate(await Crypto.decryptBytes(vaultKey, pair.privIv, pair.privCt, 'privateKey'));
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
  // Two members with the key; a third joins and leaves, so the service asks for a new key.
  async function familyAwaitingRekey(tag) {
    const [a, b, x] = [await account(tag + '-a'), await account(tag + '-b'), await account(tag + '-x')];
    await testControl('family-create', { email: a.email });
    await testControl('family-add', { owner: a.email, email: b.email });
    await createVault(await openPage(b));
    await setUp(await openPage(a), [b.email]);
    await addFamilyEntry(a.page, 'One', 'one-secret');
    await reopen(b.page, [giver(a.email)]);
    await testControl('family-add', { owner: a.email, email: x.email });
    await testControl('family-remove', { email: x.email });
    return { a, b, family: familyOf(a.email) };
  }

  // The master auth key of the page's account, as another client of it would derive it.
  const masterAuthOf = (page) => page.evaluate(async (password) => {
    const params = await API.vaultParams();
    return (await Crypto.deriveKeys(password, Crypto.unb64(params.salt), params.iterations)).authKeyB64;
  }, STRONG);

  // Stores a family record sealed under `rawB64` as a key holder's other client would.
  const writeFamilyRecord = async (page, rawB64, payload) => page.evaluate(async ({ rawB64, payload, masterAuthKey }) => {
    const env = await Crypto.encryptItem(await Crypto.importVaultKey(Crypto.unb64(rawB64)), payload);
    return (await API.familyVaultCreate({ iv: env.iv, ct: env.ct, keyGen: 0, masterAuthKey })).id;
  }, { rawB64, payload, masterAuthKey: await masterAuthOf(page) });

  // Lists every stored family record in the family manifest, as a key holder's client writes it
  // after a change: the next revision, sealed under the key derived from the family key `rawB64`.
  const listFamilyRecords = async (page, rawB64) => page.evaluate(async ({ rawB64, masterAuthKey }) => {
    const key = await Manifest.deriveKey(Crypto.unb64(rawB64), 'corvane|family-manifest|v1');
    const reply = await API.familyVaultOpen({ masterAuthKey });
    const prev = reply.manifest ? await Manifest.open(key, reply.manifest.iv, reply.manifest.ct) : null;
    const rev = (prev ? prev.rev : 0) + 1;
    const body = await Manifest.build(reply.items.map(({ id, iv, ct }) => ({ id, iv, ct })), [], { rev, prev });
    await API.familyVaultManifestPut({ rev, prevRev: rev - 1, ...(await Manifest.seal(key, body)), keyGen: reply.keyGen, masterAuthKey });
  }, { rawB64, masterAuthKey: await masterAuthOf(page) });

  return {
    account, openPage, setUp, reopen, giver, addFamilyEntry, passwordOf, familyTag, noteShown, sql,
    accountId, familyOf, keyHolders, familyKeyOf, openedBy, familyRecords, requestsSince, familyAwaitingRekey,
    masterAuthOf, writeFamilyRecord, listFamilyRecords,
  };
}
