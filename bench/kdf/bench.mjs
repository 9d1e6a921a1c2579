// Argon2id in Chromium (hash-wasm, as the vault page runs it) against Debian's native argon2 with
// the same parameters, and the strength estimate on a long password.
//
//   node bench/kdf/bench.mjs [--runs N]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 5;
const PASSWORD = 'correct horse battery staple';
const SALT = 'corvane-bench-16';
// The page's policy as far as script and WebAssembly are concerned.
const POLICY = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; require-trusted-types-for 'script'; trusted-types corvane-dom";
const FILES = {
  '/hash-wasm-argon2.js': 'node_modules/hash-wasm/dist/argon2.umd.min.js',
  '/i18n.js': 'ui/i18n.js',
  '/dom.js': 'ui/dom.js',
  '/wordlist.js': 'ui/wordlist.js',
  '/pwstrength.js': 'ui/pwstrength.js',
  '/crypto.js': 'ui/crypto.js',
};
const PAGE = `<!doctype html><meta charset="utf-8"><title>kdf</title>
${['/i18n.js', '/dom.js', '/wordlist.js', '/pwstrength.js', '/hash-wasm-argon2.js', '/crypto.js'].map((s) => `<script src="${s}"></script>`).join('')}`;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function nativeMs(params) {
  const args = [SALT, '-id', '-t', String(params.timeCost), '-k', String(params.memoryKiB), '-p', String(params.parallelism), '-l', '32', '-r'];
  const start = process.hrtime.bigint();
  const out = execFileSync('argon2', args, { input: PASSWORD }).toString().trim();
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, hex: out };
}

const server = http.createServer((req, res) => {
  const file = FILES[new URL(req.url, 'http://x').pathname];
  if (file) {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end(fs.readFileSync(path.join(repo, file)));
  } else {
    res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': POLICY });
    res.end(PAGE);
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

async function freshPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(origin + '/');
  await page.waitForFunction(() => typeof Crypto !== 'undefined');
  return { page, close: () => context.close() };
}

// One derivation in the page, timed inside it.
const derive = (page) => page.evaluate(async ([pw, salt]) => {
  const start = performance.now();
  const key = await Crypto.deriveMasterWithParams(pw, new TextEncoder().encode(salt), Crypto.CURRENT_KDF);
  return { ms: performance.now() - start, hex: [...key].map((b) => b.toString(16).padStart(2, '0')).join('') };
}, [PASSWORD, SALT]);

const prepare = (page) => page.evaluate(async () => {
  if (typeof Crypto.warmUp !== 'function') return null;
  const start = performance.now();
  await Crypto.warmUp();
  return performance.now() - start;
});

const params = (await freshPage().then(async ({ page, close }) => {
  const p = await page.evaluate(() => Crypto.CURRENT_KDF);
  await close();
  return p;
}));

const rows = { native: [], fresh: [], prepared: [], prepareCost: [], warm: [] };
for (let i = 0; i < runs; i++) {
  const n = nativeMs(params);
  rows.native.push(n.ms);

  let { page, close } = await freshPage();
  const first = await derive(page);
  if (first.hex !== n.hex) throw new Error('page and native argon2 disagree');
  rows.fresh.push(first.ms);
  // Warm: the same page derives again later (lock and unlock), after it has been idle.
  await page.waitForTimeout(1000);
  rows.warm.push((await derive(page)).ms);
  await close();

  ({ page, close } = await freshPage());
  const cost = await prepare(page);
  if (cost !== null) {
    rows.prepareCost.push(cost);
    // The user reads the screen and types before pressing Unlock.
    await page.waitForTimeout(500);
    rows.prepared.push((await derive(page)).ms);
  }
  await close();
}

const { page, close } = await freshPage();
const estimate = await page.evaluate(() => {
  const pw = 'Xk9#'.repeat(8) + 'correct-horse-battery-staple-' + 'q7!Zm2@p'.repeat(6) + 'abcdefgh1234567' + 'Qz!9';
  for (let i = 0; i < 20; i++) PwStrength.estimate(pw);
  const times = [];
  for (let i = 0; i < 50; i++) {
    const s = performance.now();
    PwStrength.estimate(pw);
    times.push(performance.now() - s);
  }
  times.sort((a, b) => a - b);
  return { length: pw.length, median: times[25], worst: times[49] };
});
await close();
await browser.close();
server.close();

// Medians, and minimums: on a busy machine the fastest run is the least disturbed one.
const fmt = (ms) => `${ms.toFixed(0).padStart(5)} ms`;
const line = (label, xs, target) => {
  const ratio = (f) => (f(xs) / f(rows.native)).toFixed(2);
  const min = (v) => Math.min(...v);
  console.log(`  ${label.padEnd(24)} median ${fmt(median(xs))} (x${ratio(median)})   min ${fmt(min(xs))} (x${ratio(min)})${target ? `   target x${target}` : ''}`);
};
console.log(`Argon2id m=${params.memoryKiB} KiB t=${params.timeCost} p=${params.parallelism}, ${runs} runs, ratios to native`);
line('native argon2', rows.native);
line('page, first derivation', rows.fresh, '1.5');
if (rows.prepared.length) {
  line('page, first after warmUp', rows.prepared, '1.5');
  console.log(`  (warmUp itself: median ${fmt(median(rows.prepareCost))}, run at page load)`);
}
line('page, warm', rows.warm, '1.3');
console.log(`PwStrength.estimate, ${estimate.length} characters: median ${estimate.median.toFixed(2)} ms, worst ${estimate.worst.toFixed(2)} ms (target 5)`);
