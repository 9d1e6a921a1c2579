// Page-test harness: the pages as the program serves them (corvane-assets, the real policy and
// Trusted Types) in Debian's Chromium, at http://corvane.localhost/.
//
//   import test from 'node:test';
//   import { startPages, injectSession, deferred } from './harness.mjs';
//
//   const pages = await startPages({ devService: false });   // top level of the test file
//   test('…', async () => {
//     const bridge = { app_version: '1.2.3', login: () => deferred().promise };
//     const page = await pages.open('/index.html', { bridge });
//     …
//   });
//
// startPages({ devService }) starts corvane-assets on a free port and one Chromium, and registers
// the file's hooks: after each test every page it opened is closed and the test fails if any page
// reported a securitypolicyviolation (unless opened with expectViolations); after the file
// everything is stopped. With devService: true it also starts build/bin/devservice on
// the build's service origin (127.0.0.1:8787 by default, which the policy's connect-src names) in test mode
// with a private database; its CTest entry holds RESOURCE_LOCK service-port.
//
// The returned object:
//   origin             "http://corvane.localhost"
//   assetsPort         the port corvane-assets listens on (http://127.0.0.1:PORT is the same
//                      server under a foreign origin)
//   serviceOrigin      the build's service origin (a service answers there only with devService: true)
//   serviceDb          the dev service's database file, for what no test control can express
//   browser            the Playwright Browser
//   url(path)          origin + path
//   newPage(options)   a Playwright page in a fresh browser context, before any navigation
//   open(path, options) newPage, then goto url(path) and wait for the load event
//
// Page options:
//   bridge      stand-in for the shell's command bridge (window.webkit.messageHandlers.corvane):
//               an object from command name to a value, or to a function (args) returning a
//               value or a promise; throwing or rejecting rejects the page's promise with an
//               Error carrying that message, as WebKit's reply handlers do. Unknown names reject
//               with "command not found". Looked up at call time, so a test may change it.
//   desktop     inject the desktop marker script (default true)
//   session     {apiOrigin, token, device, appVersion}: inject the vault window's script instead
//               (session script, a line feed, the marker script; see injectSession)
//   expectViolations  collect policy violations without failing the test
//   locale      the browser's language (navigator.language), such as "fr-CA"
//
// Each page gets page.bridgeCalls (command names in call order) and page.violations
// ({directive, blockedURI, sample} per securitypolicyviolation event).
//
// injectSession(page, session) and injectDesktop(page) add the shell's injected scripts to a
// page before its first navigation; deferred() returns {promise, resolve, reject};
// waitFor(condition, ms) polls a test-side condition (violations arrive asynchronously).
// Binaries come from CORVANE_BIN_DIR (CTest sets it), else build/bin.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binDir = process.env.CORVANE_BIN_DIR || path.join(repo, 'build', 'bin');

export const ASSET_HOST = 'corvane.localhost';
// The build's service origin; CTest passes it, so several build trees can test side by side.
export const SERVICE_ORIGIN = process.env.CV_SERVICE_ORIGIN ?? 'http://127.0.0.1:8787';
const SERVICE_PORT = Number(new URL(SERVICE_ORIGIN).port);
const BRIDGE_NAME = 'corvane';

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export async function waitFor(condition, ms = 5000) {
  const end = Date.now() + ms;
  while (!condition() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  return condition();
}

// The shell's injected scripts, printed by the shell's own code (corvane-page-scripts), so a
// change there reaches every page test. The vault window gets the session script, a line feed,
// then the marker script, as one script; its session reaches only pages of this harness origin.
function pageScripts(...args) {
  const bin = path.join(binDir, 'corvane-page-scripts');
  if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build the project first`);
  return execFileSync(bin, args, { encoding: 'utf8' });
}

export const DESKTOP_MARKER_SCRIPT = pageScripts('marker');
// What the program evaluates in the vault page for its menu's Lock and Settings and for a lock of
// the desktop session; what it injects for the desktop's colour scheme.
export const shellRequestScript = (name) => pageScripts('request', name);
export const desktopThemeScript = (name) => pageScripts('theme', name);

export function vaultWindowScript({ apiOrigin = SERVICE_ORIGIN, token, device = '', appVersion = '1.2.3' }) {
  return pageScripts('vault', `http://${ASSET_HOST}`, JSON.stringify({ apiOrigin, token, device, appVersion }));
}

export async function injectSession(page, session) {
  await page.addInitScript({ content: vaultWindowScript(session) });
}

export async function injectDesktop(page) {
  await page.addInitScript({ content: DESKTOP_MARKER_SCRIPT });
}

function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let buffer = '';
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.stdout.on('data', (d) => {
      buffer += d;
      const end = buffer.indexOf('\n');
      if (end >= 0) resolve(buffer.slice(0, end).trim());
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`${what} exited with ${code}: ${stderr.trim()}`)));
  });
}

async function startAssets() {
  const bin = path.join(binDir, 'corvane-assets');
  if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build the project first`);
  const child = spawn(bin, ['--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const url = await firstLine(child, 'corvane-assets');
  return { child, port: Number(new URL(url).port) };
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => { socket.destroy(); resolve(false); });
  });
}

// The service binds with SO_REUSEPORT, so a second copy would share the port with a service of
// another test run instead of failing: wait until nobody listens there.
async function waitForFreeServicePort(ms = 600000) {
  const end = Date.now() + ms;
  while (await portAnswers(SERVICE_PORT)) {
    if (Date.now() > end) throw new Error(`${SERVICE_ORIGIN} stays taken by another process`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

async function startDevService() {
  const bin = path.join(binDir, 'devservice');
  if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build the project first`);
  await waitForFreeServicePort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-pages-'));
  const child = spawn(bin, ['--listen', `127.0.0.1:${SERVICE_PORT}`, '--db', path.join(dir, 'dev.db'), '--test-mode',
    '--allow-origin', `http://${ASSET_HOST}`], { stdio: ['ignore', 'pipe', 'pipe'] });
  // Its first line says it listens; a port already taken ends it instead.
  await firstLine(child, 'devservice');
  child.stderr.pipe(process.stderr);
  return { child, dir };
}

function stop(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

async function installBridge(page, bridge) {
  page.bridgeCalls = [];
  await page.exposeFunction('__cvStandInBridge', async (message) => {
    const { cmd, args } = message || {};
    page.bridgeCalls.push(cmd);
    if (!Object.prototype.hasOwnProperty.call(bridge, cmd)) throw new Error('command not found');
    const answer = bridge[cmd];
    return typeof answer === 'function' ? answer(args) : answer;
  });
  await page.addInitScript(`(function (name) {
    var post = window.__cvStandInBridge;
    var handlers = {};
    handlers[name] = { postMessage: function (message) { return post(message); } };
    window.webkit = { messageHandlers: handlers };
  })(${JSON.stringify(BRIDGE_NAME)});`);
}

async function collectViolations(page) {
  page.violations = [];
  await page.exposeFunction('__cvPolicyViolation', (v) => page.violations.push(v));
  await page.addInitScript(`document.addEventListener('securitypolicyviolation', function (e) {
    window.__cvPolicyViolation({ directive: e.effectiveDirective, blockedURI: e.blockedURI, sample: e.sample });
  }, true);`);
}

export async function startPages({ devService = false } = {}) {
  const assets = await startAssets();
  const service = devService ? await startDevService() : null;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', `--host-resolver-rules=MAP ${ASSET_HOST} 127.0.0.1:${assets.port}`],
  });
  const origin = `http://${ASSET_HOST}`;
  let open = [];

  const pages = {
    origin,
    assetsPort: assets.port,
    serviceOrigin: SERVICE_ORIGIN,
    serviceDb: service ? path.join(service.dir, 'dev.db') : null,
    browser,
    url: (p) => origin + p,
    async newPage({ bridge, desktop = true, session, expectViolations = false, locale } = {}) {
      const context = await browser.newContext(locale ? { locale } : {});
      const page = await context.newPage();
      page.expectViolations = expectViolations;
      open.push(page);
      await collectViolations(page);
      if (bridge) await installBridge(page, bridge);
      if (session) await injectSession(page, session);
      else if (desktop) await injectDesktop(page);
      return page;
    },
    async open(p, options) {
      const page = await pages.newPage(options);
      await page.goto(pages.url(p), { waitUntil: 'load' });
      return page;
    },
  };

  afterEach(async () => {
    const closing = open;
    open = [];
    const problems = [];
    for (const page of closing) {
      if (!page.expectViolations && page.violations.length) {
        problems.push(`${page.url()}: ${JSON.stringify(page.violations)}`);
      }
      await page.context().close();
    }
    if (problems.length) throw new Error(`content security policy violations:\n${problems.join('\n')}`);
  });

  after(async () => {
    await browser.close();
    await stop(assets.child);
    if (service) {
      await stop(service.child);
      fs.rmSync(service.dir, { recursive: true, force: true });
    }
  });

  return pages;
}
