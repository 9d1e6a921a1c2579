// Cold start to the launcher's load-finished, and the memory of every process of the program at
// that point (the UI, web and network processes and the sandbox's helpers, as proportional set
// size, so shared pages count once), for the program and for a minimal WebKitGTK window loading
// the same page, alternated in one run on one X server. Prints medians and the ratios.
//   node bench/startup/run.mjs [runs]      (build first: scripts/build; the program must be a
//                                          development build, which has --trace-loads)
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { binDir, startDesktop } from '../../tests/e2e/harness.mjs';
import { machineNote, median, processTree, pssKiB } from '../engines.mjs';

const runs = Number(process.argv[2] ?? 7);
let runCount = 0;

async function measure(desktop, name, bin, args) {
  // Fresh storage every run: a cold start for the page data as well.
  const fresh = join(desktop.dirs.root, `run-${++runCount}`);
  const env = { XDG_CONFIG_HOME: join(fresh, 'config'), XDG_DATA_HOME: join(fresh, 'data'), XDG_CACHE_HOME: join(fresh, 'cache') };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  const begin = process.hrtime.bigint();
  const app = desktop.launch(args, { bin, env });
  await app.waitForOutput(/load-finished main/, { interval: 5, timeout: 120000 });
  const ms = Number(process.hrtime.bigint() - begin) / 1e6;
  await sleep(1000);  // let the page settle before reading memory
  const pids = processTree(app.pid);
  const pss = pssKiB(pids);
  const ui = pssKiB([app.pid]);
  app.child.kill('SIGTERM');
  await app.exited;
  return { name, ms, pss, ui, processes: pids.length };
}

const desktop = await startDesktop();
try {
  const program = { name: 'corvane-vault', bin: join(binDir, 'corvane-vault'), args: ['--trace-loads'] };
  const floor = { name: 'minimal window', bin: join(binDir, 'bench-minimal-window'), args: [] };
  await measure(desktop, program.name, program.bin, program.args);  // warm the page cache of the binaries
  await measure(desktop, floor.name, floor.bin, floor.args);
  const results = { [program.name]: [], [floor.name]: [] };
  for (let i = 0; i < runs; i++) {
    for (const target of i % 2 ? [floor, program] : [program, floor]) {
      results[target.name].push(await measure(desktop, target.name, target.bin, target.args));
    }
  }
  const summary = {};
  for (const [name, list] of Object.entries(results)) {
    summary[name] = { ms: median(list.map((r) => r.ms)), pssMiB: median(list.map((r) => r.pss)) / 1024, uiMiB: median(list.map((r) => r.ui)) / 1024 };
    console.log(`${name.padEnd(16)} start ${summary[name].ms.toFixed(0).padStart(5)} ms   all processes PSS ${summary[name].pssMiB.toFixed(1).padStart(6)} MiB ` +
      `(${list[0].processes} processes; UI process alone ${summary[name].uiMiB.toFixed(1)} MiB)   (median of ${list.length})`);
  }
  const p = summary[program.name], f = summary[floor.name];
  console.log(`ratio            start ${(p.ms / f.ms).toFixed(3)}x   PSS ${(p.pssMiB / f.pssMiB).toFixed(3)}x   (target: at most 1.15x)`);
  console.log(machineNote());
} finally {
  await desktop.stop();
}
