// The vault window in the real program (WebKitGTK): axe finds no serious or critical violation,
// and the keyboard paths that touch focus work there as in Chromium.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { poll, startSignedInDesktop } from './harness.mjs';

const MASTER = 'orbit-canyon-velvet-harbor-maple-quartz';
const EMAIL = `a11y-${process.pid}@example.com`;
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let setting;
let desktop;
let wd;

before(async () => {
  setting = await startSignedInDesktop('a11y', EMAIL);
  ({ desktop, wd } = setting);
});

after(() => setting?.stop());

const shown = (id) => poll(() => wd.execute('const e = document.getElementById(arguments[0]); return !!e && !e.classList.contains("hidden")', id),
  { timeout: 30000, what: `#${id}` });
const focusedId = () => wd.execute('return document.activeElement && document.activeElement.id');

async function fill(id, value) {
  await wd.execute('const e = document.getElementById(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event("input", { bubbles: true }))', id, value);
}

// axe's source goes in through WebDriver, as a function body the driver runs in the page.
async function axeFindings(where) {
  // Colours change with a short transition and dialogs fade in: axe measures the settled ones,
  // looked for after two frames, so one that starts with the next frame is seen too.
  await wd.executeAsync(`const done = arguments[arguments.length - 1];
    const moving = () => document.getAnimations().some((a) => a.playState === 'running'
      && (a instanceof CSSTransition || a.effect.getComputedTiming().iterations !== Infinity));
    const check = () => requestAnimationFrame(() => requestAnimationFrame(() => (moving() ? setTimeout(check, 50) : done())));
    check();`);
  await wd.execute(`${AXE_SOURCE}\n;window.__cvAxe = axe;`);
  const result = await wd.executeAsync(`const done = arguments[arguments.length - 1];
    window.__cvAxe.run(document, { resultTypes: ['violations'] })
      .then((r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => v.id + ' at ' + v.nodes.map((n) => n.target.join(' ')).join(', '))), (e) => done(['axe failed: ' + e.message]));`);
  return result.map((line) => `${where}: ${line}`);
}

test('the vault window: axe over the list and the editor, focus and shortcuts', async () => {
  await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
  await wd.click('#signin');
  await wd.switchToWindow((w) => w.url.startsWith('corvane://localhost/app'));
  await shown('screen-setup');
  const findings = await axeFindings('setup');
  await fill('setup-password', MASTER);
  await fill('setup-password2', MASTER);
  await wd.execute('document.getElementById("setup-ack").checked = true');
  await wd.click('#btn-setup');
  await shown('screen-vault');
  assert.equal(await focusedId(), 'search', 'the open vault starts on the search field');

  await wd.click('#btn-add');
  await shown('entry-overlay');
  assert.equal(await focusedId(), 'item-name');
  findings.push(...await axeFindings('editor'));
  await fill('item-name', 'Desktop login');
  await fill('item-password', 'from-the-real-program');
  await wd.click('#btn-entry-save');
  await poll(() => wd.execute('return document.querySelectorAll("#items li.entry").length === 1'), { what: 'the new entry' });
  assert.equal(await focusedId(), 'btn-add', 'focus is back on the button that opened the editor');
  findings.push(...await axeFindings('list'));
  for (const theme of ['light', 'dark']) {
    await wd.execute('document.documentElement.dataset.theme = arguments[0]', theme);
    findings.push(...await axeFindings(`list [${theme}]`));
  }
  assert.deepEqual(findings, []);

  // Keys from the X server, as the user types them: WebKitGTK and the window must let them through.
  await desktop.keys('ctrl+n');
  await shown('entry-overlay');
  assert.equal(await focusedId(), 'item-name');
  await desktop.keys('Escape');
  await poll(() => wd.execute('return document.getElementById("entry-overlay").classList.contains("hidden")'), { what: 'the editor to close' });
  await desktop.keys('ctrl+l');
  await shown('screen-unlock');
  assert.equal(await focusedId(), 'unlock-password');
});
