// A vault that trusts me, opened read-only through an emergency grant: its key unwrapped with my
// private key, its entries decrypted and shown. Nothing of it is kept beyond the view itself,
// which lock empties.
import { $, state, messageOf } from './state.js';
import { onLock } from './reset.js';
import { toast } from './feedback.js';
import { field } from './list.js';
import { tombstoneEl } from './integrity-dialog.js';
import { whoOf } from './emergency-model.js';
import { openDialog, closeDialog } from './dialog.js';
import { guard } from './guard.js';
import { grantRefusal, REFUSED } from './handouts.js';
import { entryOpener, formFailures } from './entry-seal.js';

const text = (v) => (typeof v === 'string' ? v : '');


export function closeEmView() {
  closeDialog('em-view-overlay');
  DOM.clear($('emv-items'));
  DOM.setText($('emv-title'), '');
}

export function emViewItem(entry) {
  const el = DOM.elem('li', { class: 'entry em-entry' },
    DOM.elem('div', { class: 'entry-head' },
      DOM.elem('span', { class: 'entry-name', text: text(entry.name) || cvT('emv.noname', '(no name)') })));
  const body = DOM.elem('div', { class: 'entry-body' });
  field(body, cvT('emv.user', 'User'), text(entry.username));
  field(body, cvT('emv.pass', 'Pass'), text(entry.password), true);
  if (text(entry.notes)) body.appendChild(DOM.elem('p', { class: 'notes', text: entry.notes }));
  el.appendChild(body);
  return el;
}

// What the user is told when a grant's key is not used.
function refusedText(why, who) {
  if (why === REFUSED.DECLINED) return cvF('emv.refused.declined', "Nothing was opened: you didn't verify {who}'s key.", { who });
  if (why === REFUSED.CHANGED) return cvF('emv.refused.changed', "{who}'s vault was not opened: their key changed since you verified it.", { who });
  if (why === REFUSED.UNVERIFIABLE) return cvF('emv.refused.nosign', "{who}'s vault was not opened: they have no signing key, so the access they gave can't be checked.", { who });
  return cvF('emv.refused.forged', "{who}'s vault was not opened: its key does not carry {who}'s signature. The server may have made it.", { who });
}

// The grantor's manifest entries, from the manifest sealed under the same vault key; none when it
// is missing or does not open, and then no record opens in the unlabelled form.
async function grantorListing(raw, sealed) {
  if (!sealed || typeof sealed !== 'object') return new Map();
  try {
    return Manifest.listing(await guard(Manifest.open(await guard(Manifest.deriveKey(raw)), String(sealed.iv), String(sealed.ct))));
  } catch (_) {
    return new Map();
  }
}

async function decryptGrantedVault(grant, reply) {
  if (!state.privKey) throw new Error(cvT('emv.nokey', "Your account key isn't available in this session. Lock and unlock your vault, then try again."));
  if (reply === null || typeof reply !== 'object') throw new Error(cvT('emv.fail', "Couldn't open the vault."));
  // Only a key the grantor signed is unwrapped: one the service made would show its own entries.
  const why = await grantRefusal(grant, reply);
  if (why) throw new Error(refusedText(why, whoOf(grant)));
  const raw = await guard(Crypto.unwrapKeyWithPrivate(state.privKey, reply.wrappedVaultKey));
  let key;
  let listed;
  try {
    key = await guard(Crypto.importVaultKey(raw));
    listed = await grantorListing(raw, reply && reply.manifest);
  } finally {
    raw.fill(0);
  }
  const records = Array.isArray(reply.items) ? reply.items : [];
  const opener = entryOpener(key);
  const opened = await guard(Integrity.decryptAll(records, opener.decrypt));
  const refused = await formFailures(records, opener, listed);
  const ids = new Set(refused.map((f) => String(f.id)));
  return { items: opened.items.filter((e) => !ids.has(String(e.id))), failures: [...opened.failures, ...refused] };
}

// Resolves true once the view shows the vault; a failure is toasted.
export async function openEmVault(grant) {
  let opened;
  try {
    opened = await decryptGrantedVault(grant, await API.emVault(grant.id));
  } catch (e) {
    toast(messageOf(e, cvT('emv.fail', "Couldn't open the vault.")), 'error');
    return false;
  }
  Integrity.logFailures(opened.failures, 'emergency vault');
  const entries = opened.items.filter((e) => e !== null && typeof e === 'object');
  DOM.setText($('emv-title'), cvF('emv.title', "{who}'s vault", { who: whoOf(grant) }));
  const list = DOM.clear($('emv-items'));
  if (!entries.length && !opened.failures.length) {
    list.appendChild(DOM.elem('li', { class: 'empty', text: cvT('emv.empty', 'This vault has no entries.') }));
  }
  for (const f of opened.failures) list.appendChild(tombstoneEl(f));
  for (const entry of entries) list.appendChild(emViewItem(entry));
  openDialog('em-view-overlay', { focus: 'emv-close', escape: closeEmView });
  if (opened.failures.length) {
    toast(cvF('emv.unverified', '{n} entry/entries in this vault could not be verified.', { n: opened.failures.length }), 'error');
  }
  return true;
}

export function wireEmView() {
  $('emv-close').addEventListener('click', closeEmView);
  onLock(closeEmView);
}
