// The launcher and About pages in the real program: served from the embedded store under the
// real policy, talking to the real command bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { poll, startLauncher } from './harness.mjs';

const pageState = (wd) => wd.execute(`
  const b = document.getElementById('signin'), s = document.getElementById('status');
  return { button: b.textContent, disabled: b.disabled, status: s.textContent, statusClass: s.className };`);

describe('small pages in the program', () => {
  let desktop, wd, opener;
  before(async () => ({ desktop, wd, opener } = await startLauncher()));
  after(async () => {
    await wd?.quit();
    await desktop.stop();
  });

  test('the policy header applies to pages of the custom scheme', async () => {
    // In a task of the page's own, so nothing the driver runs is exempt.
    const result = await wd.executeAsync(`
      const done = arguments[arguments.length - 1];
      setTimeout(async () => {
        const attempt = (f) => { try { f(); return 'ran'; } catch (e) { return e.name; } };
        const wasm = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
        const foreign = await fetch('http://example.com/').then(() => 'answered', () => 'refused');
        done({
          eval: attempt(() => eval('1 + 1')),
          markup: attempt(() => { document.createElement('div').innerHTML = '<b>x</b>'; }),
          wasm: await WebAssembly.compile(wasm).then(() => 'compiled', (e) => e.name),
          foreign,
          styled: getComputedStyle(document.body).backgroundColor,
        });
      }, 0);`);
    assert.deepEqual(result,
      { eval: 'EvalError', markup: 'TypeError', wasm: 'compiled', foreign: 'refused', styled: 'rgb(15, 19, 32)' });
    // WebKit reports each refusal in the page console, which the harness watches: these three
    // were provoked here, any other fails the suite.
    let reported = '';
    await poll(() => {
      reported += `${desktop.takePolicyViolations().join('\n')}\n`;
      return /TrustedScript/.test(reported) && /TrustedHTML/.test(reported) && /connect-src/.test(reported);
    }, { what: `the three violations in the page console, got: ${reported}` });
  });

  test('launcher: version line from app_version, a sign-in attempt shows its state', async () => {
    await poll(async () => (await wd.text('#verline')) === 'Version 1.2.3', { what: 'version line' });
    assert.deepEqual(await pageState(wd),
      { button: 'Sign in with Corvane', disabled: false, status: '', statusClass: 'status' });

    await wd.click('#signin');
    // The browser is asked to show the service's sign-in page, and the launcher waits for it.
    await poll(() => opener.calls().length === 1, { what: 'the sign-in page handed to the browser' });
    assert.match(opener.calls()[0][0], /\/account\/ext-auth\?redirect=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fcb%3Fstate%3D[0-9a-f]{48}&code_challenge=/);
    await poll(async () => (await pageState(wd)).button === 'Cancel sign-in', { what: 'waiting state' });
    assert.deepEqual(await pageState(wd),
      { button: 'Cancel sign-in', disabled: false, status: 'Continue in your browser…', statusClass: 'status' });
    await wd.click('#signin');
    await poll(async () => (await pageState(wd)).status === 'Sign-in cancelled.', { what: 'cancelled sign-in' });
    const settled = await pageState(wd);
    assert.deepEqual([settled.button, settled.disabled], ['Sign in with Corvane', false]);
  });

  test('a link that asks for a new window opens web pages in the browser and nothing else', async () => {
    const before = opener.calls().length;
    const handles = await wd.handles();
    // Clicked as the user would: a script's click could not open a window anyway.
    const click = async (href) => {
      await wd.execute(`
        const a = document.createElement('a');
        a.id = 'new-window-link';
        a.href = arguments[0];
        a.target = '_blank';
        a.rel = 'noopener noreferrer';
        a.textContent = 'link';
        a.style = 'position:fixed;top:0;left:0;z-index:9';
        document.body.appendChild(a);`, href);
      await wd.click('#new-window-link');
      await wd.execute("document.getElementById('new-window-link').remove()");
    };
    for (const href of ['https://example.org/site?a=1', 'ftp://example.org/file', 'file:///etc/passwd',
      'corvane://localhost/about.html', 'http://example.com/x']) {
      await click(href);
    }
    await poll(() => opener.calls().length === before + 2, { what: 'web links handed to the browser' });
    await new Promise((r) => setTimeout(r, 500));  // nothing else follows
    assert.deepEqual(opener.calls().slice(before), [['https://example.org/site?a=1'], ['http://example.com/x']]);
    assert.deepEqual(await wd.handles(), handles, 'no window was created');
    assert.equal(await wd.url(), 'corvane://localhost/index.html');
  });

  test('the version line opens About, which shows the version and checks for updates', async () => {
    await wd.click('#verline');
    await desktop.waitForWindow('About Corvane Vault');
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/about.html');
    await poll(async () => (await wd.text('#ver')) === '1.2.3', { what: 'About version' });
    assert.equal(await wd.text('.foot'), 'Updates are signature-verified before they install.');

    await wd.click('#check');
    const outcome = await poll(async () => {
      const s = await wd.execute(`return { status: document.getElementById('status').textContent,
        cls: document.getElementById('status').className, disabled: document.getElementById('check').disabled }`);
      return !s.disabled && s.status ? s : null;
    }, { what: 'update check outcome', timeout: 30000 });
    // This build carries no update signing key: the check says so rather than trusting a feed.
    // The offered and current outcomes are checked in update.test.mjs with a keyed build.
    assert.deepEqual([outcome.status, outcome.cls], [
      'Could not check for updates: This build has no update signing key, so it cannot check for or install updates.',
      'status error',
    ]);
  });
});
