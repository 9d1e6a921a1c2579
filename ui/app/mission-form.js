// The mission form and the ready pane: pick entries, name, lifetime and passcode; encrypt the copies
// under a fresh mission key wrapped for the holder and for the owner; show the one-time code.
import { $, state, err, busy, val, messageOf } from './state.js';
import { toast, copyText } from './feedback.js';
import { stripItem, avatarClass, avatarLetter, compareNames } from './model.js';
import { dialogOpen } from './dialog.js';
import { guard } from './guard.js';
import { sealEntry, openEntry } from './entry-seal.js';

export const PANES = { home: 'mw-home', form: 'mission-create-form', ready: 'mm-ready' };
const MIN_PASSCODE = 8;

let editing = null;       // the mission whose entries are being changed, or null when creating
let readyCode = '';       // the code shown once after creation
let renderList = () => {};

// Focus follows the pane, or it would stay on a control the switch just hid.
const PANE_FOCUS = { home: 'mm-new', ready: 'mm-copy' };

export function showPane(name) {
  for (const [key, id] of Object.entries(PANES)) $(id).classList.toggle('hidden', key !== name);
  err('mn-error');
  if (PANE_FOCUS[name] && dialogOpen('mission-manage-overlay')) $(PANE_FOCUS[name]).focus();
}

// "host/mission" on the service's origin; every text that names the mission page shows it.
export function missionPageAddress() {
  try {
    return new URL(API.serviceOrigin()).host + '/mission';
  } catch (_) {
    return '/mission';
  }
}

// The mission key under the vault key, or the one before a rotation.
export async function ownerKeyOf(mission) {
  for (const vaultKey of [state.vaultKey, state.prevVaultKey]) {
    if (!vaultKey) continue;
    try {
      const raw = await guard(Crypto.unwrapVaultKey(vaultKey, mission.ownerKey, mission.ownerKeyIv));
      const key = await guard(Crypto.importVaultKey(raw));
      raw.fill(0);
      return key;
    } catch (_) { /* the next key */ }
  }
  throw new Error(cvT('mission.err.key', "This mission's key doesn't open with this vault's keys."));
}

// Personal entries only, by name.
function pickable() {
  const name = (e) => (e && e.name ? String(e.name) : '');
  return state.items.filter((e) => e && e.id !== undefined && e.id !== null)
    .slice().sort((a, b) => compareNames(name(a), name(b)));
}

const checkboxes = () => Array.from($('mn-items').querySelectorAll('input[type="checkbox"]'));
export const tickedIds = () => checkboxes().filter((c) => c.checked).map((c) => c.value);

function updateCount() {
  DOM.setText($('mn-count'), String(tickedIds().length));
}

function applyFilter() {
  const needle = val('mn-filter').trim().toLowerCase();
  for (const row of $('mn-items').children) row.classList.toggle('hidden', !!needle && !row.dataset.text.includes(needle));
}

function buildChecklist(selected) {
  const list = DOM.clear($('mn-items'));
  const entries = pickable();
  $('mn-none').classList.toggle('hidden', entries.length > 0);
  const chosen = new Set(selected.map(String));
  for (const e of entries) {
    const id = String(e.id);
    const name = e.name ? String(e.name) : '';
    const user = e.username ? String(e.username) : '';
    const box = DOM.elem('input', { type: 'checkbox', value: id, checked: chosen.has(id), on: { change: updateCount } });
    list.appendChild(DOM.elem('li', { class: 'mn-item', dataset: { text: (name + ' ' + user).toLowerCase() } },
      DOM.elem('label', { class: 'check' }, box,
        DOM.elem('span', { class: 'avatar ' + avatarClass(name), 'aria-hidden': 'true', text: avatarLetter(name) }),
        DOM.elem('span', { class: 'mn-name', text: name || cvT('mission.noname', '(no name)') }),
        user ? DOM.elem('span', { class: 'muted mn-user', text: user }) : null)));
  }
  updateCount();
}

export function openMissionForm(mission, selected = []) {
  editing = mission || null;
  $('mission-create-form').reset();
  $('mn-filter').value = '';
  $('mn-name').value = editing ? String(editing.name || '') : '';
  $('mm-new-only').classList.toggle('hidden', !!editing);
  DOM.setText($('mn-title'), editing
    ? cvF('mission.form.edit', 'Entries in “{name}”', { name: editing.name || cvT('mission.unnamed', 'Mission') })
    : cvT('mission.form.new', 'New mission'));
  DOM.setText($('mn-save'), editing ? cvT('mission.form.save', 'Save entries') : cvT('mission.form.create', 'Create mission'));
  buildChecklist(selected);
  showPane('form');
  (editing ? $('mn-filter') : $('mn-name')).focus();
}

export async function editMission(mission) {
  try {
    const key = await ownerKeyOf(mission);
    const reply = await API.missionItems(mission.id, state.masterAuthKeyB64);
    const selected = [];
    for (const item of Array.isArray(reply.items) ? reply.items : []) {
      try {
        const payload = (await guard(openEntry(key, item.iv, item.ct))).value;
        if (payload && payload._src !== undefined && payload._src !== null) selected.push(String(payload._src));
      } catch (_) { /* a copy that does not open is left out */ }
    }
    openMissionForm(mission, selected);
  } catch (e) {
    toast(messageOf(e, cvT('mission.err.load', "Couldn't load.")), 'error');
  }
}

// Each ticked entry, in checklist order, as its canonical payload plus the id it came from.
export async function encryptMissionItems(key, ids) {
  const items = [];
  for (const id of ids) {
    const entry = state.items.find((e) => e && String(e.id) === id);
    if (!entry) continue;
    const env = await guard(sealEntry(key, { ...stripItem(entry), _src: entry.id }));
    items.push({ iv: env.iv, ct: env.ct });
  }
  return items;
}

async function createBody(name, ids) {
  const passcode = $('mn-pass').value;
  if (passcode.length < MIN_PASSCODE) throw new Error(cvT('mission.err.short', 'The passcode needs at least 8 characters.'));
  if (passcode !== $('mn-pass2').value) throw new Error(cvT('mission.err.match', "Passcodes don't match."));
  const missionKeyRaw = Crypto.randomBytes(32);
  const salt = Crypto.randomBytes(16);
  try {
    const holder = await guard(Crypto.deriveKeys(passcode, salt, Crypto.KDF_TIME));
    const forHolder = await guard(Crypto.wrapVaultKey(holder.encKey, missionKeyRaw));
    const forOwner = await guard(Crypto.wrapVaultKey(state.vaultKey, missionKeyRaw));
    const missionKey = await guard(Crypto.importVaultKey(missionKeyRaw));
    const code = MissionCode.generate();
    const codeEnv = await guard(Crypto.encryptItem(state.vaultKey, { code }));
    const body = {
      name,
      passSalt: Crypto.b64(salt),
      passIterations: Crypto.KDF_TIME,
      passAuthKey: holder.authKeyB64,
      wrappedKey: forHolder.wrappedVaultKey,
      wrappedKeyIv: forHolder.wrappedVaultKeyIv,
      ownerKey: forOwner.wrappedVaultKey,
      ownerKeyIv: forOwner.wrappedVaultKeyIv,
      codeHash: await guard(MissionCode.hash(code)),
      codeCt: codeEnv.ct,
      codeIv: codeEnv.iv,
      durationMs: Number(val('mn-duration')),
      maxFails: Number(val('mn-fails')),
      items: await encryptMissionItems(missionKey, ids),
      masterAuthKey: state.masterAuthKeyB64,
    };
    return { body, code };
  } finally {
    missionKeyRaw.fill(0);
  }
}

export async function saveMission(ev) {
  if (ev) ev.preventDefault();
  const button = $('mn-save');
  busy(button, true);
  err('mn-error');
  try {
    const ids = tickedIds();
    if (!ids.length) throw new Error(cvT('mission.err.none', 'Select at least one entry to include.'));
    const name = val('mn-name').trim();
    if (editing) {
      const key = await ownerKeyOf(editing);
      const items = await encryptMissionItems(key, ids);
      await API.missionUpdate(editing.id, { name, items, masterAuthKey: state.masterAuthKeyB64 });
      toast(cvT('mission.updated', 'Mission updated'), 'success');
      clearMissionForm();
      showPane('home');
    } else {
      const { body, code } = await createBody(name, ids);
      await API.missionCreate(body);
      $('mn-pass').value = '';
      $('mn-pass2').value = '';
      showReady(code);
    }
    renderList();
  } catch (e) {
    err('mn-error', messageOf(e, cvT('mission.err.create', "Couldn't create mission.")));
  } finally {
    busy(button, false);
  }
}

function showReady(code) {
  readyCode = code;
  DOM.setText($('mm-ready-code'), code);
  showPane('ready');
}

// Forgets the shown code, the passcodes and the picked entries.
export function clearMissionForm() {
  readyCode = '';
  editing = null;
  DOM.setText($('mm-ready-code'), '');
  $('mn-pass').value = '';
  $('mn-pass2').value = '';
  $('mn-name').value = '';
  $('mn-filter').value = '';
  DOM.clear($('mn-items'));
  err('mn-error');
}

export function wireMissionForm({ onChange }) {
  renderList = onChange;
  $('mission-create-form').addEventListener('submit', saveMission);
  $('mn-filter').addEventListener('input', applyFilter);
  $('mn-clear').addEventListener('click', () => {
    for (const c of checkboxes()) c.checked = false;
    updateCount();
  });
  $('mn-cancel').addEventListener('click', () => {
    clearMissionForm();
    showPane('home');
  });
  $('mm-copy').addEventListener('click', (ev) => { if (readyCode) copyText(readyCode, ev.currentTarget, false); });
  $('mm-done').addEventListener('click', () => {
    clearMissionForm();
    showPane('home');
  });
}
