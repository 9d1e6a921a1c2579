#!/usr/bin/env node
// Idle CPU of the real program with the vault unlocked, over 60 s, without and with live one-time
// codes on screen, each with the search field focused and with no field focused, against the
// minimal WebKitGTK window at the vault window's size and with its rendering policy, idling on the
// launcher page or on a bare page (a focused search field, three codes and countdowns rewritten
// every second, or both); every process of each counted (UI, web, network and sandbox helpers).
// With several runs the measurements alternate and each figure is their median.
// --copy adds the minimal window showing a still copy of the unlocked vault (its markup as drawn,
// its style sheet, none of its scripts; with the codes, rewritten every second by the bare page's
// script): what the engine costs for the vault's content, without the vault's code.
//   node bench/idle/run.mjs [--seconds S] [--runs R] [--copy]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, startDesktop } from '../../tests/e2e/harness.mjs';
import {
  idleCpu, machineNote, median, pageShown, plainLogin, populate, programPid, startProgram, startService, STRONG, unlockInPage, withCodes,
} from '../engines.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? Number(process.argv[process.argv.indexOf(name) + 1]) : fallback);
const SECONDS = arg('--seconds', 60);
const RUNS = arg('--runs', 1);
const COPY = process.argv.includes('--copy');
const ENTRIES = 20;
const SETTLE_MS = 5000;
// The vault window's default size: the floors draw as many pixels as the program does. Both open
// at the screen's corner, under the pointer Xvfb starts at the screen's centre, so without a window
// manager each window has the keyboard focus and a focused field's caret really blinks (a window
// without it draws no caret, which is what an idle field costs nothing in).
const VAULT_SIZE = '1120x780';

// Rewrites the codes and countdowns matched by the two selectors as the vault does: every
// second, just after it turns.
const tickerScript = (codeSelector, leftSelector) => `<script>
  const codes = document.querySelectorAll('${codeSelector}');
  const lefts = document.querySelectorAll('${leftSelector}');
  function tick() {
    const now = Date.now();
    const step = Math.floor(now / 30000);
    codes.forEach((el, i) => {
      const code = String((step * 7919 + i * 104729) % 1000000).padStart(6, '0');
      el.textContent = code.slice(0, 3) + ' ' + code.slice(3);
    });
    lefts.forEach((el) => { el.textContent = (30 - (Math.floor(now / 1000) % 30)) + 's'; });
    setTimeout(tick, 1000 - (now % 1000) + 5);
  }
  if (codes.length) tick();
</script>`;

const pageFile = (html) => {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cv-idle-')), 'floor.html');
  fs.writeFileSync(file, html);
  return file;
};

// A bare page with a focused search field, three codes and countdowns rewritten every second, or
// both, as the unlocked vault shows them.
function floorPage({ field, codes }) {
  return pageFile(`<!doctype html>
<meta charset="utf-8">
<title>Idle floor</title>
<style>
  body { font: 16px sans-serif; margin: 24px; }
  input { font: inherit; width: 320px; padding: 8px; }
  .code { font: 700 1rem monospace; margin-right: 12px; }
</style>
${field ? '<p><input type="search" placeholder="Search" autofocus></p>' : ''}
${codes ? '<p><span class="code"></span><span class="left"></span></p>'.repeat(3) : ''}
${tickerScript('.code', '.left')}`);
}

// In the page: the vault's markup as drawn, without its scripts; its style sheet resolves against
// the minimal window's copy of the same store.
const STILL_COPY = `const copy = document.documentElement.cloneNode(true);
  for (const script of copy.querySelectorAll('script')) script.remove();
  return '<!doctype html>' + copy.outerHTML;`;

// The still copy with its search field focused or not; its codes, if any, tick.
function copyPage(html, focused) {
  const body = html.replace(/<input([^>]*\bid="search")/, focused ? '<input autofocus$1' : '<input$1');
  return pageFile(body.replace(/<\/body>/, `${tickerScript('.totp-code', '.totp-count')}</body>`));
}

async function programIdle(entry, label) {
  const email = `bench-idle-${label}-${Date.now()}@example.com`;
  await populate(email, ENTRIES, entry);
  const program = await startProgram(email);
  try {
    const page = await program.open();
    await page.run(unlockInPage, STRONG);
    if (!(await page.run(pageShown, 'screen-vault', 120000))) throw new Error('the vault did not open');
    const codes = await program.wd.execute('return document.querySelectorAll(".totp-code").length');
    const copy = COPY ? await program.wd.execute(STILL_COPY) : null;
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const pid = programPid(program);
    const focused = await idleCpu(pid, SECONDS);
    // The vault focuses its search field, whose caret blinks: the same vault with no field focused
    // shows what the caret costs.
    await program.wd.execute('document.activeElement.blur()');
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    return { focused, codes, copy, unfocused: await idleCpu(pid, SECONDS) };
  } finally {
    await program.stop();
  }
}

// The minimal window idling on the launcher page or on the page in `file`.
async function minimalIdle(file) {
  const desktop = await startDesktop();
  try {
    const args = ['--size', VAULT_SIZE, '--no-compositing', ...(file ? ['--page', file] : [])];
    const app = desktop.launch(args, { bin: path.join(binDir, 'bench-minimal-window') });
    await app.waitForOutput(/load-finished main/, { timeout: 120000 });
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    return await idleCpu(app.pid, SECONDS);
  } finally {
    await desktop.stop();
  }
}

const service = await startService();
try {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const run = {
      floor: await minimalIdle(),
      fieldFloor: await minimalIdle(floorPage({ field: true })),
      codesFloor: await minimalIdle(floorPage({ codes: true })),
      bothFloor: await minimalIdle(floorPage({ field: true, codes: true })),
      plain: await programIdle(plainLogin, 'plain'),
      codes: await programIdle(withCodes, 'codes'),
    };
    if (COPY) {
      run.plainCopy = await minimalIdle(copyPage(run.plain.copy, true));
      run.codesCopy = await minimalIdle(copyPage(run.codes.copy, false));
    }
    runs.push(run);
  }
  // Each figure: the median over the runs of all processes, its runs, and the threads that took
  // the most (by the median of each over the runs).
  const figure = (pick) => {
    const all = runs.map(pick);
    const byLabel = all.map((x) => new Map(x.threads));
    const labels = new Set(byLabel.flatMap((m) => [...m.keys()]));
    const threads = [...labels].map((label) => [label, median(byLabel.map((m) => m.get(label) || 0))])
      .sort((a, b) => b[1] - a[1]).slice(0, 4);
    return { cpu: median(all.map((x) => x.cpu)), runs: all.map((x) => x.cpu), threads };
  };
  const rows = [
    ['minimal window on the launcher page', figure((r) => r.floor)],
    ['minimal window, a focused search field', figure((r) => r.fieldFloor)],
    ['minimal window rewriting 3 codes every second', figure((r) => r.codesFloor)],
    ['minimal window, both', figure((r) => r.bothFloor)],
  ];
  const [floor, fieldFloor, codesFloor, bothFloor] = rows.map(([, f]) => f);
  const codes = runs[0].codes.codes;
  rows.push(
    ['program, vault unlocked, search field focused', figure((r) => r.plain.focused), fieldFloor, 1.1],
    ['  the same, no field focused', figure((r) => r.plain.unfocused), floor, 1.1],
    [`program, ${codes} live codes, search field focused`, figure((r) => r.codes.focused), bothFloor, 1.2],
    ['  the same, no field focused', figure((r) => r.codes.unfocused), codesFloor, 1.2],
  );
  if (COPY) {
    rows.push(
      ['minimal window, the vault copied, field focused', figure((r) => r.plainCopy), fieldFloor, 1.1],
      [`  the same with ${codes} codes, no field focused`, figure((r) => r.codesCopy), codesFloor, 1.2],
    );
  }
  console.log(`idle CPU over ${SECONDS} s, all processes, windows of ${VAULT_SIZE}, median of ${RUNS}; ${machineNote()}`);
  for (const [label, f, of, target] of rows) {
    const ratio = of ? `  ${(f.cpu / of.cpu).toFixed(2)}× (target ≤ ${target}×)` : '';
    const spread = RUNS > 1 ? `  [${f.runs.map((x) => x.toFixed(2)).join(' ')}]` : '';
    console.log(`  ${label.padEnd(50)} ${f.cpu.toFixed(2).padStart(5)} % of one core${ratio}${spread}`);
    console.log(`  ${''.padEnd(52)}${f.threads.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ')}`);
  }
} finally {
  service.stop();
}
