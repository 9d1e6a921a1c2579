#!/usr/bin/env node
// The health analysis and a breach scan of a 100-entry vault with 60 distinct passwords, in the
// vault page (Chromium, the page as the program serves it, the local service in test mode),
// beside the same pass and range requests made bare from the same page, one after the other.
// Usage: node bench/health/run.mjs [--runs N]   (needs build/bin/devservice and corvane-assets;
// binds the build's service origin)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { loadPage } from '../../tests/ui/page.mjs';
import { signIn, STRONG } from '../../tests/pages/vault-helpers.mjs';
import { vaultWindowScript, SERVICE_ORIGIN, ASSET_HOST } from '../../tests/pages/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const bin = process.env.CORVANE_BIN_DIR || path.join(repo, 'build', 'bin');
const arg = process.argv.indexOf('--runs');
const RUNS = arg > 0 ? Number(process.argv[arg + 1]) : 5;
const ENTRIES = 100;
const DISTINCT = 60;
const COMMON = ['password', 'letmein', 'dragon', 'monkey', 'sunshine', 'football', 'princess', 'qwerty', 'welcome', 'shadow'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => { buf += d; const i = buf.indexOf('\n'); if (i >= 0) resolve(buf.slice(0, i).trim()); });
    child.on('exit', (c) => reject(new Error('exited ' + c)));
  });
}

// 60 distinct passwords: ten common ones the dataset knows, fifty generated; 100 logins share them.
function planted() {
  const passwords = [...COMMON, ...Array.from({ length: DISTINCT - COMMON.length }, (_, i) => `Gen-${i}-${createHash('sha1').update(String(i)).digest('hex').slice(0, 12)}!`)];
  return Array.from({ length: ENTRIES }, (_, i) => ({
    name: `Entry ${String(i).padStart(3, '0')}`, username: `user${i}`, email: '', password: passwords[i % DISTINCT],
    url: i % 3 ? `https://site${i}.example` : '', notes: '', favorite: false, totp: i % 5 ? '' : 'JBSWY3DPEHPK3PXP',
  }));
}

async function populate(token, entries) {
  const page = loadPage({ globals: { fetch: globalThis.fetch, __CORVANE_SESSION__: { apiOrigin: SERVICE_ORIGIN, token, device: 'BENCH', appVersion: '1.2.3' } } });
  const [Crypto, API, Manifest] = ['Crypto', 'API', 'Manifest'].map((g) => page.get(g));
  const built = await Crypto.buildVault(STRONG);
  await API.vaultSetup(built.payload);
  const mak = built.payload.masterAuthKey;
  for (const entry of entries) {
    const env = await Crypto.encryptItem(built.keys.vaultKey, entry);
    await API.vaultCreateItem({ iv: env.iv, ct: env.ct, masterAuthKey: mak });
  }
  const reply = await API.vaultUnlock({ masterAuthKey: mak });
  const key = await Manifest.deriveKey(built.keys.vaultKeyRaw);
  const sealed = await Manifest.seal(key, await Manifest.build(reply.items, [], { rev: 1, prev: null, writer: 'bench' }));
  await API.manifestPut({ rev: 1, prevRev: 0, iv: sealed.iv, ct: sealed.ct, masterAuthKey: mak });
  return mak;
}

// In the page: when the scan button was pressed and when its result title appeared.
const PROBE = `(() => {
  window.__bench = {};
  document.addEventListener('click', (ev) => {
    if (ev.target && ev.target.id === 'btn-breach-scan') window.__bench.start = performance.now();
  }, true);
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(() => {
      const title = document.getElementById('health-breach-title');
      if (window.__bench.start && title && /found in known breaches|appears in known breaches/.test(title.textContent)) {
        window.__bench.done = window.__bench.done || performance.now();
      }
    }).observe(document.getElementById('health-report'), { childList: true, subtree: true, characterData: true });
  });
})();`;

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-health-'));
  const service = spawn(path.join(bin, 'devservice'), ['--listen', `127.0.0.1:${new URL(SERVICE_ORIGIN).port}`, '--db', path.join(dir, 'b.db'),
    '--test-mode', '--allow-origin', `http://${ASSET_HOST}`], { stdio: ['ignore', 'pipe', 'ignore'] });
  const assets = spawn(path.join(bin, 'corvane-assets'), ['--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = new URL(await firstLine(assets)).port;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP ${ASSET_HOST} 127.0.0.1:${port}`] });
  try {
    await firstLine(service);
    const token = await signIn(`bench-health-${Date.now()}@example.com`);
    const entries = planted();
    const mak = await populate(token, entries);
    const prefixes = [...new Set(entries.map((e) => createHash('sha1').update(e.password).digest('hex').toUpperCase().slice(0, 5)))];

    const page = await (await browser.newContext()).newPage();
    await page.addInitScript({ content: vaultWindowScript({ token, device: 'BENCH' }) });
    await page.addInitScript({ content: PROBE });
    await page.goto(`http://${ASSET_HOST}/app.html`);
    await page.waitForSelector('#screen-unlock:not(.hidden)');
    await page.fill('#unlock-password', STRONG);
    await page.click('#btn-unlock');
    await page.waitForSelector('#screen-vault:not(.hidden)', { timeout: 120000 });
    await page.click('#nav-health');
    await page.waitForSelector('#btn-breach-scan');

    const analysis = await page.evaluate(({ entries, runs }) => {
      const list = entries.map((e, i) => ({ id: String(i), updatedAt: Date.now() - i * 86400000 * 7, ...e }));
      const times = [];
      for (let r = 0; r < runs; r++) {
        const start = performance.now();
        Health.summary(Health.analyse(list, { now: Date.now() }));
        times.push(performance.now() - start);
      }
      return times;
    }, { entries, runs: RUNS });

    const scans = [];
    const bare = [];
    for (let run = 0; run < RUNS; run++) {
      await page.evaluate(() => { window.__bench = {}; });
      await page.click('#btn-breach-scan');
      await page.waitForFunction(() => window.__bench.done, null, { timeout: 60000 });
      scans.push(await page.evaluate(() => window.__bench.done - window.__bench.start));
      bare.push(await page.evaluate(async ({ origin, token, mak, prefixes }) => {
        const headers = { 'X-Vault-Request': '1', Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' };
        const post = (p, body) => fetch(origin + p, { method: 'POST', headers, credentials: 'omit', body: JSON.stringify(body) }).then((r) => r.json());
        const start = performance.now();
        await post('/api/breach/pass', { scope: 'vault', masterAuthKey: mak });
        for (const prefix of prefixes) await post('/api/pwned/range', { prefix, scope: 'vault', json: true });
        return performance.now() - start;
      }, { origin: SERVICE_ORIGIN, token, mak, prefixes }));
    }
    const found = await page.textContent('#health-breach-title');
    const a = median(analysis);
    const s = median(scans);
    const b = median(bare);
    console.log(`${ENTRIES} entries, ${DISTINCT} distinct passwords, ${prefixes.length} range queries; ${found}`);
    console.log(`analysis (analyse + summary): median ${a.toFixed(2)} ms over ${RUNS} runs (target under 50 ms)`);
    console.log(`breach scan, click to result: median ${s.toFixed(0)} ms`);
    console.log(`bare pass + range requests, one after the other: median ${b.toFixed(0)} ms`);
    console.log(`scan / bare: ${(s / b).toFixed(2)}x (target within 1.5x)`);
  } finally {
    await browser.close();
    service.kill('SIGTERM');
    assets.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

await main();
