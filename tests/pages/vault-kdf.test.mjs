// The key derivation runs in a worker: the page keeps drawing during setup and unlock, and the
// key is the one Debian's argon2 computes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, lock, STRONG, watchFramesAfterClick } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

const nativeArgon2 = (password, salt) => execFileSync('argon2', [salt, '-id', '-t', '3', '-k', '131072', '-p', '1', '-l', '32', '-r'],
  { input: Buffer.from(password, 'utf8') }).toString().trim();

// The page's own Argon2 refuses to run: whatever derives from here on derives in the worker.
const PAGE_ARGON2_OFF = "hashwasm.argon2id = () => { throw new Error('derived on the page thread'); }";
const watch = (page, button, screen) => page.evaluate(`(${watchFramesAfterClick})(${JSON.stringify(button)}, ${JSON.stringify(screen)})`);

test('setup and unlock derive in the worker: busy from the first frame, frames keep coming, native bytes', async () => {
  const page = await openVault(pages, await signIn(uniqueEmail('kdf')));
  await visible(page, '#screen-setup');
  await page.evaluate(PAGE_ARGON2_OFF);

  const key = await page.evaluate(async () => {
    const k = await Crypto.deriveMasterWithParams('pässwörd ✓ 🔑 ', new TextEncoder().encode('corvane-salt-16b'), Crypto.CURRENT_KDF);
    return [...k].map((b) => b.toString(16).padStart(2, '0')).join('');
  });
  assert.equal(key, nativeArgon2('pässwörd ✓ 🔑 ', 'corvane-salt-16b'));

  await page.fill('#setup-password', STRONG);
  await page.fill('#setup-password2', STRONG);
  await page.check('#setup-ack');
  const setup = await watch(page, 'btn-setup', 'screen-vault');
  assert.deepEqual({ busy: setup.busy, spinning: setup.spinning, shown: setup.shown }, { busy: true, spinning: true, shown: true });
  assert.ok(setup.longest < setup.total / 2, `longest frame gap ${setup.longest} ms of ${setup.total} ms`);

  await lock(page);
  await page.fill('#unlock-password', STRONG);
  const unlocked = await watch(page, 'btn-unlock', 'screen-vault');
  assert.deepEqual({ busy: unlocked.busy, spinning: unlocked.spinning, shown: unlocked.shown }, { busy: true, spinning: true, shown: true });
  assert.ok(unlocked.longest < unlocked.total / 2, `longest frame gap ${unlocked.longest} ms of ${unlocked.total} ms`);
  assert.equal(await page.getAttribute('#btn-unlock', 'aria-busy'), null);
  assert.deepEqual(page.errors, []);
});
