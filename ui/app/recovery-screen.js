// The recovery screen: a recovery key in place of the forgotten master password, then a new one.
import { $, state, err, busy, val, messageOf } from './state.js';
import { toast } from './feedback.js';
import { show } from './frame.js';
import { requireStrongMaster } from './lock.js';
import { openVault } from './open.js';
import { guard } from './guard.js';

const NEW_KDF_TIME = 3;

// Held only between the two submissions.
let accepted = null;

function forgetAccepted() {
  if (accepted && accepted.raw) accepted.raw.fill(0);
  accepted = null;
}

function clearFields() {
  for (const id of ['recovery-code', 'recovery-pw', 'recovery-pw2']) $(id).value = '';
  err('recovery-error');
}

function firstStage() {
  forgetAccepted();
  clearFields();
  $('recovery-new').classList.add('hidden');
  DOM.setText($('btn-recovery'), cvT('rec.go', 'Continue'));
}

export function showRecoveryScreen() {
  firstStage();
  show('screen-recovery');
  $('recovery-code').focus();
}

export function leaveRecoveryScreen() {
  firstStage();
  show('screen-unlock');
  $('unlock-password').focus();
}

async function acceptKey() {
  const params = await API.recoveryParams();
  if (!params || params.enabled !== true || typeof params.salt !== 'string') {
    throw new Error(cvT('rec.err.none', 'No recovery key is set on this account.'));
  }
  const derived = await guard(Recovery.deriveFromCode(val('recovery-code'), params.salt));
  const reply = await API.recoveryUnlock({ recoveryAuthKey: derived.authKeyB64 });
  let raw;
  try {
    raw = await guard(Recovery.unwrapVault(derived.wrapKey, reply.wrappedVaultKey, reply.wrappedVaultKeyIv));
  } catch (_) {
    throw new Error(cvT('rec.err.opens', 'That recovery key does not open this vault.'));
  }
  // The new master password will wrap this key as the vault's: a key this vault no longer opens
  // would leave every entry behind for good.
  try {
    await guard(Recovery.checkOpensVault(raw, reply));
  } catch (e) {
    raw.fill(0);
    throw e;
  }
  accepted = { raw, authKeyB64: derived.authKeyB64 };
  $('recovery-new').classList.remove('hidden');
  DOM.setText($('btn-recovery'), cvT('rec.set', 'Set new master password'));
  $('recovery-pw').focus();
  toast(cvT('rec.accepted', 'Recovery key accepted — choose a new master password.'), 'success');
}

async function setNewMaster() {
  const pw = val('recovery-pw');
  if (pw !== val('recovery-pw2')) throw new Error(cvT('rec.err.match', 'Those passwords do not match.'));
  requireStrongMaster(pw);
  const salt = Crypto.randomBytes(16);
  const keys = await guard(Crypto.deriveKeys(pw, salt, NEW_KDF_TIME));
  const wrap = await guard(Crypto.wrapVaultKey(keys.encKey, accepted.raw));
  const kdf = { salt: Crypto.b64(salt), iterations: NEW_KDF_TIME };
  await API.recoveryResetMaster({
    recoveryAuthKey: accepted.authKeyB64, salt: kdf.salt, iterations: kdf.iterations, masterAuthKey: keys.authKeyB64, ...wrap,
  });
  state.masterAuthKeyB64 = keys.authKeyB64;
  state.kdf = kdf;
  const reply = await API.vaultUnlock({ masterAuthKey: keys.authKeyB64 });
  firstStage();
  await openVault(keys.encKey, kdf, state.email, reply);
  toast(cvT('rec.done', 'Master password reset. Other devices have been signed out.'), 'success');
}

export async function doRecovery(ev) {
  if (ev) ev.preventDefault();
  const button = $('btn-recovery');
  busy(button, true);
  err('recovery-error');
  try {
    if (accepted) await setNewMaster();
    else await acceptKey();
  } catch (e) {
    err('recovery-error', messageOf(e, cvT('rec.err.any', 'That did not work.')));
  } finally {
    busy(button, false);
  }
}

export function wireRecoveryScreen() {
  $('btn-use-recovery').addEventListener('click', showRecoveryScreen);
  $('btn-recovery-back').addEventListener('click', leaveRecoveryScreen);
  $('panel-recovery').addEventListener('submit', doRecovery);
}
