// The real program against the local service: sign in through the stand-in browser, open the
// vault window, create the vault, add an entry, sign out back to the launcher.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { createVault, fill, poll, shown, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `desktop-${process.pid}@example.com`;

let setting;
let wd;

before(async () => {
  setting = await startSignedInDesktop('vault', EMAIL);
  ({ wd } = setting);
});

after(() => setting?.stop());

test('sign in, create the vault, add an entry, sign out', async () => {
  await createVault(wd, MASTER);
  assert.equal(await wd.execute('return typeof window.__CORVANE_SESSION__.token'), 'string');
  assert.equal(await wd.execute('return document.getElementById("vault-email").textContent'), EMAIL);

  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', 'Desktop login');
  await fill(wd, 'item-username', 'me');
  await fill(wd, 'item-password', 'from-the-real-program');
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the new entry' });
  const textOf = (sel) => wd.execute('return document.querySelector(arguments[0]).textContent', sel);
  assert.equal(await textOf('#items .entry-name'), 'Desktop login');
  assert.equal(await textOf('#items-count'), '1 entry');

  // Setup made the account keypair and the Ed25519 signing key in WebKitGTK; their fingerprint is
  // Node's, and a pin lives in the webview's own storage.
  const kp = await wd.executeAsync(`const done = arguments[arguments.length - 1];
    API.keypairGet().then(async (k) => {
      const fp = await KeyPin.fingerprint(k.pubKey, k.signPub);
      const stored = KeyPin.setPin('Me@Example.com', 'bob@example.com', fp.hex);
      const { state } = await KeyPin.check('me@example.com', 'BOB@example.com', k.pubKey, k.signPub);
      done({ pubKey: k.pubKey, signPub: k.signPub, hex: fp.hex, stored, state, pins: localStorage.getItem('cv_contact_pins_v1') });
    }).catch((e) => done({ error: String(e) }));`);
  assert.equal(kp.error, undefined);
  const lengthOf = (part) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(part.length);
    return len;
  };
  const framed = [Buffer.from('corvane|contact-fingerprint|v2'), Buffer.from(kp.pubKey, 'base64'), Buffer.from(kp.signPub, 'base64')]
    .flatMap((part) => [lengthOf(part), part]);
  assert.equal(Buffer.from(kp.signPub, 'base64').length, 32);
  const digest = createHash('sha256').update(Buffer.concat(framed)).digest('hex').toUpperCase();
  assert.equal(kp.hex, digest.match(/.{8}/g).join(' '));
  assert.deepEqual([kp.stored, kp.state], [true, 'verified']);
  assert.equal(JSON.parse(kp.pins)['me@example.com|bob@example.com'].fp, kp.hex);
  await wd.click('#nav-emergency');
  await shown(wd, 'emergency-overlay');
  await poll(() => wd.execute('return document.getElementById("em-grantors").textContent === "No trusted contacts yet."'),
    { what: 'the trusted contacts list' });
  await wd.click('#em-close');

  await wd.click('#btn-menu');
  await wd.click('#mi-signout');
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  await poll(async () => (await wd.handles()).length === 1, { what: 'the vault window to close' });
});
