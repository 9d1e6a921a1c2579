// Signatures on hand-outs. A key one account gives another (the family key wrapped to a member, a
// vault key wrapped to an emergency contact) is signed by its giver over everything that names it,
// so the service, which stores hand-outs and hands out public keys, cannot make one that verifies
// against a key the receiver pinned. Ed25519; uses Crypto (base64) at call time.

const ALG = { name: 'Ed25519' };
const subtle = () => globalThis.crypto.subtle;

// Each kind of hand-out signs under its own context, so one kind never verifies as another.
export const HANDOUT = Object.freeze({
  familyKey: 'corvane|handout|family-key|v1',
  emergencyGrant: 'corvane|handout|emergency-grant|v1',
});

const base64url = (b64) => b64.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

// A new signing key: the raw public key (base64) and the PKCS#8 private key bytes.
export async function generateSigningKey() {
  const pair = await subtle().generateKey(ALG, true, ['sign', 'verify']);
  const raw = await subtle().exportKey('raw', pair.publicKey);
  const pkcs8 = await subtle().exportKey('pkcs8', pair.privateKey);
  return { publicB64: Crypto.b64(raw), privateBytes: new Uint8Array(pkcs8) };
}

export function importSigningPrivate(pkcs8) {
  return subtle().importKey('pkcs8', pkcs8, ALG, false, ['sign']);
}

// Whether a raw public key (base64) is the public half of a PKCS#8 private key.
export async function signingKeyMatches(publicB64, pkcs8) {
  try {
    const jwk = await subtle().exportKey('jwk', await subtle().importKey('pkcs8', pkcs8, ALG, true, ['sign']));
    return typeof publicB64 === 'string' && typeof jwk.x === 'string' && jwk.x === base64url(publicB64);
  } catch (_) {
    return false;
  }
}

const lower = (email) => String(email || '').toLowerCase();

// What identifies a family key hand-out: giver, receiver, the family (by its owner), the key's
// generation and the wrapped bytes.
export const familyHandout = ({ giver, receiver, ownerId, keyGen, wrappedKey }) => ({
  context: HANDOUT.familyKey,
  fields: [lower(giver), lower(receiver), String(ownerId), String(keyGen), Crypto.unb64(wrappedKey)],
});

// What identifies an emergency grant: grantor, grantee, the grant, the vault key's generation and
// the wrapped bytes.
export const grantHandout = ({ grantor, grantee, grantId, keyGen, wrappedKey }) => ({
  context: HANDOUT.emergencyGrant,
  fields: [lower(grantor), lower(grantee), String(grantId), String(keyGen), Crypto.unb64(wrappedKey)],
});

export async function signHandout(privateKey, { context, fields }) {
  return Crypto.b64(await subtle().sign(ALG, privateKey, Crypto.joinFields([context, ...fields])));
}

// False for anything that is not a valid signature of exactly this hand-out by this key.
export async function verifyHandout(publicB64, signatureB64, handout) {
  try {
    if (typeof publicB64 !== 'string' || typeof signatureB64 !== 'string') return false;
    const key = await subtle().importKey('raw', Crypto.unb64(publicB64), ALG, false, ['verify']);
    return await subtle().verify(ALG, key, Crypto.unb64(signatureB64), Crypto.joinFields([handout.context, ...handout.fields]));
  } catch (_) {
    return false;
  }
}
