// Emergency access between two accounts, each in its own browser context, against the dev
// service: invitation, key verification, request, the waiting period on the service's clock,
// the read-only view, decline, revocation, rotation, a public key the service substituted, a
// grant the service invented, and pins from before fingerprints covered signing keys.
import assert from 'node:assert/strict';
import { constants, createPublicKey, generateKeyPairSync, publicEncrypt, randomBytes, sign } from 'node:crypto';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, unlock, addEntry, testControl, serviceSql } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });
const DAY = 24 * 3600 * 1000;
const toastWith = (page, text) => page.waitForSelector(`.toast >> text=${JSON.stringify(text)}`);

async function account(tag) {
  const email = uniqueEmail(tag);
  const page = await openVault(pages, await signIn(email));
  await createVault(page);
  return { email, page };
}

// Opens the dialog (closing it first when open) and waits for its lists.
async function emergency(page) {
  if (await page.isVisible('#emergency-overlay')) await page.click('#em-close');
  await page.click('#nav-emergency');
  await visible(page, '#emergency-overlay');
  await page.waitForFunction(() => !document.getElementById('em-grantors').textContent.includes('Loading…')
    && document.getElementById('em-grantees').children.length > 0);
}

const rowOf = (page, list, email) => page.locator(`#${list} li.em-row`, { hasText: email });
const statusOf = (page, list, email) => rowOf(page, list, email).locator('.em-status').textContent();
const clickIn = (page, list, email, label) => rowOf(page, list, email).getByRole('button', { name: label, exact: true }).click();

// The safety phrase and hex of an account's public keys, as that account's own page computes them.
const ownFingerprint = (page) => page.evaluate(async () => {
  const keys = await API.keypairGet();
  const fp = await KeyPin.fingerprint(keys.pubKey, keys.signPub);
  return { words: fp.words.join(' · '), hex: fp.hex, first: fp.words.slice(0, 3).join(' ') + ' …', signPub: keys.signPub };
});

// Moves the service's clock and the pages' with it: the service decides when a grant opens, the
// pages show it by their own time.
let shifted = 0;
async function advanceClocks(ms, ...on) {
  shifted += ms;
  await testControl('clock', { advanceMs: ms });
  for (const page of on) await page.clock.setSystemTime(Date.now() + shifted);
}

const granteeGrantId = (page) => page.evaluate(async () => (await API.emList()).grantee[0].id);
const emVaultStatus = (page, id) => page.evaluate((id) => API.emVault(id).then(() => 200, (e) => e.status), id);

async function inviteAndAccept(a, b, waitLabel) {
  await emergency(a.page);
  await a.page.fill('#em-email', b.email.toUpperCase());
  await a.page.selectOption('#em-wait', { label: waitLabel });
  await a.page.click('#em-invite');
  await toastWith(a.page, `Invitation sent to ${b.email.toUpperCase()}. They'll accept it from their own Corvane account.`);
  assert.equal(await a.page.inputValue('#em-email'), '');
  await rowOf(a.page, 'em-grantors', b.email).waitFor();
  assert.equal(await statusOf(a.page, 'em-grantors', b.email), 'Invited · waiting for them to accept');

  await emergency(b.page);
  assert.equal(await statusOf(b.page, 'em-grantees', a.email), `Invited you as an emergency contact · ${waitLabel.split(' ')[0]}-day wait`);
  await clickIn(b.page, 'em-grantees', a.email, 'Accept');
  await toastWith(b.page, "Accepted — they'll verify your key and finish adding you.");

  await emergency(a.page);
  assert.equal(await statusOf(a.page, 'em-grantors', b.email), 'Accepted · verify their key to finish');
  await clickIn(a.page, 'em-grantors', b.email, 'Verify & add');
  await visible(a.page, '#keyverify-overlay');
}

test('invite, verify, request, wait, decline, open read-only, revoke, and a rotation ends it', async () => {
  const a = await account('grantor');
  await addEntry(a.page, 'login', { 'item-name': 'Bank', 'item-username': 'ada', 'item-password': 'hunter2-long-secret' });
  const b = await account('grantee');
  const bKey = await ownFingerprint(b.page);

  await inviteAndAccept(a, b, '3 days');
  assert.equal(await a.page.textContent('#kv-title'), "Verify this contact's key");
  assert.equal(await a.page.textContent('#kv-words'), bKey.words);
  assert.equal(await a.page.textContent('#kv-hex'), bKey.hex);
  assert.equal(await a.page.textContent('#kv-email'), b.email);
  assert.equal(await a.page.isVisible('#kv-changed'), false);
  assert.equal(await a.page.isDisabled('#kv-ok'), true);
  assert.equal(await a.page.textContent('#kv-ok'), 'I verified this — add the contact');
  await a.page.check('#kv-ack');
  await a.page.click('#kv-ok');
  await toastWith(a.page, 'Trusted contact added and their key pinned.');
  await rowOf(a.page, 'em-grantors', b.email).locator('.em-key').waitFor();
  assert.equal(await statusOf(a.page, 'em-grantors', b.email), 'Armed · 3-day wait');
  assert.equal(await rowOf(a.page, 'em-grantors', b.email).locator('.em-key').textContent(), `Verified ${bKey.first}`);

  // The grantee asks; the grantor declines during the wait; the wait passing opens nothing.
  await emergency(b.page);
  assert.equal(await statusOf(b.page, 'em-grantees', a.email), 'Available · 3-day wait after you request');
  await clickIn(b.page, 'em-grantees', a.email, 'Request access');
  await visible(b.page, '#confirm-overlay');
  assert.equal(await b.page.textContent('#confirm-text'),
    `Request emergency access to ${a.email}'s vault? They'll be notified and have 3 day(s) to decline.`);
  await b.page.click('#confirm-ok');
  await toastWith(b.page, 'Request sent');
  await b.page.waitForFunction(() => document.getElementById('em-grantees').textContent.includes('Requested — opens in 3 days'));
  const id = await granteeGrantId(b.page);
  assert.equal(await emVaultStatus(b.page, id), 403);

  await emergency(a.page);
  assert.equal(await statusOf(a.page, 'em-grantors', b.email), 'Requested access — opens in 3 days');
  await clickIn(a.page, 'em-grantors', b.email, 'Decline');
  await toastWith(a.page, 'Declined');
  await advanceClocks(4 * DAY, a.page, b.page);
  assert.equal(await emVaultStatus(b.page, id), 403);
  await emergency(b.page);
  assert.equal(await statusOf(b.page, 'em-grantees', a.email), 'Available · 3-day wait after you request');

  // Asked again: opens once the service's clock passes unlockAt.
  await clickIn(b.page, 'em-grantees', a.email, 'Request access');
  await b.page.click('#confirm-ok');
  await toastWith(b.page, 'Request sent');
  await advanceClocks(3 * DAY + 1000, a.page, b.page);
  await emergency(b.page);
  assert.equal(await statusOf(b.page, 'em-grantees', a.email), 'Access available');
  await emergency(a.page);
  assert.equal(await statusOf(a.page, 'em-grantors', b.email), 'Requested access — opens now');
  // The grantee verifies the grantor's keys before the key the grantor signed is used.
  const aKey = await ownFingerprint(a.page);
  await clickIn(b.page, 'em-grantees', a.email, 'Open vault');
  await visible(b.page, '#keyverify-overlay');
  assert.equal(await b.page.textContent('#kv-title'), 'Verify the key of the person who shared this with you');
  assert.equal(await b.page.textContent('#kv-email'), a.email);
  assert.equal(await b.page.textContent('#kv-words'), aKey.words);
  assert.equal(await b.page.textContent('#kv-ok'), 'I verified this — use what they shared');
  await b.page.check('#kv-ack');
  await b.page.click('#kv-ok');
  await visible(b.page, '#em-view-overlay');
  assert.equal(await b.page.isVisible('#emergency-overlay'), false);
  assert.equal(await b.page.textContent('#emv-title'), `${a.email}'s vault`);
  const entry = b.page.locator('#emv-items li.entry');
  assert.equal(await entry.count(), 1);
  assert.equal(await entry.locator('.entry-name').textContent(), 'Bank');
  assert.deepEqual(await entry.locator('.f-label').allTextContents(), ['User', 'Pass']);
  assert.equal(await entry.locator('.f-value').first().textContent(), 'ada');
  assert.notEqual(await entry.locator('.f-value.secret').textContent(), 'hunter2-long-secret', 'masked');
  await entry.getByRole('button', { name: 'Show' }).click();
  assert.equal(await entry.locator('.f-value.secret').textContent(), 'hunter2-long-secret');

  // Lock forgets what the view showed. The view covers the Lock button: the lock comes as the
  // auto-lock timer's would.
  await b.page.locator('#btn-lock').dispatchEvent('click');
  await visible(b.page, '#screen-unlock');
  assert.equal(await b.page.isVisible('#em-view-overlay'), false);
  assert.equal(await b.page.locator('#emv-items > *').count(), 0);
  assert.equal(await b.page.textContent('#emv-title'), '');
  await unlock(b.page);

  // Approved at once, then revoked: nothing.
  await clickIn(a.page, 'em-grantors', b.email, 'Approve now');
  await toastWith(a.page, 'Approved');
  await a.page.waitForFunction(() => document.getElementById('em-grantors').textContent.includes('Access granted — they can open your vault'));
  assert.equal(await emVaultStatus(b.page, id), 200);
  await clickIn(a.page, 'em-grantors', b.email, 'Revoke access');
  await toastWith(a.page, 'Access revoked. They can request it again.');
  assert.equal(await emVaultStatus(b.page, id), 403);

  // Approved again, then the grantor rotates the vault key: the service refuses the old grant.
  await emergency(b.page);
  await clickIn(b.page, 'em-grantees', a.email, 'Request access');
  await b.page.click('#confirm-ok');
  await toastWith(b.page, 'Request sent');
  await emergency(a.page);
  await clickIn(a.page, 'em-grantors', b.email, 'Approve now');
  await toastWith(a.page, 'Approved');
  assert.equal(await emVaultStatus(b.page, id), 200);
  await a.page.click('#em-close');
  await a.page.click('#btn-settings');
  await a.page.click('#mi-rotate');
  await visible(a.page, '#confirm-overlay');
  assert.ok((await a.page.locator('#confirm-points').textContent()).includes('1 emergency contact(s) will be removed'));
  await a.page.click('#confirm-ok');
  await toastWith(a.page, 'Vault key rotated. Any previously granted emergency access no longer opens this vault.');
  assert.equal(await emVaultStatus(b.page, id), 404);
  await emergency(b.page);
  assert.equal(await b.page.textContent('#em-grantees'), 'No one has added you as a contact.');
  await emergency(a.page);
  assert.equal(await a.page.textContent('#em-grantors'), 'No trusted contacts yet.');
  assert.deepEqual([...a.page.errors, ...b.page.errors], []);
});

test('a public key the service substitutes shows as changed, and nothing is wrapped to it', async () => {
  const a = await account('pinner');
  const b = await account('pinned');
  await inviteAndAccept(a, b, '7 days');
  await a.page.check('#kv-ack');
  await a.page.click('#kv-ok');
  await toastWith(a.page, 'Trusted contact added and their key pinned.');

  const fake = generateKeyPairSync('rsa', { modulusLength: 2048 }).publicKey.export({ type: 'spki', format: 'der' }).toString('base64');
  await testControl('substitute-public-key', { email: b.email, pubKey: fake });
  const pinned = await ownFingerprint(b.page);
  const fakeFp = await a.page.evaluate(async ({ fake, signPub }) => {
    const fp = await KeyPin.fingerprint(fake, signPub);
    return { words: fp.words.join(' · '), first: fp.words.slice(0, 3).join(' ') + ' …' };
  }, { fake, signPub: pinned.signPub });

  await emergency(a.page);
  const row = rowOf(a.page, 'em-grantors', b.email);
  assert.equal(await row.locator('.em-key').textContent(), `Key changed — not verified ${fakeFp.first}`);
  assert.equal(await row.locator('.em-key-warn').textContent(),
    'The key this contact is now presenting is not the one you verified. Until you re-verify it with them through a channel other than this app, treat this grant as compromised: remove the contact and add them again.');

  // Removed and invited again: finishing shows the changed key and the pin it differs from.
  await clickIn(a.page, 'em-grantors', b.email, 'Remove');
  await visible(a.page, '#confirm-overlay');
  assert.equal(await a.page.textContent('#confirm-text'), `Remove ${b.email} as a trusted contact?`);
  await a.page.click('#confirm-ok');
  await toastWith(a.page, 'Contact removed');
  await testControl('requests', {});
  await inviteAndAccept(a, b, '1 day');
  assert.equal(await a.page.textContent('#kv-title'), "This contact's key has CHANGED");
  assert.equal(await a.page.textContent('#kv-words'), fakeFp.words);
  const warning = await a.page.textContent('#kv-changed');
  assert.ok(warning.includes('This is not the key you verified before.'), warning);
  assert.ok(warning.includes(pinned.hex), 'the pinned fingerprint is shown');
  assert.equal(await a.page.textContent('#kv-ok'), 'I re-verified this key — wrap my vault key to it');
  await a.page.click('#kv-cancel');
  await a.page.waitForFunction(() => document.getElementById('em-error').textContent
    === 'Cancelled — nothing was shared. Your vault key was not wrapped to that key.');
  assert.equal(await a.page.isVisible('#keyverify-overlay'), false);

  const { requests } = await testControl('requests', {});
  assert.ok(requests.some((r) => r.method === 'POST' && r.path.endsWith('/accept')), 'the log covers this exchange');
  assert.deepEqual(requests.filter((r) => r.method === 'POST' && r.path === '/api/emergency/contacts'), [], 'no key was wrapped');
  assert.equal(await statusOf(a.page, 'em-grantors', b.email), 'Accepted · verify their key to finish');
  await a.page.keyboard.press('Escape');
  assert.equal(await a.page.isVisible('#emergency-overlay'), false);
  assert.equal(await a.page.locator('#em-grantors > *').count(), 0);
});

async function rotateKey(page) {
  await page.click('#btn-settings');
  await page.click('#mi-rotate');
  await visible(page, '#confirm-overlay');
  await page.click('#confirm-ok');
}
const rotated = (page) => page.locator('.toast-msg', { hasText: 'Vault key rotated.' }).first().waitFor();

test('"Verify & add" waits for this device\'s rotation and is refused under a key another device retired', async () => {
  const a = await account('em-rot-a');
  const b = await account('em-rot-b');
  const grants = () => serviceSql(pages, `SELECT COUNT(*) || ' ' || IFNULL(MAX(g.key_gen), '-') FROM emergency_grants g
    JOIN accounts a ON a.id = g.grantor_id WHERE a.email = '${a.email}'`);
  const verifyAndAdd = async () => {
    await a.page.check('#kv-ack');
    await a.page.click('#kv-ok');
  };

  // This device rotates: nothing is wrapped until it finishes.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await a.page.route('**/api/vault/rotate', async (route) => { await held; await route.continue(); });
  await inviteAndAccept(a, b, '1 day');
  await a.page.click('#kv-cancel');
  await a.page.click('#em-close');
  await rotateKey(a.page);
  await emergency(a.page);
  await clickIn(a.page, 'em-grantors', b.email, 'Verify & add');
  await a.page.waitForFunction(() => document.getElementById('em-error').textContent
    === 'The vault key is being rotated. Try again when it finishes.');
  assert.equal(grants(), '0 -');
  release();
  await rotated(a.page);
  await a.page.unroute('**/api/vault/rotate');

  // Another device rotates while this one shows the key: the old key is refused, nothing is added.
  const other = await openVault(pages, await signIn(a.email));
  await unlock(other);
  await emergency(a.page);
  await clickIn(a.page, 'em-grantors', b.email, 'Verify & add');
  await visible(a.page, '#keyverify-overlay');
  await rotateKey(other);
  await rotated(other);
  await verifyAndAdd();
  await a.page.waitForFunction(() => document.getElementById('em-error').textContent
    === "This vault's key was rotated on another device. Reload the vault to continue.");
  assert.equal(grants(), '0 -');

  // Opened again, the current key goes to the contact under its own generation.
  await a.page.click('#em-close');
  await a.page.click('#btn-lock');
  await unlock(a.page);
  await emergency(a.page);
  await clickIn(a.page, 'em-grantors', b.email, 'Verify & add');
  await verifyAndAdd();
  await toastWith(a.page, 'Trusted contact added and their key pinned.');
  assert.equal(grants(), '1 2');
});

test('an approved grant the service invents is refused before its key is used', async () => {
  const a = await account('em-forged-a');
  const b = await account('em-forged-b');
  const id = (email) => serviceSql(pages, `SELECT id FROM accounts WHERE email = '${email}'`);
  const pub = createPublicKey({ key: Buffer.from(serviceSql(pages, `SELECT pub_key FROM keypairs WHERE account_id = ${id(b.email)}`), 'base64'), format: 'der', type: 'spki' });
  const invent = (grantId, signature) => {
    const wrapped = publicEncrypt({ key: pub, oaepHash: 'sha256', padding: constants.RSA_PKCS1_OAEP_PADDING }, randomBytes(32));
    serviceSql(pages, `DELETE FROM emergency_grants WHERE grantee_id = ${id(b.email)};
      INSERT INTO emergency_grants (id, grantor_id, grantee_id, wait_days, wrapped_key, key_gen, status, created_at, signature)
      VALUES ('${grantId}', ${id(a.email)}, ${id(b.email)}, 1, '${wrapped.toString('base64')}', 0, 'approved', 0, ${signature});`);
  };
  const cases = [
    ['unsigned', 'NULL'],
    ['signed by a key of the service', `'${sign(null, Buffer.from('anything'), generateKeyPairSync('ed25519').privateKey).toString('base64')}'`],
  ];
  for (const [what, signature] of cases) {
    invent(`forged-${what.length}`, signature);
    await emergency(b.page);
    assert.equal(await statusOf(b.page, 'em-grantees', a.email), 'Access available', what);
    await clickIn(b.page, 'em-grantees', a.email, 'Open vault');
    await toastWith(b.page, `${a.email}'s vault was not opened: its key does not carry ${a.email}'s signature. The server may have made it.`);
    assert.equal(await b.page.isVisible('#keyverify-overlay'), false, `${what}: a forgery asks nothing`);
    assert.equal(await b.page.isVisible('#em-view-overlay'), false, what);
    assert.equal(await b.page.locator('#emv-items > *').count(), 0, what);
  }
});

test('a contact pinned before fingerprints covered signing keys verifies again once, with the words', async () => {
  const a = await account('em-again-a');
  const b = await account('em-again-b');
  const bKey = await ownFingerprint(b.page);
  const pinOf = () => a.page.evaluate(({ own, contact }) => KeyPin.getPin(own, contact).fp, { own: a.email, contact: b.email });
  const pinTheOldWay = () => a.page.evaluate(async ({ own, contact }) => {
    const lists = await API.emList();
    const fp = await KeyPin.encryptionKeyFingerprint([...lists.invites, ...lists.grantor].find((r) => r.email === contact).pubKey);
    KeyPin.setPin(own, contact, fp.hex);
    return fp.hex;
  }, { own: a.email, contact: b.email });

  await inviteAndAccept(a, b, '1 day');
  await a.page.click('#kv-cancel');
  const old = await pinTheOldWay();
  await emergency(a.page);
  await clickIn(a.page, 'em-grantors', b.email, 'Verify & add');
  await visible(a.page, '#keyverify-overlay');
  assert.equal(await a.page.textContent('#kv-title'), "Verify this contact's key again");
  assert.equal(await a.page.textContent('#kv-words'), bKey.words);
  assert.equal(await a.page.isVisible('#kv-again'), true);
  assert.equal(await a.page.isVisible('#kv-changed'), false, 'the same encryption key: not a changed key');
  assert.equal(await a.page.isDisabled('#kv-ok'), true);
  await a.page.check('#kv-ack');
  await a.page.click('#kv-ok');
  await toastWith(a.page, 'Trusted contact added and their key pinned.');
  assert.equal(await pinOf(), bKey.hex);

  // A pin of the old form is shown for what it is, and stays as it was until the user verifies.
  assert.equal(await pinTheOldWay(), old);
  await emergency(a.page);
  const row = rowOf(a.page, 'em-grantors', b.email);
  assert.equal(await row.locator('.em-key').textContent(), `Verify again ${bKey.first}`);
  assert.equal(await row.locator('.em-key-warn').textContent(),
    'This contact was verified before safety phrases covered signing keys. Remove and re-add them to verify the new phrase.');
  assert.equal(await pinOf(), old, 'never upgraded silently');

  // Without a signing key a contact cannot be verified at all.
  serviceSql(pages, `UPDATE keypairs SET sign_pub = NULL, sign_priv_iv = NULL, sign_priv_ct = NULL
    WHERE account_id = (SELECT id FROM accounts WHERE email = '${b.email}')`);
  await emergency(a.page);
  assert.equal(await row.locator('.em-key').textContent(), 'No signing key yet — cannot verify');
  // The next unlock gives the account a signing key under its current key generation.
  await b.page.click('#em-close');
  await b.page.click('#btn-lock');
  await unlock(b.page);
  const renewed = await ownFingerprint(b.page);
  assert.notEqual(renewed.signPub, bKey.signPub);
  await emergency(a.page);
  assert.equal(await row.locator('.em-key').textContent(), `Verify again ${renewed.first}`, 'the old pin still vouches for nothing new');
});
