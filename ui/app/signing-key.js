// The account's signing key: it signs every key this account hands to another, so receivers can
// tell a hand-out of ours from one the service made. Its public half is stored beside the account
// public key, its private half sealed under the vault key.
import { state } from './state.js';
import { guard } from './guard.js';
import { generateSigningKey, importSigningPrivate, signingKeyMatches } from './signing.js';

export function forgetSigningKey() {
  if (state.signKeyBytes instanceof Uint8Array) state.signKeyBytes.fill(0);
  state.signKey = null;
  state.signPub = null;
  state.signKeyBytes = null;
}

// A new signing key and the fields that store it: `signPub`, `signPrivIv`, `signPrivCt`.
export async function newSigningKey(vaultKey) {
  const made = await guard(generateSigningKey());
  const sealed = await guard(Crypto.encryptBytes(vaultKey, made.privateBytes, 'signingKey'));
  return { pub: made.publicB64, bytes: made.privateBytes, stored: { signPub: made.publicB64, signPrivIv: sealed.iv, signPrivCt: sealed.ct } };
}

// The stored signing key, opened and checked against the public half the service serves: a public
// half that is not ours would let the service pass its own key off as ours. Null when none is stored.
export async function openSigningKey(vaultKey, stored) {
  if (!stored.signPub && !stored.signPrivCt) return null;
  const bytes = await guard(Crypto.decryptBytes(vaultKey, stored.signPrivIv, stored.signPrivCt, 'signingKey'));
  if (!(await guard(signingKeyMatches(stored.signPub, bytes)))) {
    bytes.fill(0);
    throw Object.assign(new Error('the signing key served is not the stored private key\'s'), { substituted: true });
  }
  return { pub: stored.signPub, bytes };
}

// An account whose keypair predates signing keys gets one, sealed under the current key generation.
export async function addSigningKey(vaultKey, keyGen) {
  const made = await newSigningKey(vaultKey);
  if (state.rotating || state.vaultKey !== vaultKey) throw new Error('vault changed');
  await API.keypairSigning({ ...made.stored, keyGen, masterAuthKey: state.masterAuthKeyB64 });
  return made;
}

// Holds an opened or new signing key for this session, unless the vault changed meanwhile.
export async function holdSigningKey(vaultKey, { pub, bytes }) {
  const key = await guard(importSigningPrivate(bytes));
  if (state.vaultKey !== vaultKey) throw new Error('vault changed');
  Object.assign(state, { signKey: key, signPub: pub, signKeyBytes: bytes });
}
