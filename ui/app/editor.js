// The entry editor, saving, deleting and favourites.
import { $, state, page, cvT, cvF, err, busy, val, messageOf } from './state.js';
import { toast, confirmDialog } from './feedback.js';
import { envUpsert, envRemove, refreshManifest } from './manifest-ops.js';
import { renderItems, renderSearch } from './list.js';
import { typeOf, stripItem, validateEntry } from './model.js';
import { renderAttachSection } from './attachments.js';

const LOGIN_INPUTS = { username: 'item-username', email: 'item-email', password: 'item-password', url: 'item-url', notes: 'item-notes', totp: 'item-totp' };
const IDENTITY_INPUTS = { fullName: 'item-fullname', email: 'item-id-email', phone: 'item-phone', company: 'item-company', dob: 'item-dob',
  address1: 'item-address1', address2: 'item-address2', city: 'item-city', state: 'item-state', zip: 'item-zip', country: 'item-country', notes: 'item-id-notes' };
const TEXT_INPUTS = ['item-name', ...Object.values(LOGIN_INPUTS), ...Object.values(IDENTITY_INPUTS), 'item-note-body'];

const familyReady = () => !!(state.family && state.family.key && state.family.writable);

export function setEntryType(type) {
  page.entryType = type === 'note' || type === 'identity' ? type : 'login';
  for (const tab of document.querySelectorAll('#entry-type-tabs .tab')) {
    const on = tab.dataset.type === page.entryType;
    tab.classList.toggle('is-active', on);
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  $('login-fields').classList.toggle('hidden', page.entryType !== 'login');
  $('item-note-body').classList.toggle('hidden', page.entryType !== 'note');
  $('identity-fields').classList.toggle('hidden', page.entryType !== 'identity');
}

function setPasswordShown(shown) {
  $('item-password').type = shown ? 'text' : 'password';
  const btn = $('btn-toggle-pass');
  DOM.setText(btn, shown ? 'Hide' : 'Show');
  btn.setAttribute('aria-label', shown ? cvT('entry.hidepw', 'Hide password') : cvT('entry.showpw', 'Show password'));
}

const updateEntryMeter = () => PwStrength.setMeter($('entry-strength'), val('item-password'));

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

export function openEntry(entry) {
  const e = entry || null;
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
  $('item-fav').checked = !!src.favorite;
  setEntryType(type);
  err('entry-error');
  setPasswordShown(false);
  updateEntryMeter();
  renderAttachSection(e);
  $('entry-overlay').classList.remove('hidden');
  $('item-name').focus();
}

export function closeEntry() {
  $('entry-overlay').classList.add('hidden');
  page.editingId = null;
  page.editingFamily = false;
  for (const id of TEXT_INPUTS) $(id).value = '';
  $('item-fav').checked = false;
  renderAttachSection(null);
}

export const entryOpen = () => !$('entry-overlay').classList.contains('hidden');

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

export async function saveEntry(ev) {
  if (ev) ev.preventDefault();
  const btn = $('btn-entry-save');
  busy(btn, true);
  err('entry-error');
  try {
    const payload = buildPayload();
    validateEntry(payload);
    await persistEntry(payload);
  } catch (e) {
    err('entry-error', messageOf(e));
  } finally {
    busy(btn, false);
  }
}

const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });

export async function persistEntry(payload) {
  if (page.editingFamily || (page.editingId === null && familyReady() && val('item-dest') === 'family')) {
    throw new Error(cvT('entry.err.family', 'The family vault is not available in this version.'));
  }
  const env = await Crypto.encryptItem(state.vaultKey, payload);
  const isNote = payload.type === 'note';
  if (page.editingId !== null) {
    const id = page.editingId;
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
  closeEntry();
  renderItems();
  await refreshManifest();
}

export async function removeItem(entry) {
  const name = entry.name || cvT('entry.this', 'this entry');
  const yes = await confirmDialog(cvF('entry.del.q', 'Delete “{name}”? This cannot be undone.', { name }),
    { title: cvT('entry.del.title', 'Delete entry'), okText: cvT('entry.del.ok', 'Delete'), danger: true });
  if (!yes) return;
  try {
    await API.vaultDeleteItem(entry.id, mak());
    state.items = state.items.filter((x) => String(x.id) !== String(entry.id));
    // The service deleted the entry's files with it.
    state.attachments = state.attachments.filter((a) => String(a.itemId) !== String(entry.id));
    envRemove(entry.id);
    if (entryOpen() && String(page.editingId) === String(entry.id)) closeEntry();
    renderItems();
    toast(cvT('entry.deleted', 'Entry deleted'), 'success');
    await refreshManifest();
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

export async function toggleFav(entry) {
  entry.favorite = !entry.favorite;
  renderItems();
  try {
    const env = await Crypto.encryptItem(state.vaultKey, stripItem(entry));
    const reply = await API.vaultUpdateItem(entry.id, { iv: env.iv, ct: env.ct, keyGen: state.keyGen, ...mak() });
    if (reply && reply.updatedAt) entry.updatedAt = reply.updatedAt;
    envUpsert(entry.id, env.iv, env.ct);
    await refreshManifest();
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
  for (const tab of document.querySelectorAll('#entry-type-tabs .tab')) tab.addEventListener('click', () => setEntryType(tab.dataset.type));
  $('btn-toggle-pass').addEventListener('click', () => setPasswordShown($('item-password').type === 'password'));
  $('btn-gen').addEventListener('click', doGenerate);
  $('item-password').addEventListener('input', updateEntryMeter);
  $('gen-len').addEventListener('input', () => DOM.setText($('gen-len-val'), val('gen-len')));
  $('search').addEventListener('input', renderSearch);
}
