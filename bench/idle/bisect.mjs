#!/usr/bin/env node
// Which style makes the unlocked vault costly at idle: one program, vault unlocked with its search
// field focused, idle CPU measured with each suspect rule overridden in turn (through the style
// sheet's own object model, which the page's policy allows), and with the page's styles off.
//   node bench/idle/bisect.mjs [--seconds S] [--codes] [--unfocused] [--only LABEL,...] [--env NAME=VALUE]...
// --codes shows three live codes and adds the suspects of their repaint; --unfocused leaves no
// field focused, so the codes are all that repaints. Beside the CPU, each variant's repaints: how
// many the web process sent and their area (with codes, over 31 s: one change of the codes).
// --only runs the variants whose labels start with one of the labels given (after the settling).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import {
  idleCpu, machineNote, pageShown, plainLogin, populate, processTree, startProgram, startService, STRONG, unlockInPage, withCodes,
} from '../engines.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? Number(process.argv[process.argv.indexOf(name) + 1]) : fallback);
const SECONDS = arg('--seconds', 15);
const CODES = process.argv.includes('--codes');
const UNFOCUSED = process.argv.includes('--unfocused');
const SETTLE_MS = 3000;
const REPAINT_SECONDS = CODES ? 31 : 5;

// The web process's repaints over `seconds`: WebKitGTK hands each one to the UI process in a
// shared-memory bitmap the size of the area it repainted, so the sizes strace sees it give that
// bitmap are the repainted areas (4 bytes a pixel).
function repaints(webPid, seconds) {
  const traced = spawnSync('timeout', [String(seconds), 'strace', '-f', '-e', 'trace=ftruncate', '-p', String(webPid)], { encoding: 'utf8' });
  if (traced.error || traced.status === 127) return 'repaints not traced: ' + (traced.error ? traced.error.message : traced.stderr.trim());
  const areas = [...traced.stderr.matchAll(/ftruncate\(\d+, (\d+)\)/g)].map((m) => Number(m[1]) / 4);
  const mean = areas.length ? areas.reduce((a, b) => a + b, 0) / areas.length : 0;
  return `${(areas.length / seconds).toFixed(1)} repaints a second of ${(mean / 1000).toFixed(0)} k pixels on average, ` +
    `the largest ${(Math.max(0, ...areas) / 1000).toFixed(0)} k`;
}

// Extra environment for the program, as NAME=VALUE after --env (repeatable).
const ENV = Object.fromEntries(process.argv.flatMap((a, i) => (process.argv[i - 1] === '--env' ? [a.split(/=(.*)/s).slice(0, 2)] : [])));

// The countdown as it was laid out before it left the flow of its line.
const COUNTDOWN_IN_FLOW = ['.totp .f-actions { padding-left: 0 !important; }', '.totp-count { position: static !important; min-width: 28px; }'];

// Each suspect: a label and the rules that turn it off.
const SUSPECTS = [
  ['(settling after unlock)', []],
  ['nothing changed', []],
  ['no shadows, filters or transitions', ['* { box-shadow: none !important; backdrop-filter: none !important; transition: none !important; animation: none !important; }']],
  ['list hidden', ['#items { display: none !important; }']],
  ['row icons unmasked', ['.row-btn::before { -webkit-mask: none !important; mask: none !important; }']],
  ['row buttons not drawn', ['.row-btn { display: none !important; }']],
  ['row bodies not scrolling', ['.entry-body { overflow: visible !important; }']],
  ['side bar not sticky', ['.side { position: static !important; }']],
  ['nothing changed, again', []],
  ['all but the search field hidden', ['#screen-vault * { visibility: hidden !important; }', '#search { visibility: visible !important; }']],
  ['caret transparent', ['#search { caret-color: transparent !important; }']],
  ['page styles off', null],
  ...(CODES ? [
    ['countdowns not drawn', ['.totp-count { display: none !important; }']],
    ['countdowns in the flow of their line', COUNTDOWN_IN_FLOW],
    ['the same, each row contained', [...COUNTDOWN_IN_FLOW, '#items > .entry { contain: strict !important; }']],
    ['each row contained', ['#items > .entry { contain: strict !important; }']],
    ['codes contained', ['.totp-code { contain: strict !important; }']],
    ['codes not drawn', ['.totp-code { display: none !important; }']],
    ['codes in the flow of their line', ['.totp .totp-code { position: static !important; }']],
    ['body background plain', ['body { background: var(--bg) !important; }']],
  ] : []),
];

// In the page: adds the rules to the vault's style sheet, or turns the sheets off; returns an undo.
const APPLY = `const rules = arguments[0];
  const sheet = Array.from(document.styleSheets).find((s) => (s.href || '').endsWith('/styles.css'));
  window.__bisectUndo = () => {};
  if (rules === null) {
    for (const s of document.styleSheets) s.disabled = true;
    window.__bisectUndo = () => { for (const s of document.styleSheets) s.disabled = false; };
  } else {
    const at = rules.map((r) => sheet.insertRule(r, sheet.cssRules.length));
    window.__bisectUndo = () => { for (let i = at.length - 1; i >= 0; i--) sheet.deleteRule(at[i]); };
  }
  if (arguments[1]) document.activeElement.blur();
  else document.getElementById('search').focus();
  return document.activeElement.id || document.activeElement.tagName;`;

const service = await startService();
try {
  const email = `bench-bisect-${Date.now()}@example.com`;
  await populate(email, 20, CODES ? withCodes : plainLogin);
  const program = await startProgram(email, ENV);
  try {
    const page = await program.open();
    await page.run(unlockInPage, STRONG);
    if (!(await page.run(pageShown, 'screen-vault', 120000))) throw new Error('the vault did not open');
    const named = (name) => processTree(program.wd.driver.child.pid).find((p) => fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim() === name);
    const pid = named('corvane-vault');
    const webPid = named('WebKitWebProces');
    console.log(`idle CPU over ${SECONDS} s per variant, ${UNFOCUSED ? 'no field' : 'search field'} focused${CODES ? ', 3 live codes' : ''}${Object.keys(ENV).length ? ', ' + JSON.stringify(ENV) : ''}; ${machineNote()}`);
    const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1].split(',') : null;
    // The first, the unlock's settling, always runs: the variant measured after it would carry it.
    for (const [label, rules] of SUSPECTS.filter(([l], i) => !i || !only || only.some((o) => l.startsWith(o)))) {
      const focus = await program.wd.execute(APPLY, rules, UNFOCUSED);
      await new Promise((r) => setTimeout(r, SETTLE_MS));
      const { cpu, threads } = await idleCpu(pid, SECONDS);
      const parts = threads.slice(0, 4).map(([k, v]) => `${k} ${v.toFixed(3)}`).join(', ');
      // Traced apart from the CPU figure: tracing costs the traced process time of its own.
      const painted = repaints(webPid, REPAINT_SECONDS);
      console.log(`  ${label.padEnd(40)} ${cpu.toFixed(3).padStart(5)} % of one core (focus: ${focus}; ${parts}); ${painted}`);
      await program.wd.execute('window.__bisectUndo()');
    }
  } finally {
    await program.stop();
  }
} finally {
  service.stop();
}
