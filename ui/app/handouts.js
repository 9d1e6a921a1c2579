// Keys that accounts hand each other: the family key wrapped to a member, a vault key wrapped to
// an emergency contact. Each is signed by its giver over what identifies it, and a receiver uses
// one only when the signature verifies against the giver's signing key as pinned here: the service
// stores hand-outs and hands out public keys, so one it made itself must never open.
import { state } from './state.js';
import { guard } from './guard.js';
import { confirmContactKey } from './key-verify.js';
import { familyHandout, grantHandout, signHandout, verifyHandout } from './signing.js';

// The finding the integrity dialog shows for a refused hand-out.
export const HANDOUT_REFUSED = 'HANDOUT_REFUSED';

// Why a hand-out was not used.
export const REFUSED = Object.freeze({
  FORGED: 'forged',          // no valid signature by the giver's signing key
  CHANGED: 'changed',        // the giver's keys differ from the ones verified here
  UNVERIFIABLE: 'unverifiable',  // the giver has no signing key
  UNVERIFIED: 'unverified',  // the giver was never verified here, and this is no time to ask
  DECLINED: 'declined',      // the user did not confirm the giver's key
});

const sameEmail = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();

async function signAsMe(handout) {
  if (!state.signKey) {
    throw new Error(cvT('ho.nosign', "Your signing key isn't available in this session. Lock and unlock your vault, then try again."));
  }
  return guard(signHandout(state.signKey, handout));
}

// A family key copy for one member, signed by this account: {accountId, wrappedKey, signature}.
export async function signedFamilyKey(member, wrappedKey, keyGen) {
  const signature = await signAsMe(familyHandout({
    giver: state.email, receiver: member.email, ownerId: state.family.ownerId, keyGen, wrappedKey,
  }));
  return { accountId: member.accountId, wrappedKey, signature };
}

// The signature of a vault key wrapped to an emergency contact, as the grantor.
export const signGrant = ({ grantee, grantId, keyGen, wrappedKey }) =>
  signAsMe(grantHandout({ grantor: state.email, grantee, grantId, keyGen, wrappedKey }));

// Whether the user trusts the giver's keys here: pinned as verified, or confirmed now when `ask`.
async function giverTrusted(giver, ask) {
  let check;
  try {
    check = await guard(KeyPin.check(state.email, giver.email, giver.pubKey, giver.signPub));
  } catch (_) {
    return REFUSED.FORGED;
  }
  if (check.state === KeyPin.VERIFIED) return null;
  if (check.state === KeyPin.UNVERIFIABLE) return REFUSED.UNVERIFIABLE;
  if (check.state === KeyPin.CHANGED) return REFUSED.CHANGED;
  if (!ask) return REFUSED.UNVERIFIED;
  const yes = await confirmContactKey({
    contactEmail: giver.email, fp: check.fp, previousPin: null, receiving: true, reverify: check.state === KeyPin.REVERIFY,
  });
  if (!yes) return REFUSED.DECLINED;
  KeyPin.setPin(state.email, giver.email, check.fp.hex);
  return null;
}

// Null when the hand-out may be used, else a REFUSED reason. `giver`: {email, pubKey, signPub} as
// the service presents them; `describe`: gives what the hand-out claims to be (familyHandout or
// grantHandout). The signature is checked first: a forgery never leads to a question.
async function refusal(giver, describe, signature, ask) {
  const own = sameEmail(giver.email, state.email);
  const signPub = own ? state.signPub : giver.signPub;
  if (!signPub) return own ? REFUSED.FORGED : REFUSED.UNVERIFIABLE;
  let valid = false;
  try {
    valid = await guard(verifyHandout(signPub, signature, describe()));
  } catch (_) { /* an unreadable hand-out verifies nothing */ }
  if (!valid) return REFUSED.FORGED;
  return own ? null : giverTrusted(giver, ask);
}

// The family key copy the open reply holds for this account, for the family read from that reply:
// null when it may be used.
function familyKeyRefusal(reply, family, ask) {
  const giver = family.members.find((m) => String(m.accountId) === String(reply.myKeyGiver));
  if (!giver) return Promise.resolve(REFUSED.FORGED);
  return refusal(giver, () => familyHandout({
    giver: giver.email, receiver: state.email, ownerId: family.ownerId, keyGen: family.keyGen, wrappedKey: reply.myKey,
  }), reply.myKeySignature, ask);
}

// An emergency grant's vault key as the vault reply hands it: null when it may be used.
export function grantRefusal(grant, reply) {
  const grantor = { email: grant.email, pubKey: reply.pubKey, signPub: reply.signPub };
  return refusal(grantor, () => grantHandout({
    grantor: grant.email, grantee: state.email, grantId: grant.id, keyGen: reply.keyGen, wrappedKey: reply.wrappedVaultKey,
  }), reply.signature, true);
}

// A family key copy handed out before hand-outs were signed carries no signature at all. It may
// open the family vault to be read, never written under, until the owner replaces the key: the
// entries stored under it would otherwise be lost to every member. A copy with any signature,
// even an empty one, is judged by familyKeyAccepted.
export const unsignedFamilyKey = (reply) => typeof reply.myKey === 'string'
  && (reply.myKeySignature === undefined || reply.myKeySignature === null);

// Whether the family key copy in the open reply may be unwrapped. `manage`: the vault is being
// opened, so the user may be asked to verify the giver, and a hand-out that cannot be theirs is
// reported in the integrity dialog.
export async function familyKeyAccepted(reply, family, manage) {
  // Without our own keypair the copy could not be opened anyway: nothing to judge.
  if (typeof reply.myKey !== 'string' || !state.privKey) return false;
  const why = await familyKeyRefusal(reply, family, manage);
  if (!why) return true;
  console.error('[corvane:family] key not used:', why);
  if (manage && why !== REFUSED.DECLINED && why !== REFUSED.UNVERIFIED) {
    state.keyFindings = [...(state.keyFindings || []), { code: HANDOUT_REFUSED, ids: [], detail: 'family key: ' + why }];
  }
  return false;
}
