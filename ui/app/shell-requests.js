// What the desktop program asks of the vault page: Lock and Settings from its menu, and a lock
// when the desktop session locks or the computer sleeps, which the user may turn off.
import { $, store, isUnlocked, hasDesktopMarker } from './state.js';

export const SCREEN_LOCK_KEY = 'cv_lock_with_screen';

// On unless the user turned it off.
export const locksWithScreen = () => store.get(SCREEN_LOCK_KEY) !== 'off';

// The page's answer to a request: 'lock', 'settings' or null. A locked vault has nothing to do.
export function actionFor(request, { unlocked, withScreen }) {
  if (!unlocked) return null;
  if (request === 'lock') return 'lock';
  if (request === 'session-lock') return withScreen ? 'lock' : null;
  if (request === 'settings') return 'settings';
  return null;
}

export function screenLockLabel() {
  const on = locksWithScreen();
  DOM.setText($('screenlock-value'), on ? cvT('set.screenlock.on', 'On') : cvT('set.screenlock.off', 'Off'));
  $('mi-screenlock').setAttribute('aria-pressed', on ? 'true' : 'false');
}

function toggleScreenLock() {
  store.set(SCREEN_LOCK_KEY, locksWithScreen() ? 'off' : 'on');
  screenLockLabel();
}

export function wireShellRequests({ lock, settings }) {
  $('mi-screenlock').addEventListener('click', toggleScreenLock);
  screenLockLabel();
  if (!hasDesktopMarker()) return;
  window.addEventListener('corvane-shell', (ev) => {
    const action = actionFor(ev.detail, { unlocked: isUnlocked(), withScreen: locksWithScreen() });
    if (action === 'lock') lock();
    else if (action === 'settings') settings();
  });
}
