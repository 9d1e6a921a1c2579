// Secret copies in the real program, read from the X clipboard as other programs see it: marked
// for clipboard managers, never offered for keeping, cleared by the shell after the page's time
// even with the window in the background, cleared at lock unless something else was copied since.
// Also the window's class, which must match the launcher's StartupWMClass.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { createVault, fill, poll, shown, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `clip-${process.pid}@example.com`;
const SECRET = 'clip-board-s3cret';
const CLEAR_MS = 25000;

let setting;
let wd;

before(async () => {
  setting = await startSignedInDesktop('clip', EMAIL);
  ({ wd } = setting);
});

after(() => setting?.stop());

function run(program, args) {
  return new Promise((resolve) => {
    execFile(program, args, { env: setting.desktop.env, timeout: 5000 }, (err, stdout) => resolve(err ? null : stdout));
  });
}

// The clipboard's content as another program reads it; null when nobody offers any.
const clipboard = (target = 'UTF8_STRING') => run('xclip', ['-o', '-selection', 'clipboard', '-t', target]);

// Another program copies text (xclip serves two requests, then ends).
function copyElsewhere(text) {
  const xclip = spawn('xclip', ['-i', '-selection', 'clipboard', '-loops', '2'], { env: setting.desktop.env, stdio: ['pipe', 'ignore', 'ignore'] });
  xclip.stdin.end(text);
}

const toasts = () => wd.execute('return [...document.querySelectorAll(".toast:not(.out) .toast-msg")].map((t) => t.textContent)');

function copyPassword() {
  return wd.execute(`const row = [...document.querySelectorAll('#items li.entry')].find((r) => r.textContent.includes('Clip test'));
    const field = [...row.querySelectorAll('.field')].find((f) => f.textContent.includes('Pass'));
    [...field.querySelectorAll('button')].find((b) => b.textContent.includes('Copy')).click();`);
}

test('the window class is the launcher\'s StartupWMClass', async () => {
  const desktopFile = readFileSync(join(import.meta.dirname, '../../packaging/app.desktop.in'), 'utf8');
  assert.match(desktopFile, /^StartupWMClass=@CV_APP_ID@$/m);
  const appId = process.env.CV_APP_ID ?? 'com.corvane.Vault';
  const w = await setting.desktop.waitForWindow('Corvane Vault');
  const wmClass = await run('xprop', ['-id', w.id, 'WM_CLASS']);
  assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "${appId}", "${appId}"`);
});

test('a secret copy is marked, cleared by the shell in the background, and at lock', async () => {
  await createVault(wd, MASTER);
  await wd.click('#btn-add');
  await shown(wd, 'entry-overlay');
  await fill(wd, 'item-name', 'Clip test');
  await fill(wd, 'item-username', 'me');
  await fill(wd, 'item-password', SECRET);
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the new entry' });

  await copyPassword();
  await poll(async () => (await clipboard()) === SECRET, { what: 'the secret on the clipboard' });
  const copiedAt = Date.now();
  const targets = (await clipboard('TARGETS')).split('\n').filter(Boolean);
  assert.ok(targets.includes('x-kde-passwordManagerHint'), targets.join(' '));
  assert.ok(targets.includes('UTF8_STRING'), targets.join(' '));
  assert.ok(!targets.includes('SAVE_TARGETS'), targets.join(' '));
  assert.equal(await clipboard('x-kde-passwordManagerHint'), 'secret');

  // Another window takes the focus; the clearing does not wait for the vault's.
  await setting.desktop.chooseMenuItem('Corvane Vault', 3);  // About Corvane Vault
  await setting.desktop.waitForWindow('About Corvane Vault');
  await setting.desktop.focusWindow('About Corvane Vault');
  assert.equal(await clipboard(), SECRET);
  assert.ok(!(await toasts()).includes('Clipboard cleared for your security'), 'no clearing claimed before it happened');
  await poll(async () => (await clipboard()) === null, { what: 'the clipboard to be cleared', timeout: CLEAR_MS + 15000 });
  assert.ok(Date.now() - copiedAt >= CLEAR_MS - 1000, `cleared after ${Date.now() - copiedAt} ms`);
  await poll(async () => (await toasts()).includes('Clipboard cleared for your security'), { what: 'the cleared toast' });
  await setting.desktop.closeWindow('About Corvane Vault');

  // Something copied after the secret survives the lock, and no clearing is claimed.
  await copyPassword();
  await poll(async () => (await clipboard()) === SECRET, { what: 'the secret again' });
  copyElsewhere('mine now');
  await poll(async () => (await clipboard()) === 'mine now', { what: 'the other program\'s copy' });
  await wd.click('#btn-lock');
  await shown(wd, 'screen-unlock');
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await clipboard(), 'mine now');

  // Unlocked again, a copy still on the clipboard goes at lock.
  await fill(wd, 'unlock-password', MASTER);
  await wd.click('#btn-unlock');
  await shown(wd, 'screen-vault');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the entry' });
  await copyPassword();
  await poll(async () => (await clipboard()) === SECRET, { what: 'the secret once more' });
  await wd.click('#btn-lock');
  await shown(wd, 'screen-unlock');
  await poll(async () => (await clipboard()) === null, { what: 'the clipboard to be cleared at lock', timeout: 5000 });
});
