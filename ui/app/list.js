// The entry list: rows, counts, filters, search and the live one-time codes.
import { $, state, page } from './state.js';
import { copyText } from './feedback.js';
import { tombstoneEl } from './integrity-dialog.js';
import { onLock } from './reset.js';
import { typeOf, isKnownType, searchText, sortEntries, countEntries, passesFilter, avatarClass, avatarLetter, safeUrl } from './model.js';
import { attachmentsFor } from './attachment-model.js';
import { afterPaint } from './paint.js';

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

const iconButton = (icon, cls, label, onClick) =>
  DOM.elem('button', { type: 'button', class: 'row-btn ' + cls, 'aria-label': label, title: label, on: { click: onClick } }, iconNode(icon));

export function avatarFor(name) {
  return DOM.elem('span', { class: 'avatar ' + avatarClass(name), 'aria-hidden': 'true', text: avatarLetter(name) });
}

export function field(container, label, value, secret) {
  if (value === undefined || value === null || value === '') return;
  const shown = DOM.elem('span', { class: 'f-value' + (secret ? ' secret' : ''), text: secret ? MASK : value });
  const actions = DOM.elem('span', { class: 'f-actions' });
  if (secret) {
    const toggle = DOM.elem('button', { type: 'button', class: 'mini', text: cvT('row.show', 'Show') });
    let revealed = false;
    toggle.addEventListener('click', () => {
      revealed = !revealed;
      DOM.setText(shown, revealed ? value : MASK);
      DOM.setText(toggle, revealed ? cvT('row.hide', 'Hide') : cvT('row.show', 'Show'));
    });
    actions.appendChild(toggle);
  }
  actions.appendChild(DOM.elem('button', { type: 'button', class: 'mini', text: cvT('row.copy', 'Copy'),
    on: { click: (ev) => copyText(String(value), ev.currentTarget, !!secret) } }));
  container.appendChild(DOM.elem('div', { class: 'field' }, DOM.elem('span', { class: 'f-label', text: label }), shown, actions));
}

// Live one-time codes.
let liveCodes = [];
let tickerStarted = false;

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
  DOM.setText(reg.countEl, TOTP.remaining(reg.conf, now) + 's');
  if (!force && step === reg.step) return;
  reg.step = step;
  try {
    const code = await TOTP.code(reg.conf, now);
    reg.valueEl.dataset.code = code;
    DOM.setText(reg.valueEl, fmtCode(code));
  } catch (_) {
    DOM.setText(reg.valueEl, 'error');
  }
}

export function tickTotp() {
  for (const reg of liveCodes) refreshTotp(reg, false);
}

export function startTotpTicker() {
  if (tickerStarted) return;
  tickerStarted = true;
  setInterval(tickTotp, 1000);
}

export function totpField(container, entry) {
  const conf = totpConf(entry);
  const valueEl = DOM.elem('span', { class: 'f-value totp-code', text: '••• •••' });
  const countEl = DOM.elem('span', { class: 'totp-count' });
  const copy = DOM.elem('button', { type: 'button', class: 'mini', text: cvT('row.copy', 'Copy'),
    on: { click: (ev) => copyText(valueEl.dataset.code || '', ev.currentTarget, true) } });
  container.appendChild(DOM.elem('div', { class: 'field totp' },
    DOM.elem('span', { class: 'f-label', text: cvT('row.totp', '2FA') }), valueEl, DOM.elem('span', { class: 'f-actions' }, countEl, copy)));
  const reg = { conf, valueEl, countEl, step: -1 };
  liveCodes.push(reg);
  refreshTotp(reg, true);
}

function siteLink(entry) {
  const href = safeUrl(entry.url);
  if (!href) return null;
  return DOM.elem('a', { class: 'entry-link', href, target: '_blank', rel: 'noopener noreferrer', text: new URL(href).host });
}

const attachmentCount = (entry) => (entry.family ? 0 : attachmentsFor(entry.id).length);

function entryBody(entry, body) {
  const type = typeOf(entry);
  if (type === 'note') {
    if (entry.notes) body.appendChild(DOM.elem('p', { class: 'notes note-body', text: entry.notes }));
  } else if (type === 'identity') {
    field(body, cvT('row.name', 'Name'), entry.fullName);
    field(body, cvT('row.email', 'Email'), entry.email);
    field(body, cvT('row.phone', 'Phone'), entry.phone);
    field(body, cvT('row.company', 'Company'), entry.company);
    if (entry.address1) {
      const addr = [entry.address1, entry.address2, entry.city, entry.state, entry.zip, entry.country].filter(Boolean).join(', ');
      field(body, cvT('row.address', 'Address'), addr);
    }
    if (entry.notes) body.appendChild(DOM.elem('p', { class: 'notes', text: entry.notes }));
  } else if (type === 'passkey') {
    body.appendChild(DOM.elem('div', { class: 'field' }, DOM.elem('span', { class: 'f-label', text: cvT('row.type', 'Type') }),
      DOM.elem('span', { class: 'pill' }, DOM.withIcon('key', cvT('row.passkey', 'Passkey')))));
    field(body, cvT('row.site', 'Site'), entry.rpId);
    field(body, cvT('row.user', 'User'), entry.userName || entry.userDisplayName);
    if (entry.createdAt) field(body, cvT('row.created', 'Created'), new Date(entry.createdAt).toLocaleDateString(I18N_LANG));
  } else if (!isKnownType(entry)) {
    body.appendChild(DOM.elem('p', { class: 'notes', text: cvT('row.unknown',
      'This kind of entry needs a newer version of the app. It is kept as it is and shown read-only.') }));
  } else {
    field(body, cvT('row.user', 'User'), entry.username);
    field(body, cvT('row.email', 'Email'), entry.email);
    field(body, cvT('row.pass', 'Pass'), entry.password, true);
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
  const editable = isKnownType(entry) && type !== 'passkey';
  const actions = DOM.elem('div', { class: 'entry-actions' },
    iconButton('star', 'star' + (fav ? ' on' : ''), fav ? cvT('row.unfav', 'Unfavorite') : cvT('row.fav', 'Favorite'), () => rowActions.favourite(entry)),
    editable ? iconButton('pencil', 'edit', cvT('row.edit', 'Edit'), () => rowActions.open(entry)) : null,
    iconButton('bin', 'del', cvT('row.delete', 'Delete'), () => rowActions.remove(entry)));
  const head = DOM.elem('div', { class: 'entry-head' },
    avatarFor(entry.name),
    DOM.elem('div', { class: 'entry-title' },
      // A long name is cut to one line; the tooltip holds it whole.
      DOM.elem('span', { class: 'entry-name', title: entry.name || null, text: entry.name || cvT('row.noname', '(no name)') }),
      entry.family ? DOM.elem('span', { class: 'tag', text: cvT('row.family', 'Family') }) : null,
      siteLink(entry)),
    actions);
  const body = DOM.elem('div', { class: 'entry-body' });
  entryBody(entry, body);
  const n = attachmentCount(entry);
  const badge = n ? DOM.elem('span', { class: 'att-badge' },
    DOM.withIcon('clip', n === 1 ? cvF('row.att1', '{n} attachment', { n }) : cvF('row.att', '{n} attachments', { n }))) : null;
  return DOM.elem('li', { class: cls, dataset: { id: entry.id } }, head, body, badge);
}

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

// A large vault renders its first screenful at once and more rows as the end of the list comes
// near the viewport, a screenful per task, so neither the first frame nor a keystroke waits for
// thousands of rows, and a keystroke queued behind a later screenful does not wait long either.
// A card per 90 pixels of the window's height: login cards stand about 170 pixels tall, two abreast.
// Where shorter cards leave the window unfilled, the next screenful follows a frame later.
const screenfulOfRows = () => Math.max(8, Math.ceil(window.innerHeight / 90));
let renderGeneration = 0;
let rowWatch = null;
// The entries whose rows the list holds: the first `count` of `entries`.
let onScreen = null;

function appendRows(list, entries, from, generation) {
  if (generation !== renderGeneration) return;
  const end = Math.min(entries.length, from + screenfulOfRows());
  const rows = document.createDocumentFragment();
  for (let i = from; i < end; i++) rows.appendChild(entryEl(entries[i]));
  const texts = Array.from(rows.querySelectorAll('.notes'));
  list.appendChild(rows);
  onScreen = { entries, count: end };
  // A long note scrolls inside its card: a Tab stop lets the keyboard scroll it too.
  for (const text of texts) if (text.scrollHeight > text.clientHeight) text.tabIndex = 0;
  watchForMore(list, entries, end, generation);
}

function watchForMore(list, entries, from, generation) {
  if (from >= entries.length) return;
  rowWatch = new IntersectionObserver((seen, watch) => {
    if (!seen.some((e) => e.isIntersecting)) return;
    watch.disconnect();
    appendRows(list, entries, from, generation);
  }, { rootMargin: '1200px 0px' });
  rowWatch.observe(list.lastElementChild);
}

// A keystroke whose matches begin with the rows already shown keeps them (typing the first
// letters of a word into a large vault usually does): only the rows after them change.
function keepRows(shown) {
  if (!onScreen || onScreen.count === 0 || shown.length < onScreen.count) return false;
  for (let i = 0; i < onScreen.count; i++) if (shown[i] !== onScreen.entries[i]) return false;
  // A password shown with "Show" is masked again by rebuilding the rows, as every keystroke does.
  for (const value of $('items').querySelectorAll('.f-value.secret')) if (value.textContent !== MASK) return false;
  const generation = ++renderGeneration;
  if (rowWatch) rowWatch.disconnect();
  onScreen = { entries: shown, count: onScreen.count };
  watchForMore($('items'), shown, onScreen.count, generation);
  return true;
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
  const query = ($('search').value || '').trim().toLowerCase();
  if (!reuseOrder || !ordered) {
    const sorted = sortEntries(state.items, state.familyItems || []);
    const order = { all: sorted, counts: countEntries(sorted) };
    ordered = order;
    lastMatch = null;
    onScreen = null;
    afterPaint(() => warmSearch(order, 0));
  }
  const { all, counts } = ordered;
  updateCounts(counts);
  const shown = matching(all, query);
  const failures = [...(state.integrityFailures || []), ...(state.familyFailures || [])];
  if (!(reuseOrder && keepRows(shown))) {
    // A fresh, empty list in place of the old one: detaching thousands of rows at once is far
    // cheaper than removing them one by one.
    const list = $('items').cloneNode(false);
    $('items').replaceWith(list);
    liveCodes = [];
    const generation = ++renderGeneration;
    if (rowWatch) rowWatch.disconnect();
    for (const f of failures) list.appendChild(tombstoneEl(f));
    appendRows(list, shown, 0, generation);
  }
  $('items-empty').classList.toggle('hidden', !!(all.length || failures.length));
  $('items-nomatch').classList.toggle('hidden', !(all.length && !shown.length));
  const parts = [];
  if (all.length) {
    const total = counts[page.entryFilter] !== undefined ? counts[page.entryFilter] : counts.all;
    if (query) parts.push(cvF('list.count.of', '{shown} of {total}', { shown: shown.length, total }));
    else parts.push(total === 1 ? cvF('list.count1', '{n} entry', { n: total }) : cvF('list.count', '{n} entries', { n: total }));
  }
  if (failures.length) parts.push(cvF('list.unreadable', '{n} unreadable', { n: failures.length }));
  const count = $('items-count');
  DOM.setText(count, parts.join(' · '));
  count.classList.toggle('count-alert', failures.length > 0);
  if (!reuseOrder) for (const fn of renderListeners) fn();
}

// Drops every row and the order kept for search: both hold decrypted entries.
function clearList() {
  renderGeneration++;
  if (rowWatch) rowWatch.disconnect();
  rowWatch = null;
  ordered = null;
  lastMatch = null;
  onScreen = null;
  liveCodes = [];
  $('search').value = '';
  DOM.clear($('items'));
  DOM.setText($('items-count'), '');
}

export function wireList(actions) {
  rowActions = actions;
  $('search').addEventListener('input', renderSearch);
  onLock(clearList);
}
