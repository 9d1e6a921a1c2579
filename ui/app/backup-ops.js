// Encrypted backup, plaintext export, restore and import, started from the settings dialog.
import { $, state, messageOf, refuseWhileRotating } from './state.js';
import { toast, dismissToast, confirmDialog, promptBackupPassphrase } from './feedback.js';
import { fromSettings } from './frame.js';
import { envUpsert, refreshManifest } from './manifest-ops.js';
import { renderItems } from './list.js';
import { downloadFile, wireFileInput } from './files.js';
import { guard } from './guard.js';
import { sealEntry } from './entry-seal.js';
import { onLock } from './reset.js';
import {
  MAX_ENTRIES, MAX_IMPORT_BYTES, SKIP_REASONS, backupFileName, exportFileName, storedPayload, parseCsv, genericCsvEntries, sortImport,
} from './transfer.js';

const JSON_TYPE = 'application/json';
const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });
const plural = (n, one, many) => (n === 1 ? one : many);

// Long work shows one toast that stays until the work ends.
const progress = (text) => toast(text, 'info', { key: 'transfer', duration: 0 });

function report(event, count) {
  API.securityEvent(event, count).catch(() => { /* best effort */ });
}

const nothingToExport = () => toast(cvT('bk.nothing', 'Nothing to export yet'), 'info');

// Records of the vault that could not be read are in no backup or export, and the user is told.
function leftOutText() {
  const n = Math.max(0, state.itemEnvelopes.length - state.items.length);
  return n === 0 ? '' : plural(n, cvF('bk.leftout1', '{n} entry could not be read and was left out.', { n }),
    cvF('bk.leftout', '{n} entries could not be read and were left out.', { n }));
}

export async function exportVaultEncrypted() {
  if (!state.items.length) return nothingToExport();
  const passphrase = await promptBackupPassphrase({ restore: false });
  if (!passphrase) return undefined;
  const shown = progress(cvT('bk.progress', 'Encrypting backup…'));
  try {
    const entries = state.items.map(storedPayload);
    const file = await guard(Backup.create(entries, passphrase));
    downloadFile(backupFileName(), JSON_TYPE, JSON.stringify(file, null, 2));
    toast([cvF('bk.done', 'Encrypted backup of {n} entries downloaded.', { n: entries.length }), leftOutText()].filter(Boolean).join(' '),
      'success');
    report('vault_backup_created', entries.length);
  } catch (e) {
    toast(messageOf(e, cvT('bk.fail', 'Backup failed.')), 'error');
  } finally {
    dismissToast(shown);
  }
  return undefined;
}

export async function exportVault() {
  if (!state.items.length) return nothingToExport();
  const yes = await confirmDialog({
    lede: cvT('exp.lede', 'Downloads every password as a readable JSON file.'),
    points: [
      { tone: 'danger', text: cvT('exp.p1', 'Anyone with the file can read all of your passwords'),
        sub: cvT('exp.p1.sub', 'Including apps and backup services that can see your Downloads folder.') },
      { tone: 'ok', text: cvT('exp.p2', 'To keep a safe copy, use Encrypted backup instead'),
        sub: cvT('exp.p2.sub', 'This export is meant for moving to another password manager.') },
    ],
  }, { title: cvT('exp.title', 'Export as plaintext'), okText: cvT('exp.ok', 'Download plaintext'), danger: true });
  if (!yes) return undefined;
  const entries = state.items.map(storedPayload);
  downloadFile(exportFileName(), JSON_TYPE, JSON.stringify(entries, null, 2));
  const leftOut = leftOutText();
  toast(leftOut ? `${cvT('exp.done', 'Vault exported as plaintext')}. ${leftOut}` : cvT('exp.done', 'Vault exported as plaintext'), 'success');
  report('vault_exported_plaintext', entries.length);
  return undefined;
}

const addingText = (done, total) => cvF('imp.progress', 'Adding entries… {done} of {total}', { done, total });

// The run of createEntries under way: a lock ends it and says how far it got.
let running = null;

function stopRunAtLock() {
  if (!running) return;
  toast(cvF('imp.stopped', 'The vault locked during the import. Entries added before it stopped: {n}.', { n: running.added }), 'info',
    { key: 'transfer' });
  running = null;
}

// Creates each prepared entry in turn; a service failure stops the run, keeping what was created.
// A lock during the run ends it: nothing more is created, kept or shown.
async function createEntries(entries) {
  const run = { added: 0 };
  running = run;
  try {
    return await createEach(entries, run);
  } finally {
    if (running === run) running = null;
  }
}

async function createEach(entries, run) {
  const shown = progress(addingText(0, entries.length));
  try {
    for (const payload of entries) {
      try {
        refuseWhileRotating();
        const env = await guard(sealEntry(state.vaultKey, payload));
        // The key generation lets the service refuse an entry sealed under a key rotated away meanwhile.
        const reply = await API.vaultCreateItem({ iv: env.iv, ct: env.ct, keyGen: state.keyGen, ...mak() });
        // Ids are the service's to choose, but two entries must never share one.
        const id = reply && reply.id;
        if (typeof id !== 'string' || !id || state.items.some((x) => String(x.id) === id)) {
          throw new Error(cvT('imp.badid', 'The server answered with an entry id that is missing or already in use.'));
        }
        state.items.unshift({ id: reply.id, updatedAt: reply.updatedAt, ...payload });
        envUpsert(reply.id, env.iv, env.ct);
        run.added++;
        progress(addingText(run.added, entries.length));
        renderItems();
      } catch (e) {
        toast(messageOf(e), 'error');
        break;
      }
    }
  } finally {
    dismissToast(shown);
  }
  renderItems();
  if (run.added > 0) await refreshManifest();
  return run.added;
}

const REASONS = {
  unreadable: (n) => plural(n, cvF('imp.skip.unreadable1', '{n} unreadable', { n }), cvF('imp.skip.unreadable', '{n} unreadable', { n })),
  empty: (n) => plural(n, cvF('imp.skip.empty1', '{n} empty', { n }), cvF('imp.skip.empty', '{n} empty', { n })),
  noName: (n) => cvF('imp.skip.noname', '{n} without a name', { n }),
  tooLong: (n) => plural(n, cvF('imp.skip.long1', '{n} too long', { n }), cvF('imp.skip.long', '{n} too long', { n })),
  present: (n) => cvF('imp.skip.present', '{n} already in your vault', { n }),
  noRoom: (n) => cvF('imp.skip.room', '{n} over the entry limit', { n }),
};

// "2 rows skipped: 1 without a name, 1 too long.", or nothing when none was.
function skippedText(skipped, rows) {
  const n = SKIP_REASONS.reduce((sum, r) => sum + skipped[r], 0);
  if (n === 0) return '';
  const head = rows
    ? plural(n, cvF('imp.skip.row1', '{n} row skipped:', { n }), cvF('imp.skip.rows', '{n} rows skipped:', { n }))
    : plural(n, cvF('imp.skip.entry1', '{n} entry skipped:', { n }), cvF('imp.skip.entries', '{n} entries skipped:', { n }));
  return `${head} ${SKIP_REASONS.filter((r) => skipped[r] > 0).map((r) => REASONS[r](skipped[r])).join(', ')}.`;
}

const codesText = (names) => (names.length
  ? cvF('imp.badcode', 'One-time codes that could not be read were left out of: {names}.', { names: names.map((x) => `“${x}”`).join(', ') })
  : '');

// A closing message that reports more than the count stays long enough to be read.
const REPORT_MS = 10000;

// Adds what an import or restore holds. messageFor(n) gives the closing toast's first sentence for
// n entries added; `rows` counts what was left out as rows of a CSV, `empty` such rows already dropped.
export async function addImportedEntries(values, messageFor, { rows = false, empty = 0, fullText } = {}) {
  const room = Math.max(0, MAX_ENTRIES - state.items.length);
  const sorted = sortImport(values, { existing: state.items, room, parseCode: TOTP.parse, empty });
  if (room === 0 && sorted.total > 0) {
    toast(fullText || cvT('imp.full', 'Entry limit reached — delete some first'), 'error');
    return 0;
  }
  if (sorted.skipped.noRoom) toast(cvF('imp.room', 'Only {n} more entries fit. Limit is {max}.', { n: room, max: MAX_ENTRIES }), 'info');
  const added = await createEntries(sorted.entries);
  const first = messageFor(added);
  const text = [first, skippedText(sorted.skipped, rows), codesText(sorted.badCodes)].filter(Boolean).join(' ');
  toast(text, added > 0 ? 'success' : 'info', text === first ? {} : { duration: REPORT_MS });
  return added;
}

// A backup of the fullest vault is a few MiB at most; a larger file is refused before it is read,
// so it cannot fill the page's memory.
const MAX_RESTORE_BYTES = 16 * 1024 * 1024;

export async function restoreBackup(file) {
  if (file.size > MAX_RESTORE_BYTES) {
    toast(cvT('rs.large', 'That file is too large to be a backup (over 16 MiB).'), 'error');
    return 0;
  }
  let parsed;
  try {
    parsed = JSON.parse(await guard(file.text()));
  } catch (_) {
    toast(cvT('rs.json', "That file isn't valid JSON."), 'error');
    return 0;
  }
  if (!parsed || typeof parsed !== 'object' || parsed.format !== Backup.FORMAT) {
    toast(cvT('rs.notbackup', 'That isn\'t a Corvane encrypted backup. Use “Import” for plaintext files.'), 'error');
    return 0;
  }
  const passphrase = await promptBackupPassphrase({
    restore: true, count: Number.isInteger(parsed.count) ? parsed.count : 0,
    createdAt: typeof parsed.createdAt === 'string' && !Number.isNaN(Date.parse(parsed.createdAt)) ? parsed.createdAt : undefined,
  });
  if (!passphrase) return 0;
  const shown = progress(cvT('rs.progress', 'Opening backup…'));
  try {
    const opened = await guard(Backup.open(parsed, passphrase));
    const added = await addImportedEntries(opened.items, (n) => plural(n,
      cvF('rs.done1', 'Restored {n} entry.', { n }), cvF('rs.done', 'Restored {n} entries.', { n })));
    report('vault_backup_restored', added);
    return added;
  } catch (e) {
    toast(messageOf(e, cvT('rs.fail', 'Restore failed.')), 'error');
    return 0;
  } finally {
    dismissToast(shown);
  }
}

async function readText(file, invalid) {
  if (file.size > MAX_IMPORT_BYTES) throw new Error(cvT('imp.large', 'Import file is too large.'));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(await guard(file.arrayBuffer()));
  } catch (_) {
    throw new Error(invalid);
  }
}

export async function importVault(file) {
  try {
    const text = await readText(file, cvT('imp.json', "That file isn't valid JSON"));
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch (_) {
      throw new Error(cvT('imp.json', "That file isn't valid JSON"));
    }
    if (parsed && typeof parsed === 'object' && parsed.format === Backup.FORMAT) {
      toast(cvT('imp.isbackup', 'That\'s an encrypted backup — use “Restore from backup”.'), 'info');
      return 0;
    }
    if (!Array.isArray(parsed)) throw new Error(cvT('imp.array', 'Expected a JSON array of entries'));
    return await addImportedEntries(parsed, (n) => plural(n,
      cvF('imp.done1', 'Imported {n} entry.', { n }), cvF('imp.done', 'Imported {n} entries.', { n })));
  } catch (e) {
    toast(messageOf(e), 'error');
    return 0;
  }
}

export async function importVaultCsv(file) {
  let rows;
  try {
    rows = parseCsv(await readText(file, cvT('imp.csv', "That file isn't valid CSV.")));
  } catch (e) {
    toast(messageOf(e), 'error');
    return 0;
  }
  if (!rows.length) {
    toast(cvT('imp.csv.none', 'No entries found in CSV.'), 'error');
    return 0;
  }
  const found = Importers.detect(rows);
  if (found) {
    return addImportedEntries(found.rows, (n) => cvF('imp.csv.from', 'Imported {n} entries from {source}.', { n, source: found.label }),
      { rows: true, empty: found.empty, fullText: cvT('imp.full.csv', 'Entry limit reached — delete some first.') });
  }
  const entries = genericCsvEntries(rows);
  if (!entries.length) {
    toast(cvT('imp.csv.none', 'No entries found in CSV.'), 'info');
    return 0;
  }
  return addImportedEntries(entries, (n) => (n > 0
    ? plural(n, cvF('imp.csv.done1', 'Imported {n} entry', { n }), cvF('imp.csv.done', 'Imported {n} entries', { n }))
    : cvT('imp.csv.zero', 'No entries imported.')),
  { rows: true, empty: rows.length - entries.length, fullText: cvT('imp.full.csv', 'Entry limit reached — delete some first.') });
}

export function wireBackup() {
  $('mi-backup').addEventListener('click', fromSettings(exportVaultEncrypted));
  $('mi-export').addEventListener('click', fromSettings(exportVault));
  $('mi-restore').addEventListener('click', fromSettings(() => $('file-restore').click()));
  $('mi-import').addEventListener('click', fromSettings(() => $('file-import').click()));
  $('mi-import-csv').addEventListener('click', fromSettings(() => $('file-import-csv').click()));
  wireFileInput($('file-restore'), restoreBackup);
  wireFileInput($('file-import'), importVault);
  wireFileInput($('file-import-csv'), importVaultCsv);
  onLock(stopRunAtLock);
}
