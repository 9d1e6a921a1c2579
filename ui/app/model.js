// The entry model: canonical payloads, save-time limits, search text, order and counts.

const str = (v) => (v === undefined || v === null ? '' : String(v));

export const typeOf = (entry) => (entry && entry.type ? entry.type : 'login');

const KNOWN_TYPES = ['login', 'note', 'identity', 'passkey'];
// An entry written by a newer version may carry a type this one does not know.
export const isKnownType = (entry) => KNOWN_TYPES.includes(typeOf(entry));

// Fields the page adds to a decrypted entry; they are never part of its payload.
const PAGE_FIELDS = ['id', 'updatedAt', 'family', 'readOnly'];

export const IDENTITY_FIELDS = ['name', 'fullName', 'email', 'phone', 'company', 'dob', 'address1', 'address2',
  'city', 'state', 'zip', 'country', 'notes'];

// Text fields by type: a payload that holds anything but text (or nothing) in one of them cannot
// be shown or edited, so it is kept as unreadable rather than breaking the page.
const TEXT_FIELDS = {
  login: ['name', 'username', 'email', 'password', 'url', 'notes', 'totp', 'totpAlgo'],
  note: ['name', 'notes'],
  identity: IDENTITY_FIELDS,
  passkey: ['name', 'rpId', 'rpName', 'url', 'userName', 'userDisplayName', 'userHandle', 'credentialId', 'publicKeyCose'],
};

export function payloadError(entry) {
  if (entry.type !== undefined && entry.type !== null && typeof entry.type !== 'string') return 'type is not text';
  const known = isKnownType(entry) ? TEXT_FIELDS[typeOf(entry)] : null;
  for (const f of known || ['name']) {
    const v = entry[f];
    if (v !== undefined && v !== null && typeof v !== 'string') return f + ' is not text';
  }
  // An unknown type's other fields are its own business.
  if (!known) return null;
  for (const f of ['totpDigits', 'totpPeriod', 'counter', 'createdAt']) {
    const v = entry[f];
    if (v !== undefined && v !== null && !Number.isFinite(v)) return f + ' is not a number';
  }
  return null;
}

// A login keeps its earlier passwords, newest first, each with the time it was replaced.
export const HISTORY_MAX = 5;

function cleanHistory(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((h) => h && typeof h.password === 'string' && h.password !== '' && typeof h.changedAt === 'string')
    .slice(0, HISTORY_MAX).map((h) => ({ password: h.password, changedAt: h.changedAt }));
}

// The payload a save writes over `previous`: a changed password moves into the history.
export function withPasswordHistory(payload, previous, now) {
  if (typeOf(payload) !== 'login' || !previous || typeOf(previous) !== 'login') return payload;
  const kept = cleanHistory(previous.passwordHistory);
  const old = str(previous.password);
  const history = old !== '' && old !== str(payload.password)
    ? [{ password: old, changedAt: now.toISOString() }, ...kept].slice(0, HISTORY_MAX)
    : kept;
  const { passwordHistory, ...out } = payload;
  if (history.length) out.passwordHistory = history;
  return out;
}

export function stripItem(entry) {
  const e = entry || {};
  const fav = !!e.favorite;
  if (!isKnownType(e)) {
    // Kept field for field, so saving a favourite does not lose what this version cannot show.
    const out = {};
    for (const [k, v] of Object.entries(e)) if (!PAGE_FIELDS.includes(k)) out[k] = v;
    out.favorite = fav;
    return out;
  }
  switch (e.type) {
    case 'note':
      return { type: 'note', name: str(e.name), notes: str(e.notes), favorite: fav };
    case 'identity': {
      const out = { type: 'identity' };
      for (const f of IDENTITY_FIELDS) out[f] = str(e[f]);
      out.favorite = fav;
      return out;
    }
    case 'passkey': {
      const out = { type: 'passkey' };
      for (const f of ['name', 'rpId', 'rpName', 'url', 'userName', 'userDisplayName', 'userHandle', 'credentialId']) out[f] = str(e[f]);
      if (e.privateKeyJwk !== undefined) out.privateKeyJwk = e.privateKeyJwk;
      out.publicKeyCose = str(e.publicKeyCose);
      out.counter = typeof e.counter === 'number' ? e.counter : 0;
      out.createdAt = typeof e.createdAt === 'number' ? e.createdAt : 0;
      out.favorite = fav;
      return out;
    }
    default: {
      const out = {};
      for (const f of ['name', 'username', 'email', 'password', 'url', 'notes']) out[f] = str(e[f]);
      out.favorite = fav;
      out.totp = str(e.totp);
      if (e.totpDigits && e.totpDigits !== 6) out.totpDigits = e.totpDigits;
      if (e.totpPeriod && e.totpPeriod !== 30) out.totpPeriod = e.totpPeriod;
      if (e.totpAlgo && e.totpAlgo !== 'SHA1') out.totpAlgo = e.totpAlgo;
      const history = cleanHistory(e.passwordHistory);
      if (history.length) out.passwordHistory = history;
      return out;
    }
  }
}

// The editor's name field takes as many characters as a save accepts.
const NAME_MAX = 50;

const LOGIN_LIMITS = [
  ['username', 200, 'entry.err.username', 'Username must be 200 characters or less.'],
  ['email', 200, 'entry.err.email', 'Email must be 200 characters or less.'],
  ['url', 200, 'entry.err.url', 'URL must be 200 characters or less.'],
  ['password', 128, 'entry.err.password', 'Password must be 128 characters or less.'],
  ['notes', 300, 'entry.err.notes', 'Notes must be 300 characters or less.'],
];

export function validateEntry(p) {
  const name = str(p && p.name);
  if (!name || name.length > NAME_MAX) throw new Error(cvT('entry.err.name', 'Name must be 50 characters or less.'));
  const type = typeOf(p);
  if (type === 'note') {
    if (str(p.notes).length > 10000) throw new Error(cvT('entry.err.note', 'Note is too long (10,000 characters max).'));
  } else if (type === 'login') {
    for (const [field, max, key, text] of LOGIN_LIMITS) {
      if (str(p[field]).length > max) throw new Error(cvT(key, text));
    }
    if (str(p.totp).length > 128) throw new Error(cvT('entry.err.totp', 'Authenticator secret is too long.'));
  }
}

const SEARCH_FIELDS = ['name', 'username', 'email', 'url', 'notes', 'fullName', 'phone', 'company', 'city', 'country',
  'rpId', 'rpName', 'userName'];

// Letters that do not decompose into a base letter and a mark.
const LIGATURES = { 'œ': 'oe', 'æ': 'ae', 'ß': 'ss', 'ø': 'o', 'ł': 'l', 'đ': 'd' };

// The form both sides of a search are compared in: lower case, accents dropped, and every run of
// spaces and punctuation one space, so "hydro quebec" finds "Hydro-Québec".
export function foldText(text) {
  const s = str(text);
  // Plain ASCII, most of what a vault holds, has no accents to drop: the same result, several
  // times faster, which matters when tens of thousands of entries are indexed.
  if (/^[\x00-\x7f]*$/.test(s)) return s.toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();
  return s.normalize('NFD').toLowerCase()
    .replace(/\p{M}+/gu, '').replace(/[œæßøłđ]/g, (c) => LIGATURES[c])
    .replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
}

// A site address as searched: without its scheme and "www.", so "https://github.com" and
// "github.com" are the same site.
const siteForm = (address) => str(address).trim().replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/^www\./i, '');

// What a typed query is compared as: an address loses its scheme and "www." as entries' do.
export const searchQuery = (raw) => foldText(siteForm(raw));

// Entries are replaced, not edited in place, when a searched field changes, so the text can be kept per object.
const searchTexts = new WeakMap();
export function searchText(e) {
  let text = searchTexts.get(e);
  if (text === undefined) {
    text = foldText(SEARCH_FIELDS.map((f) => (f === 'url' ? siteForm(e[f]) : str(e[f]))).join(' '));
    searchTexts.set(e, text);
  }
  return text;
}

// Names compare in the page's language, with digit runs by value: "Note 2" before "Note 10".
const collators = new Map();
function nameCollator() {
  const lang = (typeof document !== 'undefined' && document.documentElement.lang) || undefined;
  let collator = collators.get(lang);
  if (!collator) {
    collator = new Intl.Collator(lang, { numeric: true });
    collators.set(lang, collator);
  }
  return collator;
}
export const compareNames = (a, b) => nameCollator().compare(str(a), str(b));

export const SORTS = ['name', 'used', 'changed'];

const newestFirst = (a, b) => (Number(b) || 0) - (Number(a) || 0);

// Favourites first, then by the chosen order: name, last use on this device (`usedAt`, an entry
// id to a time), or last change; equal places fall back to name, then personal before family,
// then input order.
export function sortEntries(personal, family, sort = 'name', usedAt = null) {
  const all = [...personal.map((e, i) => ({ e, i })), ...family.map((e, i) => ({ e, i: personal.length + i }))];
  const lastUse = (e) => (usedAt && typeof e.id === 'string' ? usedAt.get(e.id) : 0);
  const by = sort === 'used' ? (a, b) => newestFirst(lastUse(a), lastUse(b))
    : sort === 'changed' ? (a, b) => newestFirst(a.updatedAt, b.updatedAt)
      : () => 0;
  // One collator for the whole sort: tens of thousands of comparisons.
  const collator = nameCollator();
  all.sort((a, b) => (!!b.e.favorite - !!a.e.favorite) || by(a.e, b.e) || collator.compare(str(a.e.name), str(b.e.name)) || a.i - b.i);
  return all.map((x) => x.e);
}

export const COUNTERS = ['all', 'fav', 'login', 'note', 'identity', 'passkey'];

export function countEntries(entries) {
  const c = { all: 0, fav: 0, login: 0, note: 0, identity: 0, passkey: 0 };
  for (const e of entries) {
    c.all++;
    if (e.favorite) c.fav++;
    const t = typeOf(e);
    if (t in c && t !== 'all' && t !== 'fav') c[t]++;
  }
  return c;
}

export function passesFilter(entry, filter) {
  if (filter === 'all') return true;
  if (filter === 'fav') return !!entry.favorite;
  return typeOf(entry) === filter;
}

export function avatarClass(name) {
  let h = 0;
  const s = str(name);
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return 'c' + (h % 8);
}

export const avatarLetter = (name) => {
  const t = str(name).trim();
  // The first character, not the first code unit: a name may begin with an emoji.
  return t ? String.fromCodePoint(t.codePointAt(0)).toUpperCase() : '?';
};

// Links made from entry data: absolute http(s) only, in the parser's normal form. An address typed
// without a scheme ("github.com", "www.example.org/login") is a host name and opens as https; any
// other scheme, or text that is no host name, gives no link.
const BARE_HOST = /^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z][a-z0-9-]*[a-z0-9](?::\d{1,5})?(?:[/?#]\S*)?$/i;
export function safeUrl(address) {
  const text = String(address || '').trim();
  const withScheme = BARE_HOST.test(text) ? 'https://' + text : text;
  let u;
  try { u = new URL(withScheme); } catch (_) { return null; }
  return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
}
