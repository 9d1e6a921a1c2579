// What the benchmarks share: the local service, a vault page in Chromium (the page as the program
// serves it) and the same page in the real program (WebKitGTK, driven through WebKitWebDriver),
// and the in-page probes both engines run.
//
// The service binds the build's service origin, CV_SERVICE_ORIGIN (default 127.0.0.1:8787), the
// only one the page's policy lets it reach. Binaries come from CORVANE_BIN_DIR, else build/bin.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { loadPage } from '../tests/ui/page.mjs';
import { signIn, STRONG } from '../tests/pages/vault-helpers.mjs';
import { vaultWindowScript, SERVICE_ORIGIN, ASSET_HOST } from '../tests/pages/harness.mjs';
import { binDir, poll, signInOpener, startDesktop } from '../tests/e2e/harness.mjs';

export { STRONG, SERVICE_ORIGIN };

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export function machineNote() {
  const cpu = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/) || [])[1] || 'unknown CPU';
  const load = os.loadavg().map((l) => l.toFixed(1)).join(' ');
  return `${os.cpus().length} cores (${cpu}), load average ${load}`;
}

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => { buf += d; const i = buf.indexOf('\n'); if (i >= 0) resolve(buf.slice(0, i).trim()); });
    child.on('exit', (c) => reject(new Error('exited ' + c)));
  });
}

// The local service in test mode, answering both the program (corvane://localhost) and the
// Chromium page (http://corvane.localhost).
export async function startService() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'));
  const child = spawn(path.join(binDir, 'devservice'), ['--listen', `127.0.0.1:${new URL(SERVICE_ORIGIN).port}`,
    '--db', path.join(dir, 'bench.db'), '--test-mode', '--allow-origin', `http://${ASSET_HOST}`], { stdio: 'ignore' });
  const stop = () => { child.kill(); fs.rmSync(dir, { recursive: true, force: true }); };
  try {
    await poll(async () => {
      if (child.exitCode !== null) throw new Error(`devservice exited: is ${SERVICE_ORIGIN} taken?`);
      return !!(await fetch(SERVICE_ORIGIN + '/desktop/minimum.json'));
    }, { timeout: 90000, what: 'the local service' });
  } catch (e) {
    stop();
    throw e;
  }
  return { stop };
}

export function plainLogin(i) {
  const id = String(i).padStart(5, '0');
  return {
    name: `Entry ${id}`, username: `user${id}`, email: `user${id}@example.com`, password: `pw-${id}-${i * 7919}`,
    url: `https://site${id}.example.com/login`, notes: i % 10 ? '' : `note for ${id}`, favorite: i % 97 === 0,
  };
}

// The same logins, the first three with a one-time code: their live codes are on screen after unlock.
export const withCodes = (i) => (i < 3 ? { ...plainLogin(i), totp: 'JBSWY3DPEHPK3PXP' } : plainLogin(i));

// Signs `email` in and fills its vault from Node with the page's own modules, then seals its
// manifest. Returns what the in-page floors need: the raw vault key and the master auth key.
// `entry(i)` makes the i-th entry (default: a login without codes).
export async function populate(email, n, entry = plainLogin) {
  const token = await signIn(email);
  const page = loadPage({ globals: { fetch: globalThis.fetch, __CORVANE_SESSION__: { apiOrigin: SERVICE_ORIGIN, token, device: 'BENCH', appVersion: '1.2.3' } } });
  const [Crypto, API, Manifest] = ['Crypto', 'API', 'Manifest'].map((g) => page.get(g));
  const built = await Crypto.buildVault(STRONG);
  await API.vaultSetup(built.payload);
  const mak = built.payload.masterAuthKey;
  let next = 0;
  const worker = async () => {
    while (next < n) {
      const i = next++;
      const env = await Crypto.encryptItem(built.keys.vaultKey, entry(i), Manifest.ENTRY_SEAL);
      await API.vaultCreateItem({ iv: env.iv, ct: env.ct, masterAuthKey: mak });
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  const reply = await API.vaultUnlock({ masterAuthKey: mak });
  const key = await Manifest.deriveKey(built.keys.vaultKeyRaw);
  // Sealed and listed as entries, as the app writes them: the first unlock has nothing to migrate.
  const body = await Manifest.build(reply.items.map((r) => ({ ...r, seal: Manifest.ENTRY_SEAL })), [], { rev: 1, prev: null, writer: 'bench' });
  const sealed = await Manifest.seal(key, body);
  await API.manifestPut({ rev: 1, prevRev: 0, iv: sealed.iv, ct: sealed.ct, masterAuthKey: mak });
  return { token, rawKey: Buffer.from(built.keys.vaultKeyRaw).toString('base64'), mak, count: reply.items.length };
}

// The vault page in Chromium, served by corvane-assets with the shell's policy and scripts.
export async function startChromium() {
  const assets = spawn(path.join(binDir, 'corvane-assets'), ['--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = new URL(await firstLine(assets)).port;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP ${ASSET_HOST} 127.0.0.1:${port}`] });
  return {
    name: 'Chromium',
    // A fresh vault page; returns an engine-neutral handle.
    async open(token) {
      const ctx = await browser.newContext();
      const page = await ctx.newPage();
      await page.addInitScript({ content: vaultWindowScript({ token, device: 'BENCH' }) });
      await page.goto(`http://${ASSET_HOST}/app.html`);
      return { run: (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`), close: () => ctx.close() };
    },
    async stop() { await browser.close(); assets.kill(); },
  };
}

// The real program on a private X server, signed in as `email` through the stand-in browser,
// with its vault window under WebDriver. open() reloads that window for a fresh page.
export async function startProgram(email, env = {}) {
  const desktop = await startDesktop();
  const opener = signInOpener(path.join(desktop.dirs.root, 'browser'), email);
  const wd = await desktop.webdriver([], { env: { ...env, PATH: opener.path } });
  wd.requestTimeout = 300000;
  await wd.call('POST', '/timeouts', { script: 240000 });
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html', { timeout: 30000 });
  await wd.click('#signin');
  await wd.switchToWindow((w) => w.url.startsWith('corvane://localhost/app'), { timeout: 60000 });
  let first = true;
  return {
    name: 'WebKitGTK',
    desktop,
    wd,
    async open() {
      if (!first) await wd.call('POST', '/refresh', {});
      first = false;
      return {
        run: (fn, ...args) => wd.executeAsync(`(${fn})(...arguments[0]).then(arguments[arguments.length - 1], ` +
          `(e) => arguments[arguments.length - 1]({ error: String(e && e.stack || e) }))`, args),
        close: async () => {},
      };
    },
    async stop() { await wd.quit(); await desktop.stop(); },
  };
}

// The program's own process: the driver started it, and counting the driver would be wrong.
export function programPid(program) {
  const pid = processTree(program.wd.driver.child.pid)
    .find((p) => fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'corvane-vault');
  if (!pid) throw new Error('no corvane-vault process under the driver');
  return pid;
}

// In the page: unlocks with the password once the unlock screen shows.
export async function unlockInPage(password) {
  const $ = (id) => document.getElementById(id);
  for (let n = 0; $('screen-unlock').classList.contains('hidden'); n++) {
    if (n > 3000) throw new Error('no unlock screen');
    await new Promise((r) => setTimeout(r, 20));
  }
  $('unlock-password').value = password;
  $('btn-unlock').click();
  return true;
}

// In the page: waits for a screen to show.
export async function pageShown(id, timeoutMs) {
  const end = performance.now() + (timeoutMs || 60000);
  for (;;) {
    const e = document.getElementById(id);
    if (e && !e.classList.contains('hidden')) return true;
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The process and every descendant (the program's web and network processes, the sandbox's
// helpers), from /proc.
export function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  const out = [];
  const walk = (pid) => { out.push(pid); for (const c of children.get(pid) || []) walk(c); };
  walk(root);
  return out;
}

// Proportional set size summed over the processes, in KiB: shared pages count once in all.
export function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      sum += Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

// Nanoseconds on a core of every thread of the processes, keyed by thread id, each labelled with
// its process's and its own name ("main" for the process's first thread, "other" for a thread the
// engine leaves unnamed, such as its allocator's scavenger). Exact where clock ticks would round
// the small figures of an idle program to whole hundredths of a second.
export function threadNs(pids) {
  const out = new Map();
  for (const pid of pids) {
    let proc;
    let tids;
    try {
      proc = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch { continue; /* gone meanwhile */ }
    for (const tid of tids) {
      try {
        const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        const comm = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        const name = tid === String(pid) ? 'main' : comm === proc ? 'other' : comm;
        out.set(tid, { label: `${proc} ${name}`, ns });
      } catch { /* gone meanwhile */ }
    }
  }
  return out;
}

// Share of one core the process tree of `root` used over `seconds`, in all and by thread label
// (the largest first). A thread that ends meanwhile is not counted.
export async function idleCpu(root, seconds) {
  const before = threadNs(processTree(root));
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const by = {};
  for (const [tid, { label, ns }] of threadNs(processTree(root))) {
    by[label] = (by[label] || 0) + (ns - (before.get(tid)?.ns || 0)) / seconds / 1e7;
  }
  return {
    cpu: Object.values(by).reduce((a, b) => a + b, 0),
    threads: Object.entries(by).sort((a, b) => b[1] - a[1]),
  };
}
