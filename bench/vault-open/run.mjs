#!/usr/bin/env node
// Opening a vault of N entries, in the real program (WebKitGTK under WebDriver) and in Chromium,
// runs alternated in one run: from the click on Unlock and from the unlock reply to the first
// frame of the list, beside the floor measured in the same page (a bare WebCrypto decrypt, hash
// and parse of the same records, issued all at once) and Debian's argon2; then search keystrokes.
//   node bench/vault-open/run.mjs [--entries N] [--runs R]
import { execFileSync } from 'node:child_process';
import {
  machineNote, median, populate, startChromium, startProgram, startService, STRONG,
} from '../engines.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const N = option('--entries', 10000);
const RUNS = option('--runs', 3);
const QUERIES = ['e', 'en', 'entry 04', 'entry 04242', 'entry 0424', 'user', 'zzz', ''];

// In the page: unlock as the user does, after reading the screen for a moment (the page's key
// derivation warm-up runs meanwhile), and time the click, the unlock reply and the first frame
// after the vault screen shows.
async function timedUnlock(password) {
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; $('screen-unlock').classList.contains('hidden'); i++) {
    if (i > 3000) throw new Error('no unlock screen');
    await sleep(20);
  }
  await sleep(1500);
  const marks = {};
  const fetchBefore = window.fetch;
  window.fetch = async function (url) {
    const res = await fetchBefore.apply(this, arguments);
    if (String(url).endsWith('/api/vault/unlock')) marks.reply = performance.now();
    return res;
  };
  const screen = $('screen-vault');
  const painted = new Promise((resolve) => {
    new MutationObserver((_, observer) => {
      if (screen.classList.contains('hidden')) return;
      observer.disconnect();
      marks.shown = performance.now();
      requestAnimationFrame(() => { marks.painted = performance.now(); resolve(); });
    }).observe(screen, { attributes: true, attributeFilter: ['class'] });
  });
  $('unlock-password').value = password;
  marks.click = performance.now();
  $('btn-unlock').click();
  await Promise.race([painted, sleep(180000)]);
  window.fetch = fetchBefore;
  if (!marks.painted) throw new Error('the vault did not open: ' + $('unlock-error').textContent);
  // Waiting for the service's replies during the open (attachment list, manifest).
  marks.service = performance.getEntriesByType('resource')
    .filter((e) => e.startTime >= marks.reply && /\/api\/vault\/(attachments|manifest\/get)$/.test(e.name))
    .reduce((sum, e) => sum + e.duration, 0);
  marks.dialog = !$('integrity-overlay').classList.contains('hidden');
  marks.rows = document.querySelectorAll('#items li.entry').length;
  return marks;
}

// In the page: the floor. The same records, fetched again, decoded, decrypted, parsed and hashed,
// every operation issued at once.
async function bareDecryptAndHash(rawKeyB64, masterAuthKey) {
  const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
  const { items } = await API.vaultUnlock({ masterAuthKey });
  const key = await crypto.subtle.importKey('raw', unb64(rawKeyB64), 'AES-GCM', false, ['decrypt']);
  const dec = new TextDecoder();
  const start = performance.now();
  await Promise.all(items.map(async (r) => {
    const iv = unb64(r.iv);
    const ct = unb64(r.ct);
    const joined = new Uint8Array(iv.length + ct.length);
    joined.set(iv);
    joined.set(ct, iv.length);
    const [plain] = await Promise.all([crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, ct), crypto.subtle.digest('SHA-256', joined)]);
    JSON.parse(dec.decode(plain));
  }));
  return performance.now() - start;
}

// In the page: each query typed into the search field, starting a second after the list shows as
// a user would; the input handler plus the layout it forces, and the time to the next frame.
async function keystrokes(queries) {
  const input = document.getElementById('search');
  const out = {};
  await new Promise((r) => setTimeout(r, 1000));
  for (const q of queries) {
    const start = performance.now();
    input.value = q;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.body.getBoundingClientRect();
    const handled = performance.now() - start;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    out[q] = { handled, frame: performance.now() - start };
  }
  return out;
}

function nativeArgon2Ms() {
  const start = process.hrtime.bigint();
  execFileSync('argon2', ['corvane-bench-16', '-id', '-t', '3', '-k', '131072', '-p', '1', '-l', '32', '-r'], { input: 'bench password' });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const service = await startService();
const engines = [];
try {
  const email = `bench-${Date.now()}@example.com`;
  const t0 = Date.now();
  const vault = await populate(email, N);
  console.log(`populated ${vault.count} records in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  engines.push(await startChromium(), await startProgram(email));
  const results = Object.fromEntries(engines.map((e) => [e.name, { total: [], open: [], client: [], floor: [], keys: {} }]));
  const native = [];
  for (let run = 0; run < RUNS; run++) {
    native.push(nativeArgon2Ms());
    for (const engine of run % 2 ? [...engines].reverse() : engines) {
      const page = await engine.open(vault.token);
      const m = await page.run(timedUnlock, STRONG);
      if (m.error) throw new Error(`${engine.name}: ${m.error}`);
      if (m.dialog) throw new Error('integrity dialog shown: the bench vault is not clean');
      const typed = await page.run(keystrokes, QUERIES);
      const floor = await page.run(bareDecryptAndHash, vault.rawKey, vault.mak);
      await page.close();
      const r = results[engine.name];
      r.total.push(m.painted - m.click);
      r.open.push(m.painted - m.reply);
      r.client.push(m.painted - m.reply - m.service);
      r.floor.push(floor);
      for (const [q, v] of Object.entries(typed)) (r.keys[q] ||= []).push(v.handled);
      console.log(`  ${engine.name.padEnd(9)} run ${run + 1}: click → reply ${(m.reply - m.click).toFixed(0)} ms, reply → list ${(m.shown - m.reply).toFixed(0)} ms ` +
        `(service ${m.service.toFixed(0)} ms), → first frame ${(m.painted - m.shown).toFixed(0)} ms; floor ${floor.toFixed(0)} ms; ${m.rows} rows`);
    }
  }
  const a = median(native);
  console.log(`\n${vault.count} entries, median of ${RUNS}; ${machineNote()}`);
  console.log(`native argon2 (Debian), same parameters: ${a.toFixed(0)} ms`);
  for (const [name, r] of Object.entries(results)) {
    const f = median(r.floor);
    const o = median(r.open);
    const c = median(r.client);
    const t = median(r.total);
    console.log(`${name}:`);
    console.log(`  floor, bare concurrent decrypt + hash + parse     ${f.toFixed(0).padStart(6)} ms`);
    console.log(`  open, unlock reply → first frame                  ${o.toFixed(0).padStart(6)} ms  ${(o / f).toFixed(2)}× floor (target ≤ 2×)`);
    console.log(`    of it without waiting for the service          ${c.toFixed(0).padStart(6)} ms  ${(c / f).toFixed(2)}× floor`);
    console.log(`  click on Unlock → first frame                     ${t.toFixed(0).padStart(6)} ms  ${(t / (a + f)).toFixed(2)}× (argon2 + floor) (target ≤ 1.3×)`);
    const worst = Math.max(...Object.values(r.keys).map(median));
    for (const q of QUERIES) console.log(`  search ${JSON.stringify(q).padEnd(14)} ${median(r.keys[q]).toFixed(1).padStart(6)} ms`);
    console.log(`  slowest keystroke (median over runs)              ${worst.toFixed(1).padStart(6)} ms  (target < 16 ms)`);
  }
} finally {
  for (const e of engines) await e.stop().catch(() => {});
  service.stop();
}
