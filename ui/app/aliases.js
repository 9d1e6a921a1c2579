// The "aliases" view: masked addresses that forward to the account's own, the forwarding status
// box, and create, pause, resume and delete. Every change reloads the list from the service.
import { $, state, err, busy, val, messageOf, sentenceWith } from './state.js';
import { toast, copyText, confirmDialog } from './feedback.js';
import { setView } from './frame.js';
import { onLock } from './reset.js';

const PATTERN = 'vault-…';
// The button name in the confirmation mail, quoted as the mail shows it in every language.
const CLOUDFLARE_BUTTON = '“Verify email address”';
// The row's delete button and paused badge read the same in every language.
const DELETE_TEXT = 'Delete';
const PAUSED_TEXT = 'Paused';

const b = (text) => DOM.elem('b', { text });

// Rows as the service sent them, minus anything that is not an alias or repeats one.
export function usableAliases(list) {
  const seen = new Set();
  const out = [];
  for (const a of Array.isArray(list) ? list : []) {
    if (!a || typeof a !== 'object' || typeof a.alias !== 'string' || (typeof a.id !== 'string' && typeof a.id !== 'number')) continue;
    const id = String(a.id);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(a);
  }
  return out;
}

export const forwardedCount = (a) => (typeof a.emails_forwarded === 'number' && Number.isFinite(a.emails_forwarded) ? a.emails_forwarded : 0);

function fwdAddress(fwd) {
  return (fwd && typeof fwd.email === 'string' && fwd.email) || state.email || cvT('alias.fwd.you', 'your email');
}

function setupRequired() {
  return [b(cvT('alias.fwd.setup', 'Setup required:')), ' ',
    cvT('alias.fwd.setup.text', "forwarding verification isn't configured on the server yet. Aliases can be created, but mail won't be delivered until the operator connects Email Routing.")];
}

function verifiedNote(address) {
  return [DOM.icon('check', { cls: 'fwd-ico' }), ' ', b(cvT('alias.fwd.ok', 'Forwarding is active.')), ' ',
    cvT('alias.fwd.ok.text', 'Mail sent to your aliases is delivered to'), ' ', b(address), '.'];
}

function pendingSteps(address) {
  const head = DOM.elem('p', { class: 'fwd-head' }, DOM.icon('hourglass', { cls: 'fwd-ico' }), ' ',
    b(cvT('alias.fwd.pending', 'One step left to turn forwarding on.')));
  const lede = DOM.elem('p', null, cvT('alias.fwd.emailed', 'Cloudflare just emailed'), ' ', b(address), ' ',
    cvT('alias.fwd.emailed.text', 'to confirm you own it. Until you approve it, mail to your aliases will bounce.'));
  const steps = DOM.elem('ol', { class: 'fwd-steps' },
    DOM.elem('li', null, cvT('alias.fwd.s1', 'Open your inbox at'), ' ', address),
    DOM.elem('li', null, cvT('alias.fwd.s2', 'Find the message from'), ' ', b('Cloudflare'), ' — ',
      cvT('alias.fwd.s2.subject', 'subject'), ' ', cvT('alias.fwd.s2.title', '“Verify your email address”'), ' ',
      DOM.elem('span', { class: 'muted', text: cvT('alias.fwd.s2.spam', '(No email after a minute? Check spam/junk, or resend below.)') })),
    DOM.elem('li', null, cvT('alias.fwd.s3', 'Click the'), ' ', b(CLOUDFLARE_BUTTON)),
    DOM.elem('li', null, cvT('alias.fwd.s4', 'Come back here and hit'), ' ', b(cvT('alias.fwd.s4.button', '“I’ve verified — refresh”'))));
  const resend = DOM.elem('button', { type: 'button', id: 'fwd-resend', class: 'btn small',
    text: cvT('alias.fwd.resend', 'Resend verification email') });
  resend.addEventListener('click', () => resendVerification(resend, address));
  const refresh = DOM.elem('button', { type: 'button', id: 'fwd-refresh', class: 'btn small primary',
    text: cvT('alias.fwd.refresh', 'I’ve verified — refresh'), on: { click: () => loadAliases() } });
  return [head, lede, steps, DOM.elem('div', { class: 'fwd-actions' }, resend, refresh)];
}

export function renderForwarding(fwd) {
  const box = DOM.clear($('alias-fwd-status'));
  box.classList.remove('hidden', 'callout-info', 'callout-ok', 'callout-warn');
  if (!fwd || typeof fwd !== 'object' || fwd.configured !== true) {
    box.classList.add('callout-info');
    DOM.append(box, DOM.elem('p', null, setupRequired()));
    return;
  }
  const address = fwdAddress(fwd);
  if (fwd.verified === true) {
    box.classList.add('callout-ok');
    DOM.append(box, DOM.elem('p', null, verifiedNote(address)));
  } else {
    box.classList.add('callout-warn');
    DOM.append(box, pendingSteps(address));
  }
}

async function resendVerification(button, shownAddress) {
  busy(button, true);
  try {
    const reply = await API.aliasResendVerify();
    const fwd = reply && reply.forwarding;
    const email = (fwd && typeof fwd.email === 'string' && fwd.email) || shownAddress;
    toast(cvF('alias.fwd.resent', 'Verification email re-sent to {email}.', { email }), 'success');
    renderForwarding(fwd);
  } catch (e) {
    toast(messageOf(e, cvT('alias.fwd.resend.fail', "Couldn't resend.")), 'error');
  } finally {
    busy(button, false);
  }
}

async function toggleAlias(a) {
  try {
    const reply = await API.aliasToggle(a.id);
    toast(reply && reply.active === true
      ? cvT('alias.resumed', 'Alias resumed.')
      : cvT('alias.paused', 'Alias paused — mail will be rejected.'));
  } catch (e) {
    toast(messageOf(e, cvT('alias.fail', 'Failed.')), 'error');
    return;
  }
  await loadAliases();
}

async function deleteAlias(a) {
  const yes = await confirmDialog(cvT('alias.del.confirm', 'Permanently delete this alias? Mail sent to it will stop being forwarded.'),
    { title: cvT('alias.del.title', 'Delete alias'), danger: true });
  if (!yes) return;
  try {
    await API.aliasDelete(a.id);
    toast(cvT('alias.deleted', 'Alias deleted.'));
  } catch (e) {
    toast(messageOf(e, cvT('alias.fail', 'Failed.')), 'error');
    return;
  }
  await loadAliases();
}

export function aliasRow(a) {
  const active = a.active === true;
  const button = (text, onClick, cls) => DOM.elem('button', { type: 'button', class: 'btn small' + (cls ? ' ' + cls : ''), text, on: { click: onClick } });
  return DOM.elem('li', { class: 'alias-row' + (active ? '' : ' is-paused'), dataset: { id: a.id } },
    DOM.elem('div', { class: 'alias-main' },
      DOM.elem('span', { class: 'alias-addr', text: a.alias }),
      active ? null : DOM.elem('span', { class: 'badge alias-paused', text: PAUSED_TEXT }),
      typeof a.label === 'string' && a.label ? DOM.elem('span', { class: 'alias-label muted', text: a.label }) : null),
    DOM.elem('span', { class: 'alias-count muted', text: cvF('alias.count', '{n} forwarded', { n: forwardedCount(a) }) }),
    DOM.elem('div', { class: 'alias-actions' },
      button(cvT('alias.copy', 'Copy'), (ev) => copyText(a.alias, ev.currentTarget, false)),
      button(active ? cvT('alias.pause', 'Pause') : cvT('alias.resume', 'Resume'), () => toggleAlias(a)),
      button(DELETE_TEXT, () => deleteAlias(a), 'danger-btn')));
}

export function renderAliases(list) {
  const ul = DOM.clear($('alias-list'));
  const rows = usableAliases(list);
  $('alias-empty').classList.toggle('hidden', rows.length > 0);
  for (const a of rows) ul.appendChild(aliasRow(a));
}

export async function loadAliases() {
  let reply;
  try {
    reply = await API.aliasList();
  } catch (e) {
    err('alias-error', messageOf(e, cvT('alias.err.load', 'Failed to load aliases.')));
    return;
  }
  renderForwarding(reply.forwarding);
  renderAliases(reply.aliases);
  if (typeof reply.domain === 'string' && reply.domain) DOM.setText($('alias-pattern'), PATTERN + '@' + reply.domain);
}

export async function createAlias(ev) {
  if (ev) ev.preventDefault();
  const button = $('alias-create-btn');
  err('alias-error');
  busy(button, true);
  try {
    const reply = await API.aliasCreate(val('alias-label').trim());
    $('alias-label').value = '';
    toast(cvF('alias.created', 'Alias created: {alias}', { alias: reply && typeof reply.alias === 'string' ? reply.alias : '' }), 'success');
    await loadAliases();
    const fwd = reply && reply.forwarding;
    if (fwd && fwd.configured === true && fwd.verified !== true) {
      toast(cvT('alias.remind', 'Almost there — verify email forwarding to start receiving mail (see the steps above).'), 'info');
    }
  } catch (e) {
    err('alias-error', messageOf(e, cvT('alias.err.create', 'Failed to create alias.')));
  } finally {
    busy(button, false);
  }
}

export function openAliases() {
  setView('aliases');
  err('alias-error');
  DOM.setText($('alias-real-email'), state.email);
  return loadAliases();
}

// Lock: nothing of the account's aliases stays on the page.
export function clearAliases() {
  DOM.clear($('alias-list'));
  DOM.clear($('alias-fwd-status')).classList.add('hidden');
  $('alias-empty').classList.add('hidden');
  $('alias-label').value = '';
  err('alias-error');
  DOM.setText($('alias-real-email'), '');
  DOM.setText($('alias-pattern'), PATTERN);
}

export function wireAliases() {
  const pattern = $('alias-pattern');
  DOM.append(DOM.clear($('alias-lede')), sentenceWith(cvT('alias.lede',
    'Each alias is a masked {pattern} address that forwards to your real inbox. Give it out instead of your email when you sign up somewhere.'),
  'pattern', pattern));
  $('alias-create-form').addEventListener('submit', createAlias);
  onLock(clearAliases);
}
