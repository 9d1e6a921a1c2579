// The real program under Xvfb: the launcher window, single instance, exit, remembered placement,
// the command bridge and the navigation policy of the launcher.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { invokeCommand as invoke, poll, programPath, startDesktop, startLauncher } from './harness.mjs';

const TITLE = 'Corvane Vault';

describe('the program as the user sees it', () => {
  let desktop;
  before(async () => { desktop = await startDesktop(); });
  afterEach(async () => { await desktop.endPrograms(); });  // a failed test leaves nothing running
  after(async () => { await desktop.stop(); });

  test('one launcher per session; closing it ends the process with status 0', async () => {
    const first = desktop.launch();
    const launcher = await desktop.waitForWindow(TITLE);
    // The frame: the page (checked through WebDriver below) plus the header bar and border.
    assert.ok(launcher.width >= 440 && launcher.height > 600, `${launcher.width}x${launcher.height}`);

    const second = desktop.launch();
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await sleep(500);
    assert.equal((await desktop.windows()).filter((w) => w.title === TITLE).length, 1);
    assert.equal(first.child.exitCode, null, 'the first copy keeps running');

    await desktop.closeWindow(TITLE);
    assert.deepEqual(await first.exited, { code: 0, signal: null });
  });

  test('the primary menu: About and Check for Updates share one window; Ctrl+W closes; Quit ends', async () => {
    const run = desktop.launch();
    await desktop.waitForWindow(TITLE);
    const about = 'About Corvane Vault';
    await desktop.chooseMenuItem(TITLE, 3);  // About Corvane Vault
    await desktop.waitForWindow(about);
    await desktop.chooseMenuItem(TITLE, 4);  // Check for Updates…
    await sleep(500);
    assert.deepEqual((await desktop.windows()).map((w) => w.title).sort(), [TITLE, about].sort());

    await desktop.focusWindow(about);
    await desktop.keys('ctrl+w');
    await desktop.waitForNoWindow(about);
    assert.equal(run.child.exitCode, null, 'the launcher stays');

    await desktop.chooseMenuItem(TITLE, 3);
    await desktop.waitForWindow(about);
    await desktop.chooseMenuItem(TITLE, 5);  // Quit
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  });

  test('Ctrl+? shows the keyboard shortcuts window over the window it is used in', async () => {
    const run = desktop.launch();
    await desktop.focusWindow(TITLE);
    await desktop.keys('ctrl+shift+slash');
    await desktop.waitForWindow('Keyboard Shortcuts');
    await desktop.keys('Escape');
    await desktop.waitForNoWindow('Keyboard Shortcuts');
    await desktop.closeWindow(TITLE);
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  });

  test('Ctrl+Q quits from any window', async () => {
    const run = desktop.launch();
    await desktop.focusWindow(TITLE);
    await desktop.keys('ctrl+q');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
  });

  test('every window carries the program icon', async () => {
    const run = desktop.launch();
    await desktop.waitForWindow(TITLE);
    assert.deepEqual(await desktop.iconSizes(TITLE), ['32x32', '128x128', '256x256']);
    await desktop.chooseMenuItem(TITLE, 3);  // About Corvane Vault
    await desktop.waitForWindow('About Corvane Vault');
    assert.deepEqual(await desktop.iconSizes('About Corvane Vault'), ['32x32', '128x128', '256x256']);
    await desktop.closeWindow(TITLE);
    await desktop.closeWindow('About Corvane Vault');
    assert.equal((await run.exited).code, 0);
  });

  test('a moved launcher reopens where it was left', async () => {
    const run = desktop.launch();
    await desktop.waitForWindow(TITLE);
    await desktop.moveWindow(TITLE, 100, 120);
    await poll(async () => (await desktop.windows()).some((w) => w.title === TITLE && w.x === 100 && w.y === 120),
      { what: 'moved launcher' });
    await desktop.closeWindow(TITLE);
    assert.equal((await run.exited).code, 0);
    const stateFile = join(desktop.dirs.config, 'com.corvane.Vault', '.window-state.json');
    assert.ok(existsSync(stateFile), 'placement saved at exit');
    // The file holds GTK's own reference point (inside the header bar's frame); what counts is
    // that the window comes back where it was.
    assert.ok(Number.isInteger(JSON.parse(readFileSync(stateFile, 'utf8')).main?.x), 'launcher placement saved');

    const again = desktop.launch();
    const reopened = await desktop.waitForWindow(TITLE);
    assert.deepEqual([reopened.x, reopened.y], [100, 120]);
    await desktop.closeWindow(TITLE);
    assert.equal((await again.exited).code, 0);
  });
});

test('with no display the program says so in its own words and fails', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(programPath, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 1);
  assert.equal(run.stderr.trim().split('\n').at(-1),
    'failed to launch Corvane Vault: there is no graphical display to show its windows on ' +
    '(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it from a desktop session.');
});

test('a run without --automation cannot be driven', async () => {
  const desktop = await startDesktop();
  try {
    const wd = await desktop.startDriver();
    const attempt = wd.newSession({ binary: programPath, args: [] }).then(() => 'driven', () => 'refused');
    // A driven run has its session within a few seconds; this one never gets one.
    const outcome = await Promise.race([attempt, sleep(15000).then(() => 'no session')]);
    assert.notEqual(outcome, 'driven');
    await desktop.waitForWindow(TITLE);  // the program itself did start
  } finally {
    await desktop.stop();
  }
});

describe('the launcher page through WebDriver', () => {
  let desktop, wd, opener;
  before(async () => ({ desktop, wd, opener } = await startLauncher()));
  after(async () => {
    await wd?.quit();
    await desktop.stop();
  });

  test('page size, desktop marker and no session', async () => {
    // The header bar sits above the page: the page keeps exactly the window table's size.
    assert.deepEqual(await wd.execute('return [innerWidth, innerHeight]'), [440, 600]);
    assert.equal(await wd.execute('return window.__CORVANE_DESKTOP__'), true);
    assert.equal(await wd.execute('return typeof window.__CORVANE_SESSION__'), 'undefined');
    assert.equal(await wd.title(), TITLE);
  });

  test('the own scheme is a secure context with same-origin fetch and the page policy', async () => {
    const result = await wd.executeAsync(`
      const done = arguments[arguments.length - 1];
      fetch('/style.css').then(async (r) => {
        const page = await fetch('/index.html');
        done({
          secure: window.isSecureContext,
          subtle: typeof crypto.subtle,
          origin: location.origin,
          css: r.ok && r.headers.get('content-type'),
          policy: page.headers.get('content-security-policy') || '',
        });
      }, (e) => done({ error: String(e) }));`);
    assert.equal(result.secure, true);
    assert.equal(result.subtle, 'object');
    assert.equal(result.origin, 'corvane://localhost');
    assert.equal(result.css, 'text/css');
    assert.match(result.policy, /^default-src 'none'; script-src 'self'/);
  });

  test('the marker script blocks reload, print, source and history keys, and menus outside text fields', async () => {
    const result = await wd.execute(`
      const press = (init) => {
        const e = new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...init });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const menu = (el) => {
        const e = new MouseEvent('contextmenu', { cancelable: true, bubbles: true });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const input = document.createElement('input');
      const area = document.createElement('textarea');
      const editable = document.createElement('div');
      editable.contentEditable = 'true';
      const inner = document.createElement('span');
      editable.append(inner);
      document.body.append(input, area, editable);
      return { keys: arguments[0].map(press), menus: [document.body, input, area, editable, inner].map(menu) };`,
    [
      { key: 'r', ctrlKey: true }, { key: 'R', metaKey: true, shiftKey: true }, { key: 'p', ctrlKey: true },
      { key: 'u', metaKey: true }, { key: '[', metaKey: true }, { key: ']', ctrlKey: true }, { key: 'F5' },
      { key: 'F5', shiftKey: true }, { key: 'ArrowLeft', altKey: true }, { key: 'ArrowRight', altKey: true },
      // still allowed
      { key: 'c', ctrlKey: true }, { key: 'v', metaKey: true }, { key: 'r' }, { key: 'ArrowLeft' }, {},
    ]);
    assert.deepEqual(result.keys, [...Array(10).fill(true), ...Array(5).fill(false)]);
    assert.deepEqual(result.menus, [true, false, false, false, false]);
  });

  test('commands answer through the bridge', async () => {
    assert.deepEqual(await invoke(wd, 'app_version'), { value: '1.2.3' });
    assert.deepEqual(await invoke(wd, 'no_such_command'), { error: 'command no_such_command not found' });
    assert.deepEqual(await invoke(wd, 'open_about'), { value: null });
    await desktop.waitForWindow('About Corvane Vault');
    assert.deepEqual(await invoke(wd, 'open_about'), { value: null });
    await sleep(300);
    assert.equal((await desktop.windows()).filter((w) => w.title === 'About Corvane Vault').length, 1);
    assert.equal((await wd.handles()).length, 2);
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/about.html');
    assert.deepEqual(await wd.execute('return [innerWidth, innerHeight]'), [380, 340]);
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  });

  test('links leave the program only for http, https and mailto', async () => {
    for (const url of ['https://example.com/help?x=1', 'mailto:help@example.com', 'ftp://example.com/file', 'file:///etc/passwd']) {
      await wd.execute('location.href = arguments[0]', url);
    }
    await poll(() => opener.calls().length >= 2, { what: 'external opens' });
    await sleep(500);
    // The openers run concurrently: compare without their order.
    assert.deepEqual(opener.calls().sort(), [['https://example.com/help?x=1'], ['mailto:help@example.com']]);
    assert.equal(await wd.url(), 'corvane://localhost/index.html');
  });
});
