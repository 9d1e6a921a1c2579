// Start-up: adapt to the desktop program, wire every control, then find out who is signed in.
import { $, state, page, store, isUnlocked } from './state.js';
import { wireFeedback } from './feedback.js';
import { show, setView, wireFrame, menuOpen, closeMenu, fromSettings, openSettings } from './frame.js';
import { wireLock, autolockLabel, resetAutolock, toAccountLogin, panicWipe, enterVault, isUnreachable, lockVault } from './lock.js';
import { wireEditor, openEntry, removeItem, toggleFav } from './editor.js';
import { wireDialogs, escapeDialog, anyDialogOpen } from './dialog.js';
import { shortcutFor } from './keyboard.js';
import { wireIntegrity } from './integrity-dialog.js';
import { startTotpTicker, wireList, onListRendered } from './list.js';
import { setHandOver } from './open.js';
import { wireHealth, healthAfterListRender } from './health-view.js';
import { offlineLabel, toggleOfflineCopy, dropOtherAccountsCopy } from './offline-copy.js';
import { enterOffline, wireOffline } from './offline-mode.js';
import { wireAliases, openAliases } from './aliases.js';
import { wireMissions, openMissionEntry } from './missions.js';
import { wireBackup } from './backup-ops.js';
import { wireRecoveryDialog } from './recovery-dialog.js';
import { wireRecoveryScreen } from './recovery-screen.js';
import { wireAttachments } from './attachments.js';
import { wireKeyChanges } from './rotation-ops.js';
import { maybeShowDesktopNudge, maybeShowExtensionNotice } from './web-extras.js';
import { kalendoHandoff } from './kalendo.js';
import { wireKeyVerify } from './key-verify.js';
import { wireEmergency } from './emergency.js';
import { wireEmView } from './emergency-view.js';
import { wireFamily } from './family.js';
import { wireShellRequests } from './shell-requests.js';

function adaptToDesktop() {
  let desktop = false;
  try { desktop = API.isDesktop(); } catch (_) { desktop = false; }
  if (!desktop) {
    maybeShowDesktopNudge();
    maybeShowExtensionNotice();
    return;
  }
  document.body.classList.add('desktop');
  // The brand link would lead the vault window away from the vault.
  const brand = $('brand');
  brand.removeAttribute('href');
  brand.style.cursor = 'default';
}

// Escape goes to the dialog on top, which closes when it lets Escape close it; with no dialog
// open it closes the account menu.
function onEscape(ev) {
  if (ev.key !== 'Escape') return;
  if (escapeDialog()) return;
  if (menuOpen()) closeMenu();
}

const SHORTCUTS = {
  lock: lockVault,
  add: () => openEntry(null),
  search: () => {
    closeMenu();
    if (page.currentView !== 'entries') setView('entries');
    $('search').focus();
    $('search').select();
  },
};

function onShortcut(ev) {
  const name = shortcutFor(ev, { unlocked: isUnlocked(), dialog: anyDialogOpen(), offline: !!state.offline });
  if (!name) return;
  ev.preventDefault();
  SHORTCUTS[name]();
}

function wireActivity() {
  const restart = () => { if (isUnlocked()) resetAutolock(); };
  for (const type of ['click', 'keydown', 'input']) document.addEventListener(type, restart, { passive: true, capture: true });
}

async function whoIsSignedIn() {
  let me;
  try {
    me = await API.acctMe();
  } catch (e) {
    if (e && e.status === 401) { toAccountLogin(); return; }
    if (isUnreachable(e) && await enterOffline()) return;
    $('boot').classList.add('hidden');
    show('screen-unlock');
    DOM.setText($('unlock-error'), cvT('unlock.err.reach', "Couldn't reach the server. Please retry."));
    return;
  }
  state.email = me.email || '';
  dropOtherAccountsCopy(state.email);
  DOM.setText($('unlock-email'), state.email);
  $('boot').classList.add('hidden');
  // Pays the key derivation's first-run cost while the master password is being typed.
  Crypto.warmUp();
  if (me.vaultSetup) {
    show('screen-unlock');
    $('unlock-password').focus();
  } else {
    show('screen-setup');
    $('setup-password').focus();
  }
}

export function init() {
  adaptToDesktop();
  store.remove('cv_bio');
  wireFeedback();
  wireFrame();
  wireLock();
  wireEditor();
  wireList({ open: openEntry, remove: removeItem, favourite: toggleFav });
  wireIntegrity();
  setHandOver(async (opened) => {
    await enterVault(opened);
    kalendoHandoff();
  });
  wireHealth();
  onListRendered(healthAfterListRender);
  wireOffline();
  $('mi-offline').addEventListener('click', toggleOfflineCopy);
  wireAliases();
  wireMissions();
  $('nav-aliases').addEventListener('click', fromSettings(openAliases));
  $('nav-mission').addEventListener('click', fromSettings(openMissionEntry));
  wireBackup();
  wireRecoveryDialog();
  wireRecoveryScreen();
  wireAttachments();
  wireFamily();
  wireKeyChanges(fromSettings);
  wireKeyVerify();
  wireEmergency(fromSettings);
  wireEmView();
  $('mi-panic').addEventListener('click', fromSettings(panicWipe));
  wireDialogs();
  document.addEventListener('keydown', onEscape);
  document.addEventListener('keydown', onShortcut);
  wireActivity();
  wireShellRequests({ lock: lockVault, settings: () => openSettings() });
  autolockLabel();
  offlineLabel();
  startTotpTicker();
  return whoIsSignedIn();
}

init();
