#!/usr/bin/env node
// Memory of the real program with a large vault unlocked (10,000 entries) against the same program
// with a small one (20 entries): proportional set size of every process of the program (UI, web,
// network and sandbox helpers), so pages shared between them count once. Runs alternate the two
// vaults, each in a fresh program; prints the medians and the ratio.
//   node bench/memory/run.mjs [--entries N] [--runs R]
import {
  machineNote, median, pageShown, populate, processTree, programPid, pssKiB, startProgram, startService, STRONG, unlockInPage,
} from '../engines.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const LARGE = option('--entries', 10000);
const SMALL = 20;
const RUNS = option('--runs', 3);
// After the list shows, the page rates every password and builds the search texts in small
// tasks; memory is read once that work is done and the page is idle.
const SETTLE_MS = 10000;

async function unlockedMemory(email) {
  const program = await startProgram(email);
  try {
    const page = await program.open();
    await page.run(unlockInPage, STRONG);
    if (!(await page.run(pageShown, 'screen-vault', 180000))) throw new Error('the vault did not open');
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const pid = programPid(program);
    const pids = processTree(pid);
    return { all: pssKiB(pids), ui: pssKiB([pid]), processes: pids.length };
  } finally {
    await program.stop();
  }
}

const service = await startService();
try {
  const vaults = [];
  for (const n of [SMALL, LARGE]) {
    const email = `bench-memory-${n}-${Date.now()}@example.com`;
    const { count } = await populate(email, n);
    vaults.push({ n: count, email, runs: [] });
  }
  for (let run = 0; run < RUNS; run++) {
    for (const vault of run % 2 ? [...vaults].reverse() : vaults) {
      const m = await unlockedMemory(vault.email);
      vault.runs.push(m);
      console.log(`  run ${run + 1}, ${String(vault.n).padStart(6)} entries: all processes ${(m.all / 1024).toFixed(1)} MiB ` +
        `(${m.processes} processes), UI process ${(m.ui / 1024).toFixed(1)} MiB`);
    }
  }
  console.log(`\nmedian of ${RUNS}; ${machineNote()}`);
  const [small, large] = vaults.map((v) => ({ n: v.n, all: median(v.runs.map((r) => r.all)) / 1024, ui: median(v.runs.map((r) => r.ui)) / 1024 }));
  for (const v of [small, large]) console.log(`${String(v.n).padStart(6)} entries unlocked: all processes PSS ${v.all.toFixed(1).padStart(6)} MiB, UI process ${v.ui.toFixed(1)} MiB`);
  console.log(`ratio ${large.n} / ${small.n} entries: ${(large.all / small.all).toFixed(3)}x  (target: at most 1.25x)`);
} finally {
  service.stop();
}
