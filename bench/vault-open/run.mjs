#!/usr/bin/env node
// Opening a vault of N entries in the vault page, after the key derivation (unlock reply received
// → keys unwrapped, records decrypted, manifest verified, list painted), and search keystrokes over
// it; beside the bare WebCrypto decrypt of the same records in the same page.
// Usage: node bench/vault-open/run.mjs [--entries N]   (needs build/bin/devservice and corvane-assets;
// binds the build's service origin 127.0.0.1:8787)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { loadPage } from '../../tests/ui/page.mjs';
import { signIn, STRONG } from '../../tests/pages/vault-helpers.mjs';
import { vaultWindowScript, SERVICE_ORIGIN, ASSET_HOST } from '../../tests/pages/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const bin = process.env.CORVANE_BIN_DIR || path.join(repo, 'build', 'bin');
const arg = process.argv.indexOf('--entries');
const N = arg > 0 ? Number(process.argv[arg + 1]) : 10000;

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => { buf += d; const i = buf.indexOf('\n'); if (i >= 0) resolve(buf.slice(0, i).trim()); });
    child.on('exit', (c) => reject(new Error('exited ' + c)));
  });
}

async function waitForService(service) {
  for (let i = 0; i < 150; i++) {
    if (service.exitCode !== null) throw new Error(`devservice exited: is ${SERVICE_ORIGIN} taken?`);
    try { await fetch(SERVICE_ORIGIN + '/desktop/minimum.json'); return; } catch { await new Promise((r) => setTimeout(r, 100)); }
  }
  throw new Error('devservice did not start');
}

// Fills the vault from Node with the page's own modules, then seals its manifest.
async function populate(token) {
  const page = loadPage({ globals: { fetch: globalThis.fetch, __CORVANE_SESSION__: { apiOrigin: SERVICE_ORIGIN, token, device: 'BENCH', appVersion: '1.2.3' } } });
  const [Crypto, API, Manifest] = ['Crypto', 'API', 'Manifest'].map((g) => page.get(g));
  const built = await Crypto.buildVault(STRONG);
  await API.vaultSetup(built.payload);
  const mak = built.payload.masterAuthKey;
  let next = 0;
  const worker = async () => {
    while (next < N) {
      const i = next++;
      const n = String(i).padStart(5, '0');
      const env = await Crypto.encryptItem(built.keys.vaultKey, {
        name: `Entry ${n}`, username: `user${n}`, email: `user${n}@example.com`, password: `pw-${n}-${i * 7919}`,
        url: `https://site${n}.example.com/login`, notes: i % 10 ? '' : `note for ${n}`, favorite: i % 97 === 0,
      });
      await API.vaultCreateItem({ iv: env.iv, ct: env.ct, masterAuthKey: mak });
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  const reply = await API.vaultUnlock({ masterAuthKey: mak });
  const key = await Manifest.deriveKey(built.keys.vaultKeyRaw);
  const body = await Manifest.build(reply.items, [], { rev: 1, prev: null, writer: 'bench' });
  const sealed = await Manifest.seal(key, body);
  await API.manifestPut({ rev: 1, prevRev: 0, iv: sealed.iv, ct: sealed.ct, masterAuthKey: mak });
  return { rawKey: Buffer.from(built.keys.vaultKeyRaw).toString('base64'), records: reply.items };
}

// In the page: the unlock reply's arrival and the first frame after the vault screen shows.
const PROBE = `(() => {
  const orig = window.fetch;
  window.__bench = {};
  window.fetch = async function (url, opts) {
    const res = await orig.apply(this, arguments);
    if (String(url).endsWith('/api/vault/unlock')) window.__bench.reply = performance.now();
    return res;
  };
  document.addEventListener('DOMContentLoaded', () => {
    const screen = document.getElementById('screen-vault');
    new MutationObserver(() => {
      if (screen.classList.contains('hidden') || window.__bench.shown) return;
      window.__bench.shown = performance.now();
      requestAnimationFrame(() => { window.__bench.painted = performance.now(); });
    }).observe(screen, { attributes: true, attributeFilter: ['class'] });
  });
})();`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'));
  const service = spawn(path.join(bin, 'devservice'), ['--listen', `127.0.0.1:${new URL(SERVICE_ORIGIN).port}`, '--db', path.join(dir, 'b.db'), '--test-mode',
    '--allow-origin', `http://${ASSET_HOST}`], { stdio: 'ignore' });
  const assets = spawn(path.join(bin, 'corvane-assets'), ['--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = new URL(await firstLine(assets)).port;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP ${ASSET_HOST} 127.0.0.1:${port}`] });
  try {
    await waitForService(service);
    const token = await signIn(`bench-${Date.now()}@example.com`);
    const t0 = Date.now();
    const { rawKey, records } = await populate(token);
    console.log(`populated ${records.length} records in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

    const opens = [];
    const bare = [];
    const keystrokes = {};
    const hashes = [];
    const clientWork = [];
    for (let run = 0; run < 3; run++) {
      const ctx = await browser.newContext();
      const page = await ctx.newPage();
      await page.addInitScript({ content: vaultWindowScript({ token, device: 'BENCH' }) });
      await page.addInitScript({ content: PROBE });
      await page.goto(`http://${ASSET_HOST}/app.html`);
      await page.waitForSelector('#screen-unlock:not(.hidden)');
      await page.fill('#unlock-password', STRONG);
      await page.click('#btn-unlock');
      await page.waitForFunction(() => window.__bench.painted, null, { timeout: 120000 });
      const b = await page.evaluate(() => ({
        ...window.__bench,
        // Time spent waiting for the service's replies during the open (attachment list, manifest).
        service: performance.getEntriesByType('resource')
          .filter((e) => e.startTime >= window.__bench.reply && /\/api\/vault\/(attachments|manifest\/get)$/.test(e.name))
          .reduce((sum, e) => sum + e.duration, 0),
      }));
      if (await page.isVisible('#integrity-overlay')) throw new Error('integrity dialog shown: the bench vault is not clean');
      opens.push(b.painted - b.reply);
      clientWork.push(b.painted - b.reply - b.service);
      console.log(`  run ${run + 1}: reply → list built ${(b.shown - b.reply).toFixed(0)} ms (of which waiting for the service ${b.service.toFixed(0)} ms), → first frame ${(b.painted - b.shown).toFixed(0)} ms`);

      bare.push(await page.evaluate(async ({ rawKey, records }) => {
        const raw = Uint8Array.from(atob(rawKey), (c) => c.charCodeAt(0));
        const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
        const start = performance.now();
        const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);
        const dec = new TextDecoder();
        const out = [];
        for (const r of records) {
          const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: unb64(r.iv) }, key, unb64(r.ct));
          out.push(JSON.parse(dec.decode(plain)));
        }
        return performance.now() - start;
      }, { rawKey, records }));

      // The record hashes the manifest check needs: one digest at a time, and all at once.
      hashes.push(await page.evaluate(async (records) => {
        const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
        const bytes = records.map((r) => { const a = unb64(r.iv); const b = unb64(r.ct); const j = new Uint8Array(a.length + b.length); j.set(a); j.set(b, a.length); return j; });
        let start = performance.now();
        for (const j of bytes) await crypto.subtle.digest('SHA-256', j);
        const sequential = performance.now() - start;
        start = performance.now();
        await Promise.all(bytes.map((j) => crypto.subtle.digest('SHA-256', j)));
        return { sequential, parallel: performance.now() - start };
      }, records));

      // Keystrokes: each types one more character, from the first letter to a single match.
      const typed = await page.evaluate(async (steps) => {
        const input = document.getElementById('search');
        const res = {};
        for (const q of steps) {
          const start = performance.now();
          input.value = q;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          document.body.getBoundingClientRect();
          const handled = performance.now() - start;
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          res[q] = { handled, frame: performance.now() - start };
        }
        return res;
      }, ['e', 'en', 'entry 04', 'entry 042', 'entry 0424', 'entry 04242', '']);
      for (const [q, v] of Object.entries(typed)) (keystrokes[q] ||= []).push(v.handled);
      await ctx.close();
    }
    const o = median(opens);
    const d = median(bare);
    console.log(`vault open (reply → first frame), median of 3: ${o.toFixed(0)} ms`);
    console.log(`bare WebCrypto decrypt + parse of the same ${records.length} records: ${d.toFixed(0)} ms`);
    const c = median(clientWork);
    console.log(`ratio open / bare decrypt: ${(o / d).toFixed(2)}× (target ≤ 2×)`);
    console.log(`the open without waiting for the service's replies: ${c.toFixed(0)} ms, ${(c / d).toFixed(2)}× the bare decrypt`);
    console.log(`record hashes for the manifest check: one at a time ${median(hashes.map((h) => h.sequential)).toFixed(0)} ms, ` +
      `all at once ${median(hashes.map((h) => h.parallel)).toFixed(0)} ms`);
    for (const [q, xs] of Object.entries(keystrokes)) {
      console.log(`search keystroke ${JSON.stringify(q).padEnd(14)} handler + layout, median: ${median(xs).toFixed(1)} ms (target < 16 ms)`);
    }
  } finally {
    await browser.close();
    service.kill();
    assets.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

await main();
