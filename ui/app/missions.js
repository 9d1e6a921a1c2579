// Mission Mode: the explainer, the manager and its list of mission cards with their codes,
// extension and deletion. The form and the ready pane live in mission-form.js.
import { $, state, store, messageOf, sentenceWith } from './state.js';
import { toast, copyText, confirmDialog } from './feedback.js';
import { onLock } from './reset.js';
import { openDialog, closeDialog } from './dialog.js';
import { showPane, missionPageAddress, openMissionForm, editMission, clearMissionForm, wireMissionForm } from './mission-form.js';
import { guard } from './guard.js';

const INTRO_KEY = 'cv_mission_intro';
const CODE_MASK = '••••-••••-••••';
const EXTEND_CHOICES = [
  [86400000, 'mission.extend.24h', '24 hours'],
  [259200000, 'mission.extend.3d', '3 days'],
  [604800000, 'mission.extend.7d', '7 days'],
  [2592000000, 'mission.extend.30d', '30 days'],
];

let listRun = 0;  // the newest list render; older answers are dropped

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Records as the service sent them, minus anything that is not one or repeats an id.
export function usableMissions(list) {
  const seen = new Set();
  const out = [];
  for (const m of Array.isArray(list) ? list : []) {
    if (!m || typeof m !== 'object' || (typeof m.id !== 'string' && typeof m.id !== 'number')) continue;
    const id = String(m.id);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(m);
  }
  return out;
}

export function metaLine(m, now = Date.now()) {
  const n = num(m.itemCount);
  const count = n === 1 ? cvT('mission.count1', '1 entry') : cvF('mission.count', '{n} entries', { n });
  const left = cvF('mission.ends', 'Ends in {t}', { t: MissionCode.fmtLeft(num(m.expiresAt) - now) });
  const opened = typeof m.lastOpenedAt === 'number' && Number.isFinite(m.lastOpenedAt)
    ? cvF('mission.opened', 'opened {when}', { when: new Date(m.lastOpenedAt).toLocaleString(I18N_LANG, { dateStyle: 'medium', timeStyle: 'short' }) })
    : cvT('mission.never', 'never opened');
  return [count, left, opened].join(' · ');
}

function fillAddresses() {
  for (const el of document.querySelectorAll('.mission-addr')) DOM.setText(el, missionPageAddress());
}

// The code under the vault key, or the one before a rotation.
async function readCode(m) {
  for (const key of [state.vaultKey, state.prevVaultKey]) {
    if (!key) continue;
    try {
      const payload = await guard(Crypto.decryptItem(key, m.codeIv, m.codeCt));
      if (payload && MissionCode.isValid(payload.code)) return MissionCode.format(payload.code);
    } catch (_) { /* the next key */ }
  }
  throw new Error(cvT('mission.code.fail', "Couldn't read the code."));
}

function codeRow(m) {
  let code = null;
  const shown = DOM.elem('code', { class: 'mc-code', text: CODE_MASK });
  const reveal = DOM.elem('button', { type: 'button', class: 'btn small', text: cvT('mission.code.show', 'Show') });
  const copy = DOM.elem('button', { type: 'button', class: 'btn small', text: cvT('mission.code.copy', 'Copy') });
  const getCode = async () => {
    if (code === null) code = await readCode(m);
    return code;
  };
  reveal.addEventListener('click', async () => {
    if (shown.textContent !== CODE_MASK) {
      DOM.setText(shown, CODE_MASK);
      DOM.setText(reveal, cvT('mission.code.show', 'Show'));
      return;
    }
    try {
      DOM.setText(shown, await getCode());
      DOM.setText(reveal, cvT('mission.code.hide', 'Hide'));
    } catch (e) {
      toast(e.message, 'error');
    }
  });
  copy.addEventListener('click', async (ev) => {
    const button = ev.currentTarget;
    try {
      copyText(await getCode(), button, false);
    } catch (e) {
      toast(e.message, 'error');
    }
  });
  return DOM.elem('div', { class: 'mc-code-row' }, DOM.elem('span', { class: 'muted', text: cvT('mission.code', 'Code') }), shown, reveal, copy);
}

function extendSelect(m) {
  const select = DOM.elem('select', { class: 'mc-extend', 'aria-label': cvT('mission.extend.label', 'Extend') },
    DOM.elem('option', { value: '', text: cvT('mission.extend', 'Extend') + '…' }),
    EXTEND_CHOICES.map(([ms, key, text]) => DOM.elem('option', { value: String(ms), text: cvT(key, text) })));
  select.addEventListener('change', async () => {
    const durationMs = Number(select.value);
    select.value = '';
    if (!durationMs) return;
    try {
      await API.missionUpdate(m.id, { durationMs, masterAuthKey: state.masterAuthKeyB64 });
      toast(cvT('mission.extended', 'Mission extended'), 'success');
      renderMissionList();
    } catch (e) {
      toast(messageOf(e), 'error');
    }
  });
  return select;
}

async function deleteMission(m, name) {
  const yes = await confirmDialog(cvF('mission.del.confirm', 'Delete mission “{name}”?', { name }),
    { title: cvT('mission.del.title', 'Delete mission'), okText: cvT('mission.del.ok', 'Delete'), danger: true });
  if (!yes) return;
  try {
    await API.missionDelete(m.id);
    toast(cvT('mission.deleted', 'Mission deleted'));
    renderMissionList();
  } catch (e) {
    toast(messageOf(e), 'error');
  }
}

export function missionCard(m) {
  const name = typeof m.name === 'string' && m.name ? m.name : cvT('mission.unnamed', 'Mission');
  const fails = num(m.fails);
  const button = (text, onClick, cls) => DOM.elem('button', { type: 'button', class: 'btn small' + (cls ? ' ' + cls : ''), text, on: { click: onClick } });
  const del = button(cvT('mission.del', 'Delete'), () => deleteMission(m, name), 'danger-btn');
  const card = DOM.elem('li', { class: 'mission-card' + (m.legacy === true ? ' is-legacy' : ''), dataset: { id: m.id } },
    DOM.elem('div', { class: 'mc-head' }, DOM.elem('b', { class: 'mc-name', text: name }),
      fails > 0 ? DOM.elem('span', { class: 'mc-warn', text: cvF('mission.fails', '{n} wrong passcode(s)', { n: fails }) }) : null),
    DOM.elem('p', { class: 'mc-meta muted', text: metaLine(m) }));
  if (m.legacy === true) {
    DOM.append(card,
      DOM.elem('p', { class: 'hint mc-legacy' }, cvT('mission.legacy', "Made with the old Mission Mode: it has no code and can't be opened at"),
        ' ', missionPageAddress(), cvT('mission.legacy2', '. Delete it and make a new one.')),
      DOM.elem('div', { class: 'mc-actions' }, del));
    return card;
  }
  DOM.append(card, codeRow(m),
    DOM.elem('div', { class: 'mc-actions' }, button(cvT('mission.entries', 'Entries'), () => editMission(m)), extendSelect(m), del));
  return card;
}

export async function renderMissionList() {
  const run = ++listRun;
  const list = DOM.clear($('mission-list'));
  list.appendChild(DOM.busy(cvT('mission.loading', 'Loading missions…')));
  let reply;
  try {
    reply = await API.missionList(state.masterAuthKeyB64);
  } catch (e) {
    if (run !== listRun) return;
    DOM.clear(list).appendChild(DOM.elem('p', { class: 'error', text: messageOf(e, cvT('mission.err.load', "Couldn't load.")) }));
    return;
  }
  // A newer render while the list was on its way: this answer is stale.
  if (run !== listRun) return;
  DOM.clear(list);
  const missions = usableMissions(reply.missions);
  if (!missions.length) {
    list.appendChild(DOM.elem('p', { class: 'muted mission-empty' },
      cvT('mission.empty', 'No missions yet. A mission holds a few entries you can open on any device at'), ' ', missionPageAddress()));
    return;
  }
  const ul = DOM.elem('ul', { class: 'mission-cards' });
  for (const m of missions) ul.appendChild(missionCard(m));
  list.appendChild(ul);
}

export function openMissionManager() {
  fillAddresses();
  showPane('home');
  openDialog('mission-manage-overlay', { focus: 'mm-new' });
  return renderMissionList();
}

function closeManager() {
  closeDialog('mission-manage-overlay');
  clearMissionForm();
}

function closeExplainer() {
  closeDialog('mission-explainer-overlay');
}

export function openMissionEntry() {
  if (store.get(INTRO_KEY) === '1') return openMissionManager();
  fillAddresses();
  openDialog('mission-explainer-overlay', { focus: 'mx-go' });
  return undefined;
}

// Lock: no code, passcode, entry name or mission card stays on the page.
export function clearMissions() {
  listRun++;
  closeExplainer();
  closeManager();
  DOM.clear($('mission-list'));
  showPane('home');
}

export function wireMissions() {
  const lede = $('mm-lede');
  const address = lede.querySelector('.mission-addr');
  DOM.append(DOM.clear(lede), sentenceWith(cvT('mm.lede', 'A few entries, opened at {address} with a code and a passcode. Ends on its own.'),
    'address', address));
  wireMissionForm({ onChange: renderMissionList });
  onLock(clearMissions);
  $('mx-go').addEventListener('click', () => {
    store.set(INTRO_KEY, '1');
    closeExplainer();
    openMissionManager();
  });
  $('mx-later').addEventListener('click', () => {
    store.set(INTRO_KEY, '1');
    closeExplainer();
  });
  $('mm-close').addEventListener('click', closeManager);
  $('mm-how').addEventListener('click', () => {
    closeManager();
    fillAddresses();
    openDialog('mission-explainer-overlay', { focus: 'mx-go' });
  });
  $('mm-new').addEventListener('click', () => openMissionForm(null));
}

