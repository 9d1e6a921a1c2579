// The password health view: score ring, what to fix first, one section per finding, the breach
// scan through the range query, and the badge on the side link. Only 5 hex digits of each
// password's SHA-1 leave the device; matching happens here.
import { $, state, page, messageOf } from './state.js';
import { closeMenu, setView } from './frame.js';
import { safeUrl } from './model.js';
import { onLock } from './reset.js';
import { afterPaint } from './paint.js';
import { openEntry } from './editor.js';
import { guard } from './guard.js';

const FIRST_GROUPS = 4;
const FIRST_ROWS = 8;
const FOCUS_DELAY_MS = 60;
const PREFIX_DIGITS = 5;
const RISKY = () => [Health.BREACHED, Health.REUSED, Health.WEAK];

const LEVEL_LABELS = {
  excellent: () => cvT('health.level.excellent', 'Excellent'),
  good: () => cvT('health.level.good', 'Good'),
  fair: () => cvT('health.level.fair', 'Needs attention'),
  poor: () => cvT('health.level.poor', 'At risk'),
  empty: () => cvT('health.level.empty', 'Nothing to check yet'),
};

// The breach scan lives in memory until lock; the lock guard keeps a scan's late answers out.
let scan = { running: null, error: null, result: null };
let badgeSignature = null;

// Strength estimates by password, kept until lock: rating every entry again after each change
// would redo thousands of estimates, and the first rating runs in short slices after the list shows.
let strengths = new Map();
let badgeJob = 0;
const SLICE_MS = 8;

function estimate(password) {
  let est = strengths.get(password);
  if (!est) {
    est = PwStrength.estimate(password);
    strengths.set(password, est);
  }
  return est;
}

function forgetHealth() {
  scan = { running: null, error: null, result: null };
  badgeSignature = null;
  strengths = new Map();
  badgeJob++;
  const badge = $('health-badge');
  DOM.setText(badge, '');
  badge.classList.add('hidden');
}

const analyse = () => Health.analyse(state.items, { now: Date.now(), breached: scan.result ? scan.result.hits : null, estimate });
const itemById = (id) => state.items.find((e) => String(e.id) === String(id));

function kindsById(report) {
  const kinds = new Map();
  for (const f of report.findings) {
    for (const e of f.entries) {
      const key = String(e.id);
      if (!kinds.has(key)) kinds.set(key, []);
      if (!kinds.get(key).includes(f.kind)) kinds.get(key).push(f.kind);
    }
  }
  return kinds;
}

export function fixEntry(entry, focus) {
  if (!entry) return;
  openEntry(entry);
  if (focus === 'totp') setTimeout(() => { const input = $('item-totp'); if (input) input.focus(); }, FOCUS_DELAY_MS);
}

export function healthActions(entry, kinds) {
  const box = DOM.elem('span', { class: 'health-actions' });
  if (!entry) return box;
  const href = safeUrl(entry.url);
  if (href && kinds.some((k) => RISKY().includes(k))) {
    box.appendChild(DOM.elem('a', { class: 'btn small', href, target: '_blank', rel: 'noopener noreferrer',
      text: cvT('health.change', 'Change on site') }));
  }
  const onlyTotp = kinds.length === 1 && kinds[0] === Health.NO_TOTP;
  box.appendChild(DOM.elem('button', { type: 'button', class: 'btn small',
    text: onlyTotp ? cvT('health.add2fa', 'Add 2FA') : cvT('health.update', 'Update'),
    on: { click: () => fixEntry(itemById(entry.id), onlyTotp ? 'totp' : null) } }));
  return box;
}

export function healthRow(row, kinds, { chips = false } = {}) {
  const entry = itemById(row.id);
  const name = DOM.elem('button', { type: 'button', class: 'health-name link', text: row.name,
    on: { click: () => fixEntry(itemById(row.id)) } });
  const chipList = chips
    ? DOM.elem('span', { class: 'health-chips' }, kinds.map((k) => DOM.elem('span', { class: 'chip chip-' + k, text: Health.KIND[k].short })))
    : null;
  const detail = row.detail ? DOM.elem('span', { class: 'health-detail muted', text: row.detail }) : null;
  return DOM.elem('li', { class: 'health-row', dataset: { id: row.id } },
    DOM.elem('span', { class: 'health-what' }, name, chipList, detail), healthActions(entry, kinds));
}

export async function sha1Hex(text) {
  const digest = await guard(crypto.subtle.digest('SHA-1', new TextEncoder().encode(String(text))));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
}

// Suffix to count from a range reply; repeated suffixes keep their highest count.
function parseRange(text) {
  const counts = new Map();
  for (const line of (typeof text === 'string' ? text : '').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon < 1) continue;
    const suffix = line.slice(0, colon).trim().toUpperCase();
    const n = parseInt(line.slice(colon + 1).trim(), 10);
    const count = Number.isFinite(n) && n > 0 ? n : 0;
    counts.set(suffix, Math.max(counts.get(suffix) || 0, count));
  }
  return counts;
}

function checkedPasswords() {
  const seen = new Set();
  for (const e of state.items) {
    if ((!e.type || e.type === 'login') && typeof e.password === 'string' && e.password !== '') seen.add(e.password);
  }
  return Array.from(seen);
}

function progressText() {
  return cvF('health.scan.progress', 'Checking {done} of {total}…', { done: scan.running.done, total: scan.running.total });
}

export async function runBreachScan() {
  if (scan.running) return;
  const passwords = checkedPasswords();
  scan.running = { done: 0, total: passwords.length };
  scan.error = null;
  if (page.currentView === 'health') renderHealth();
  const pass = () => API.breachPass({ scope: 'vault', masterAuthKey: state.masterAuthKeyB64 });
  try {
    await pass();
    const groups = new Map();
    for (const password of passwords) {
      const hash = await sha1Hex(password);
      const prefix = hash.slice(0, PREFIX_DIGITS);
      if (!groups.has(prefix)) groups.set(prefix, []);
      groups.get(prefix).push({ password, suffix: hash.slice(PREFIX_DIGITS) });
    }
    const hits = new Map();
    for (const [prefix, members] of groups) {
      const query = { prefix, scope: 'vault', json: true };
      let reply;
      try {
        reply = await API.pwnedRange(query);
      } catch (e) {
        if (!(e && e.captcha)) throw e;
        await pass();
        reply = await API.pwnedRange(query);
      }
      const counts = parseRange(reply && reply.range);
      for (const m of members) {
        const n = counts.get(m.suffix);
        if (n) hits.set(m.password, n);
      }
      scan.running.done += members.length;
      const line = $('health-breach-line');
      if (line) DOM.setText(line, progressText());
    }
    scan.result = { hits, checked: passwords.length, at: Date.now() };
  } catch (e) {
    scan.error = messageOf(e, cvT('health.scan.fail', 'Scan failed.'));
  }
  scan.running = null;
  if (page.currentView === 'health') renderHealth();
  refreshHealthBadge(true);
}

export function breachCard(report) {
  const breached = report.findings.find((f) => f.kind === Health.BREACHED);
  const found = breached ? new Set(breached.entries.map((e) => String(e.id))).size : 0;
  let title = cvT('health.breach.title', 'Exposed in a known breach?');
  let line = cvT('health.breach.lede', "Check every saved password against public breach lists. Only the first characters of each password's hash leave this device.");
  if (scan.running) {
    line = progressText();
  } else if (scan.error) {
    line = scan.error;
  } else if (scan.result) {
    if (found === 1) title = cvT('health.breach.found1', '1 password found in known breaches');
    else if (found > 1) title = cvF('health.breach.found', '{n} passwords found in known breaches', { n: found });
    else title = cvT('health.breach.none', 'No saved password appears in known breaches');
    line = found
      ? cvT('health.breach.top', 'They are at the top of the list below. Change them first.')
      : cvF('health.breach.checked', '{n} passwords checked just now.', { n: scan.result.checked });
  }
  const label = scan.running ? cvT('health.breach.running', 'Scanning…')
    : scan.result || scan.error ? cvT('health.breach.again', 'Check again') : cvT('health.breach.go', 'Check my passwords');
  return DOM.elem('section', { class: 'health-card health-breach' + (found ? ' is-bad' : ''), id: 'health-breach' },
    DOM.elem('h3', { id: 'health-breach-title', text: title }),
    DOM.elem('p', { id: 'health-breach-line', class: scan.error && !scan.running ? 'error' : 'muted', text: line }),
    DOM.elem('button', { type: 'button', id: 'btn-breach-scan', class: 'btn', text: label, disabled: !!scan.running,
      on: { click: runBreachScan } }));
}

function summaryLines(sum) {
  const lines = [];
  if (!sum.checked) {
    lines.push(cvT('health.l.empty', 'Save a login and this will tell you which passwords need attention.'));
    return lines;
  }
  lines.push(cvF('health.l.strong', '{strong} of {checked} passwords are strong and unique.', sum));
  if (sum.risky === 1) lines.push(cvT('health.l.risky1', "1 password needs replacing — it's at the top of the list below."));
  else if (sum.risky > 1) lines.push(cvF('health.l.risky', '{n} passwords need replacing — start at the top of the list below.', { n: sum.risky }));
  else if (sum.level === 'good') lines.push(cvT('health.l.good', 'No reused or weak passwords. A few smaller improvements are listed below.'));
  else lines.push(cvT('health.l.excellent', 'Nothing to fix. Every saved password is unique and hard to guess.'));
  return lines;
}

function headEl(sum) {
  const ring = DOM.elem('div', { class: 'health-ring level-' + sum.level, style: '--pct: ' + sum.pct, role: 'img',
    'aria-label': (sum.checked ? sum.pct + '%' : '–') + ' ' + LEVEL_LABELS[sum.level]() },
    DOM.elem('span', { class: 'health-pct', id: 'health-pct', text: sum.checked ? sum.pct + '%' : '–' }));
  return DOM.elem('div', { class: 'health-head' }, ring,
    DOM.elem('div', { class: 'health-lines' },
      DOM.elem('h2', { class: 'health-level', id: 'health-level', text: LEVEL_LABELS[sum.level]() }),
      summaryLines(sum).map((text) => DOM.elem('p', { class: 'health-line', text })),
      DOM.elem('p', { class: 'hint', text: cvT('health.hint', 'Checked on this device only — nothing about your passwords is sent anywhere.') })));
}

function openSection(kind) {
  const section = document.querySelector('.health-section[data-kind="' + kind + '"]');
  if (!section) return;
  section.open = true;
  if (section.scrollIntoView) section.scrollIntoView({ block: 'start', behavior: 'smooth' });
}

function tilesEl(report, sum) {
  const order = sum.counts[Health.BREACHED]
    ? [Health.BREACHED, Health.REUSED, Health.WEAK, Health.NO_TOTP, Health.OLD]
    : [Health.REUSED, Health.WEAK, Health.NO_TOTP, Health.OLD];
  return DOM.elem('div', { class: 'health-tiles' }, order.map((kind) => DOM.elem('button', {
    type: 'button', class: 'health-tile tile-' + kind, dataset: { kind }, disabled: !sum.counts[kind],
    on: { click: () => openSection(kind) },
  }, DOM.elem('span', { class: 'tile-count', text: String(sum.counts[kind]) }), DOM.elem('span', { class: 'tile-title', text: Health.KIND[kind].title }))));
}

function prioritiesEl(top, kinds) {
  return DOM.elem('section', { class: 'health-card health-priorities' },
    DOM.elem('h3', { text: cvT('health.first', 'Fix these first') }),
    DOM.elem('p', { class: 'muted', text: cvT('health.first.lede', 'Ranked by how much risk each fix removes.') }),
    DOM.elem('ol', { class: 'health-list' }, top.map((p) => healthRow({ id: p.id, name: p.name }, kinds.get(String(p.id)) || p.kinds, { chips: true }))));
}

// Hides all blocks after the first `limit`; gives the button that reveals them, or nothing.
function moreButton(blocks, limit) {
  const rest = blocks.slice(limit);
  if (!rest.length) return null;
  for (const b of rest) b.classList.add('hidden');
  const more = DOM.elem('button', { type: 'button', class: 'btn link health-more', text: cvF('health.more', 'Show {n} more', { n: rest.length }),
    on: { click: () => { for (const b of rest) b.classList.remove('hidden'); more.remove(); } } });
  return more;
}

function reuseGroups(finding, kinds) {
  const groups = new Map();
  for (const e of finding.entries) {
    if (!groups.has(e.group)) groups.set(e.group, []);
    groups.get(e.group).push(e);
  }
  const ordered = Array.from(groups.values()).sort((a, b) => b.length - a.length);
  return ordered.map((members) => DOM.elem('div', { class: 'health-group' },
    DOM.elem('h4', { text: cvF('health.group', '{n} accounts share one password', { n: members.length }) }),
    DOM.elem('ul', { class: 'health-list' }, members.map((e) => healthRow(e, kinds.get(String(e.id)) || [finding.kind])))));
}

function sectionEl(finding, kinds) {
  let body;
  if (finding.kind === Health.REUSED) {
    const groups = reuseGroups(finding, kinds);
    body = [...groups, moreButton(groups, FIRST_GROUPS)];
  } else {
    const rows = finding.entries.map((e) => healthRow(e, kinds.get(String(e.id)) || [finding.kind]));
    body = [DOM.elem('ul', { class: 'health-list' }, rows), moreButton(rows, FIRST_ROWS)];
  }
  const section = DOM.elem('details', { class: 'health-section', dataset: { kind: finding.kind } },
    DOM.elem('summary', {}, DOM.elem('span', { class: 'health-section-title', text: finding.title }),
      DOM.elem('span', { class: 'badge', text: String(finding.entries.length) })),
    DOM.elem('h4', { text: cvT('health.why', 'Why it matters') }), DOM.elem('p', { text: finding.why }),
    DOM.elem('h4', { text: cvT('health.fix', 'How to fix') }), DOM.elem('p', { text: finding.fix }),
    body);
  section.open = finding.kind === Health.BREACHED;
  return section;
}

export function renderHealth() {
  const host = DOM.clear($('health-report'));
  const report = analyse();
  const sum = Health.summary(report);
  host.appendChild(headEl(sum));
  if (!sum.checked) return;
  const kinds = kindsById(report);
  host.appendChild(breachCard(report));
  host.appendChild(tilesEl(report, sum));
  const top = Health.priorities(report);
  if (top.length) host.appendChild(prioritiesEl(top, kinds));
  for (const f of report.findings) host.appendChild(sectionEl(f, kinds));
}

export function openHealth(ev) {
  if (ev && ev.preventDefault) ev.preventDefault();
  closeMenu();
  setView('health');
  renderHealth();
  window.scrollTo(0, 0);
}

export function refreshHealthBadge(force) {
  const signature = state.items.map((e) => [e.id, e.updatedAt, typeof e.password === 'string' ? e.password.length : 0].join('|')).join('\n');
  if (!force && signature === badgeSignature) return;
  badgeSignature = signature;
  const job = ++badgeJob;
  const unrated = state.items.map((e) => e.password).filter((pw) => typeof pw === 'string' && pw !== '' && !strengths.has(pw));
  rateInSlices(unrated, job, () => {
    const risky = Health.summary(analyse()).risky;
    const badge = $('health-badge');
    DOM.setText(badge, risky ? String(risky) : '');
    badge.classList.toggle('hidden', !risky);
  });
}

// Rates the passwords a few milliseconds at a time, yielding between slices so the page keeps
// drawing; a newer refresh or a lock ends the older one. With nothing to rate it finishes at once.
function rateInSlices(passwords, job, done) {
  let next = 0;
  const slice = () => {
    if (job !== badgeJob) return;
    const end = performance.now() + SLICE_MS;
    while (next < passwords.length && performance.now() < end) estimate(passwords[next++]);
    if (next < passwords.length) setTimeout(slice, 0);
    else done();
  };
  slice();
}

// After every render of the entry list: the badge, and the open report when it shows.
export function healthAfterListRender() {
  // Rating thousands of passwords starts once the list is drawn.
  afterPaint(() => refreshHealthBadge(false));
  if (page.currentView === 'health') renderHealth();
}

export function wireHealth() {
  $('nav-health').addEventListener('click', openHealth);
  onLock(forgetHealth);
}
