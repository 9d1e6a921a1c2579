// The account keypair: other accounts wrap keys to its public key; its private key is stored
// sealed under the vault key and held only while the vault is unlocked.
import { state } from './state.js';
import { guard } from './guard.js';

// What the integrity dialog shows when the service presents a public key that is not ours.
export const KEY_SUBSTITUTED = 'KEY_SUBSTITUTED';

export function forgetKeypair() {
  if (state.privKeyBytes instanceof Uint8Array) state.privKeyBytes.fill(0);
  state.privKey = null;
  state.pubKey = null;
  state.privKeyBytes = null;
  state.keyFindings = [];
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
  try {
    const stored = await API.keypairGet();
    let pubKey;
    if (stored && stored.pubKey && stored.privCt) {
      const opened = await openPrivateKey(vaultKey, stored);
      bytes = opened.bytes;
      pubKey = stored.pubKey;
      if (!(await guard(Crypto.publicKeyMatches(pubKey, bytes)))) {
        if (state.vaultKey === vaultKey) state.keyFindings = [{ code: KEY_SUBSTITUTED, ids: [] }];
        throw new Error('the public key served is not the stored private key\'s');
      }
      if (opened.unlabelled) await labelPrivateKey(vaultKey, keyGen, bytes);
    } else {
      const made = await guard(Crypto.generateRecoveryKeypair());
      bytes = made.privateKeyBytes;
      const sealed = await guard(Crypto.encryptBytes(vaultKey, bytes, 'privateKey'));
      await API.keypairSet({ pubKey: made.publicKeyB64, privIv: sealed.iv, privCt: sealed.ct, masterAuthKey: state.masterAuthKeyB64 });
      pubKey = made.publicKeyB64;
    }
    const privKey = await guard(Crypto.importRecoveryPrivate(bytes));
    // Locked, or another key took over, meanwhile: this keypair belongs to a vault no longer open.
    if (state.vaultKey !== vaultKey) throw new Error('vault changed');
    Object.assign(state, { privKey, pubKey, privKeyBytes: bytes });
  } catch (e) {
    if (bytes) bytes.fill(0);
    console.warn('[corvane:keypair] no account keypair this session:', (e && e.message) || e);
  }
}
