#!/usr/bin/env node
// Whether style rules meant for speed leave the look alone: the program's vault with three live
// codes, the boxes of every part of a code's line compared, and a screenshot kept, before and after
// the rules are added to the page's style sheet. Countdowns and caret are hidden for both, and both
// are taken within one code period.
//   node bench/idle/same-look.mjs 'RULE' ['RULE'...]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageShown, populate, startProgram, startService, STRONG, unlockInPage, withCodes } from '../engines.mjs';

const RULES = process.argv.slice(2);
if (!RULES.length) throw new Error('usage: same-look.mjs RULE [RULE...]');

const STILL = `const s = document.createElement('style');
  s.textContent = '.totp-count { visibility: hidden !important; } #search { caret-color: transparent !important; }';
  document.head.append(s);
  document.activeElement.blur();`;
const BOXES = `return [...document.querySelectorAll('.totp, .totp > *')].map((e) => {
    const r = e.getBoundingClientRect();
    return [e.className, r.x, r.y, r.width, r.height].join(' ');
  });`;
const ADD = `const sheet = [...document.styleSheets].find((s) => (s.href || '').endsWith('/styles.css'));
  for (const r of arguments[0]) sheet.insertRule(r, sheet.cssRules.length);`;
// Seconds left in the code period.
const LEFT = 'return 30 - Math.floor(Date.now() / 1000) % 30;';

const service = await startService();
try {
  const email = `bench-look-${Date.now()}@example.com`;
  await populate(email, 20, withCodes);
  const program = await startProgram(email);
  try {
    const page = await program.open();
    await page.run(unlockInPage, STRONG);
    if (!(await page.run(pageShown, 'screen-vault', 120000))) throw new Error('the vault did not open');
    await program.wd.execute(STILL);
    // Settled, and far enough from the period's end for both shots.
    await new Promise((r) => setTimeout(r, 3000));
    while ((await program.wd.execute(LEFT)) < 12) await new Promise((r) => setTimeout(r, 1000));
    const before = { boxes: await program.wd.execute(BOXES), shot: await program.wd.call('GET', '/screenshot') };
    await program.wd.execute(ADD, RULES);
    // A new style makes the engine show its overlay scroll bar for a moment: let it fade.
    await new Promise((r) => setTimeout(r, 3000));
    const after = { boxes: await program.wd.execute(BOXES), shot: await program.wd.call('GET', '/screenshot') };
    const moved = before.boxes.filter((b, i) => b !== after.boxes[i]);
    console.log(moved.length ? `boxes moved:\n  ${moved.join('\n  ')}\nto\n  ${after.boxes.filter((b, i) => b !== before.boxes[i]).join('\n  ')}`
      : `the same boxes (${before.boxes.length})`);
    // Kept to be looked at, not compared byte for byte: the engine's overlay scroll bar fades in
    // and out on its own.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-look-'));
    fs.writeFileSync(path.join(dir, 'before.png'), Buffer.from(before.shot, 'base64'));
    fs.writeFileSync(path.join(dir, 'after.png'), Buffer.from(after.shot, 'base64'));
    console.log(`${before.shot === after.shot ? 'the same screenshot' : 'screenshots'}: ${dir}/before.png, after.png`);
  } finally {
    await program.stop();
  }
} finally {
  service.stop();
}
