// The hand-off with the Kalendo schedule application, which opens the vault page in a window of
// its own (same origin) to get or to save the college portal (Omnivox) login.
import { state } from './state.js';
import { toast, confirmDialog } from './feedback.js';
import { persistEntry } from './editor.js';
import { typeOf, stripItem } from './model.js';
import { guard } from './guard.js';

const WAIT_MS = 15000;
const CLOSE_MS = 1200;
const MODES = ['get', 'save'];

// The portal and the college are settings of the page:
// <meta name="cv-omnivox-url" content="https://…"> and <meta name="cv-college" content="…">.
const setting = (name, fallback) => {
  const meta = document.querySelector(`meta[name="${name}"]`);
  return (meta && meta.getAttribute('content')) || fallback;
};
export const OMNIVOX_URL = setting('cv-omnivox-url', 'https://college.omnivox.ca/');
const COLLEGE = setting('cv-college', 'Cégep');
const PORTAL_HOST = (() => { try { return new URL(OMNIVOX_URL).hostname.toLowerCase(); } catch (_) { return ''; } })();

// Decided once at load: only with an opener window to answer.
export const KALENDO_HANDOFF = (() => {
  try {
    const mode = new URLSearchParams(location.search).get('kalendo');
    return MODES.includes(mode) && window.opener ? mode : null;
  } catch (_) {
    return null;
  }
})();

export function isOmnivoxItem(entry) {
  const type = typeOf(entry);
  if (type === 'note' || type === 'identity' || type === 'passkey') return false;
  if (!entry || typeof entry.password !== 'string' || !entry.password) return false;
  if (!PORTAL_HOST) return false;
  try {
    const host = new URL(String(entry.url || '')).hostname.toLowerCase();
    return host === PORTAL_HOST || host.endsWith('.' + PORTAL_HOST);
  } catch (_) {
    return false;
  }
}

function post(message) {
  try { window.opener.postMessage(message, location.origin); } catch (_) { /* the opener went away */ }
}

const cancel = (reason) => post(reason ? { type: 'cv-vault-cancel', reason } : { type: 'cv-vault-cancel' });

function finish(text) {
  toast(text, 'success');
  setTimeout(() => window.close(), CLOSE_MS);
}

async function handOutLogin() {
  const logins = state.items.filter(isOmnivoxItem);
  if (!logins.length) {
    const text = cvT('kalendo.none', "There's no Omnivox login in your vault yet.");
    toast(text, 'error');
    cancel(text);
    return;
  }
  const login = logins.find((e) => /^\d{5,}$/.test(String(e.username || ''))) || logins[0];
  const who = login.username || login.email || login.name;
  const yes = await confirmDialog(cvF('kalendo.get.q', 'Kalendo {college} is asking for your Omnivox login ({who}). Share it with Kalendo on this device?',
    { college: COLLEGE, who }), { title: cvT('kalendo.get.title', 'Share with Kalendo?'), okText: cvT('kalendo.get.ok', 'Share') });
  if (!yes) { cancel(); return; }
  post({ type: 'cv-omnivox-cred', identifiant: login.username || login.email || '', password: login.password });
  finish(cvT('kalendo.sent', 'Sent to Kalendo.'));
}

function waitForCredential() {
  return new Promise((resolve) => {
    const onMessage = (ev) => {
      if (ev.source !== window.opener || ev.origin !== location.origin) return;
      if (!ev.data || ev.data.type !== 'cv-omnivox-cred') return;
      done(ev.data);
    };
    const timer = setTimeout(() => done(null), WAIT_MS);
    function done(value) {
      clearTimeout(timer);
      window.removeEventListener('message', onMessage);
      resolve(value);
    }
    window.addEventListener('message', onMessage);
    post({ type: 'cv-vault-ready' });
  });
}

async function takeLogin() {
  const cred = await guard(waitForCredential());
  const filled = (v) => typeof v === 'string' && v !== '';
  if (!cred || !filled(cred.identifiant) || !filled(cred.password)) { cancel(); return; }
  const who = cred.identifiant;
  const existing = state.items.find((e) => isOmnivoxItem(e) && e.username === who);
  const question = existing
    ? cvF('kalendo.save.update', 'Update the Omnivox password saved in your vault for {who}?', { who })
    : cvF('kalendo.save.new', 'Save your Omnivox login ({who}) in your vault? The extension will fill it in on Omnivox too.', { who });
  const yes = await confirmDialog(question, { title: cvT('kalendo.save.title', 'Save from Kalendo?'), okText: cvT('kalendo.save.ok', 'Confirm') });
  if (!yes) { cancel(); return; }
  const payload = existing
    ? { ...stripItem(existing), password: cred.password }
    : stripItem({ name: `Omnivox (${COLLEGE})`, username: who, email: '', password: cred.password, url: OMNIVOX_URL, notes: '', favorite: false, totp: '' });
  try {
    await persistEntry(payload, { session: null, id: existing ? existing.id : null, family: false });
  } catch (e) {
    const text = (e && e.message) || cvT('common.unknown', 'unknown error');
    toast(text, 'error');
    cancel(text);
    return;
  }
  post({ type: 'cv-vault-saved' });
  finish(cvT('kalendo.saved', 'Saved. You can close this window.'));
}

let ran = false;

// After the vault opened or was set up; never from the offline copy, at most once per page.
export async function kalendoHandoff() {
  if (!KALENDO_HANDOFF || ran || state.offline) return;
  ran = true;
  try {
    const url = new URL(location.href);
    url.searchParams.delete('kalendo');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  } catch (_) { /* the address keeps its query */ }
  try {
    if (KALENDO_HANDOFF === 'get') await handOutLogin();
    else await takeLogin();
  } catch (e) {
    cancel((e && e.message) || undefined);
  }
}
