// The entry editor, saving, deleting and favourites.
import { $, state, page, err, busy, val, messageOf, refuseWhileRotating } from './state.js';
import { toast, confirmDialog, copyText } from './feedback.js';
import { envUpsert, envRemove, refreshManifest } from './manifest-ops.js';
import { renderItems } from './list.js';
import { onLock } from './reset.js';
import { typeOf, isKnownType, stripItem, validateEntry, withPasswordHistory } from './model.js';
import { renderAttachSection } from './attachments.js';
import { openDialog, closeDialog, dialogOpen } from './dialog.js';
import { wireArrows, markSelectedTab } from './keyboard.js';
import { familyReady, persistFamilyEntry, storeFamilyEntry } from './family.js';
import { guard } from './guard.js';
import { sealEntry } from './entry-seal.js';
import { refuseFamilyWrite, familyRecordDeleted, sealFamilyChange } from './family-manifest.js';

const LOGIN_INPUTS = { username: 'item-username', email: 'item-email', password: 'item-password', url: 'item-url', notes: 'item-notes', totp: 'item-totp' };
const IDENTITY_INPUTS = { fullName: 'item-fullname', email: 'item-id-email', phone: 'item-phone', company: 'item-company', dob: 'item-dob',
  address1: 'item-address1', address2: 'item-address2', city: 'item-city', state: 'item-state', zip: 'item-zip', country: 'item-country', notes: 'item-id-notes' };
const TEXT_INPUTS = ['item-name', ...Object.values(LOGIN_INPUTS), ...Object.values(IDENTITY_INPUTS), 'item-note-body'];

export function setEntryType(type) {
  page.entryType = type === 'note' || type === 'identity' ? type : 'login';
  // A saved entry keeps its type: switching would drop the fields of the type it has.
  const fixed = page.editingId !== null;
  const tabs = Array.from(document.querySelectorAll('#entry-type-tabs .tab'));
  markSelectedTab(tabs, tabs.find((tab) => tab.dataset.type === page.entryType));
  for (const tab of tabs) {
    if (fixed && tab.dataset.type !== page.entryType) tab.setAttribute('aria-disabled', 'true');
    else tab.removeAttribute('aria-disabled');
  }
  $('login-fields').classList.toggle('hidden', page.entryType !== 'login');
  $('note-fields').classList.toggle('hidden', page.entryType !== 'note');
  $('identity-fields').classList.toggle('hidden', page.entryType !== 'identity');
}

function setPasswordShown(shown) {
  $('item-password').type = shown ? 'text' : 'password';
  const btn = $('btn-toggle-pass');
  DOM.setText(btn, shown ? cvT('entry.hide', 'Hide') : cvT('entry.show', 'Show'));
  btn.setAttribute('aria-label', shown ? cvT('entry.hidepw', 'Hide password') : cvT('entry.showpw', 'Show password'));
}

const updateEntryMeter = () => PwStrength.setMeter($('entry-strength'), val('item-password'));

// Text areas with a limit take any paste whole and count against the limit, so nothing is cut
// without a word; saving refuses what is over.
const LIMITED = ['item-notes', 'item-note-body'];

function updateCount(id) {
  const area = $(id);
  const max = Number(area.dataset.limit);
  const n = area.value.length;
  const over = n > max;
  const count = $(id + '-count');
  DOM.setText(count, over
    ? cvF('entry.count.over', '{n} / {max} characters — {over} over the limit', { n, max, over: n - max })
    : cvF('entry.count', '{n} / {max} characters', { n, max }));
  count.classList.toggle('count-alert', over);
  if (over) area.setAttribute('aria-invalid', 'true'); else area.removeAttribute('aria-invalid');
}

// The bare secret would save back as 6 digits, 30 s and SHA1: a code with other settings is shown
// as a link that carries them.
function totpFieldText(entry) {
  if (!entry.totp) return '';
  const params = [];
  if (entry.totpDigits && entry.totpDigits !== 6) params.push('digits=' + entry.totpDigits);
  if (entry.totpPeriod && entry.totpPeriod !== 30) params.push('period=' + entry.totpPeriod);
  if (entry.totpAlgo && entry.totpAlgo !== 'SHA1') params.push('algorithm=' + entry.totpAlgo);
  return params.length ? 'otpauth://totp/?secret=' + entry.totp + '&' + params.join('&') : entry.totp;
}

const MASK = '••••••••';

function historyDate(text) {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString(I18N_LANG);
}

// One earlier password: masked until revealed, and copied as a secret.
function historyRow(h) {
  const when = historyDate(h.changedAt);
  const value = DOM.elem('span', { class: 'f-value', text: MASK });
  const reveal = DOM.elem('button', { type: 'button', class: 'mini', text: cvT('entry.show', 'Show'),
    'aria-label': cvF('entry.history.show', 'Show the password replaced on {when}', { when }) });
  reveal.addEventListener('click', () => {
    const shown = value.textContent === MASK;
    DOM.setText(value, shown ? h.password : MASK);
    DOM.setText(reveal, shown ? cvT('entry.hide', 'Hide') : cvT('entry.show', 'Show'));
  });
  const copy = DOM.elem('button', { type: 'button', class: 'mini', text: cvT('row.copy', 'Copy'),
    'aria-label': cvF('entry.history.copy', 'Copy the password replaced on {when}', { when }),
    on: { click: (ev) => copyText(h.password, ev.currentTarget, true) } });
  return DOM.elem('li', { class: 'field' }, DOM.elem('span', { class: 'f-label', text: when }), value,
    DOM.elem('span', { class: 'f-actions' }, reveal, copy));
}

// Earlier passwords live in the page only while their entry is open.
function renderHistory(entry) {
  const list = (entry && Array.isArray(entry.passwordHistory)) ? entry.passwordHistory : [];
  const box = $('item-history');
  box.classList.toggle('hidden', list.length === 0);
  box.open = false;
  DOM.setText($('item-history-title'), cvF('entry.history', 'Previous passwords ({n})', { n: list.length }));
  $('item-history-list').replaceWith(DOM.elem('ul', { id: 'item-history-list' }, ...list.map(historyRow)));
}

export function openEntry(entry) {
  const e = entry || null;
  // The editor only knows the fields of the types it can show; others stay read-only.
  if (e && (e.readOnly || !isKnownType(e) || typeOf(e) === 'passkey')) return;
  page.editorSession++;
  page.editingId = e ? e.id : null;
  page.editingFamily = !!(e && e.family);
  $('item-dest-row').classList.toggle('hidden', !(!e && familyReady()));
  $('item-dest').value = 'mine';
  const type = e ? (typeOf(e) === 'note' || typeOf(e) === 'identity' ? typeOf(e) : 'login') : 'login';
  const titles = { note: cvT('entry.title.note', 'Edit note'), identity: cvT('entry.title.identity', 'Edit identity'), login: cvT('entry.title.edit', 'Edit entry') };
  DOM.setText($('entry-title'), e ? titles[type] : cvT('entry.title.add', 'Add entry'));
  DOM.setText($('btn-entry-save'), e ? cvT('entry.save.edit', 'Save changes') : cvT('entry.save.add', 'Add to vault'));
  for (const id of TEXT_INPUTS) $(id).value = '';
  const src = e || {};
  $('item-name').value = src.name || '';
  if (type === 'login') {
    for (const [f, id] of Object.entries(LOGIN_INPUTS)) $(id).value = src[f] || '';
    $('item-totp').value = totpFieldText(src);
  }
  if (type === 'identity') for (const [f, id] of Object.entries(IDENTITY_INPUTS)) $(id).value = src[f] || '';
  if (type === 'note') $('item-note-body').value = src.notes || '';
  LIMITED.forEach(updateCount);
  renderHistory(type === 'login' ? e : null);
  $('item-fav').checked = !!src.favorite;
  setEntryType(type);
  err('entry-error');
  setPasswordShown(false);
  updateEntryMeter();
  renderAttachSection(e);
  // Saving re-renders the list, so the row that opened the editor may be a new one by then.
  const id = e ? String(e.id) : null;
  const rowButton = () => (id === null ? $('btn-add')
    : Array.from(document.querySelectorAll('#items li.entry')).find((li) => li.dataset.id === id)?.querySelector('.row-btn.edit'));
  openDialog('entry-overlay', { focus: 'item-name', escape: closeEntry, fallback: rowButton });
}

export function closeEntry() {
  page.editorSession++;
  closeDialog('entry-overlay');
  page.editingId = null;
  page.editingFamily = false;
  for (const id of TEXT_INPUTS) $(id).value = '';
  $('item-fav').checked = false;
  renderHistory(null);
  renderAttachSection(null);
}

export const entryOpen = () => dialogOpen('entry-overlay');

export function genOptions() {
  const len = parseInt(val('gen-len'), 10);
  return {
    length: Number.isNaN(len) ? 20 : len,
    lower: $('gen-lower').checked,
    upper: $('gen-upper').checked,
    digits: $('gen-digits').checked,
    symbols: $('gen-symbols').checked,
  };
}

export function doGenerate() {
  $('item-password').value = Crypto.generatePassword(genOptions());
  setPasswordShown(true);
  updateEntryMeter();
}

function buildPayload() {
  const fav = $('item-fav').checked;
  if (page.entryType === 'identity') {
    const p = { type: 'identity', name: val('item-name').trim() };
    for (const [f, id] of Object.entries(IDENTITY_INPUTS)) p[f] = f === 'notes' ? val(id) : val(id).trim();
    p.favorite = fav;
    return p;
  }
  if (page.entryType === 'note') return { type: 'note', name: val('item-name').trim(), notes: val('item-note-body'), favorite: fav };
  const p = {
    name: val('item-name').trim(), username: val('item-username').trim(), email: val('item-email').trim(),
    password: val('item-password'), url: val('item-url').trim(), notes: val('item-notes'), favorite: fav,
  };
  const raw = val('item-totp').trim();
  if (raw) {
    const conf = TOTP.parse(raw);
    if (!conf) throw new Error(cvT('entry.err.2fa', "That doesn't look like a valid 2FA key or otpauth:// link."));
    p.totp = conf.secret;
    if (conf.digits !== 6) p.totpDigits = conf.digits;
    if (conf.period !== 30) p.totpPeriod = conf.period;
    if (conf.algorithm !== 'SHA1') p.totpAlgo = conf.algorithm;
  }
  return p;
}

// What a save writes to, fixed when it starts: the editor may close or open another entry,
// or the vault lock, while the request is out.
function saveTarget() {
  return {
    session: page.editorSession,
    id: page.editingId,
    family: page.editingFamily || (page.editingId === null && familyReady() && val('item-dest') === 'family'),
  };
}

const stillOpen = (target) => page.editorSession === target.session;

export async function saveEntry(ev) {
  if (ev) ev.preventDefault();
  const btn = $('btn-entry-save');
  const target = saveTarget();
  busy(btn, true);
  err('entry-error');
  try {
    const payload = buildPayload();
    validateEntry(payload);
    await persistEntry(payload, target);
  } catch (e) {
    if (stillOpen(target)) err('entry-error', messageOf(e));
  } finally {
    busy(btn, false);
  }
}

const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });

const storedEntry = (target) => (target.id === null ? null
  : ((target.family ? state.familyItems : state.items) || []).find((x) => String(x.id) === String(target.id)) || null);

export async function persistEntry(edited, target = saveTarget()) {
  const payload = withPasswordHistory(edited, storedEntry(target), new Date());
  if (target.family) {
    const stored = await persistFamilyEntry({ id: target.id, ...payload });
    if (!stored) return;
    if (stillOpen(target)) closeEntry();
    renderItems();
    return;
  }
  refuseWhileRotating();
  const env = await guard(sealEntry(state.vaultKey, payload));
  const isNote = payload.type === 'note';
  if (target.id !== null) {
    const id = target.id;
    const reply = await API.vaultUpdateItem(id, { iv: env.iv, ct: env.ct, keyGen: state.keyGen, ...mak() });
    const i = state.items.findIndex((x) => String(x.id) === String(id));
    const updated = { id, updatedAt: reply.updatedAt, ...payload };
    if (i >= 0) state.items[i] = updated; else state.items.unshift(updated);
    envUpsert(id, env.iv, env.ct);
    toast(isNote ? cvT('entry.updated.note', 'Note updated') : cvT('entry.updated', 'Entry updated'), 'success');
  } else {
    const reply = await API.vaultCreateItem({ iv: env.iv, ct: env.ct, keyGen: state.keyGen, ...mak() });
    state.items.unshift({ id: reply.id, updatedAt: reply.updatedAt, ...payload });
    envUpsert(reply.id, env.iv, env.ct);
    toast(isNote ? cvT('entry.added.note', 'Note added') : cvT('entry.added', 'Entry added'), 'success');
  }
  if (stillOpen(target)) closeEntry();
  renderItems();
  await refreshManifest();
}

export async function removeItem(entry) {
  const name = entry.name || cvT('entry.this', 'this entry');
  const yes = await confirmDialog(cvF('entry.del.q', 'Delete “{name}”? This cannot be undone.', { name }),
    { title: cvT('entry.del.title', 'Delete entry'), okText: cvT('entry.del.ok', 'Delete'), danger: true });
  if (!yes) return;
  try {
    if (entry.family) {
      refuseFamilyWrite();
      await API.familyVaultDelete(entry.id, mak());
      state.familyItems = state.familyItems.filter((x) => String(x.id) !== String(entry.id));
      familyRecordDeleted(entry.id);
      await guard(sealFamilyChange());
    } else {
      refuseWhileRotating();
      await API.vaultDeleteItem(entry.id, mak());
      state.items = state.items.filter((x) => String(x.id) !== String(entry.id));
      // The service deleted the entry's files with it.
      state.attachments = state.attachments.filter((a) => String(a.itemId) !== String(entry.id));
      envRemove(entry.id);
    }
    if (entryOpen() && String(page.editingId) === String(entry.id) && page.editingFamily === !!entry.family) closeEntry();
    renderItems();
    toast(cvT('entry.deleted', 'Entry deleted'), 'success');
    if (!entry.family) await refreshManifest();
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

// A family entry is sealed under the family key and written to the family vault; it never
// enters the personal record list or its manifest.
async function writeFavourite(entry) {
  if (entry.family) {
    // A write after the family key was replaced re-reads the family list: show what was stored.
    if (await storeFamilyEntry(entry.id, stripItem(entry))) renderItems();
    return {};
  }
  refuseWhileRotating();
  const env = await guard(sealEntry(state.vaultKey, stripItem(entry)));
  return { reply: await API.vaultUpdateItem(entry.id, { iv: env.iv, ct: env.ct, keyGen: state.keyGen, ...mak() }), env };
}

export async function toggleFav(entry) {
  entry.favorite = !entry.favorite;
  renderItems();
  try {
    const { reply, env } = await writeFavourite(entry);
    if (reply && reply.updatedAt) entry.updatedAt = reply.updatedAt;
    if (env) {
      envUpsert(entry.id, env.iv, env.ct);
      await refreshManifest();
    }
  } catch (e) {
    entry.favorite = !entry.favorite;
    renderItems();
    toast(messageOf(e), 'error');
  }
}

export function maybeOpenNewEntry() {
  try {
    const params = new URLSearchParams(window.location.search);
    if (params.get('new') !== '1') return;
    history.replaceState(null, '', window.location.pathname);
    openEntry(null);
    doGenerate();
  } catch (_) { /* ignored */ }
}

export function wireEditor() {
  $('btn-add').addEventListener('click', () => openEntry(null));
  $('panel-entry').addEventListener('submit', saveEntry);
  $('btn-entry-cancel').addEventListener('click', closeEntry);
  for (const tab of document.querySelectorAll('#entry-type-tabs .tab')) {
    tab.addEventListener('click', () => { if (page.editingId === null) setEntryType(tab.dataset.type); });
  }
  wireArrows($('entry-type-tabs'), '.tab', { select: true });
  $('btn-toggle-pass').addEventListener('click', () => setPasswordShown($('item-password').type === 'password'));
  $('btn-gen').addEventListener('click', doGenerate);
  $('item-password').addEventListener('input', updateEntryMeter);
  for (const id of LIMITED) $(id).addEventListener('input', () => updateCount(id));
  $('gen-len').addEventListener('input', () => DOM.setText($('gen-len-val'), val('gen-len')));
  onLock(closeEntry);
}
