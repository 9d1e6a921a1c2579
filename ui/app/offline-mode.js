// Running from the offline copy: entered at start-up or unlock when the service cannot be
// reached, read-only, until Reconnect reloads the page.
import { $, state, err } from './state.js';
import { toast } from './feedback.js';
import { show } from './frame.js';
import { guard } from './guard.js';

function savedWhen(savedAt) {
  const when = new Date(Number(savedAt) || 0);
  return when.toLocaleDateString(I18N_LANG) + ' ' + when.toLocaleTimeString(I18N_LANG);
}

// Gives whether offline mode was entered; the caller reports an unreachable service otherwise.
export async function enterOffline() {
  if (typeof Offline === 'undefined' || !Offline.available()) return false;
  const snapshot = await guard(Offline.load());
  if (!snapshot) return false;
  state.offline = true;
  state.offlineSnap = snapshot;
  state.email = snapshot.email;
  API.setOffline(true);
  document.body.classList.add('offline');
  $('btn-add').classList.add('hidden');
  DOM.setText($('offline-banner-text'), cvF('offline.banner',
    "Offline. You're viewing the copy saved on this computer ({when}). Changes need a connection.",
    { when: savedWhen(snapshot.savedAt) }));
  $('offline-banner').classList.remove('hidden');
  $('boot').classList.add('hidden');
  DOM.setText($('unlock-email'), snapshot.email);
  err('unlock-error');
  show('screen-unlock');
  $('unlock-password').focus();
  return true;
}

function wrongPassword() {
  const e = new Error(cvT('unlock.err.pw', 'Incorrect master password.'));
  e.status = 401;
  return e;
}

// The keys and the vault reply that the opening sequence needs, from the copy and the password.
export async function unlockOffline(password) {
  const snap = state.offlineSnap;
  const kdf = { salt: snap.kdf.salt, iterations: snap.kdf.iterations };
  const keys = await guard(Crypto.deriveKeys(password, Crypto.unb64(kdf.salt), kdf.iterations));
  let raw;
  try {
    raw = await guard(Crypto.unwrapVaultKey(keys.encKey, snap.vault.wrappedVaultKey, snap.vault.wrappedVaultKeyIv));
  } catch (_) {
    throw wrongPassword();
  }
  // Unwrapped only to test the password: the opening sequence unwraps its own copy.
  raw.fill(0);
  return { encKey: keys.encKey, authKeyB64: keys.authKeyB64, kdf, email: snap.email, reply: snap.vault };
}

export function goOnline() {
  window.location.reload();
}

export function wireOffline() {
  $('btn-go-online').addEventListener('click', goOnline);
  window.addEventListener('online', () => {
    if (state.offline) toast(cvT('offline.back', "You're back online. Press Reconnect to see the latest and make changes."));
  });
}
