// The account keypair: other accounts wrap keys to its public key; its private key is stored
// sealed under the vault key and held only while the vault is unlocked.
import { state } from './state.js';
import { guard } from './guard.js';
import { forgetSigningKey, newSigningKey, openSigningKey, addSigningKey, holdSigningKey } from './signing-key.js';

// What the integrity dialog shows when the service presents a public key that is not ours.
export const KEY_SUBSTITUTED = 'KEY_SUBSTITUTED';

export function forgetKeypair() {
  if (state.privKeyBytes instanceof Uint8Array) state.privKeyBytes.fill(0);
  state.privKey = null;
  state.pubKey = null;
  state.privKeyBytes = null;
  state.keyFindings = [];
  forgetSigningKey();
}

// The stored private key, and whether it was sealed before sealed kinds were labelled. That older
// form is accepted only because the caller then proves the bytes are the private half of our
// public key: no other kind of value passes that.
async function openPrivateKey(vaultKey, stored) {
  try {
    return { bytes: await guard(Crypto.decryptBytes(vaultKey, stored.privIv, stored.privCt, 'privateKey')), unlabelled: false };
  } catch (_) {
    return { bytes: await guard(Crypto.decryptBytes(vaultKey, stored.privIv, stored.privCt)), unlabelled: true };
  }
}

// Sealed again with its label once; a failure leaves the older form, which opens next time. The
// service refuses it once another device rotated the vault key it was sealed under.
async function labelPrivateKey(vaultKey, keyGen, bytes) {
  try {
    const sealed = await guard(Crypto.encryptBytes(vaultKey, bytes, 'privateKey'));
    if (state.rotating || state.vaultKey !== vaultKey) return;
    await API.keypairReseal({ privIv: sealed.iv, privCt: sealed.ct, keyGen });
  } catch (e) {
    console.warn('[corvane:keypair] private key not re-sealed this time:', (e && e.message) || e);
  }
}

// Failures are silent: the features that need the keypair say so when used. A stored private key
// that does not open is never replaced: others may have wrapped keys to its public half. A public
// key that is not the private key's half was swapped by the service, so that what others or this
// device wrap to it opens for someone else: then no keypair is held and the user is told.
export async function ensureKeypair() {
  forgetKeypair();
  const { vaultKey, keyGen } = state;
  let bytes = null;
  let signing = null;
  try {
    const stored = await API.keypairGet();
    let pubKey;
    if (stored && stored.pubKey && stored.privCt) {
      const opened = await openPrivateKey(vaultKey, stored);
      bytes = opened.bytes;
      pubKey = stored.pubKey;
      if (!(await guard(Crypto.publicKeyMatches(pubKey, bytes)))) throw substituted('public key');
      try {
        signing = await openSigningKey(vaultKey, stored);
      } catch (e) {
        if (e.substituted) throw substituted('signing key');
        // Stored but not opened: never replaced, as what others verified must keep verifying.
        console.warn('[corvane:keypair] signing key did not open:', (e && e.message) || e);
        signing = false;
      }
      if (opened.unlabelled) await labelPrivateKey(vaultKey, keyGen, bytes);
    } else {
      const made = await guard(Crypto.generateRecoveryKeypair());
      bytes = made.privateKeyBytes;
      signing = await newSigningKey(vaultKey);
      const sealed = await guard(Crypto.encryptBytes(vaultKey, bytes, 'privateKey'));
      await API.keypairSet({ pubKey: made.publicKeyB64, privIv: sealed.iv, privCt: sealed.ct, ...signing.stored, masterAuthKey: state.masterAuthKeyB64 });
      pubKey = made.publicKeyB64;
    }
    const privKey = await guard(Crypto.importRecoveryPrivate(bytes));
    // Locked, or another key took over, meanwhile: this keypair belongs to a vault no longer open.
    if (state.vaultKey !== vaultKey) throw new Error('vault changed');
    Object.assign(state, { privKey, pubKey, privKeyBytes: bytes });
  } catch (e) {
    if (bytes) bytes.fill(0);
    if (signing) signing.bytes.fill(0);
    if (e && e.finding && state.vaultKey === vaultKey) state.keyFindings = [e.finding];
    console.warn('[corvane:keypair] no account keypair this session:', (e && e.message) || e);
    return;
  }
  await ensureSigningKey(vaultKey, keyGen, signing);
}

// A served public half that is not our private key's: the service swapped it.
function substituted(what) {
  return Object.assign(new Error('the ' + what + ' served is not the stored private key\'s'), { finding: { code: KEY_SUBSTITUTED, ids: [] } });
}

// Without a signing key the keypair still opens what others hand us; only our own hand-outs wait.
async function ensureSigningKey(vaultKey, keyGen, opened) {
  if (opened === false) return;
  let signing = opened;
  try {
    if (!signing) signing = await addSigningKey(vaultKey, keyGen);
    await holdSigningKey(vaultKey, signing);
  } catch (e) {
    if (signing) signing.bytes.fill(0);
    console.warn('[corvane:keypair] no signing key this session:', (e && e.message) || e);
  }
}
