// Argon2id in the vault page, in the real program (WebKitGTK under WebDriver) and in Chromium, runs
// alternated in one run, against Debian's native argon2 with the same parameters: the first
// derivation of a fresh page (after the page's warm-up) and a warm one, with the longest gap
// between two frames of the page while it derives; and the strength estimate on a long password.
//
//   node bench/kdf/bench.mjs [--runs N]
import { execFileSync } from 'node:child_process';
import { machineNote, median, startChromium, startProgram, startService } from '../engines.mjs';
import { signIn } from '../../tests/pages/vault-helpers.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 5;
const PASSWORD = 'correct horse battery staple';
const SALT = 'corvane-bench-16';

function native() {
  const args = [SALT, '-id', '-t', '3', '-k', '131072', '-p', '1', '-l', '32', '-r'];
  const start = process.hrtime.bigint();
  const hex = execFileSync('argon2', args, { input: PASSWORD }).toString().trim();
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, hex };
}

// In the page: one derivation as unlock runs it, timed inside the page, with the longest gap
// between frames meanwhile (what the user sees of the main thread). `settle` waits first, as a
// user reads the screen and types, so the page's warm-up at load is over.
async function timedDerive(password, salt, settle) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; typeof Crypto === 'undefined' || typeof DOM === 'undefined'; i++) {
    if (i > 3000) throw new Error('no Crypto');
    await sleep(20);
  }
  await sleep(settle);
  let longest = 0;
  let running = true;
  let last = performance.now();
  const tick = (now) => {
    longest = Math.max(longest, now - last);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const start = performance.now();
  const key = await Crypto.deriveMasterWithParams(password, new TextEncoder().encode(salt), Crypto.CURRENT_KDF);
  const ms = performance.now() - start;
  await new Promise((r) => requestAnimationFrame(r));
  running = false;
  return { ms, longest, hex: [...key].map((b) => b.toString(16).padStart(2, '0')).join('') };
}

async function estimateTimes() {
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
}

const service = await startService();
const engines = [];
try {
  const email = `bench-kdf-${Date.now()}@example.com`;
  const token = await signIn(email);
  engines.push(await startChromium(), await startProgram(email));
  const rows = { native: [] };
  for (const e of engines) rows[e.name] = { first: [], warm: [], gap: [] };
  let estimate = {};
  for (let i = 0; i < runs; i++) {
    const n = native();
    rows.native.push(n.ms);
    for (const engine of i % 2 ? [...engines].reverse() : engines) {
      const page = await engine.open(token);
      const first = await page.run(timedDerive, PASSWORD, SALT, 1500);
      if (first.error) throw new Error(`${engine.name}: ${first.error}`);
      if (first.hex !== n.hex) throw new Error(`${engine.name} and native argon2 disagree`);
      // Warm: the same page derives again later (lock and unlock).
      const warm = await page.run(timedDerive, PASSWORD, SALT, 1000);
      const r = rows[engine.name];
      r.first.push(first.ms);
      r.warm.push(warm.ms);
      r.gap.push(Math.max(first.longest, warm.longest));
      if (i === runs - 1) estimate[engine.name] = await page.run(estimateTimes);
      await page.close();
    }
  }
  const fmt = (ms) => `${ms.toFixed(0).padStart(5)} ms`;
  const nat = median(rows.native);
  console.log(`Argon2id m=131072 KiB t=3 p=1, ${runs} runs, medians; ${machineNote()}`);
  console.log(`  native argon2 (Debian)            ${fmt(nat)}   min ${fmt(Math.min(...rows.native))}`);
  for (const e of engines) {
    const r = rows[e.name];
    const line = (label, xs, target) => console.log(`  ${(e.name + ', ' + label).padEnd(34)}${fmt(median(xs))} (×${(median(xs) / nat).toFixed(2)})` +
      `   min ${fmt(Math.min(...xs))} (×${(Math.min(...xs) / Math.min(...rows.native)).toFixed(2)})   target ×${target}`);
    line('first after warm-up', r.first, '1.5');
    line('warm', r.warm, '1.3');
    console.log(`  ${(e.name + ', longest frame gap').padEnd(34)}${fmt(median(r.gap))}   worst ${fmt(Math.max(...r.gap))}   target < 100 ms`);
    const s = estimate[e.name];
    console.log(`  ${(e.name + ', PwStrength.estimate').padEnd(34)}${s.median.toFixed(2)} ms median, ${s.worst.toFixed(2)} ms worst (${s.length} characters; target 5)`);
  }
} finally {
  for (const e of engines) await e.stop().catch(() => {});
  service.stop();
}
