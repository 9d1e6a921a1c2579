// The recovery-key dialog: create (or replace), show once, download, remove.
import { $, state, err, busy, messageOf, isUnlocked } from './state.js';
import { toast, confirmDialog } from './feedback.js';
import { fromSettings } from './frame.js';
import { downloadFile } from './files.js';
import { onLock } from './reset.js';
import { recoveryFileName } from './transfer.js';
import { openDialog, closeDialog } from './dialog.js';
import { guard } from './guard.js';

export const KEY_FILE_RELEASE_MS = 5000;

// The code exists only between creation and closing; `opened` tells a late answer that the
// dialog was opened again meanwhile.
let heldCode = null;
let opened = 0;
// A new key sent and not answered yet. The dialog cannot be closed meanwhile, so a lock is what
// ends it then: the service may hold a key whose code nobody saw, and the next unlock says so.
let replacing = false;
let unseenReplacement = false;
// Whether the dialog opened on an active key, which a new one replaces.
let keyActive = false;

function showStage(created) {
  $('rk-points').classList.toggle('hidden', created);
  $('rk-show').classList.toggle('hidden', !created);
  for (const id of ['rk-create', 'rk-close']) $(id).classList.toggle('hidden', created);
  $('rk-done').classList.toggle('hidden', !created);
}

export async function openRecoveryDialog() {
  if (!isUnlocked()) {
    toast(cvT('rk.locked', 'Unlock your vault first.'), 'error');
    return;
  }
  const session = ++opened;
  let params;
  try { params = await API.recoveryParams(); } catch (_) { params = null; }
  if (session !== opened) return;
  const enabled = !!(params && params.enabled === true);
  keyActive = enabled;
  let lede;
  if (enabled) {
    const when = Number.isFinite(params.createdAt) ? new Date(params.createdAt) : null;
    const made = when && !Number.isNaN(when.getTime())
      ? cvF('rk.made', ', created {when}', { when: when.toLocaleDateString(I18N_LANG) }) : '';
    lede = cvF('rk.active', 'A recovery key is active on this vault{made}.', { made });
  } else {
    lede = cvT('rk.none', 'You do not have a recovery key. Without one, forgetting your master password means losing this vault.');
  }
  DOM.setText($('rk-lede'), lede);
  DOM.setText($('rk-create'), enabled ? cvT('rk.replace', 'Replace it') : cvT('rk.create', 'Create a recovery key'));
  $('rk-remove').classList.toggle('hidden', !enabled);
  showStage(false);
  err('rk-error');
  openDialog('rk-overlay', { focus: 'rk-create' });
}

export async function createRecoveryKey() {
  if (!isUnlocked()) {
    toast(cvT('rk.locked', 'Unlock your vault first.'), 'error');
    return;
  }
  const button = $('rk-create');
  busy(button, true);
  busy('rk-close', true);
  err('rk-error');
  try {
    const built = await guard(Recovery.buildSetupPayload(state.vaultKeyRaw, state.keyGen));
    replacing = keyActive;
    await API.recoverySet({ ...built.payload, masterAuthKey: state.masterAuthKeyB64 });
    replacing = false;
    heldCode = built.code;
    DOM.setText($('rk-lede'), cvT('rk.ready', 'Your recovery key is ready.'));
    DOM.setText($('rk-code'), heldCode);
    $('rk-ack').checked = false;
    $('rk-done').disabled = true;
    $('rk-remove').classList.add('hidden');
    showStage(true);
    // The button that had focus is gone with the first stage.
    $('rk-download').focus();
  } catch (e) {
    replacing = false;
    err('rk-error', messageOf(e, cvT('rk.create.fail', 'Could not create a recovery key.')));
  } finally {
    busy(button, false);
    busy('rk-close', false);
  }
}

// After the unlock that follows a lock during a replacement: the saved code may no longer work.
export async function warnUnseenRecoveryKey() {
  if (!unseenReplacement) return;
  unseenReplacement = false;
  const yes = await confirmDialog({
    lede: cvT('rk.unseen.lede', 'The vault locked while a new recovery key was being made, so its code was never shown.'),
    points: [{ tone: 'danger', text: cvT('rk.unseen.p1', 'The recovery key you saved may no longer work'),
      sub: cvT('rk.unseen.p1.sub', 'Make a new one now and keep its code instead.') }],
  }, { title: cvT('rk.unseen.title', 'Recovery key replaced'), okText: cvT('rk.unseen.ok', 'Create a new recovery key') });
  if (yes) await openRecoveryDialog();
}

export function recoveryKeyFile(email, code, now = new Date()) {
  return [
    'CORVANE VAULT — RECOVERY KEY',
    '='.repeat(28),
    '',
    `Account: ${email}`,
    `Created: ${now.toISOString()}`,
    '',
    code,
    '',
    'This opens your vault WITHOUT your master password. Anyone holding it can read everything in the vault, so store it the way you would store a spare house key: somewhere physical, not on the machine you use the vault on.',
    '',
    'It stops working if you rotate your vault key. Changing your master password does NOT affect it.',
  ].join('\n') + '\n';
}

export function downloadRecoveryKey() {
  if (!heldCode) return;
  const now = new Date();
  downloadFile(recoveryFileName(now), 'text/plain', recoveryKeyFile(state.email, heldCode, now), KEY_FILE_RELEASE_MS);
}

export function closeRecoveryDialog() {
  if (replacing) {
    replacing = false;
    unseenReplacement = true;
  }
  opened++;
  heldCode = null;
  DOM.setText($('rk-code'), '');
  $('rk-ack').checked = false;
  err('rk-error');
  closeDialog('rk-overlay');
}

// The question stacks over the dialog, which stays open beneath it.
export async function removeRecoveryKey() {
  const yes = await confirmDialog({
    lede: cvT('rk.rm.lede', 'Your recovery key stops working immediately.'),
    points: [{ tone: 'danger', text: cvT('rk.rm.p1', 'Forget your master password after this and the vault cannot be opened'),
      sub: cvT('rk.rm.p1.sub', 'There is no other way back in.') }],
  }, { title: cvT('rk.rm.title', 'Remove recovery key'), okText: cvT('rk.rm.ok', 'Remove it'), danger: true });
  if (!isUnlocked() || !yes) return;
  try {
    await API.recoveryRemove();
    closeRecoveryDialog();
    toast(cvT('rk.removed', 'Recovery key removed.'), 'success');
  } catch (e) {
    err('rk-error', messageOf(e, cvT('rk.rm.fail', 'Could not remove it.')));
  }
}

export function wireRecoveryDialog() {
  onLock(closeRecoveryDialog);
  $('mi-recovery').addEventListener('click', fromSettings(openRecoveryDialog));
  $('rk-create').addEventListener('click', createRecoveryKey);
  $('rk-download').addEventListener('click', downloadRecoveryKey);
  $('rk-close').addEventListener('click', closeRecoveryDialog);
  $('rk-remove').addEventListener('click', removeRecoveryKey);
  $('rk-ack').addEventListener('change', () => { $('rk-done').disabled = !$('rk-ack').checked; });
  $('rk-done').addEventListener('click', () => {
    closeRecoveryDialog();
    toast(cvT('rk.saved', 'Recovery key saved.'), 'success');
  });
}
