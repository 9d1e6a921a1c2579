// The blocking integrity dialog, unreadable-entry tombstones and the report to support.
import { $, state, messageOf } from './state.js';
import { toast } from './feedback.js';
import { onLock } from './reset.js';
import { openDialog, closeDialog } from './dialog.js';
import { HANDOUT_REFUSED } from './handouts.js';

const HEADLINES = {
  OMITTED: ['ig.h.omitted', '{n}record(s) withheld by the server'],
  UNEXPECTED: ['ig.h.unexpected', '{n}record(s) not in your manifest'],
  HASH_MISMATCH: ['ig.h.hash', '{n}record(s) substituted or rolled back'],
  REORDERED: ['ig.h.reordered', 'Record ordering does not match your manifest'],
  ROLLBACK: ['ig.h.rollback', 'The server returned an OLDER version of your vault'],
  MANIFEST_UNAUTHENTIC: ['ig.h.unauth', 'Your vault manifest could not be authenticated'],
  MANIFEST_MALFORMED: ['ig.h.malformed', 'Your vault manifest is not readable'],
  MANIFEST_VERSION: ['ig.h.version', 'Your vault manifest was written by a newer app version'],
  MANIFEST_UNAVAILABLE: ['ig.h.unavailable', 'Your vault could not be verified this session'],
  KEY_SUBSTITUTED: ['ig.h.keysub', 'The server presented a public key that is not yours'],
  [HANDOUT_REFUSED]: ['ig.h.handout', 'A key shared with you was refused'],
};
// Findings about keys rather than records explain themselves here.
const KEY_TEXTS = {
  KEY_SUBSTITUTED: ['ig.d.keysub', "the account key the server returned does not belong to your private key. Whatever is wrapped to it could be opened by someone else, so this session shares no key with family members or emergency contacts."],
  [HANDOUT_REFUSED]: ['ig.d.handout', "the server handed you a key that does not carry a valid signature from a member whose key you verified. It could be the server's own, so it was not used and nothing was written under it."],
};

const idsOf = (f) => (Array.isArray(f.ids) ? f.ids : []);

export function manifestHeadline(finding) {
  const entry = HEADLINES[finding && finding.code];
  if (!entry) return cvT('ig.h.other', 'Unrecognised integrity problem');
  const ids = idsOf(finding);
  return cvF(entry[0], entry[1], { n: ids.length ? ids.length + ' ' : '' });
}

export function tombstoneEl(failure) {
  const title = Integrity.TOMBSTONE[failure.kind] || cvT('ig.tomb.unknown', 'This entry could not be read');
  // The alert is inside the row: a list holds only list items.
  return DOM.elem('li', { class: 'entry tombstone' }, DOM.elem('div', { class: 'tomb', role: 'alert' },
    DOM.elem('div', { class: 'tomb-head' },
      DOM.icon('alert', { size: 18, cls: 'tomb-ico' }),
      DOM.elem('strong', { class: 'tomb-title', text: title })),
    DOM.elem('div', { class: 'tomb-id', text: failure.id === null || failure.id === undefined
      ? cvT('ig.unknownid', 'unknown id') : 'id ' + failure.id }),
    DOM.elem('p', { class: 'tomb-explain', text: Integrity.EXPLAIN[failure.kind] || '' })));
}

const capitalise = (s) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

function leadText(conclusive, inconclusive, failures) {
  const parts = [];
  if (conclusive.length) {
    parts.push(cvT('ig.lead.conclusive', 'Your vault carries a manifest that lists every record it should contain, authenticated under your vault key. What the server returned does not match it.'));
  } else if (inconclusive.length) {
    parts.push(cvT('ig.lead.inconclusive1', 'Your vault carries a manifest that lists every record it should contain. This session it could not be retrieved, so the set of records was not checked.'));
    parts.push(cvT('ig.lead.inconclusive2', 'Your entries below decrypted normally — this is about whether the server gave you all of them, which is currently unknown.'));
  }
  if (failures.length) {
    const total = failures.length + state.items.length;
    parts.push(total === 1
      ? cvF('ig.lead.fail1', '{n} of {total} record could not be opened.', { n: failures.length, total })
      : cvF('ig.lead.fail', '{n} of {total} records could not be opened.', { n: failures.length, total }));
    parts.push(cvT('ig.lead.fail.tail', 'They are shown in your list as unreadable entries — nothing has been deleted from the server.'));
  }
  return parts.join(' ');
}

function describeFinding(f) {
  const own = KEY_TEXTS[f.code];
  return own ? cvT(own[0], own[1]) : Manifest.describe(f);
}

function findingGroup(f) {
  const ids = idsOf(f);
  return DOM.elem('div', { class: 'ig-group' },
    DOM.elem('h3', { class: 'ig-head', text: manifestHeadline(f) }),
    DOM.elem('p', { text: capitalise(describeFinding(f)) }),
    ids.length ? DOM.elem('p', { class: 'ig-ids', text: cvT('ig.ids', 'IDs: ') + ids.join(', ') }) : null,
    f.detail ? DOM.elem('p', { class: 'ig-detail', text: f.detail }) : null);
}

function failureGroup(kind, list) {
  const n = list.length;
  return DOM.elem('div', { class: 'ig-group' },
    DOM.elem('h3', { class: 'ig-head', text: (n === 1 ? cvF('ig.rec1', '{n} record', { n }) : cvF('ig.recs', '{n} records', { n }))
      + ' — ' + Integrity.LABEL[kind] }),
    DOM.elem('p', { text: Integrity.EXPLAIN[kind] || '' }),
    DOM.elem('p', { class: 'ig-ids', text: cvT('ig.ids2', 'IDs:') + ' '
      + list.map((x) => (x.id === null || x.id === undefined ? cvT('ig.unknownid', 'unknown id') : String(x.id))).join(', ') }));
}

// A finding made after unlock, on something the service sent later.
export function reportFinding(finding) {
  state.manifestFindings = [...(state.manifestFindings || []), finding];
  showIntegrityAlert(state.integrityFailures);
}

export function showIntegrityAlert(failures) {
  const overlay = $('integrity-overlay');
  const keyFindings = state.keyFindings || [];
  const familyFindings = state.familyFindings || [];
  const findings = [...(state.manifestFindings || []), ...familyFindings, ...keyFindings];
  failures = failures || [];
  if (!findings.length && !failures.length) {
    closeDialog(overlay);
    if (state.manifestMigrated) {
      state.manifestMigrated = false;
      toast(cvT('ig.created', 'Vault integrity manifest created for this vault.'), 'success');
    }
    return;
  }
  const conclusive = (state.manifestFindings || []).filter((f) => !Manifest.isInconclusive(f));
  const inconclusive = (state.manifestFindings || []).filter((f) => Manifest.isInconclusive(f));
  const summary = Integrity.summarize(failures);
  // A refused hand-out is about someone else's key; every other key finding is about ours.
  const ownKey = keyFindings.some((f) => f.code !== HANDOUT_REFUSED);
  let title;
  if (conclusive.length) title = cvT('ig.t.conclusive', 'Your vault did not match its signed manifest');
  else if (familyFindings.length) title = cvT('ig.t.family', 'Your family vault did not match its signed manifest');
  else if (ownKey) title = cvT('ig.t.key', 'Your account key could not be trusted');
  else if (keyFindings.length) title = cvT('ig.t.handout', 'A shared key could not be trusted');
  else if (inconclusive.length) title = cvT('ig.t.inconclusive', 'Your vault could not be verified');
  else if ((summary.byKind[Integrity.AUTH] || []).length) title = cvT('ig.t.auth', 'Some entries failed integrity checks');
  else title = cvT('ig.t.read', 'Some entries could not be read');
  DOM.setText($('integrity-title'), title);
  const lead = leadText(conclusive, inconclusive, failures);
  let shownLead = lead;
  if (!shownLead && familyFindings.length) {
    shownLead = cvT('ig.lead.family', 'Your family vault carries a manifest that lists every shared record, authenticated under the family key. What the server returned does not match it, so nothing is written to the family vault this session.');
  } else if (!shownLead && ownKey) {
    shownLead = cvT('ig.lead.key', 'The server returned account keys that do not belong together.');
  } else if (!shownLead && keyFindings.length) {
    shownLead = cvT('ig.lead.handout', 'A key shared with you could not be traced to the person who shared it.');
  }
  DOM.setText($('integrity-lead'), shownLead);
  const groups = DOM.clear($('integrity-groups'));
  for (const f of findings) groups.appendChild(findingGroup(f));
  for (const kind of summary.kinds) groups.appendChild(failureGroup(kind, summary.byKind[kind]));
  DOM.setText($('integrity-privacy'), cvT('ig.privacy', 'This report stays on your device. No ciphertext or error detail is sent to the server.'));
  $('integrity-privacy').classList.remove('hidden');
  DOM.clear($('integrity-report'));
  let ack;
  if (conclusive.length) ack = cvT('ig.ack.conclusive', 'I understand that what the server returned does not match my signed manifest.');
  else if (familyFindings.length) ack = cvT('ig.ack.family', 'I understand that what the server returned for the family vault does not match its signed manifest.');
  else if (ownKey) ack = cvT('ig.ack.key', 'I understand that my account key was not trusted this session.');
  else if (keyFindings.length) ack = cvT('ig.ack.handout', 'I understand that the shared key was not used this session.');
  else if (failures.length) ack = cvT('ig.ack.failures', 'I understand that these entries could not be verified and are not shown with their contents.');
  else ack = cvT('ig.ack.unverified', 'I understand that my vault was not verified this session.');
  DOM.setText($('integrity-ack-label'), ack);
  $('integrity-ack').checked = false;
  $('integrity-continue').disabled = true;
  openDialog(overlay, { focus: 'integrity-ack' });
  offerIntegrityReport(findings, failures, summary);
}

function reportFindings(findings, summary) {
  const out = findings.map((f) => ({ code: f.code, n: idsOf(f).length, ids: idsOf(f).map(String) }));
  for (const kind of summary.kinds) {
    const list = summary.byKind[kind];
    out.push({ code: kind, n: list.length, ids: list.map((x) => (x.id === null || x.id === undefined ? 'unknown' : String(x.id))) });
  }
  return out;
}

export async function offerIntegrityReport(findings, failures, summary) {
  let grant;
  try { grant = await API.vaultSupportGrant(); } catch (_) { return; }
  if (!grant || grant.live !== true) return;
  const who = grant.requestedBy || 'Corvane support';
  const status = DOM.elem('p', { class: 'ig-status', text: cvF('ig.r.sending', 'Sending this report to {who}…', { who }) });
  const host = DOM.clear($('integrity-report'));
  host.appendChild(status);
  DOM.setText($('integrity-privacy'), cvT('ig.r.privacy', 'No ciphertext and no entry contents ever leave this device — only which records failed and how.'));
  const list = reportFindings(findings, summary);
  if (!list.length) { status.remove(); return; }
  const body = { findings: list, itemsTotal: state.items.length + failures.length, unreadable: failures.length, agent: 'web' };
  if (Number.isInteger(state.manifestRev)) body.manifestRev = state.manifestRev;
  const send = async () => {
    DOM.clear(status);
    DOM.setText(status, cvF('ig.r.sending', 'Sending this report to {who}…', { who }));
    status.classList.remove('ig-bad');
    try {
      await API.vaultIntegrityReport(body);
      DOM.setText(status, cvF('ig.r.sent', 'Sent to {who}. You authorised support access on this account, and this is the part they cannot see for themselves: which records failed to open. It is recorded in your account history, and it stops being readable when that access ends — which you can do at any time.', { who }));
    } catch (e) {
      status.classList.add('ig-bad');
      DOM.setText(status, cvF('ig.r.fail', 'This report could NOT be sent to support: {why} — they will not be able to see why your entries failed to open.', { why: messageOf(e) }));
      status.appendChild(DOM.elem('button', { type: 'button', class: 'btn small', text: cvT('ig.r.retry', 'Try sending again'), on: { click: send } }));
    }
  };
  await send();
}

export function wireIntegrity() {
  $('integrity-ack').addEventListener('change', () => { $('integrity-continue').disabled = !$('integrity-ack').checked; });
  $('integrity-continue').addEventListener('click', () => closeDialog('integrity-overlay'));
  // The dialog names records of the vault that was open.
  onLock(() => {
    closeDialog('integrity-overlay');
    for (const id of ['integrity-title', 'integrity-lead']) DOM.setText($(id), '');
    DOM.clear($('integrity-groups'));
    DOM.clear($('integrity-report'));
  });
}
