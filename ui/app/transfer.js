// Pure rules of moving entries in and out: the CSV reader, the entry forms of backups and
// imports, file names and limits.
import { stripItem, typeOf, isKnownType, payloadError, validateEntry } from './model.js';

export const MAX_ENTRIES = 100;
export const MAX_IMPORT_BYTES = 1048576;

const str = (v) => (v === undefined || v === null ? '' : String(v));
const first = (...values) => str(values.find((v) => v !== undefined && v !== null && str(v) !== ''));

export const utcDate = (now = new Date()) => now.toISOString().slice(0, 10);
export const backupFileName = (now) => `corvane-vault-backup-${utcDate(now)}.cvvault.json`;
export const exportFileName = (now) => `corvane-vault-${utcDate(now)}.json`;
export const recoveryFileName = (now) => `corvane-recovery-key-${utcDate(now)}.txt`;

// The payload as it was stored: the entry without the service's id and time.
export function storedPayload(entry) {
  const { id, updatedAt, ...payload } = entry;
  return payload;
}

// Rows of fields; a quoted field keeps commas, line breaks and doubled quotes.
function csvRows(text) {
  const rows = [];
  let row = [];
  let field = '';
  let i = 0;
  const n = text.length;
  const endField = () => { row.push(field); field = ''; };
  const endRow = () => { endField(); rows.push(row); row = []; };
  while (i < n) {
    const c = text[i];
    if (c === '"' && field === '') {
      i++;
      for (;;) {
        const q = text.indexOf('"', i);
        if (q < 0) { field += text.slice(i); i = n; break; }
        field += text.slice(i, q);
        if (text[q + 1] === '"') { field += '"'; i = q + 2; continue; }
        i = q + 1;
        break;
      }
      // Anything between the closing quote and the next separator is a field of its own.
      if (i < n && text[i] !== ',' && text[i] !== '\n' && text[i] !== '\r') endField();
      continue;
    }
    if (c === ',') { endField(); i++; continue; }
    if (c === '\n' || c === '\r') {
      endRow();
      i += c === '\r' && text[i + 1] === '\n' ? 2 : 1;
      continue;
    }
    field += c;
    i++;
  }
  if (field !== '' || row.length) endRow();
  return rows.filter((r) => !(r.length === 1 && r[0] === ''));
}

// A header may be named like a member of every object ("__proto__"): define, never assign.
const setOwn = (obj, name, value) => Object.defineProperty(obj, name, { value, enumerable: true, writable: true, configurable: true });

// Every header name is set on every row, so the work grows with rows times columns: a file of
// some other shape is refused before that work starts.
export const MAX_CSV_COLUMNS = 64;
export const MAX_CSV_ROWS = 5000;

export function parseCsv(text) {
  const rows = csvRows(String(text));
  if (rows.length < 2) return [];
  if (rows[0].length > MAX_CSV_COLUMNS || rows.length - 1 > MAX_CSV_ROWS) {
    throw new Error(cvF('imp.csv.shape', 'This CSV has too many columns or rows to import (at most {maxColumns} columns and {maxRows} rows).',
      { maxRows: MAX_CSV_ROWS, maxColumns: MAX_CSV_COLUMNS }));
  }
  const names = rows[0].map((h) => h.trim().toLowerCase());
  return rows.slice(1).map((r) => {
    const obj = {};
    names.forEach((name, k) => { setOwn(obj, name, (r[k] === undefined ? '' : r[k]).trim()); });
    return obj;
  });
}

// Step two of adding entries: the one entry a value of a backup or a JSON import becomes, or null.
// Identities, passkeys, the one-time code settings of logins and entries of types this version
// does not know come back as they were stored.
export function importedEntry(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if (value.type === 'identity' || value.type === 'passkey') return stripItem(value);
  if (!isKnownType(value)) return payloadError(value) ? null : stripItem(value);
  const name = first(value.name, value.title);
  const notes = first(value.notes, value.note);
  const favorite = !!value.favorite;
  if (value.type === 'note') return stripItem({ type: 'note', name, notes, favorite });
  const login = {
    name, username: first(value.username, value.user), email: str(value.email), password: first(value.password, value.pass),
    url: first(value.url, value.website), notes, totp: str(value.totp), favorite,
  };
  if (Number.isInteger(value.totpDigits) && value.totpDigits >= 6 && value.totpDigits <= 8) login.totpDigits = value.totpDigits;
  if (Number.isInteger(value.totpPeriod) && value.totpPeriod >= 5 && value.totpPeriod <= 120) login.totpPeriod = value.totpPeriod;
  if (['SHA1', 'SHA256', 'SHA512'].includes(value.totpAlgo)) login.totpAlgo = value.totpAlgo;
  login.passwordHistory = value.passwordHistory;
  return stripItem(login);
}

const CODE_SETTINGS = ['totpDigits', 'totpPeriod', 'totpAlgo'];

// A login's one-time code stored as the editor stores typed text: the secret, with the settings
// an otpauth:// link carries. Null when the text is no code the list could compute.
export function withCode(entry, parseCode) {
  if (typeOf(entry) !== 'login' || !entry.totp) return entry;
  const conf = parseCode(entry.totp);
  if (!conf) return null;
  const out = { ...entry, totp: conf.secret };
  if (/^otpauth:/i.test(entry.totp.trim())) {
    for (const f of CODE_SETTINGS) delete out[f];
    if (conf.digits !== 6) out.totpDigits = conf.digits;
    if (conf.period !== 30) out.totpPeriod = conf.period;
    if (conf.algorithm !== 'SHA1') out.totpAlgo = conf.algorithm;
  }
  return out;
}

function withoutCode(entry) {
  const out = { ...entry, totp: '' };
  for (const f of CODE_SETTINGS) delete out[f];
  return out;
}

// Two entries are the same when their type and fields are; a favourite mark alone does not count.
function sameness(entry) {
  const { favorite, ...fields } = stripItem(storedPayload(entry));
  return JSON.stringify(Object.keys(fields).sort().map((k) => [k, fields[k]]));
}

// Why values of an import were left out, in the order the closing message names them.
export const SKIP_REASONS = Object.freeze(['unreadable', 'empty', 'noName', 'tooLong', 'present', 'noRoom']);

// The entries an import or restore adds, in file order: values that are no entry, have no name or
// break a limit, and entries the vault (or the file, earlier) already holds, are counted, not added.
// A code that cannot be computed is left out of its entry, whose name goes to `badCodes`.
export function sortImport(values, { existing = [], room = MAX_ENTRIES, parseCode, empty = 0 }) {
  const skipped = Object.fromEntries(SKIP_REASONS.map((r) => [r, 0]));
  skipped.empty = empty;
  const seen = new Set(existing.map(sameness));
  const entries = [];
  const badCodes = [];
  for (const value of values) {
    const entry = importedEntry(value);
    if (!entry) { skipped.unreadable++; continue; }
    if (str(entry.name).trim() === '') { skipped.noName++; continue; }
    const coded = withCode(entry, parseCode);
    const kept = coded || withoutCode(entry);
    try {
      validateEntry(kept);
    } catch (_) {
      skipped.tooLong++;
      continue;
    }
    if (!coded) badCodes.push(kept.name);
    const key = sameness(kept);
    if (seen.has(key)) { skipped.present++; continue; }
    seen.add(key);
    entries.push(kept);
  }
  const fits = entries.slice(0, Math.max(0, room));
  skipped.noRoom = entries.length - fits.length;
  return { entries: fits, skipped, badCodes, total: entries.length };
}

// CSVs no format claims (and NordPass's): logins first, then identities.
export function genericCsvEntries(rows) {
  const has = (r, f) => str(r[f]) !== '';
  const isIdentity = (r) => !has(r, 'password') && !has(r, 'username')
    && (has(r, 'full_name') || has(r, 'phone_number') || has(r, 'address1'));
  const logins = [];
  const identities = [];
  for (const r of rows) {
    // A row that is an identity is not also a login, or an identity with an e-mail would be added twice.
    if (isIdentity(r)) {
      identities.push(stripItem({
        type: 'identity', name: first(r.name, r.full_name), fullName: r.full_name, email: r.email, phone: r.phone_number,
        company: '', dob: '', address1: r.address1, address2: r.address2, city: r.city, state: r.state, zip: r.zipcode,
        country: r.country, notes: r.note, favorite: false,
      }));
    } else if (has(r, 'password') || has(r, 'username') || has(r, 'email')) {
      logins.push(stripItem({
        name: first(r.name, r.title), username: r.username, email: r.email, password: r.password,
        url: first(r.url, r.website), notes: first(r.note, r.notes), favorite: false,
      }));
    }
  }
  return [...logins, ...identities];
}
