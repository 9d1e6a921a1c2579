#!/usr/bin/env node
// Where a warm derivation's time goes: perf samples (software clock) of the program's web process
// while its worker derives, split by where they fell (the engine's compiled code, WebAssembly
// included; the kernel, mostly faulting in the fresh memory Argon2 fills; the engine's libraries),
// against the same split for Debian's argon2 with the same parameters. Figures in milliseconds of
// CPU per derivation.
//   node bench/kdf/profile.mjs [--derivations N]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { machineNote, processTree, programPid, startProgram, startService } from '../engines.mjs';

const N = Number(process.argv[process.argv.indexOf('--derivations') + 1]) || 8;
const HZ = 4000;
const PASSWORD = 'correct horse battery staple';
const SALT = 'corvane-bench-16';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-kdf-profile-'));

// Samples of one recording by thread name and shared object.
function samples(file) {
  const report = execFileSync('perf', ['report', '-i', file, '-n', '--no-children', '--sort', 'comm,dso', '--stdio'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return report.split('\n').filter((l) => /^\s+[\d.]+%/.test(l)).map((l) => {
    const [, count, comm, dso] = l.match(/^\s+[\d.]+%\s+(\d+)\s+(.+?)\s{2,}(.+?)\s*$/);
    return { count: Number(count), comm, dso };
  });
}

// Milliseconds per derivation of the samples `pick` keeps, by the part `part(dso)` names.
function split(rows, pick, part) {
  const by = {};
  for (const r of rows.filter(pick)) by[part(r.dso)] = (by[part(r.dso)] || 0) + (r.count / HZ) * 1000 / N;
  return by;
}

const part = (dso) => (dso.startsWith('[JIT]') ? 'compiled code' : dso === '[kernel.kallsyms]' ? 'kernel' : dso);

function nativeSplit() {
  const file = path.join(dir, 'native.data');
  const loop = `for i in $(seq ${N}); do printf %s '${PASSWORD}' | argon2 ${SALT} -id -t 3 -k 131072 -p 1 -l 32 -r >/dev/null; done`;
  execFileSync('perf', ['record', '-q', '-e', 'cpu-clock', '-F', String(HZ), '-o', file, '--', 'sh', '-c', loop], { stdio: 'ignore' });
  return split(samples(file), (r) => r.comm === 'argon2', (dso) => (dso === 'argon2' ? 'compiled code' : part(dso)));
}

// In the page: `n` derivations one after another, each timed.
async function derive(password, salt, n) {
  for (let i = 0; typeof Crypto === 'undefined'; i++) {
    if (i > 3000) throw new Error('no Crypto');
    await new Promise((r) => setTimeout(r, 20));
  }
  const out = [];
  for (let i = 0; i < n; i++) {
    const start = performance.now();
    await Crypto.deriveMasterWithParams(password, new TextEncoder().encode(salt), Crypto.CURRENT_KDF);
    out.push(performance.now() - start);
  }
  return out;
}

const service = await startService();
try {
  const program = await startProgram(`bench-kdf-profile-${Date.now()}@example.com`);
  try {
    const page = await program.open();
    await page.run(derive, PASSWORD, SALT, 2);
    const web = processTree(programPid(program))
      .find((p) => fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'WebKitWebProces');
    const file = path.join(dir, 'program.data');
    const perf = spawn('perf', ['record', '-q', '-e', 'cpu-clock', '-F', String(HZ), '-p', String(web), '-o', file], { stdio: 'ignore' });
    await new Promise((r) => setTimeout(r, 500));
    const times = await page.run(derive, PASSWORD, SALT, N);
    if (times.error) throw new Error(times.error);
    perf.kill('SIGINT');
    await new Promise((r) => perf.on('exit', r));
    // The worker that derives is the only thread of its name; the page's own threads wait meanwhile.
    const worker = split(samples(file), (r) => r.comm.startsWith('WebCore: Worker'), part);
    const native = nativeSplit();
    const fmt = (by) => Object.entries(by).sort((a, b) => b[1] - a[1]).filter(([, ms]) => ms >= 1)
      .map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join(', ');
    const total = (by) => Object.values(by).reduce((a, b) => a + b, 0);
    const wall = [...times].sort((a, b) => a - b)[Math.floor(N / 2)];
    console.log(`Argon2id m=131072 KiB t=3 p=1, ${N} warm derivations, CPU ms per derivation; ${machineNote()}`);
    console.log(`  the program's worker   ${total(worker).toFixed(0).padStart(4)} ms (median wall ${wall.toFixed(0)} ms): ${fmt(worker)}`);
    console.log(`  Debian's argon2        ${total(native).toFixed(0).padStart(4)} ms: ${fmt(native)}`);
    console.log(`  compiled code, program / native: ${((worker['compiled code'] || 0) / (native['compiled code'] || 1)).toFixed(2)}×`);
  } finally {
    await program.stop();
  }
} finally {
  service.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
