// The entry list: rows, counts, filters, search and the live one-time codes.
import { $, state, page, store } from './state.js';
import { copyText } from './feedback.js';
import { tombstoneEl } from './integrity-dialog.js';
import { onLock } from './reset.js';
import { typeOf, isKnownType, searchText, searchQuery, sortEntries, SORTS, countEntries, passesFilter, avatarClass, avatarLetter, safeUrl } from './model.js';
import { attachmentsFor } from './attachment-model.js';
import { afterPaint } from './paint.js';
import { guard } from './guard.js';
import { rowKeyFor } from './keyboard.js';
import { RowWindow } from './row-window.js';

const MASK = '••••••••••';
const ROW_ICONS = {
  star: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z"/></svg>',
  pencil: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/></svg>',
  bin: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 7h16"/><path d="M9 7V4h6v3"/><path d="M6 7l1 13h10l1-13"/><path d="M10 11v6M14 11v6"/></svg>',
};

// Each drawing is parsed once; rows get clones.
const iconNodes = {};
function iconNode(name) {
  if (!iconNodes[name]) iconNodes[name] = DOM.setHTML(document.createElement('span'), DOM.trustedConstant(ROW_ICONS[name])).firstChild;
  return iconNodes[name].cloneNode(true);
}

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

const iconButton = (icon, cls, title, label, onClick) =>
  onPress(DOM.elem('button', { type: 'button', class: 'row-btn ' + cls, 'aria-label': label, title, tabindex: -1 }, iconNode(icon)), true, onClick);

export function avatarFor(name) {
  return DOM.elem('span', { class: 'avatar ' + avatarClass(name), 'aria-hidden': 'true', text: avatarLetter(name) });
}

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

// `about` ({ entry, what }) names the row's entry and the line's kind; without it (a row outside
// the list) the buttons are named by their text alone.
const nameFor = (about, key, english) => (about ? cvF(key, english, { what: cvT(...WHAT[about.what]), name: rowName(about.entry) }) : null);

function copyButton(about, copy) {
  const button = DOM.elem('button', { type: 'button', class: 'mini', text: cvT('row.copy', 'Copy'), tabindex: about ? -1 : null,
    'aria-label': nameFor(about, 'row.copy.for', 'Copy {what} for {name}'), dataset: about ? { copy: about.what } : null });
  return onPress(button, !!about, () => {
    if (about) noteUse(about.entry);
    copy(button);
  });
}

// How to mask a shown password again, by its Show/Hide button.
const maskers = new WeakMap();

function maskRow(row) {
  for (const toggle of row.querySelectorAll('button[data-reveal]')) maskers.get(toggle)();
}

export function field(container, label, value, secret, about) {
  if (value === undefined || value === null || value === '') return;
  const shown = DOM.elem('span', { class: 'f-value' + (secret ? ' secret' : ''), text: secret ? MASK : value });
  const actions = DOM.elem('span', { class: 'f-actions' });
  if (secret) {
    const showName = () => nameFor(about, 'row.show.for', 'Show {what} for {name}');
    const toggle = DOM.elem('button', { type: 'button', class: 'mini', text: cvT('row.show', 'Show'), tabindex: about ? -1 : null, 'aria-label': showName() });
    let revealed = false;
    const reveal = (show) => {
      if (show === revealed) return;
      revealed = show;
      DOM.setText(shown, revealed ? value : MASK);
      DOM.setText(toggle, revealed ? cvT('row.hide', 'Hide') : cvT('row.show', 'Show'));
      const name = revealed ? nameFor(about, 'row.hide.for', 'Hide {what} for {name}') : showName();
      if (name) toggle.setAttribute('aria-label', name);
    };
    if (about) {
      toggle.dataset.reveal = about.what;
      maskers.set(toggle, () => reveal(false));
    }
    actions.appendChild(onPress(toggle, !!about, () => reveal(!revealed)));
  }
  actions.appendChild(copyButton(about, (button) => copyText(String(value), button, !!secret)));
  container.appendChild(DOM.elem('div', { class: 'field' }, DOM.elem('span', { class: 'f-label', text: label }), shown, actions));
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
  try {
    const code = await guard(TOTP.code(reg.conf, now));
    // A later step may have been shown while this one was computed.
    if (reg.step !== step) return;
    reg.valueEl.dataset.code = code;
    DOM.setText(reg.valueEl, fmtCode(code));
  } catch (_) {
    DOM.setText(reg.valueEl, 'error');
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

export function totpField(container, entry) {
  const conf = totpConf(entry);
  const valueEl = DOM.elem('span', { class: 'f-value totp-code', text: '••• •••' });
  const countEl = DOM.elem('span', { class: 'totp-count' });
  const copy = copyButton({ entry, what: 'totp' }, (button) => copyText(valueEl.dataset.code || '', button, true));
  container.appendChild(DOM.elem('div', { class: 'field totp' },
    DOM.elem('span', { class: 'f-label', text: cvT('row.totp', '2FA') }), valueEl, DOM.elem('span', { class: 'f-actions' }, countEl, copy)));
  const reg = { conf, valueEl, countEl, step: -1, left: '' };
  liveCodes.push(reg);
  refreshTotp(reg, true);
  scheduleTick();
}

function siteLink(entry) {
  const href = safeUrl(entry.url);
  if (!href) return null;
  return onPress(DOM.elem('a', { class: 'entry-link', href, target: '_blank', rel: 'noopener noreferrer', tabindex: -1, text: new URL(href).host }),
    true, () => noteUse(entry));
}

const attachmentCount = (entry) => (entry.family ? 0 : attachmentsFor(entry.id).length);

function entryBody(entry, body) {
  const type = typeOf(entry);
  const about = (what) => ({ entry, what });
  if (type === 'note') {
    if (entry.notes) body.appendChild(DOM.elem('p', { class: 'notes note-body', text: entry.notes }));
  } else if (type === 'identity') {
    field(body, cvT('row.name', 'Name'), entry.fullName, false, about('name'));
    field(body, cvT('row.email', 'Email'), entry.email, false, about('email'));
    field(body, cvT('row.phone', 'Phone'), entry.phone, false, about('phone'));
    field(body, cvT('row.company', 'Company'), entry.company, false, about('company'));
    if (entry.address1) {
      const addr = [entry.address1, entry.address2, entry.city, entry.state, entry.zip, entry.country].filter(Boolean).join(', ');
      field(body, cvT('row.address', 'Address'), addr, false, about('address'));
    }
    if (entry.notes) body.appendChild(DOM.elem('p', { class: 'notes', text: entry.notes }));
  } else if (type === 'passkey') {
    body.appendChild(DOM.elem('div', { class: 'field' }, DOM.elem('span', { class: 'f-label', text: cvT('row.type', 'Type') }),
      DOM.elem('span', { class: 'pill' }, DOM.withIcon('key', cvT('row.passkey', 'Passkey')))));
    field(body, cvT('row.site', 'Site'), entry.rpId, false, about('site'));
    field(body, cvT('row.user', 'User'), entry.userName || entry.userDisplayName, false, about('user'));
    if (entry.createdAt) field(body, cvT('row.created', 'Created'), new Date(entry.createdAt).toLocaleDateString(I18N_LANG), false, about('created'));
  } else if (!isKnownType(entry)) {
    body.appendChild(DOM.elem('p', { class: 'notes', text: cvT('row.unknown',
      'This kind of entry needs a newer version of the app. It is kept as it is and shown read-only.') }));
  } else {
    field(body, cvT('row.user', 'User'), entry.username, false, about('user'));
    field(body, cvT('row.email', 'Email'), entry.email, false, about('email'));
    field(body, cvT('row.pass', 'Pass'), entry.password, true, about('pass'));
    if (entry.totp) totpField(body, entry);
    if (entry.notes) body.appendChild(DOM.elem('p', { class: 'notes', text: entry.notes }));
  }
}

// What a row's buttons do; main.js supplies them, so the list needs no editor.
let rowActions = { open() {}, remove() {}, favourite() {} };

export function entryEl(entry) {
  const type = typeOf(entry);
  const cls = 'entry' + (type === 'note' || type === 'identity' || type === 'passkey' ? ' is-' + type : '');
  const fav = !!entry.favorite;
  // Passkeys and types this version does not know are read-only: the editor would drop their fields.
  const editable = isKnownType(entry) && type !== 'passkey' && !entry.readOnly;
  const name = rowName(entry);
  const actions = entry.readOnly ? null : DOM.elem('div', { class: 'entry-actions' },
    iconButton('star', 'star' + (fav ? ' on' : ''), fav ? cvT('row.unfav', 'Unfavorite') : cvT('row.fav', 'Favorite'),
      fav ? cvF('row.unfav.for', 'Unfavorite {name}', { name }) : cvF('row.fav.for', 'Favorite {name}', { name }), () => rowActions.favourite(entry)),
    editable ? iconButton('pencil', 'edit', cvT('row.edit', 'Edit'), cvF('row.edit.for', 'Edit {name}', { name }), () => rowActions.open(entry)) : null,
    iconButton('bin', 'del', cvT('row.delete', 'Delete'), cvF('row.delete.for', 'Delete {name}', { name }), () => rowActions.remove(entry)));
  const head = DOM.elem('div', { class: 'entry-head' },
    avatarFor(entry.name),
    DOM.elem('div', { class: 'entry-title' },
      // A long name is cut to one line; the tooltip holds it whole.
      DOM.elem('span', { class: 'entry-name', title: entry.name || null, text: name }),
      entry.family ? DOM.elem('span', { class: 'tag', text: entry.readOnly ? cvT('row.family.readonly', 'Family · read-only') : cvT('row.family', 'Family') }) : null,
      siteLink(entry)),
    actions);
  const body = DOM.elem('div', { class: 'entry-body' });
  entryBody(entry, body);
  const n = attachmentCount(entry);
  const badge = n ? DOM.elem('span', { class: 'att-badge' },
    DOM.withIcon('clip', n === 1 ? cvF('row.att1', '{n} attachment', { n }) : cvF('row.att', '{n} attachments', { n }))) : null;
  // One Tab stop for the whole list: rows are reached with the arrow keys, their controls with
  // the right arrow (see rowKeys).
  const row = DOM.elem('li', { class: cls, tabindex: -1, dataset: { id: entry.id } }, head, body, badge);
  rowEntries.set(row, entry);
  return row;
}

// The entry each drawn row shows.
const rowEntries = new WeakMap();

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

// Builds the entries' search texts in small tasks once a render is drawn, before the first
// keystroke needs them; a newer order or a lock ends it.
function warmSearch(order, from) {
  if (order !== ordered || from >= order.all.length) return;
  setTimeout(() => {
    if (order !== ordered) return;
    const end = Math.min(order.all.length, from + 1000);
    for (let i = from; i < end; i++) searchText(order.all[i]);
    warmSearch(order, end);
  }, 0);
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
// What the last keystroke matched: a query that contains it can only match a subset of it.
let lastMatch = null;

function matching(all, query) {
  const filter = page.entryFilter;
  const narrows = lastMatch && lastMatch.filter === filter && query.includes(lastMatch.query);
  const from = narrows ? lastMatch.shown : all;
  const shown = from.filter((e) => passesFilter(e, filter) && (!query || searchText(e).includes(query)));
  lastMatch = { query, filter, shown };
  return shown;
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
    const order = { all: sorted, counts: countEntries(sorted), tombstones: failures.map((f) => new Unreadable(f)) };
    ordered = order;
    lastMatch = null;
    afterPaint(() => warmSearch(order, 0));
  }
  const { all, counts, tombstones } = ordered;
  updateCounts(counts);
  const shown = matching(all, query);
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
  lastMatch = null;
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
  rows = new RowWindow($('items'), { build: cellNode, drawn: rowsDrawn });
  $('list-sort').value = listSort();
  $('list-sort').addEventListener('change', () => {
    store.set(SORT_KEY, SORTS.includes($('list-sort').value) ? $('list-sort').value : 'name');
    renderItems();
  });
  onLock(clearList);
}
