// The real program derives keys in a worker: the vault window keeps drawing during setup and
// unlock, shows its busy button from the first frame, and gets the bytes Debian's argon2 computes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { shown, startSignedInDesktop } from './harness.mjs';
import { watchFramesAfterClick } from '../pages/vault-helpers.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `kdf-${process.pid}@example.com`;

let setting;
let wd;

before(async () => {
  setting = await startSignedInDesktop('kdf', EMAIL);
  ({ wd } = setting);
});

after(() => setting?.stop());

const nativeArgon2 = (password, salt) => execFileSync('argon2', [salt, '-id', '-t', '3', '-k', '131072', '-p', '1', '-l', '32', '-r'],
  { input: Buffer.from(password, 'utf8') }).toString().trim();

const watch = (button, screen) => wd.executeAsync(
  `(${watchFramesAfterClick})(arguments[0], arguments[1]).then(arguments[arguments.length - 1])`, button, screen);

function assertResponsive(result, what) {
  assert.deepEqual({ busy: result.busy, spinning: result.spinning, shown: result.shown }, { busy: true, spinning: true, shown: true }, what);
  assert.ok(result.longest < result.total / 2, `${what}: longest frame gap ${result.longest} ms of ${result.total} ms`);
}

test('setup and unlock derive in the worker: busy from the first frame, frames keep coming, native bytes', async () => {
  wd.requestTimeout = 180000;
  await wd.call('POST', '/timeouts', { script: 150000 });
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  await wd.click('#signin');
  await wd.switchToWindow((w) => w.url.startsWith('corvane://localhost/app'), { timeout: 30000 });
  await shown(wd, 'screen-setup');
  // From here on the page's own Argon2 refuses to run: every derivation must happen in the worker.
  await wd.execute("hashwasm.argon2id = () => { throw new Error('derived on the page thread'); }");

  const key = await wd.executeAsync(`const done = arguments[arguments.length - 1];
    Crypto.deriveMasterWithParams(arguments[0], new TextEncoder().encode(arguments[1]), Crypto.CURRENT_KDF)
      .then((k) => done([...k].map((b) => b.toString(16).padStart(2, '0')).join('')), (e) => done('failed: ' + e.message));`,
  'pässwörd ✓ 🔑 ', 'corvane-salt-16b');
  assert.equal(key, nativeArgon2('pässwörd ✓ 🔑 ', 'corvane-salt-16b'));

  await wd.execute(`for (const [id, v] of [['setup-password', arguments[0]], ['setup-password2', arguments[0]]]) {
    const e = document.getElementById(id); e.value = v; e.dispatchEvent(new Event('input', { bubbles: true })); }
    document.getElementById('setup-ack').checked = true;`, MASTER);
  assertResponsive(await watch('btn-setup', 'screen-vault'), 'setup');

  await wd.click('#btn-lock');
  await shown(wd, 'screen-unlock');
  await wd.execute("document.getElementById('unlock-password').value = arguments[0]", MASTER);
  assertResponsive(await watch('btn-unlock', 'screen-vault'), 'unlock');
  assert.equal(await wd.execute("return document.getElementById('btn-unlock').getAttribute('aria-busy')"), null);
});
