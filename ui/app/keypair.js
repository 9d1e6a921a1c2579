// The account keypair: other accounts wrap keys to its public key; its private key is stored
// sealed under the vault key and held only while the vault is unlocked.
import { state } from './state.js';
import { lockCount } from './reset.js';

export function forgetKeypair() {
  if (state.privKeyBytes instanceof Uint8Array) state.privKeyBytes.fill(0);
  state.privKey = null;
  state.pubKey = null;
  state.privKeyBytes = null;
}

// Failures are silent: the features that need the keypair say so when used. A stored private key
// that does not open is never replaced: others may have wrapped keys to its public half.
export async function ensureKeypair() {
  forgetKeypair();
  const vaultKey = state.vaultKey;
  const locks = lockCount();
  let bytes = null;
  try {
    const stored = await API.keypairGet();
    let pubKey;
    if (stored && stored.pubKey && stored.privCt) {
      bytes = await Crypto.decryptBytes(vaultKey, stored.privIv, stored.privCt);
      pubKey = stored.pubKey;
    } else {
      const made = await Crypto.generateRecoveryKeypair();
      bytes = made.privateKeyBytes;
      const sealed = await Crypto.encryptBytes(vaultKey, bytes);
      await API.keypairSet({ pubKey: made.publicKeyB64, privIv: sealed.iv, privCt: sealed.ct, masterAuthKey: state.masterAuthKeyB64 });
      pubKey = made.publicKeyB64;
    }
    const privKey = await Crypto.importRecoveryPrivate(bytes);
    // Locked, or another key took over, meanwhile: this keypair belongs to a vault no longer open.
    if (lockCount() !== locks || state.vaultKey !== vaultKey) throw new Error('vault changed');
    Object.assign(state, { privKey, pubKey, privKeyBytes: bytes });
  } catch (e) {
    if (bytes) bytes.fill(0);
    console.warn('[corvane:keypair] no account keypair this session:', (e && e.message) || e);
  }
}
