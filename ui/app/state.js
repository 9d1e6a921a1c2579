// The open vault's in-memory state and the page's small helpers. Texts go through the page's
// global cvT/cvF (i18n.js, the first script of the page).

export const SCREENS = ['screen-setup', 'screen-unlock', 'screen-vault', 'screen-recovery'];
export const VIEWS = ['entries', 'health', 'aliases'];

function emptyState() {
  return {
    email: '',
    items: [], familyItems: [], familyFailures: [], attachments: [],
    encKey: null, vaultKey: null, vaultKeyRaw: null, masterAuthKeyB64: null,
    kdf: null, wrapped: null, keyGen: 0, prevVaultKey: null, prevKeyGen: null,
    privKey: null, pubKey: null, privKeyBytes: null, keyFindings: [],
    signKey: null, signPub: null, signKeyBytes: null,
    family: null, familyFindings: [],
    integrityFailures: [],
    manifestKey: null, manifestBody: null, manifestRev: 0, manifestSealed: null,
    manifestFindings: [], manifestMigrated: false, manifestMemoryId: null,
    itemEnvelopes: [], attachmentEnvelopes: [],
    offline: false, offlineSnap: null,
    rotating: false,
  };
}

export const state = emptyState();

// Page-level variables beside the state; one object so modules share them by reference.
export const page = {
  currentView: 'entries',
  entryFilter: 'all',
  editingId: null,
  editorSession: 0,
  editingFamily: false,
  entryType: 'login',
  confirmResolve: null,
  bkResolve: null,
  autolockTimer: null,
  clipTimer: null,
  lastCopyBtn: null,
  shellCopy: null,  // the number the shell gave the latest secret copy it still may clear
  lastPassphrase: null,
};

export const $ = (id) => document.getElementById(id);

export function err(el, message) {
  if (typeof el === 'string') el = $(el);
  if (!el) return;
  DOM.setText(el, message || '');
}

// Disabled while its work runs, with a spinning mark beside its label.
export function busy(button, on) {
  if (typeof button === 'string') button = $(button);
  if (!button) return;
  button.disabled = !!on;
  if (on) button.setAttribute('aria-busy', 'true');
  else button.removeAttribute('aria-busy');
}

// A whole translated sentence with an element in it: `text` holds `{name}` where `node` goes.
// Gives the parts for DOM.append; a translation without the placeholder keeps the element last.
export function sentenceWith(text, name, node) {
  const mark = '{' + name + '}';
  const at = text.indexOf(mark);
  return at < 0 ? [text, ' ', node] : [text.slice(0, at), node, text.slice(at + mark.length)];
}

export const val = (id) => { const el = $(id); return el ? el.value : ''; };

export const isUnlocked = () => !!state.vaultKey;

// A write under the current key while a rotation runs would be overwritten by the rotation or
// stranded under a key that is about to become the previous one.
export function refuseWhileRotating() {
  if (state.rotating) throw new Error(cvT('rot.busy', 'The vault key is being rotated. Try again when it finishes.'));
}

export function messageOf(e, fallback) {
  return (e && e.message) || fallback || cvT('common.unknown', 'unknown error');
}

// Local storage that tolerates a refusing or absent store.
export const store = {
  get(k) { try { return localStorage.getItem(k); } catch (_) { return null; } },
  set(k, v) { try { localStorage.setItem(k, v); } catch (_) { /* ignored */ } },
  remove(k) { try { localStorage.removeItem(k); } catch (_) { /* ignored */ } },
};

export const hasDesktopMarker = () => window.__CORVANE_DESKTOP__ === true;
