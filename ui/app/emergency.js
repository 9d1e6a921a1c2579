// The emergency access dialog: my trusted contacts and my invitations to them, the vaults that
// trust me and their invitations, and the actions on each. The service decides who may open
// what; this dialog shows its lists and asks.
import { $, state, err, busy, val, messageOf, isUnlocked, refuseWhileRotating } from './state.js';
import { onLock } from './reset.js';
import { toast, confirmDialog } from './feedback.js';
import { confirmContactKey } from './key-verify.js';
import { openEmVault } from './emergency-view.js';
import { openDialog, closeDialog } from './dialog.js';
import { guard } from './guard.js';
import { signGrant } from './handouts.js';
import {
  emLists, whoOf, waitDaysOf, chosenWaitDays, canOpenGrant, grantorStatusText, granteeStatusText,
} from './emergency-model.js';

const PHRASE_PREVIEW_WORDS = 3;
const NO_SIGNING_KEY = () => cvT('em.key.nosign', "This contact has no signing key yet, so their key can't be verified. They get one the next time they unlock Corvane Vault.");

export const emergencyOpen = () => !$('emergency-overlay').classList.contains('hidden');

function clearLists() {
  DOM.clear($('em-grantors'));
  DOM.clear($('em-grantees'));
}

export async function openEmergency() {
  openDialog('emergency-overlay', { escape: closeEmergency });
  err('em-error');
  await loadEmergency();
}

export function closeEmergency() {
  closeDialog('emergency-overlay');
  clearLists();
  err('em-error');
  $('em-email').value = '';
}

const row = (...children) => DOM.elem('li', { class: 'em-row' }, ...children);
const who = (text) => DOM.elem('strong', { class: 'em-who', text });
const status = (text) => DOM.elem('span', { class: 'em-status', text });
const actions = (...buttons) => DOM.elem('div', { class: 'em-actions' }, ...buttons);
function button(text, onClick, cls) {
  const b = DOM.elem('button', { type: 'button', class: 'btn small' + (cls ? ' ' + cls : ''), text });
  b.addEventListener('click', () => onClick(b));
  return b;
}
const placeholder = (text) => DOM.elem('li', { class: 'em-empty muted', text });

async function loadEmergency() {
  DOM.clear($('em-grantors')).appendChild(placeholder(cvT('em.loading', 'Loading…')));
  DOM.clear($('em-grantees'));
  let lists;
  try {
    lists = emLists(await API.emList());
  } catch (e) {
    if (!emergencyOpen()) return;
    DOM.clear($('em-grantors')).appendChild(placeholder(messageOf(e, cvT('em.load.fail', "Couldn't load."))));
    return;
  }
  if (!emergencyOpen()) return;
  await renderEmGrantors(lists.grantor, lists.invites);
  renderEmGrantees(lists.grantee, lists.incoming);
}

// Toasts the outcome and reloads the dialog.
export async function emAction(call, successText, btn) {
  busy(btn, true);
  try {
    await call();
    toast(successText, 'success');
  } catch (e) {
    toast(messageOf(e, cvT('em.fail', 'Something went wrong.')), 'error');
  } finally {
    busy(btn, false);
  }
  if (emergencyOpen()) await loadEmergency();
}

// The key badge of a trusted contact: the pin state of the key the service now presents.
export async function appendKeyState(el, grant) {
  if (!grant.pubKey) {
    el.appendChild(DOM.elem('div', { class: 'em-key is-unknown', text: cvT('em.key.none', 'Key unavailable — cannot verify') }));
    return;
  }
  let checked;
  try {
    checked = await guard(KeyPin.check(state.email, grant.email, grant.pubKey, grant.signPub));
  } catch (_) {
    el.appendChild(DOM.elem('div', { class: 'em-key is-unknown', text: cvT('em.key.none', 'Key unavailable — cannot verify') }));
    return;
  }
  const badge = DOM.elem('div', { class: 'em-key is-' + checked.state, dataset: { keyState: checked.state } },
    DOM.elem('span', { class: 'em-key-label', text: KeyPin.STATE_LABEL[checked.state] }),
    checked.fp ? ' ' : null,
    checked.fp ? DOM.elem('span', { class: 'em-key-words', text: checked.fp.words.slice(0, PHRASE_PREVIEW_WORDS).join(' ') + ' …' }) : null);
  el.appendChild(badge);
  if (checked.state === KeyPin.CHANGED) {
    el.appendChild(DOM.elem('p', { class: 'em-key-warn callout callout-danger', role: 'alert',
      text: cvT('em.key.changed', 'The key this contact is now presenting is not the one you verified. Until you re-verify it with them through a channel other than this app, treat this grant as compromised: remove the contact and add them again.') }));
  } else if (checked.state === KeyPin.UNVERIFIED) {
    el.appendChild(DOM.elem('p', { class: 'em-key-warn hint',
      text: cvT('em.key.unverified', "This contact's key was never verified out of band. Remove and re-add them to verify it.") }));
  } else if (checked.state === KeyPin.REVERIFY) {
    el.appendChild(DOM.elem('p', { class: 'em-key-warn hint',
      text: cvT('em.key.reverify', 'This contact was verified before safety phrases covered signing keys. Remove and re-add them to verify the new phrase.') }));
  } else if (checked.state === KeyPin.UNVERIFIABLE) {
    el.appendChild(DOM.elem('p', { class: 'em-key-warn hint', text: NO_SIGNING_KEY() }));
  }
}

function removeContact(grant, btn) {
  return async () => {
    const yes = await confirmDialog({
      lede: cvF('em.remove.q', 'Remove {who} as a trusted contact?', { who: whoOf(grant) }),
      points: [{ tone: 'danger', text: cvT('em.remove.p1', 'Their emergency access ends for good'),
        sub: cvT('em.remove.p1.sub', 'They can no longer request it. To let them back in, invite them again.') }],
    },
      { title: cvT('em.remove.title', 'Remove contact'), okText: cvT('em.remove.ok', 'Remove'), danger: true });
    if (yes) await emAction(() => API.emRemove(grant.id), cvT('em.removed', 'Contact removed'), btn);
  };
}

export async function renderEmGrantors(grants, invites) {
  const list = DOM.clear($('em-grantors'));
  if (!grants.length && !invites.length) {
    list.appendChild(placeholder(cvT('em.none', 'No trusted contacts yet.')));
    return;
  }
  const cancelInvite = (inv) => button(cvT('em.inv.cancel', 'Cancel invitation'),
    (b) => emAction(() => API.emInviteCancel(inv.id), cvT('em.inv.cancelled', 'Invitation cancelled'), b));
  for (const inv of invites) {
    if (inv.status === 'accepted') {
      list.appendChild(row(who(whoOf(inv)), status(cvT('em.inv.accepted', 'Accepted · verify their key to finish')),
        actions(button(cvT('em.inv.finish', 'Verify & add'), (b) => finishEmContact(inv, b), 'primary'), cancelInvite(inv))));
    } else {
      list.appendChild(row(who(inv.email), status(cvT('em.inv.pending', 'Invited · waiting for them to accept')),
        actions(cancelInvite(inv))));
    }
  }
  for (const grant of grants) {
    const el = row(who(whoOf(grant)), status(grantorStatusText(grant)));
    await appendKeyState(el, grant);
    const buttons = [];
    if (grant.status === 'requested') {
      buttons.push(button(cvT('em.approve', 'Approve now'), (b) => emAction(() => API.emApprove(grant.id), cvT('em.approved', 'Approved'), b)));
      buttons.push(button(cvT('em.decline', 'Decline'), (b) => emAction(() => API.emReject(grant.id), cvT('em.declined', 'Declined'), b)));
    } else if (grant.status === 'approved') {
      buttons.push(button(cvT('em.revoke', 'Revoke access'), (b) => emAction(() => API.emReject(grant.id), cvT('em.revoked', 'Access revoked. They can request it again.'), b)));
    }
    buttons.push(button(cvT('em.remove', 'Remove'), (b) => removeContact(grant, b)(), 'danger-text'));
    el.appendChild(actions(...buttons));
    list.appendChild(el);
  }
}

function requestAccess(grant, btn) {
  return async () => {
    const yes = await confirmDialog(cvF('em.request.q',
      "Request emergency access to {who}'s vault? They'll be notified and have {days} day(s) to decline.",
      { who: whoOf(grant), days: waitDaysOf(grant) }),
    { title: cvT('em.request.title', 'Request access'), okText: cvT('em.request.ok', 'Request') });
    if (yes) await emAction(() => API.emRequest(grant.id), cvT('em.requested', 'Request sent'), btn);
  };
}

export function renderEmGrantees(grants, incoming) {
  const list = DOM.clear($('em-grantees'));
  if (!grants.length && !incoming.length) {
    list.appendChild(placeholder(cvT('em.ge.none', 'No one has added you as a contact.')));
    return;
  }
  for (const inv of incoming) {
    list.appendChild(row(who(whoOf(inv)),
      status(cvF('em.in.text', 'Invited you as an emergency contact · {days}-day wait', { days: waitDaysOf(inv) })),
      actions(
        button(cvT('em.in.accept', 'Accept'), (b) => emAction(() => API.emInviteAccept(inv.id),
          cvT('em.in.accepted', "Accepted — they'll verify your key and finish adding you."), b), 'primary'),
        button(cvT('em.in.decline', 'Decline'), (b) => emAction(() => API.emInviteDecline(inv.id),
          cvT('em.in.declined', 'Invitation declined'), b)))));
  }
  for (const grant of grants) {
    const buttons = [];
    if (canOpenGrant(grant)) {
      buttons.push(button(cvT('em.open', 'Open vault'), (b) => openGrant(grant, b), 'primary'));
    } else if (grant.status === 'active') {
      buttons.push(button(cvT('em.request', 'Request access'), (b) => requestAccess(grant, b)()));
    }
    list.appendChild(row(who(whoOf(grant)), status(granteeStatusText(grant)), buttons.length ? actions(...buttons) : null));
  }
}

async function openGrant(grant, btn) {
  busy(btn, true);
  try {
    if (await openEmVault(grant)) closeEmergency();
  } finally {
    busy(btn, false);
  }
}

export async function addEmContact(ev) {
  if (ev) ev.preventDefault();
  const email = val('em-email').trim();
  if (!email) return;
  const waitDays = chosenWaitDays(val('em-wait'));
  const btn = $('em-invite');
  busy(btn, true);
  err('em-error');
  try {
    await API.emInvite({ email, waitDays });
    $('em-email').value = '';
    toast(cvF('em.invited', "Invitation sent to {email}. They'll accept it from their own Corvane account.", { email }), 'success');
    await loadEmergency();
  } catch (e) {
    err('em-error', messageOf(e));
  } finally {
    busy(btn, false);
  }
}

// Wraps the vault key to an accepted invitee's public key, but only after the user has compared
// its safety phrase with them; a key that differs from the pin shows that it changed.
export async function finishEmContact(invite, btn) {
  err('em-error');
  if (!isUnlocked()) { err('em-error', cvT('t.82cad5ec', 'Unlock your vault first.')); return; }
  if (!invite.pubKey) { err('em-error', cvT('em.key.none', 'Key unavailable — cannot verify')); return; }
  busy(btn, true);
  try {
    refuseWhileRotating();
    const checked = await guard(KeyPin.check(state.email, invite.email, invite.pubKey, invite.signPub));
    if (checked.state === KeyPin.UNVERIFIABLE) { err('em-error', NO_SIGNING_KEY()); return; }
    const yes = await confirmContactKey({
      contactEmail: invite.email, fp: checked.fp, previousPin: checked.state === KeyPin.CHANGED ? checked.pin : null, family: false,
      reverify: checked.state === KeyPin.REVERIFY,
    });
    if (!yes) {
      err('em-error', cvT('em.finish.cancelled', 'Cancelled — nothing was shared. Your vault key was not wrapped to that key.'));
      return;
    }
    if (!isUnlocked()) return;
    refuseWhileRotating();
    // The key and its generation read together: the service refuses a key another device retired.
    const { vaultKeyRaw, keyGen } = state;
    const wrappedVaultKey = await guard(Crypto.wrapKeyForPublic(invite.pubKey, vaultKeyRaw));
    // The grant keeps the invitation's id: the contact checks the signature against it.
    const signature = await signGrant({ grantee: invite.email, grantId: invite.id, keyGen, wrappedKey: wrappedVaultKey });
    refuseWhileRotating();
    await API.emAdd({ inviteId: invite.id, wrappedVaultKey, keyGen, signature });
    KeyPin.setPin(state.email, invite.email, checked.fp.hex);
    toast(cvT('em.added', 'Trusted contact added and their key pinned.'), 'success');
  } catch (e) {
    err('em-error', messageOf(e, cvT('em.fail', 'Something went wrong.')));
  } finally {
    busy(btn, false);
  }
  if (emergencyOpen()) await loadEmergency();
}

// The emergency dialog is closed before the vault view opens, so Escape closes the view first.
export function wireEmergency(fromSettings) {
  $('nav-emergency').addEventListener('click', fromSettings(openEmergency));
  $('em-form').addEventListener('submit', addEmContact);
  $('em-close').addEventListener('click', closeEmergency);
  onLock(closeEmergency);
}
