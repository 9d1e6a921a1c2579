// Keeping the offline copy in step with the open vault: saved after a clean open and after each
// change, erased where the copy must not outlive the session. The store itself is `Offline`.
import { $, state, messageOf } from './state.js';
import { confirmDialog } from './feedback.js';
import { onLock } from './reset.js';
import { guard } from './guard.js';

// A rotation erases the copy, and none is taken until the vault is opened again under the new key.
let rotatedSinceOpen = false;
onLock(() => { rotatedSinceOpen = false; });

const hasModule = () => typeof Offline !== 'undefined';

// Only a vault that verified cleanly, opened online, with everything the copy needs.
function snapshotOfState() {
  if (state.offline || !state.vaultKey || !state.wrapped || !state.kdf || !state.email) return null;
  if ((state.integrityFailures || []).length || (state.manifestFindings || []).length || !state.manifestSealed) return null;
  return {
    savedAt: Date.now(),
    email: state.email,
    kdf: { salt: state.kdf.salt, iterations: state.kdf.iterations },
    vault: { ...state.wrapped, items: state.itemEnvelopes },
    // Names stay sealed: the decrypted name and type held in memory are not part of the copy.
    attachments: (state.attachments || []).map((a) => ({
      id: a.id, itemId: a.itemId, nameIv: a.nameIv, nameCt: a.nameCt, keyGen: a.keyGen, bytes: a.bytes, createdAt: a.createdAt,
    })),
    manifest: state.manifestSealed,
  };
}

export async function saveOfflineCopy() {
  if (!hasModule() || !Offline.enabled() || rotatedSinceOpen) return;
  const snapshot = snapshotOfState();
  if (!snapshot) return;
  try {
    await guard(Offline.save(snapshot));
  } catch (e) {
    console.warn('[corvane:offline] the offline copy could not be saved:', messageOf(e));
  }
}

export async function clearOfflineCopy() {
  if (!hasModule()) return;
  try { await guard(Offline.clear()); } catch (_) { /* nothing to erase */ }
}

export async function dropOfflineCopyForRotation() {
  rotatedSinceOpen = true;
  await clearOfflineCopy();
}

// At start-up: a copy saved for another account is erased; letter case does not make another account.
export async function dropOtherAccountsCopy(email) {
  if (!hasModule() || !Offline.available()) return;
  const saved = await guard(Offline.account());
  if (saved !== null && saved.toLowerCase() !== String(email || '').toLowerCase()) await clearOfflineCopy();
}

export function offlineLabel() {
  const on = hasModule() && Offline.enabled();
  DOM.setText($('offline-value'), on ? cvT('set.offline.on', 'On') : cvT('set.offline.off', 'Off'));
}

export async function toggleOfflineCopy() {
  if (!hasModule() || !Offline.available()) return;
  if (Offline.enabled()) {
    const yes = await confirmDialog({
      lede: cvT('offline.off.lede', 'The encrypted copy on this computer is erased.'),
      points: [{ tone: 'warn', text: cvT('offline.off.p1', 'The vault will need a connection to open') }],
    }, { title: cvT('offline.off.title', 'Offline copy'), okText: cvT('offline.off.ok', 'Turn off and erase'), danger: true });
    if (!yes) return;
    Offline.setEnabled(false);
    await clearOfflineCopy();
  } else {
    Offline.setEnabled(true);
    await saveOfflineCopy();
  }
  offlineLabel();
}
