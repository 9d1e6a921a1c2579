// Master password setup, unlock, lock, auto-lock, sign-out and the device wipe.
import { $, state, page, err, busy, val, store, messageOf, isUnlocked, hasDesktopMarker } from './state.js';
import { toast, copyText, confirmDialog } from './feedback.js';
import { show, setView, closeMenu } from './frame.js';
import { resetManifestState, writeManifest, useRevisionMemory, sealBeforeLock } from './manifest-ops.js';
import { openVault } from './open.js';
import { showIntegrityAlert } from './integrity-dialog.js';
import { maybeOpenNewEntry } from './editor.js';
import { onLock, runLockReset } from './reset.js';
import { clearOfflineCopy } from './offline-copy.js';
import { enterOffline, unlockOffline } from './offline-mode.js';
import { closeAllDialogs } from './dialog.js';
import { ensureKeypair, forgetKeypair } from './keypair.js';
import { loadFamilyVault } from './family.js';
import { warnUnseenRecoveryKey } from './recovery-dialog.js';
import { kalendoHandoff } from './kalendo.js';
import { guard, guardService, releaseBusy } from './guard.js';
import { SORT_KEY, USED_KEY } from './list.js';

export const MIN_MASTER_GUESSES_LOG10 = 12;
export const AUTOLOCK_OPTIONS = [1, 5, 15, 0];
const AUTOLOCK_KEY = 'cv_autolock';
const SIGNOUT_SENTINEL = '/__desktop/signout';
const REDIRECT_DELAY_MS = 900;
export const PANIC_LOCAL_KEYS = ['cv_autolock', 'cv_mission_intro', 'cv_dnudge_seen', 'cv_dnudge_until', 'cv_ext_notice_off',
  'cv_manifest_rev_v1', 'cv_contact_pins_v1', 'cv_theme', 'cv_bio', 'cv_writer_id_v1', 'cv_lock_with_screen', SORT_KEY, USED_KEY];

export const isUnreachable = (e) => (typeof API.isUnreachable === 'function'
  ? API.isUnreachable(e)
  : !!(e && (e.offline || !e.status || e.status >= 500)));

export async function toAccountLogin() {
  await clearOfflineCopy();
  window.location.href = '/account/login?next=/app';
}

// Passphrase box on the setup screen.
export function generatePassphrase() {
  const n = parseInt(val('pp-word-count'), 10);
  const words = Number.isNaN(n) ? 6 : n;
  let phrase;
  try {
    phrase = PwStrength.passphrase(words);
  } catch (e) {
    toast(messageOf(e, cvT('setup.pp.fail', "Couldn't generate a passphrase.")), 'error');
    return;
  }
  page.lastPassphrase = phrase;
  DOM.setText($('pp-value'), phrase);
  DOM.setText($('pp-bits'), cvF('setup.pp.bits', '{n} words · {bits} bits of entropy', { n: words, bits: 11 * words }));
  $('pp-output').classList.remove('hidden');
}

export function usePassphrase() {
  if (!page.lastPassphrase) return;
  $('setup-password').value = page.lastPassphrase;
  $('setup-password2').value = page.lastPassphrase;
  PwStrength.setMeter($('setup-strength'), page.lastPassphrase);
  // A complaint about the password typed before no longer applies.
  err('setup-error');
  $('setup-ack').focus();
  toast(cvT('setup.pp.filled', 'Passphrase filled in — write it down before you continue.'));
}

export function requireStrongMaster(password) {
  const est = PwStrength.estimate(password);
  if (est.guessesLog10 >= MIN_MASTER_GUESSES_LOG10) return est;
  const parts = [cvF('setup.tooweak',
    'That master password is too easy to guess (about {guesses} guesses — {time} for someone with a copy of the database).',
    { guesses: PwStrength.powerOfTen(est.guessesLog10), time: PwStrength.crackTimeText(est.guessesLog10) })];
  const weak = PwStrength.weaknessText(est);
  if (weak) parts.push(weak);
  parts.push(cvT('setup.weak.hint', 'Use the “Generate a passphrase” button, or pick something much longer and less predictable.'));
  throw new Error(parts.join(' '));
}

function sessionExpired(errorLine) {
  err(errorLine, cvT('app.session.expired', 'Your session expired. Redirecting…'));
  setTimeout(toAccountLogin, REDIRECT_DELAY_MS);
}

export async function doSetupMaster(ev) {
  if (ev) ev.preventDefault();
  const btn = $('btn-setup');
  busy(btn, true);
  err('setup-error');
  try {
    const pw = val('setup-password');
    if (!$('setup-ack').checked) throw new Error(cvT('setup.err.ack', 'Please acknowledge that the master password cannot be recovered.'));
    requireStrongMaster(pw);
    if (pw !== val('setup-password2')) throw new Error(cvT('setup.err.match', 'Passwords do not match.'));
    const built = await guard(Crypto.buildVault(pw));
    await API.vaultSetup(built.payload);
    state.encKey = built.keys.encKey;
    state.vaultKey = built.keys.vaultKey;
    state.vaultKeyRaw = built.keys.vaultKeyRaw;
    state.masterAuthKeyB64 = built.payload.masterAuthKey;
    state.kdf = { salt: built.payload.salt, iterations: built.payload.iterations };
    state.wrapped = { wrappedVaultKey: built.payload.wrappedVaultKey, wrappedVaultKeyIv: built.payload.wrappedVaultKeyIv,
      keyGen: 0, prevWrappedVaultKey: null, prevWrappedVaultKeyIv: null, prevKeyGen: null };
    state.keyGen = 0;
    state.items = [];
    state.integrityFailures = [];
    resetManifestState();
    state.manifestKey = await guard(Manifest.deriveKey(state.vaultKeyRaw));
    await useRevisionMemory();
    try {
      await writeManifest([], null, 0, 1);
    } catch (e) {
      toast(cvT('setup.mf.fail', 'Vault created, but its integrity manifest could not be stored: ') + messageOf(e), 'error');
    }
    await ensureKeypair();
    await loadFamilyVault();
    await enterVault({ integrity: false });
    clearSetupScreen();
    toast(cvT('setup.done', "Vault created — you're all set!"), 'success');
    kalendoHandoff();
  } catch (e) {
    if (e && e.status === 401) sessionExpired('setup-error');
    else err('setup-error', messageOf(e));
  } finally {
    busy(btn, false);
  }
}

// The hand-over once a vault is open (after setup or unlock).
export async function enterVault({ integrity }) {
  DOM.setText($('vault-email'), state.email);
  $('search').value = '';
  setView('entries', 'all');
  show('screen-vault');
  $('search').focus();
  resetAutolock();
  if (integrity) showIntegrityAlert(state.integrityFailures);
  maybeOpenNewEntry();
  warnUnseenRecoveryKey();
}

export async function doUnlock(ev) {
  if (ev) ev.preventDefault();
  const btn = $('btn-unlock');
  busy(btn, true);
  err('unlock-error');
  try {
    const pw = val('unlock-password');
    const params = state.offline ? null : await vaultParamsOrOffline();
    if (state.offline) {
      const opened = await unlockOffline(pw);
      state.masterAuthKeyB64 = opened.authKeyB64;
      await openVault(opened.encKey, opened.kdf, opened.email, opened.reply);
      $('unlock-password').value = '';
      return;
    }
    if (!params.vaultSetup) {
      show('screen-setup');
      $('setup-password').focus();
      return;
    }
    const keys = await guard(Crypto.deriveKeys(pw, Crypto.unb64(params.salt), params.iterations));
    const reply = await API.vaultUnlock({ masterAuthKey: keys.authKeyB64 });
    state.masterAuthKeyB64 = keys.authKeyB64;
    state.kdf = { salt: params.salt, iterations: params.iterations };
    await openVault(keys.encKey, state.kdf, state.email, reply);
    $('unlock-password').value = '';
  } catch (e) {
    forgetVault();
    const message = messageOf(e, '');
    if (/not signed in/i.test(message)) {
      sessionExpired('unlock-error');
    } else if (isUnreachable(e)) {
      err('unlock-error', cvT('unlock.err.reach', "Couldn't reach the server. Please retry."));
    } else {
      err('unlock-error', cvT('unlock.err.pw', 'Incorrect master password.'));
      $('btn-use-recovery').classList.remove('hidden');
    }
  } finally {
    busy(btn, false);
  }
}

// The key-derivation parameters, or nothing when an unreachable service sent the page to the offline copy.
async function vaultParamsOrOffline() {
  try {
    return await API.vaultParams();
  } catch (e) {
    if (isUnreachable(e) && await enterOffline()) return null;
    throw e;
  }
}

// The setup screen's fields and the generated passphrase, which may be the new master password.
function clearSetupScreen() {
  page.lastPassphrase = null;
  DOM.setText($('pp-value'), '');
  DOM.setText($('pp-bits'), '');
  $('pp-output').classList.add('hidden');
  for (const id of ['setup-password', 'setup-password2']) $(id).value = '';
  $('setup-ack').checked = false;
  PwStrength.setMeter($('setup-strength'), '');
}

// Raw key bytes are overwritten before they are let go, not left for the collector.
function zeroFill(bytes) {
  if (bytes instanceof Uint8Array) bytes.fill(0);
}

// Drops every key and decrypted record; the e-mail and key-derivation parameters stay.
function forgetVault() {
  zeroFill(state.vaultKeyRaw);
  forgetKeypair();
  Object.assign(state, {
    encKey: null, vaultKey: null, vaultKeyRaw: null, masterAuthKeyB64: null, wrapped: null,
    prevVaultKey: null, prevKeyGen: null,
    items: [], attachments: [], family: null, familyItems: [], integrityFailures: [],
  });
  resetManifestState();
}

export function lockVault() {
  if (!isUnlocked()) return;
  clearTimeout(page.autolockTimer);
  page.autolockTimer = null;
  const seal = sealBeforeLock();
  forgetVault();
  runLockReset();
  if (seal) seal();
  closeAllDialogs();
  DOM.setText($('unlock-email'), state.email);
  $('unlock-password').value = '';
  $('btn-use-recovery').classList.add('hidden');
  err('unlock-error');
  show('screen-unlock');
  $('unlock-password').focus();
  toast(cvT('lock.toast', 'Vault locked for your security'));
}

// Auto-lock.
export function autolockMinutes() {
  const raw = store.get(AUTOLOCK_KEY);
  if (raw === null) return 5;
  const n = Number(raw);
  return Number.isFinite(n) && n >= 0 ? n : 5;
}

export function autolockLabel() {
  const m = autolockMinutes();
  DOM.setText($('autolock-value'), m === 0 ? cvT('autolock.off', 'Off') : cvF('autolock.min', '{n} min', { n: m }));
}

export function resetAutolock() {
  clearTimeout(page.autolockTimer);
  page.autolockTimer = null;
  const m = autolockMinutes();
  if (m > 0 && isUnlocked()) page.autolockTimer = setTimeout(lockVault, m * 60000);
}

export function cycleAutolock() {
  const i = AUTOLOCK_OPTIONS.indexOf(autolockMinutes());
  const next = i < 0 ? 1 : AUTOLOCK_OPTIONS[(i + 1) % AUTOLOCK_OPTIONS.length];
  store.set(AUTOLOCK_KEY, String(next));
  autolockLabel();
  resetAutolock();
  toast(next === 0 ? cvT('autolock.disabled', 'Auto-lock disabled') : cvF('autolock.set', 'Auto-lock set to {n} min', { n: next }),
    'info', { key: 'autolock' });
}

function leave(browserPath) {
  if (hasDesktopMarker()) window.location.replace(SIGNOUT_SENTINEL);
  else window.location.replace(browserPath);
}

export async function doLogout() {
  try { await API.acctLogout(); } catch (_) { /* leaving anyway */ }
  await clearOfflineCopy();
  if (hasDesktopMarker()) window.location.replace(SIGNOUT_SENTINEL);
  else window.location.href = '/account/login';
}

export async function panicWipe() {
  const yes = await confirmDialog({
    lede: cvT('wipe.lede', 'Erases everything Corvane Vault stored on this device and signs you out everywhere.'),
    points: [
      { tone: 'danger', text: cvT('wipe.p1', 'Every signed-in device is signed out'), sub: cvT('wipe.p1.sub', 'This one and all others, right away.') },
      { tone: 'warn', text: cvT('wipe.p2', 'This device keeps nothing'), sub: cvT('wipe.p2.sub', 'Keys, decrypted entries, the saved session, preferences and pinned contact keys are erased.') },
      { tone: 'ok', text: cvT('wipe.p3', 'Your vault is not deleted'), sub: cvT('wipe.p3.sub', 'It stays on the server and opens again with your master password.') },
    ],
  }, { title: cvT('wipe.title', 'Wipe this device'), okText: cvT('wipe.ok', 'Wipe and sign out'), danger: true });
  if (!yes) return;
  try { await API.acctRevokeOthers(); } catch (_) { /* ignored */ }
  try { await API.acctForgetDevices(); } catch (_) { /* ignored */ }
  try { lockVault(); } catch (_) { /* ignored */ }
  forgetVault();
  DOM.clear($('items'));
  await clearOfflineCopy();
  for (const k of PANIC_LOCAL_KEYS) store.remove(k);
  // The desktop session's token lives in session storage: end the session with it before it is erased.
  try { await API.acctLogout(); } catch (_) { /* ignored */ }
  try { sessionStorage.clear(); } catch (_) { /* ignored */ }
  leave('/account/login?wiped=1');
}

export function wireLock() {
  guardService(API);
  onLock(releaseBusy);
  $('btn-gen-passphrase').addEventListener('click', generatePassphrase);
  $('btn-pp-use').addEventListener('click', usePassphrase);
  $('btn-pp-copy').addEventListener('click', (ev) => { if (page.lastPassphrase) copyText(page.lastPassphrase, ev.currentTarget, true); });
  $('setup-password').addEventListener('input', () => PwStrength.setMeter($('setup-strength'), val('setup-password')));
  $('panel-setup').addEventListener('submit', doSetupMaster);
  $('panel-unlock').addEventListener('submit', doUnlock);
  $('btn-unlock-logout').addEventListener('click', doLogout);
  $('btn-lock').addEventListener('click', lockVault);
  $('mi-lock').addEventListener('click', () => { closeMenu(); lockVault(); });
  $('mi-signout').addEventListener('click', doLogout);
  $('mi-autolock').addEventListener('click', cycleAutolock);
  onLock(clearSetupScreen);
}
