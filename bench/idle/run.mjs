#!/usr/bin/env node
// Idle CPU of the real program with the vault unlocked, over 60 s, without and with live one-time
// codes on screen, against the minimal WebKitGTK window idling on the launcher page and on a bare
// page rewriting three codes every second (codes.html); every process of each counted (UI, web,
// network and sandbox helpers).
//   node bench/idle/run.mjs [--seconds S]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { binDir, startDesktop } from '../../tests/e2e/harness.mjs';
import {
  idleCpuPercent, machineNote, pageShown, plainLogin, populate, programPid, startProgram, startService, STRONG, unlockInPage,
} from '../engines.mjs';

const i = process.argv.indexOf('--seconds');
const SECONDS = i > 0 ? Number(process.argv[i + 1]) : 60;
const ENTRIES = 20;
const SETTLE_MS = 5000;

// Three of the first entries carry a code, so their live codes are on screen after unlock.
const withCodes = (n) => (n < 3 ? { ...plainLogin(n), totp: 'JBSWY3DPEHPK3PXP' } : plainLogin(n));

async function programIdle(entry, label) {
  const email = `bench-idle-${label}-${Date.now()}@example.com`;
  await populate(email, ENTRIES, entry);
  const program = await startProgram(email);
  try {
    const page = await program.open();
    await page.run(unlockInPage, STRONG);
    if (!(await page.run(pageShown, 'screen-vault', 120000))) throw new Error('the vault did not open');
    const codes = await program.wd.execute('return document.querySelectorAll(".totp-code").length');
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const pid = programPid(program);
    const cpu = await idleCpuPercent(pid, SECONDS);
    // The vault focuses its search field, and WebKitGTK repaints a focused field's blinking caret:
    // the same vault with no field focused shows what the caret costs.
    await program.wd.execute('document.activeElement.blur()');
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    return { cpu, codes, unfocused: await idleCpuPercent(pid, SECONDS) };
  } finally {
    await program.stop();
  }
}

async function minimalIdle(args = []) {
  const desktop = await startDesktop();
  try {
    const app = desktop.launch(args, { bin: path.join(binDir, 'bench-minimal-window') });
    await app.waitForOutput(/load-finished main/, { timeout: 120000 });
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    return await idleCpuPercent(app.pid, SECONDS);
  } finally {
    await desktop.stop();
  }
}

const service = await startService();
try {
  const floor = await minimalIdle();
  const codesFloor = await minimalIdle(['--page', fileURLToPath(new URL('codes.html', import.meta.url))]);
  const plain = await programIdle(plainLogin, 'plain');
  const codes = await programIdle(withCodes, 'codes');
  const pct = (x) => `${x.toFixed(2).padStart(5)} % of one core`;
  console.log(`idle CPU over ${SECONDS} s, all processes; ${machineNote()}`);
  console.log(`  minimal window on the launcher page            ${pct(floor)}`);
  console.log(`  program, vault unlocked, no codes shown        ${pct(plain.cpu)}  ${(plain.cpu / floor).toFixed(2)}× (target ≤ 1.1×)`);
  console.log(`    the same, no field focused                   ${pct(plain.unfocused)}  ${(plain.unfocused / floor).toFixed(2)}×`);
  console.log(`  minimal window rewriting 3 codes every second  ${pct(codesFloor)}`);
  console.log(`  program, vault unlocked, ${codes.codes} live codes shown    ${pct(codes.cpu)}  ${(codes.cpu / codesFloor).toFixed(2)}× the codes page (target ≤ 1.2×)`);
  console.log(`    the same, no field focused                   ${pct(codes.unfocused)}  ${(codes.unfocused / codesFloor).toFixed(2)}×`);
} finally {
  service.stop();
}
