// Emergency access as the page reads it from the service's lists: which grants open, the waiting
// periods and the relative dates. Pure, so both sides' views and their tests share one reading.

export const WAIT_DAYS = [1, 3, 7, 14, 30];
export const DEFAULT_WAIT_DAYS = 7;
const DAY_MS = 24 * 3600 * 1000;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

// The four lists, keeping only records with an id; anything else a service sends is left out.
export function emLists(reply) {
  const list = (name) => (isObject(reply) && Array.isArray(reply[name]) ? reply[name] : [])
    .filter((r) => isObject(r) && (typeof r.id === 'string' || Number.isSafeInteger(r.id)) && String(r.id) !== '')
    .map((r) => ({
      ...r, id: String(r.id), name: text(r.name), email: text(r.email), status: text(r.status),
      pubKey: text(r.pubKey) || null, signPub: text(r.signPub) || null,
    }));
  return { grantor: list('grantor'), invites: list('invites'), grantee: list('grantee'), incoming: list('incoming') };
}

export const whoOf = (record) => record.name || record.email;

export const waitDaysOf = (record) => (Number.isInteger(record.waitDays) && record.waitDays > 0 ? record.waitDays : DEFAULT_WAIT_DAYS);

export function chosenWaitDays(value) {
  const n = parseInt(value, 10);
  return WAIT_DAYS.includes(n) ? n : DEFAULT_WAIT_DAYS;
}

const unlockAtOf = (grant) => (Number.isFinite(grant.unlockAt) ? grant.unlockAt : null);

// Opens when approved, or when requested and the waiting period has run out.
export function canOpenGrant(grant, now = Date.now()) {
  if (grant.status === 'approved') return true;
  const at = unlockAtOf(grant);
  return grant.status === 'requested' && at !== null && now >= at;
}

export function emDateText(ms, now = Date.now()) {
  if (!Number.isFinite(ms)) return '';
  if (ms <= now) return cvT('em.when.now', 'now');
  const days = Math.ceil((ms - now) / DAY_MS);
  return days === 1 ? cvT('em.when.day', 'within a day') : cvF('em.when.days', 'in {days} days', { days });
}

// The status line of one of my trusted contacts.
export function grantorStatusText(grant, now = Date.now()) {
  if (grant.status === 'requested') return cvF('em.gr.requested', 'Requested access — opens {when}', { when: emDateText(unlockAtOf(grant), now) });
  if (grant.status === 'approved') return cvT('em.gr.approved', 'Access granted — they can open your vault');
  return cvF('em.gr.armed', 'Armed · {days}-day wait', { days: waitDaysOf(grant) });
}

// The status line of a vault that trusts me.
export function granteeStatusText(grant, now = Date.now()) {
  if (canOpenGrant(grant, now)) return cvT('em.ge.available', 'Access available');
  if (grant.status === 'requested') return cvF('em.ge.requested', 'Requested — opens {when}', { when: emDateText(unlockAtOf(grant), now) });
  return cvF('em.ge.armed', 'Available · {days}-day wait after you request', { days: waitDaysOf(grant) });
}
