// The entry list: rows, counts, filters, search and the live one-time codes.
import { $, state, page, store } from './state.js';
import { copyText } from './feedback.js';
import { tombstoneEl } from './integrity-dialog.js';
import { onLock } from './reset.js';
import { typeOf, isKnownType, searchQuery, sortEntries, SORTS, countEntries, passesFilter, avatarClass, avatarLetter, safeUrl } from './model.js';
import { attachmentsFor } from './attachment-model.js';
import { afterPaint } from './paint.js';
import { guard } from './guard.js';
import { rowKeyFor } from './keyboard.js';
import { RowWindow } from './row-window.js';
import { SearchIndex } from './search-index.js';

const MASK = '••••••••••';
// What a click on a row's control does: one handler on the list reads it here, so drawing a row
// adds no listeners. Controls outside the list (`inRow` false) get their own.
const rowPress = new WeakMap();
function onPress(el, inRow, fn) {
  if (inRow) rowPress.set(el, fn);
  else el.addEventListener('click', () => fn(el));
  return el;
}

function rowClick(ev) {
  const control = ev.target.closest ? ev.target.closest('button, a') : null;
  const fn = control && rowPress.get(control);
  if (fn) fn(control);
}

// Each button's icon is drawn by the style sheet from its class.
const iconButton = (cls, title, onClick) =>
  onPress(DOM.elem('button', { type: 'button', class: 'row-btn ' + cls, title, tabindex: -1 }), true, onClick);

const rowName = (entry) => entry.name || cvT('row.noname', '(no name)');

// What a row line holds, for the accessible names of its buttons ("Copy password for Adobe").
const WHAT = {
  user: ['row.what.user', 'user name'],
  email: ['row.what.email', 'email'],
  pass: ['row.what.pass', 'password'],
  totp: ['row.what.totp', 'one-time code'],
  name: ['row.what.name', 'full name'],
  phone: ['row.what.phone', 'phone number'],
  company: ['row.what.company', 'company'],
  address: ['row.what.address', 'address'],
  site: ['row.what.site', 'site'],
  created: ['row.what.created', 'creation date'],
};

const nameFor = (what, entry, key, english) => cvF(key, english, { what: cvT(...WHAT[what]), name: rowName(entry) });

// The entry each drawn row shows now: a row can be rewritten for another entry, so its controls
// look their entry up when pressed.
const rowEntries = new WeakMap();
const entryOf = (control) => rowEntries.get(control.closest('li.entry'));

// A Copy button; `what` (a WHAT key) marks one in a list row, which counts a use of its entry.
function copyButton(what, copy) {
  const button = DOM.elem('button', { type: 'button', class: 'mini', text: cvT('row.copy', 'Copy'), tabindex: what ? -1 : null,
    dataset: what ? { copy: what } : null });
  return onPress(button, !!what, () => {
    if (what) noteUse(entryOf(button));
    copy(button);
  });
}

// How to mask a shown password again, by its Show/Hide button.
const maskers = new WeakMap();

function maskRow(row) {
  for (const toggle of row.querySelectorAll('button[data-reveal]')) maskers.get(toggle)();
}

// A labelled value with Copy, and Show for a secret. `what` (a WHAT key) marks a line of a list
// row: its buttons are named for the entry, and `write(value, entry)` fills it, again for another
// entry when the row is rewritten.
function fieldLine(label, secret, what) {
  let value = '';
  let entry = null;
  let revealed = false;
  const shown = DOM.elem('span', { class: 'f-value' + (secret ? ' secret' : '') });
  const copy = copyButton(what, (button) => copyText(String(value), button, !!secret));
  const actions = DOM.elem('span', { class: 'f-actions' });
  let toggle = null;
  const reveal = (show) => {
    revealed = show;
    DOM.setText(shown, revealed ? value : MASK);
    DOM.setText(toggle, revealed ? cvT('row.hide', 'Hide') : cvT('row.show', 'Show'));
    if (what) toggle.setAttribute('aria-label', revealed ? nameFor(what, entry, 'row.hide.for', 'Hide {what} for {name}')
      : nameFor(what, entry, 'row.show.for', 'Show {what} for {name}'));
  };
  if (secret) {
    toggle = DOM.elem('button', { type: 'button', class: 'mini', tabindex: what ? -1 : null, dataset: what ? { reveal: what } : null });
    if (what) maskers.set(toggle, () => { if (revealed) reveal(false); });
    actions.appendChild(onPress(toggle, !!what, () => reveal(!revealed)));
  }
  actions.appendChild(copy);
  const node = DOM.elem('div', { class: 'field' }, DOM.elem('span', { class: 'f-label', text: label }), shown, actions);
  const write = (v, e) => {
    value = v;
    entry = e;
    if (what) copy.setAttribute('aria-label', nameFor(what, e, 'row.copy.for', 'Copy {what} for {name}'));
    if (secret) reveal(false);
    else DOM.setText(shown, v);
  };
  return { node, write };
}

const present = (value) => value !== undefined && value !== null && value !== '';

// A value line outside the list.
export function field(container, label, value, secret) {
  if (!present(value)) return;
  const line = fieldLine(label, secret, null);
  line.write(value, null);
  container.appendChild(line.node);
}

// Live one-time codes: one ticker for every code on screen, firing just after each second turns,
// so every countdown changes once a second and each code once a period. A tick writes only what
// changed: the repaint it causes is the cost of a code on screen.
let liveCodes = [];
let tickerStarted = false;
let tickTimer = null;

export const totpConf = (entry) => ({
  secret: entry.totp,
  digits: entry.totpDigits || 6,
  period: entry.totpPeriod || 30,
  algorithm: entry.totpAlgo || 'SHA1',
});

export const fmtCode = (code) => (code && code.length === 6 ? code.slice(0, 3) + ' ' + code.slice(3) : code);

export async function refreshTotp(reg, force) {
  const now = Date.now();
  const step = Math.floor(now / 1000 / reg.conf.period);
  const left = TOTP.remaining(reg.conf, now) + 's';
  if (left !== reg.left) {
    reg.left = left;
    DOM.setText(reg.countEl, left);
  }
  if (!force && step === reg.step) return;
  reg.step = step;
  const conf = reg.conf;
  try {
    const code = await guard(TOTP.code(conf, now));
    // A later step, or another entry's code, may have been shown while this one was computed.
    if (reg.step !== step || reg.conf !== conf) return;
    reg.valueEl.dataset.code = code;
    DOM.setText(reg.valueEl, fmtCode(code));
  } catch (_) {
    if (reg.conf === conf) DOM.setText(reg.valueEl, 'error');
  }
}

export function tickTotp() {
  for (const reg of liveCodes) refreshTotp(reg, false);
}

// A tick a little after the second turns never lands just before it and shows the same second twice.
const TICK_LATE_MS = 5;

// Waits for the next second to turn; asleep while no code is on screen.
function scheduleTick() {
  if (tickTimer !== null || !tickerStarted || !liveCodes.length) return;
  tickTimer = setTimeout(() => {
    tickTimer = null;
    tickTotp();
    scheduleTick();
  }, 1000 - (Date.now() % 1000) + TICK_LATE_MS);
}

export function startTotpTicker() {
  tickerStarted = true;
  scheduleTick();
}

// The live code line of a list row; `write(entry)` shows another entry's code.
function totpLine() {
  const valueEl = DOM.elem('span', { class: 'f-value totp-code' });
  const countEl = DOM.elem('span', { class: 'totp-count' });
  const copy = copyButton('totp', (button) => copyText(valueEl.dataset.code || '', button, true));
  const node = DOM.elem('div', { class: 'field totp' },
    DOM.elem('span', { class: 'f-label', text: cvT('row.totp', '2FA') }), valueEl, DOM.elem('span', { class: 'f-actions' }, countEl, copy));
  const reg = { conf: null, valueEl, countEl, step: -1, left: '' };
  liveCodes.push(reg);
  const write = (entry) => {
    reg.conf = totpConf(entry);
    reg.step = -1;
    delete valueEl.dataset.code;
    DOM.setText(valueEl, '••• •••');
    copy.setAttribute('aria-label', nameFor('totp', entry, 'row.copy.for', 'Copy {what} for {name}'));
    refreshTotp(reg, true);
    scheduleTick();
  };
  return { node, write };
}

const attachmentCount = (entry) => (entry.family ? 0 : attachmentsFor(entry.id).length);

const line = (what, label, value, secret) => ({ what, label, value, secret: !!secret });
const NOTES = { notes: 'notes', value: (e) => e.notes };
const addressOf = (e) => (e.address1 ? [e.address1, e.address2, e.city, e.state, e.zip, e.country].filter(Boolean).join(', ') : '');
const createdOf = (e) => (e.createdAt ? new Date(e.createdAt).toLocaleDateString(I18N_LANG) : '');
const always = () => true;
const USER = line('user', ['row.user', 'User'], (e) => e.username);
const EMAIL = line('email', ['row.email', 'Email'], (e) => e.email);

// What each kind of row shows, line by line; a line without a value is left out.
const ROW_LINES = {
  login: [USER, EMAIL, line('pass', ['row.pass', 'Pass'], (e) => e.password, true), { totp: true, value: (e) => e.totp }, NOTES],
  note: [{ notes: 'notes note-body', value: (e) => e.notes }],
  identity: [line('name', ['row.name', 'Name'], (e) => e.fullName), EMAIL, line('phone', ['row.phone', 'Phone'], (e) => e.phone),
    line('company', ['row.company', 'Company'], (e) => e.company), line('address', ['row.address', 'Address'], addressOf), NOTES],
  passkey: [{ passkey: true, value: always }, line('site', ['row.site', 'Site'], (e) => e.rpId),
    line('user', ['row.user', 'User'], (e) => e.userName || e.userDisplayName), line('created', ['row.created', 'Created'], createdOf)],
  unknown: [{ unknown: true, value: always }],
};

function rowKind(entry) {
  const type = typeOf(entry);
  if (type === 'note' || type === 'identity' || type === 'passkey') return type;
  return isKnownType(entry) ? 'login' : 'unknown';
}

// Passkeys and types this version does not know are read-only: the editor would drop their fields.
const editable = (entry) => isKnownType(entry) && typeOf(entry) !== 'passkey' && !entry.readOnly;

// Everything that decides which elements a row has: rows of one shape differ only in texts and
// attributes, so one can be rewritten for the other.
function rowShape(entry) {
  const kind = rowKind(entry);
  return [kind, !!entry.readOnly, editable(entry), !!entry.family, !!safeUrl(entry.url), attachmentCount(entry) > 0,
    ...ROW_LINES[kind].map((l) => present(l.value(entry)))].join();
}

// A line of a row's body, or null for one the entry leaves out; its `write(entry)` fills it.
function bodyLine(spec, entry) {
  if (!present(spec.value(entry))) return null;
  if (spec.totp) return totpLine();
  if (spec.notes) {
    const node = DOM.elem('p', { class: spec.notes });
    return { node, write: (e) => { node.removeAttribute('tabindex'); node.scrollTop = 0; DOM.setText(node, spec.value(e)); } };
  }
  if (spec.passkey) {
    return { node: DOM.elem('div', { class: 'field' }, DOM.elem('span', { class: 'f-label', text: cvT('row.type', 'Type') }),
      DOM.elem('span', { class: 'pill' }, DOM.withIcon('key', cvT('row.passkey', 'Passkey')))) };
  }
  if (spec.unknown) {
    return { node: DOM.elem('p', { class: 'notes', text: cvT('row.unknown',
      'This kind of entry needs a newer version of the app. It is kept as it is and shown read-only.') }) };
  }
  const field = fieldLine(cvT(...spec.label), spec.secret, spec.what);
  return { node: field.node, write: (e) => field.write(spec.value(e), e) };
}

// What a row's buttons do; main.js supplies them, so the list needs no editor.
let rowActions = { open() {}, remove() {}, favourite() {} };

// What fills each row built here from an entry.
const rowWriters = new WeakMap();

function fillRow(row, entry) {
  rowEntries.set(row, entry);
  row.dataset.id = entry.id;
  for (const write of rowWriters.get(row)) write(entry);
}

export function entryEl(entry) {
  const kind = rowKind(entry);
  const writers = [];
  const avatar = DOM.elem('span', { 'aria-hidden': 'true' });
  // A long name is cut to one line; the tooltip holds it whole.
  const nameEl = DOM.elem('span', { class: 'entry-name' });
  writers.push((e) => {
    avatar.className = 'avatar ' + avatarClass(e.name);
    DOM.setText(avatar, avatarLetter(e.name));
    if (e.name) nameEl.title = e.name;
    else nameEl.removeAttribute('title');
    DOM.setText(nameEl, rowName(e));
  });
  let link = null;
  if (safeUrl(entry.url)) {
    link = onPress(DOM.elem('a', { class: 'entry-link', target: '_blank', rel: 'noopener noreferrer', tabindex: -1 }), true, (a) => noteUse(entryOf(a)));
    writers.push((e) => {
      const href = safeUrl(e.url);
      link.setAttribute('href', href);
      DOM.setText(link, new URL(href).host);
    });
  }
  let actions = null;
  if (!entry.readOnly) {
    const star = iconButton('star', '', (b) => rowActions.favourite(entryOf(b)));
    const edit = editable(entry) ? iconButton('edit', cvT('row.edit', 'Edit'), (b) => rowActions.open(entryOf(b))) : null;
    const del = iconButton('del', cvT('row.delete', 'Delete'), (b) => rowActions.remove(entryOf(b)));
    actions = DOM.elem('div', { class: 'entry-actions' }, star, edit, del);
    writers.push((e) => {
      const name = rowName(e);
      const fav = !!e.favorite;
      star.classList.toggle('on', fav);
      star.title = fav ? cvT('row.unfav', 'Unfavorite') : cvT('row.fav', 'Favorite');
      star.setAttribute('aria-label', fav ? cvF('row.unfav.for', 'Unfavorite {name}', { name }) : cvF('row.fav.for', 'Favorite {name}', { name }));
      if (edit) edit.setAttribute('aria-label', cvF('row.edit.for', 'Edit {name}', { name }));
      del.setAttribute('aria-label', cvF('row.delete.for', 'Delete {name}', { name }));
    });
  }
  const head = DOM.elem('div', { class: 'entry-head' }, avatar,
    DOM.elem('div', { class: 'entry-title' }, nameEl,
      entry.family ? DOM.elem('span', { class: 'tag', text: entry.readOnly ? cvT('row.family.readonly', 'Family · read-only') : cvT('row.family', 'Family') }) : null,
      link),
    actions);
  const body = DOM.elem('div', { class: 'entry-body' });
  for (const spec of ROW_LINES[kind]) {
    const part = bodyLine(spec, entry);
    if (!part) continue;
    body.appendChild(part.node);
    if (part.write) writers.push(part.write);
  }
  let badge = null;
  if (attachmentCount(entry)) {
    badge = DOM.elem('span', { class: 'att-badge' });
    writers.push((e) => {
      const n = attachmentCount(e);
      DOM.clear(badge);
      badge.appendChild(DOM.withIcon('clip', n === 1 ? cvF('row.att1', '{n} attachment', { n }) : cvF('row.att', '{n} attachments', { n })));
    });
  }
  // One Tab stop for the whole list: rows are reached with the arrow keys, their controls with
  // the right arrow (see rowKeys).
  const cls = 'entry' + (kind === 'note' || kind === 'identity' || kind === 'passkey' ? ' is-' + kind : '');
  const row = DOM.elem('li', { class: cls, tabindex: -1 }, head, body, badge);
  rowWriters.set(row, writers);
  fillRow(row, entry);
  return row;
}

// A cell's shape for the row window: a row no longer drawn is rewritten (fillRow) for an entry of
// its shape instead of a row being built, so a keystroke or a scroll changes texts, not elements.
// Tombstones are always built.
const cellShape = (cell) => (cell instanceof Unreadable ? null : rowShape(cell));

function updateCounts(counts) {
  for (const badge of document.querySelectorAll('[data-count]')) {
    const n = counts[badge.dataset.count] || 0;
    DOM.setText(badge, n ? String(n) : '');
  }
  for (const f of ['fav', 'note', 'identity', 'passkey']) {
    const link = document.querySelector('aside [data-view="entries"][data-filter="' + f + '"]');
    if (link) link.classList.toggle('hidden', counts[f] === 0 && page.entryFilter !== f);
  }
}

// The list draws only the rows near the view (row-window.js): its cells are the unreadable
// records' tombstones, then the entries shown.
let rows = null;
// The entry whose row is the list's Tab stop, while it is drawn; else the first row drawn is.
let tabStop = null;

// A tombstone's cell; entries are their own cells.
class Unreadable {
  constructor(failure) {
    this.failure = failure;
  }
}
// The index of the first entry's cell, after the tombstones.
let firstEntryCell = 0;

const cellNode = (cell) => (cell instanceof Unreadable ? tombstoneEl(cell.failure) : entryEl(cell));

function rowsDrawn(added) {
  liveCodes = liveCodes.filter((reg) => reg.valueEl.isConnected);
  let stop = null;
  for (const row of $('items').children) {
    const isStop = !!tabStop && rowEntries.get(row) === tabStop;
    if (isStop) stop = row;
    if (row.tabIndex === 0 && !isStop) row.tabIndex = -1;
  }
  if (!stop) stop = $('items').querySelector(ROW);
  if (stop) stop.tabIndex = 0;
  // A long note scrolls inside its card: a Tab stop of its own lets the keyboard scroll it too.
  for (const row of added) {
    for (const text of row.querySelectorAll('.notes')) if (text.scrollHeight > text.clientHeight) text.tabIndex = 0;
  }
}

// Builds the entries' search index in the first task after a render is drawn, before the other
// work waiting for that frame (password ratings, the offline copy): built in slices among theirs,
// it was not ready a second after a large vault opened. A newer order or a lock skips it.
function warmSearch(order) {
  if (order === ordered) order.index.join();
}

// The chosen order and when each entry was last used on this device: preferences of this device,
// kept across locks until it is wiped. Ids only, never entry contents.
export const SORT_KEY = 'cv_list_sort';
export const USED_KEY = 'cv_used_v1';
const USED_MAX = 5000;

function listSort() {
  const chosen = store.get(SORT_KEY);
  return SORTS.includes(chosen) ? chosen : 'name';
}

let used = null;
function usedTimes() {
  if (used) return used;
  used = new Map();
  try {
    const saved = JSON.parse(store.get(USED_KEY) || '[]');
    if (Array.isArray(saved)) {
      for (const pair of saved) if (Array.isArray(pair) && typeof pair[0] === 'string' && Number.isFinite(pair[1])) used.set(pair[0], pair[1]);
    }
  } catch (_) { /* a damaged record only loses the order by use */ }
  return used;
}

// A copy from a row or a followed site link counts as a use; the order follows at the next render,
// so the row does not move away under the pointer.
export function noteUse(entry) {
  if (!entry || typeof entry.id !== 'string') return;
  const times = usedTimes();
  times.delete(entry.id);
  times.set(entry.id, Date.now());
  const pairs = Array.from(times);
  store.set(USED_KEY, JSON.stringify(pairs.slice(Math.max(0, pairs.length - USED_MAX))));
}

// The list from the keyboard. The list is one Tab stop (its current row; a long note that scrolls is
// one more); Down from the search field
// enters it, Up and Down move between rows, Right and Left between a row's own controls, Enter
// edits, and Ctrl+C, Ctrl+B and Ctrl+U copy the password, copy the user name and open the site,
// each through the row's own control.
const ROW = '#items li.entry[data-id]';
const rowControls = (row) => Array.from(row.querySelectorAll('a.entry-link, button, .notes[tabindex]'));

// The row before or after `row`, drawn (and so kept in the DOM for the focus) if it was not.
function rowBeside(row, step) {
  const at = rows.indexOf(row);
  const node = at < 0 ? null : rows.reveal(at + step);
  return node && node.matches(ROW) ? node : null;
}

const ROW_ACTIONS = {
  next: (row) => rowBeside(row, 1),
  prev: (row) => rowBeside(row, -1) || $('search'),
  open: (row) => row.querySelector('.row-btn.edit'),
  'copy-password': (row) => row.querySelector('button[data-copy="pass"]'),
  'copy-user': (row) => row.querySelector('button[data-copy="user"]'),
  'open-site': (row) => row.querySelector('a.entry-link'),
};
const CLICKED = ['open', 'copy-password', 'copy-user', 'open-site'];

function rowKeys(ev) {
  if (ev.target === $('search')) {
    if (ev.key !== 'ArrowDown' || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const first = rows.reveal(firstEntryCell);
    if (!first || !first.matches(ROW)) return;
    ev.preventDefault();
    first.focus();
    return;
  }
  const row = ev.target.closest ? ev.target.closest(ROW) : null;
  if (!row) return;
  const onRow = ev.target === row;
  const act = rowKeyFor(ev, { onRow, selecting: String(window.getSelection() || '') !== '' });
  // A long note takes Up and Down for itself, to scroll.
  if (!act || ((act === 'next' || act === 'prev') && ev.target.matches('.notes'))) return;
  if (act === 'right' || act === 'left') {
    const controls = rowControls(row);
    const at = controls.indexOf(ev.target) + (act === 'right' ? 1 : -1);
    const to = at < 0 ? row : controls[at];
    if (!to) return;
    ev.preventDefault();
    to.focus();
    return;
  }
  const target = ROW_ACTIONS[act](row);
  if (!target) return;
  ev.preventDefault();
  if (CLICKED.includes(act)) target.click();
  else target.focus();
}

// The row last reached is the list's Tab stop.
function followFocus(ev) {
  const row = ev.target.closest ? ev.target.closest(ROW) : null;
  if (!row) return;
  tabStop = rowEntries.get(row) || null;
  if (row.tabIndex === 0) return;
  for (const other of row.parentElement.querySelectorAll(ROW + '[tabindex="0"]')) other.tabIndex = -1;
  row.tabIndex = 0;
}

// Called after every full render (a search keystroke changes no entry), so views built from the
// entries can follow them without this module knowing those views.
const renderListeners = [];
export function onListRendered(fn) {
  renderListeners.push(fn);
}

// The sorted list and its counts, kept from the last full render for search keystrokes.
let ordered = null;
function matching(order, query) {
  const filter = page.entryFilter;
  const found = order.index.find(query);
  return filter === 'all' ? found : found.filter((e) => passesFilter(e, filter));
}

// A keystroke in the search field re-filters the order the last render computed: every change
// to the entries renders the list in full, so that order is current.
export const renderSearch = () => render(true);
export const renderItems = () => render(false);

function render(reuseOrder) {
  const typed = ($('search').value || '').trim();
  const query = searchQuery(typed);
  if (!reuseOrder || !ordered) {
    const sorted = sortEntries(state.items, state.familyItems || [], listSort(), usedTimes());
    const failures = [...(state.integrityFailures || []), ...(state.familyFailures || [])];
    const order = { all: sorted, counts: countEntries(sorted), tombstones: failures.map((f) => new Unreadable(f)), index: new SearchIndex(sorted) };
    ordered = order;
    afterPaint(() => warmSearch(order));
  }
  const { all, counts, tombstones } = ordered;
  updateCounts(counts);
  const shown = matching(ordered, query);
  // A keystroke keeps the rows of entries still shown, with any password shown masked again; any
  // other render draws every row anew from the changed entries.
  if (reuseOrder) for (const row of $('items').children) maskRow(row);
  firstEntryCell = tombstones.length;
  rows.setCells(tombstones.length ? [...tombstones, ...shown] : shown, reuseOrder);
  $('items-empty').classList.toggle('hidden', !!(all.length || tombstones.length));
  $('items-nomatch').classList.toggle('hidden', !(all.length && !shown.length));
  const parts = [];
  if (all.length) {
    const total = counts[page.entryFilter] !== undefined ? counts[page.entryFilter] : counts.all;
    if (typed) parts.push(cvF('list.count.of', '{shown} of {total}', { shown: shown.length, total }));
    else parts.push(total === 1 ? cvF('list.count1', '{n} entry', { n: total }) : cvF('list.count', '{n} entries', { n: total }));
  }
  if (tombstones.length) parts.push(cvF('list.unreadable', '{n} unreadable', { n: tombstones.length }));
  const count = $('items-count');
  DOM.setText(count, parts.join(' · '));
  count.classList.toggle('count-alert', tombstones.length > 0);
  if (!reuseOrder) for (const fn of renderListeners) fn();
}

// Drops every row and the order kept for search: both hold decrypted entries.
function clearList() {
  ordered = null;
  tabStop = null;
  liveCodes = [];
  $('search').value = '';
  rows.setCells([], false);
  DOM.clear($('items'));
  DOM.setText($('items-count'), '');
}

export function wireList(actions) {
  rowActions = actions;
  $('search').addEventListener('input', renderSearch);
  $('view-entries').addEventListener('keydown', rowKeys);
  $('view-entries').addEventListener('focusin', followFocus);
  $('view-entries').addEventListener('click', rowClick);
  rows = new RowWindow($('items'), { build: cellNode, shape: cellShape, rewrite: fillRow, drawn: rowsDrawn });
  $('list-sort').value = listSort();
  $('list-sort').addEventListener('change', () => {
    store.set(SORT_KEY, SORTS.includes($('list-sort').value) ? $('list-sort').value : 'name');
    renderItems();
  });
  onLock(clearList);
}
