// Runs the real program on a private X server (xvfb-run -a) inside a private D-Bus session
// (dbus-run-session) with an unlocked keyring, with its own HOME and XDG directories, and
// drives it.
//
//   import { startDesktop } from './harness.mjs';
//   const desktop = await startDesktop();            // X server, session bus, private dirs
//   const desktop = await startDesktop({ wayland: true })  // a headless Wayland compositor (weston) instead of
//                                                    // the X server; the X tools (windows, keys, ...) are unavailable
//   desktop.env                                      // DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*
//   desktop.dirs                                     // { home, config, data, cache, tmp }
//   const app = desktop.launch(args, { env, bin })   // starts build/bin/corvane-vault (or bin)
//     app.pid, app.output() (stdout+stderr so far), await app.exited -> { code, signal }
//     await app.waitForOutput(/regex/)               // resolves with the match
//   await desktop.windows()                          // [{ id, x, y, width, height, title }] mapped top-level windows
//   await desktop.waitForWindow(title)               // polls until a window with that title is mapped
//   await desktop.waitForNoWindow(title)
//   await desktop.closeWindow(title)                 // as the user would (WM_DELETE_WINDOW)
//   await desktop.moveWindow(title, x, y)
//   await desktop.click(x, y), await desktop.keys('Down', 'Return', 'ctrl+q')   // X test input
//   await desktop.chooseMenuItem(windowTitle, itemIndex)   // opens the primary menu (F10), picks an item
//   await desktop.focusWindow(title)                 // clicks the header bar's title: keys go to that window
//   await desktop.iconSizes(title)                   // ['32x32', ...] from the window's _NET_WM_ICON
//   const wd = await desktop.webdriver(args, { env }) // WebKitWebDriver session on a new run with --automation
//   const wd = await desktop.startDriver({ env })      // the driver alone; then wd.newSession({ binary, args })
//   desktop.takePolicyViolations()                   // policy and Trusted Types violations the pages reported
//                                                    // since the last call (a test that provokes some takes them)
//   await desktop.endPrograms()                      // ends the programs and drivers still running
//   await desktop.stop()                             // ends everything this desktop started; throws when a
//                                                    // page reported a violation that no test took
//   const opener = fakeOpener(dir)                   // stand-in xdg-open: opener.path for PATH, opener.calls()
//   const opener = signInOpener(dir, email)          // stand-in browser that signs in: opener.path, opener.urls()
//   const service = await startLocalService(dbPath, { releaseDir })  // devservice in test mode on the build's origin
//                                                    // (serving releaseDir at /desktop/); service.stop()
//   const { desktop, wd, opener } = await startLauncher()   // a new desktop, the program under WebDriver on its
//                                                    // launcher, links going to a fakeOpener
//   const setting = await startSignedInDesktop(tag, email, { env, prepare })  // the local service on a fresh
//                                                    // database, a desktop, the program under WebDriver signing
//                                                    // email in: setting.{ desktop, service, wd, opener, dataDir }, await setting.stop()
//   await invokeCommand(wd, cmd)                     // { value } or { error } of a command through the page bridge
//
// Vault window helpers (the current window of wd):
//   await shown(wd, id, { timeout })                 // waits until #id exists and is not .hidden
//   await fill(wd, id, value)                        // sets a field's value as typing does (an input event)
//   await createVault(wd, master)                    // from the launcher: sign in, set the vault up, wait for it
//
// WebDriver session (plain W3C calls over fetch):
//   await wd.handles()                               // window handles
//   await wd.switchToWindow(match)                   // match: ({ handle, title, url }) => bool; polls; returns the match
//   await wd.title(), await wd.url()
//   const el = await wd.find(css)                    // first element (waits for it); wd.findAll(css)
//   await wd.click(cssOrElement), await wd.text(cssOrElement), await wd.attribute(cssOrElement, name)
//   await wd.execute(script, ...args)                // returns the script's value
//   await wd.executeAsync(script, ...args)           // script ends by calling arguments[arguments.length - 1](value)
//   await wd.rect(), await wd.closeWindow(), await wd.quit()
//   wd.driver                                        // the WebKitWebDriver process (its output includes the program's)
//
// Set CORVANE_BIN_DIR to the build's bin directory (CTest does).

import { spawn, spawnSync, execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// A service the session's bus started (the document portal, with its file system mounted in the
// session's runtime folder) can outlive the session and keep that folder busy: its mounts are
// detached and every process still running in the folder's session is ended.
function releaseSession(root, runtimeDir) {
  for (const line of readFileSync('/proc/self/mountinfo', 'utf8').split('\n')) {
    const mountPoint = line.split(' ')[4];
    if (mountPoint && mountPoint.startsWith(root + '/')) spawnSync('fusermount3', ['-u', '-z', mountPoint], { stdio: 'ignore' });
  }
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_RUNTIME_DIR=${runtimeDir}`)) process.kill(Number(name), 'SIGKILL');
    } catch { /* gone meanwhile, or not ours to read */ }
  }
}

export const binDir = process.env.CORVANE_BIN_DIR ?? join(import.meta.dirname, '../../build/bin');
export const programPath = join(binDir, 'corvane-vault');

// Stand-in for xdg-open: records each call's arguments, one JSON array per line, in `log`.
// Put `dir` first on PATH.
export function fakeOpener(dir) {
  mkdirSync(dir, { recursive: true });
  const log = join(dir, 'opened.log');
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nnode -e 'console.log(JSON.stringify(process.argv.slice(1)))' -- "$@" >> '${log}'\n`, { mode: 0o755 });
  return {
    path: `${dir}:${process.env.PATH}`,
    calls: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
  };
}

export async function poll(fn, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

// The build's service origin; CTest passes it, so several build trees can test side by side.
export const SERVICE_ORIGIN = process.env.CV_SERVICE_ORIGIN ?? 'http://127.0.0.1:8787';
const SERVICE_PORT = Number(new URL(SERVICE_ORIGIN).port);

// A stand-in browser: records the URL, then follows it (and the service's redirect to the
// program's loopback listener) with the test-mode e-mail shortcut that signs the account in.
export function signInOpener(dir, email) {
  mkdirSync(dir, { recursive: true });
  const log = join(dir, 'opened.log');
  writeFileSync(join(dir, 'xdg-open'),
    `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n` +
    `exec curl -sS -L -o /dev/null --max-time 20 "$1&email=${encodeURIComponent(email)}"\n`, { mode: 0o755 });
  return {
    path: `${dir}:${process.env.PATH}`,
    urls: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

function portTaken(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// The local service in test mode on the build's service origin. CTest serialises its users
// (RESOURCE_LOCK service-port); the wait covers a service left by another test run on this machine.
export async function startLocalService(db, { releaseDir } = {}) {
  await poll(async () => !(await portTaken(SERVICE_PORT)), { what: `port ${SERVICE_PORT} to be free`, timeout: 120000, interval: 500 });
  const args = ['--listen', `127.0.0.1:${SERVICE_PORT}`, '--db', db, '--test-mode'];
  if (releaseDir) args.push('--release-dir', releaseDir);
  const child = spawn(join(binDir, 'devservice'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  await poll(() => out.includes('listening on'), { what: 'the local service', timeout: 20000 });
  return { output: () => out, stop: () => child.kill('SIGTERM') };
}

// A test file's whole setting: the local service on a fresh database, a new desktop, and the
// program under WebDriver whose sign-in browser signs `email` in. `prepare(desktop)` runs before
// the program starts; `env` joins the program's environment. stop() ends all of it.
export async function startSignedInDesktop(tag, email, { env = {}, prepare, wayland = false } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), `corvane-${tag}-e2e-`));
  const setting = { dataDir, desktop: null, service: null, wd: null };
  setting.stop = async () => {
    await setting.wd?.quit();
    await setting.desktop?.stop();
    setting.service?.stop();
    rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    setting.desktop = await startDesktop({ wayland });
    if (prepare) await prepare(setting.desktop);
    setting.service = await startLocalService(join(dataDir, 'dev.db'));
    setting.opener = signInOpener(join(setting.desktop.dirs.root, 'browser'), email);
    setting.wd = await setting.desktop.webdriver([], { env: { ...env, PATH: setting.opener.path } });
  } catch (e) {
    await setting.stop().catch(() => {});
    throw e;
  }
  return setting;
}

export async function startLauncher() {
  const desktop = await startDesktop();
  const opener = fakeOpener(join(desktop.dirs.root, 'opener'));
  const wd = await desktop.webdriver([], { env: { PATH: opener.path } });
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  return { desktop, wd, opener };
}

// Calls a command through the page bridge of the current window.
export function invokeCommand(wd, cmd) {
  return wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.corvane.postMessage({ cmd: arguments[0], args: {} })
       .then((value) => done({ value }), (e) => done({ error: e.message }));`,
    cmd,
  );
}

export function shown(wd, id, { timeout = 120000 } = {}) {
  return poll(() => wd.execute('const e = document.getElementById(arguments[0]); return !!e && !e.classList.contains("hidden")', id),
    { timeout, what: `#${id}` });
}

export function fill(wd, id, value) {
  return wd.execute('const e = document.getElementById(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event("input", { bubbles: true }))', id, value);
}

export async function createVault(wd, master) {
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  await wd.click('#signin');
  await wd.switchToWindow((w) => w.url.startsWith('corvane://localhost/app'));
  await shown(wd, 'screen-setup');
  await fill(wd, 'setup-password', master);
  await fill(wd, 'setup-password2', master);
  await wd.execute('document.getElementById("setup-ack").checked = true');
  await wd.click('#btn-setup');
  await shown(wd, 'screen-vault');
}

// The test build writes each page's console to the program's output; WebKit reports content
// security policy and Trusted Types violations there as security errors naming the policy
// (other security messages, such as a refused file: link, are not violations).
const VIOLATION = /^CONSOLE SECURITY (?:ERROR|WARN)\b.*(?:Content Security Policy|Trusted(?:HTML|Script|ScriptURL| Types)).*$/gm;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

function track(child) {
  let out = '';
  child.stdout?.on('data', (d) => (out += d));
  child.stderr?.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => {
      out += `spawn failed: ${error.message}\n`;
      resolve({ code: null, signal: null, error });
    });
  });
  return {
    child,
    pid: child.pid,
    output: () => out,
    exited,
    waitForOutput: (re, opts) => poll(() => out.match(re), { what: String(re), ...opts }),
  };
}

// A headless weston on a socket of the session's runtime folder, as a desktop session's compositor.
async function startWaylandSession(env) {
  const child = spawn(
    'dbus-run-session',
    ['--', 'sh', '-c',
      'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ' +
      'weston --backend=headless-backend.so --use-pixman --socket=cv-wayland --width=1600 --height=1200 --idle-time=0 ' +
      '>"$XDG_RUNTIME_DIR/weston.log" 2>&1 & ' +
      'i=0; while [ ! -S "$XDG_RUNTIME_DIR/cv-wayland" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; ' +
      'echo "wayland|$DBUS_SESSION_BUS_ADDRESS"; exec sleep 100000'],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const session = track(child);
  const line = await Promise.race([
    session.waitForOutput(/wayland\|([^\n]*)\n/, { timeout: 30000 }),
    session.exited.then(() => null),
  ]);
  if (!line || !existsSync(join(env.XDG_RUNTIME_DIR, 'cv-wayland'))) return { session, vars: null };
  return { session, vars: { WAYLAND_DISPLAY: 'cv-wayland', GDK_BACKEND: 'wayland', DBUS_SESSION_BUS_ADDRESS: line[1] } };
}

async function startSession(env) {
  // One long-lived shell inside the bus and the X server tells us their addresses; everything
  // else is started with those in its environment. Like a desktop login, the session has an
  // unlocked keyring (a fresh daemon creates its login collection when unlocked this way).
  const child = spawn(
    'dbus-run-session',
    ['--', 'xvfb-run', '-a', '-s', '-screen 0 1600x1200x24', 'sh', '-c',
      'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ' +
      'echo "session|$DISPLAY|$XAUTHORITY|$DBUS_SESSION_BUS_ADDRESS"; exec sleep 100000'],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const session = track(child);
  const line = await Promise.race([
    session.waitForOutput(/session\|([^|\n]*)\|([^|\n]*)\|([^\n]*)\n/, { timeout: 20000 }),
    session.exited.then(() => null),
  ]);
  if (!line) return { session, vars: null };
  return { session, vars: { DISPLAY: line[1], XAUTHORITY: line[2], DBUS_SESSION_BUS_ADDRESS: line[3] } };
}

export async function startDesktop({ wayland = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    tmp: join(root, 'tmp'),
  };
  const base = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.tmp,
    TMPDIR: dirs.tmp,
    NO_AT_BRIDGE: '1',
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });

  // xvfb-run -a can race another test for a display number: try again.
  let started;
  for (let attempt = 0; attempt < 4; attempt++) {
    started = await (wayland ? startWaylandSession(base) : startSession(base));
    if (started.vars) break;
    await sleep(300 + Math.random() * 700);
  }
  if (!started.vars) throw new Error(`could not start ${wayland ? 'weston' : 'Xvfb'} and D-Bus: ${started.session.output()}`);
  // Should the test process die without stop(), take the X server and the bus with it.
  const sessionGroup = started.session.pid;
  const reap = () => {
    try {
      process.kill(-sessionGroup, 'SIGTERM');
    } catch {}
  };
  process.once('exit', reap);
  const env = { ...base, ...started.vars };
  const children = [];
  const everyOutput = [];  // programs and drivers, also after they end
  const violationsTaken = new Map();  // output -> how many of its violations were taken

  const desktop = {
    env,
    dirs,

    launch(args = [], { env: extra = {}, bin = programPath } = {}) {
      const app = track(spawn(bin, args, { env: { ...env, ...extra }, stdio: ['ignore', 'pipe', 'pipe'] }));
      children.push(app);
      everyOutput.push(app);
      return app;
    },

    windows() {
      return new Promise((resolve, reject) => {
        execFile(join(binDir, 'xwin'), ['list'], { env }, (err, stdout) => {
          if (err) return reject(err);
          resolve(stdout.split('\n').filter(Boolean).map((line) => {
            const [id, x, y, width, height, ...title] = line.split(' ');
            return { id, x: +x, y: +y, width: +width, height: +height, title: title.join(' ') };
          }));
        });
      });
    },

    waitForWindow(title, opts) {
      return poll(async () => (await desktop.windows()).find((w) => w.title === title), { what: `window ${title}`, ...opts });
    },

    waitForNoWindow(title, opts) {
      return poll(async () => !(await desktop.windows()).some((w) => w.title === title), { what: `no window ${title}`, ...opts });
    },

    xwin(...args) {
      return new Promise((resolve, reject) => {
        execFile(join(binDir, 'xwin'), args, { env }, (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve(stdout)));
      });
    },

    closeWindow(title) {
      return desktop.xwin('close', title);
    },

    moveWindow(title, x, y) {
      return desktop.xwin('move', title, String(x), String(y));
    },

    // A WebKitWebDriver with no session yet: wd.newSession({ binary, args }) starts a program.
    async startDriver({ env: extra = {} } = {}) {
      const port = await freePort();
      const driver = track(spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...env, ...extra }, stdio: ['ignore', 'pipe', 'pipe'] }));
      children.push(driver);
      everyOutput.push(driver);
      const wd = new WebDriver(`http://127.0.0.1:${port}`);
      wd.driver = driver;
      await poll(async () => (await fetch(`${wd.base}/status`)).ok, { what: 'WebKitWebDriver', timeout: 20000 });
      return wd;
    },

    click(x, y) {
      return desktop.xwin('click', String(x), String(y));
    },

    keys(...keys) {
      return desktop.xwin('key', ...keys);
    },

    // Opens the window's primary menu from the keyboard (F10, after a click on the header bar's
    // title gives the window focus) and walks down to the item (0: first item; separators are
    // skipped by GTK).
    async chooseMenuItem(title, itemIndex) {
      await desktop.focusWindow(title);
      await desktop.keys('F10');
      await sleep(300);
      await desktop.keys(...Array(itemIndex).fill('Down'), 'Return');
    },

    // A click on the middle of the header bar, where the title is: the window takes the focus.
    async focusWindow(title) {
      const w = await desktop.waitForWindow(title);
      await desktop.click(w.x + Math.floor(w.width / 2), w.y + 20);
      await sleep(200);
      return w;
    },

    async iconSizes(title) {
      return (await desktop.xwin('icons', title)).trim().split('\n')[0].split(' ').filter(Boolean);
    },

    async webdriver(args = [], options = {}) {
      const wd = await desktop.startDriver(options);
      await wd.newSession({ binary: programPath, args: ['--automation', ...args] });
      return wd;
    },

    takePolicyViolations() {
      return everyOutput.flatMap((t) => {
        const all = t.output().match(VIOLATION) ?? [];
        const fresh = all.slice(violationsTaken.get(t) ?? 0);
        violationsTaken.set(t, all.length);
        return fresh;
      });
    },

    // Ends every program and driver this desktop started that still runs.
    async endPrograms() {
      for (const c of children.splice(0).reverse()) {
        if (c.child.exitCode === null && c.child.signalCode === null) {
          c.child.kill('SIGTERM');
          await Promise.race([c.exited, sleep(3000)]);
          if (c.child.exitCode === null && c.child.signalCode === null) c.child.kill('SIGKILL');
        }
      }
    },

    async stop() {
      await desktop.endPrograms();
      const untaken = desktop.takePolicyViolations();
      process.off('exit', reap);
      reap();
      await Promise.race([started.session.exited, sleep(3000)]);
      // Web processes outlive the program by a moment and may still be writing their caches.
      for (let attempt = 0; ; attempt++) {
        if (attempt > 0) releaseSession(root, dirs.tmp);
        try {
          rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
          break;
        } catch (e) {
          if (attempt === 5) throw e;
          await sleep(1000);
        }
      }
      if (untaken.length) throw new Error(`pages reported policy violations:\n${untaken.join('\n')}`);
    },
  };
  return desktop;
}

// How long a click may wait for what passes over its element.
const CLICK_COVERED_MS = 5000;

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
    this.requestTimeout = 60000;
  }

  async call(method, path, body) {
    const url = this.session ? `${this.base}/session/${this.session}${path}` : `${this.base}${path}`;
    const res = await fetch(url, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(this.requestTimeout),  // a stuck driver fails the test, not the run
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = json.value ?? {};
      const error = new Error(`${method} ${path}: ${v.error ?? res.status} ${v.message ?? ''}`);
      error.code = v.error;
      throw error;
    }
    return json.value;
  }

  async newSession({ binary, args }) {
    const value = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  handles() { return this.call('GET', '/window/handles'); }
  handle() { return this.call('GET', '/window'); }
  switchTo(handle) { return this.call('POST', '/window', { handle }); }
  title() { return this.call('GET', '/title'); }
  url() { return this.call('GET', '/url'); }
  rect() { return this.call('GET', '/window/rect'); }
  closeWindow() { return this.call('DELETE', '/window'); }

  async switchToWindow(match, opts) {
    return poll(async () => {
      for (const handle of await this.handles()) {
        await this.switchTo(handle);
        const info = { handle, title: await this.title(), url: await this.url() };
        if (match(info)) return info;
      }
      return null;
    }, { what: 'matching window', ...opts });
  }

  async find(css, opts) {
    const value = await poll(() => this.call('POST', '/element', { using: 'css selector', value: css }), { what: css, ...opts });
    return Object.values(value)[0];
  }

  async findAll(css) {
    const list = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return list.map((v) => Object.values(v)[0]);
  }

  async element(target) { return typeof target === 'string' ? this.find(target) : target; }
  // A click that lands on something passing over the element (a toast, a dialog still moving in)
  // is tried again until that has gone; one the element stays covered for still fails.
  async click(target) {
    const element = await this.element(target);
    const end = Date.now() + CLICK_COVERED_MS;
    for (;;) {
      try {
        return await this.call('POST', `/element/${element}/click`, {});
      } catch (e) {
        if (e.code !== 'element click intercepted' || Date.now() > end) throw e;
        await sleep(100);
      }
    }
  }
  async text(target) { return this.call('GET', `/element/${await this.element(target)}/text`); }
  // Sets the files of an <input type=file>, as WebDriver does in place of the file chooser.
  async sendKeys(target, text) { return this.call('POST', `/element/${await this.element(target)}/value`, { text }); }
  async attribute(target, name) { return this.call('GET', `/element/${await this.element(target)}/attribute/${name}`); }
  execute(script, ...args) { return this.call('POST', '/execute/sync', { script, args }); }
  executeAsync(script, ...args) { return this.call('POST', '/execute/async', { script, args }); }

  async quit() {
    if (!this.session) return;
    try {
      await this.call('DELETE', '');
    } catch {}
    this.session = null;
  }
}
