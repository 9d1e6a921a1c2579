#!/usr/bin/env node
// Opening a vault of N entries, in the real program (WebKitGTK under WebDriver) and in Chromium,
// runs alternated in one run: from the click on Unlock and from the unlock reply to the first
// frame of the list, beside the floor measured in the same page (a bare WebCrypto decrypt, hash
// and parse of the same records, issued all at once) and Debian's argon2; then search keystrokes.
//   node bench/vault-open/run.mjs [--entries N[,N…]] [--runs R]   (5 runs by default)
// Several sizes (--entries 1000,10000,50000) print their figures size by size, to show how the
// time grows with the vault.
import { execFileSync } from 'node:child_process';
import {
  machineNote, median, populate, startChromium, startProgram, startService, STRONG,
} from '../engines.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const SIZES = String(option('--entries', '10000')).split(',').map(Number);
const RUNS = Number(option('--runs', 5));
const QUERIES = ['e', 'en', 'entry 04', 'entry 04242', 'entry 0424', 'user', 'zzz', ''];
// The click-to-list path in phases: [name, from mark, to mark] of timedUnlock's marks.
const PHASES = [
  ['key derivation (click → unlock request)', 'click', 'request'],
  ['unlock request (→ reply headers)', 'request', 'reply'],
  ['reading the reply body', 'reply', 'read'],
  ['decrypt, verify, open (→ list shown)', 'read', 'shown'],
  ['first frame of the list', 'shown', 'painted'],
];

// In the page: unlock as the user does, after reading the screen for a moment (the page's key
// derivation warm-up runs meanwhile), and time the click, the unlock request leaving (the key
// derived), its reply's headers and body, the vault screen showing (the records decrypted and
// checked) and the first frame after it.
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
    const unlocking = String(url).endsWith('/api/vault/unlock');
    if (unlocking) marks.request = performance.now();
    const res = await fetchBefore.apply(this, arguments);
    if (!unlocking) return res;
    marks.reply = performance.now();
    const text = res.text.bind(res);
    res.text = async () => {
      const body = await text();
      marks.read = performance.now();
      marks.bytes = body.length;
      return body;
    };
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
  // Records are sealed as entries: the floor opens them with the same additional data.
  const entrySeal = new TextEncoder().encode(Crypto.SEAL.entry);
  const start = performance.now();
  await Promise.all(items.map(async (r) => {
    const iv = unb64(r.iv);
    const ct = unb64(r.ct);
    const joined = new Uint8Array(iv.length + ct.length);
    joined.set(iv);
    joined.set(ct, iv.length);
    const [plain] = await Promise.all([crypto.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: entrySeal }, key, ct), crypto.subtle.digest('SHA-256', joined)]);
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

// In the page: the longest gap between two frames while the whole list scrolls, from the top to
// the end: as a wheel does it, 300 pixels a frame for 100 frames, and as a dragged scroll bar
// does it, the whole height in 40 frames. The last entry must be drawn at the end.
async function scrolling() {
  const input = document.getElementById('search');
  input.value = '';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const sweep = async (steps, at) => {
    window.scrollTo(0, 0);
    await frame();
    let last = await frame();
    let longest = 0;
    for (let i = 1; i <= steps; i++) {
      window.scrollTo(0, at(i));
      const now = await frame();
      longest = Math.max(longest, now - last);
      last = now;
    }
    return longest;
  };
  const wheel = await sweep(100, (i) => i * 300);
  const end = () => document.documentElement.scrollHeight - innerHeight;
  const drag = await sweep(40, (i) => (end() * i) / 40);
  await frame();
  const rows = document.querySelectorAll('#items li.entry[aria-posinset]');
  const lastRow = rows[rows.length - 1];
  const atEnd = !!lastRow && lastRow.getAttribute('aria-posinset') === lastRow.getAttribute('aria-setsize');
  return { wheel, drag, atEnd };
}

function nativeArgon2Ms() {
  const start = process.hrtime.bigint();
  execFileSync('argon2', ['corvane-bench-16', '-id', '-t', '3', '-k', '131072', '-p', '1', '-l', '32', '-r'], { input: 'bench password' });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function benchSize(N) {
  const engines = [];
  try {
    const email = `bench-${N}-${Date.now()}@example.com`;
    const t0 = Date.now();
    const vault = await populate(email, N);
    console.log(`populated ${vault.count} records in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    engines.push(await startChromium(), await startProgram(email));
    const results = Object.fromEntries(engines.map((e) => [e.name, { total: [], open: [], client: [], floor: [], keys: {}, phases: {}, wheel: [], drag: [] }]));
    const native = [];
    for (let run = 0; run < RUNS; run++) {
      native.push(nativeArgon2Ms());
      for (const engine of run % 2 ? [...engines].reverse() : engines) {
        const page = await engine.open(vault.token);
        const m = await page.run(timedUnlock, STRONG);
        if (m.error) throw new Error(`${engine.name}: ${m.error}`);
        if (m.dialog) throw new Error('integrity dialog shown: the bench vault is not clean');
        const typed = await page.run(keystrokes, QUERIES);
        const scrolled = await page.run(scrolling);
        if (!scrolled.atEnd) throw new Error(`${engine.name}: the last entry was not drawn at the end of the list`);
        const floor = await page.run(bareDecryptAndHash, vault.rawKey, vault.mak);
        await page.close();
        const r = results[engine.name];
        r.total.push(m.painted - m.click);
        r.open.push(m.painted - m.reply);
        r.client.push(m.painted - m.reply - m.service);
        r.floor.push(floor);
        for (const [phase, from, to] of PHASES) (r.phases[phase] ||= []).push(m[to] - m[from]);
        for (const [q, v] of Object.entries(typed)) (r.keys[q] ||= []).push(v.handled);
        r.wheel.push(scrolled.wheel);
        r.drag.push(scrolled.drag);
        console.log(`  ${engine.name.padEnd(9)} run ${run + 1}: ${PHASES.map(([p, from, to]) => `${p} ${(m[to] - m[from]).toFixed(0)}`).join(', ')} ms ` +
          `(service after the reply ${m.service.toFixed(0)} ms); floor ${floor.toFixed(0)} ms; reply ${(m.bytes / 1e6).toFixed(1)} MB; ${m.rows} rows drawn; ` +
          `longest frame gap scrolling ${scrolled.wheel.toFixed(0)} ms (wheel), ${scrolled.drag.toFixed(0)} ms (scroll bar)`);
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
      const phases = PHASES.map(([p]) => [p, median(r.phases[p])]);
      const slowest = phases.reduce((a, b) => (b[1] > a[1] ? b : a));
      console.log('  click to list, phase by phase (medians):');
      for (const [p, ms] of phases) console.log(`    ${p.padEnd(46)} ${ms.toFixed(0).padStart(6)} ms${p === slowest[0] ? '  ← slowest' : ''}`);
      const worst = Math.max(...Object.values(r.keys).map(median));
      for (const q of QUERIES) console.log(`  search ${JSON.stringify(q).padEnd(14)} ${median(r.keys[q]).toFixed(1).padStart(6)} ms`);
      console.log(`  slowest keystroke (median over runs)              ${worst.toFixed(1).padStart(6)} ms  (target < 16 ms)`);
      console.log(`  scrolling to the end, longest frame gap: wheel ${median(r.wheel).toFixed(0)} ms (worst run ${Math.max(...r.wheel).toFixed(0)}), ` +
        `scroll bar ${median(r.drag).toFixed(0)} ms (worst run ${Math.max(...r.drag).toFixed(0)})  (target ≤ 50 ms)`);
    }
  } finally {
    for (const e of engines) await e.stop().catch(() => {});
  }
}

const service = await startService();
try {
  for (const n of SIZES) {
    // A size that cannot be seeded or opened says why, and the other sizes still run.
    await benchSize(n).catch((e) => console.log(`\n${n} entries: not measured: ${e && e.message}`));
  }
} finally {
  service.stop();
}
