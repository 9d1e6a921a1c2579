// Encrypted backup, plaintext export, restore and import, started from the settings dialog.
import { $, state, messageOf, refuseWhileRotating } from './state.js';
import { toast, confirmDialog, promptBackupPassphrase } from './feedback.js';
import { fromSettings } from './frame.js';
import { validateEntry } from './model.js';
import { envUpsert, refreshManifest } from './manifest-ops.js';
import { renderItems } from './list.js';
import { downloadFile, wireFileInput } from './files.js';
import { guard } from './guard.js';
import { onLock } from './reset.js';
import {
  MAX_ENTRIES, MAX_IMPORT_BYTES, backupFileName, exportFileName, storedPayload, parseCsv, importedEntry,
  genericCsvEntries, roomFor,
} from './transfer.js';

const JSON_TYPE = 'application/json';
const mak = () => ({ masterAuthKey: state.masterAuthKeyB64 });

function report(event, count) {
  API.securityEvent(event, count).catch(() => { /* best effort */ });
}

const nothingToExport = () => toast(cvT('bk.nothing', 'Nothing to export yet'), 'info');

export async function exportVaultEncrypted() {
  if (!state.items.length) return nothingToExport();
  const passphrase = await promptBackupPassphrase({ restore: false });
  if (!passphrase) return undefined;
  try {
    const entries = state.items.map(storedPayload);
    const file = await guard(Backup.create(entries, passphrase));
    downloadFile(backupFileName(), JSON_TYPE, JSON.stringify(file, null, 2));
    toast(cvF('bk.done', 'Encrypted backup of {n} entries downloaded.', { n: entries.length }), 'success');
    report('vault_backup_created', entries.length);
  } catch (e) {
    toast(messageOf(e, cvT('bk.fail', 'Backup failed.')), 'error');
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
  toast(cvT('exp.done', 'Vault exported as plaintext'), 'success');
  report('vault_exported_plaintext', entries.length);
  return undefined;
}

// The run of createEntries under way: a lock ends it and says how far it got.
let running = null;

function stopRunAtLock() {
  if (!running) return;
  toast(cvF('imp.stopped', 'The vault locked during the import. Entries added before it stopped: {n}.', { n: running.added }), 'info');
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
  let added = 0;
  for (const payload of entries) {
    try {
      validateEntry(payload);
    } catch (_) {
      continue;
    }
    try {
      refuseWhileRotating();
      const env = await guard(Crypto.encryptItem(state.vaultKey, payload));
      // The key generation lets the service refuse an entry sealed under a key rotated away meanwhile.
      const reply = await API.vaultCreateItem({ iv: env.iv, ct: env.ct, keyGen: state.keyGen, ...mak() });
      // Ids are the service's to choose, but two entries must never share one.
      const id = reply && reply.id;
      if (typeof id !== 'string' || !id || state.items.some((x) => String(x.id) === id)) {
        throw new Error(cvT('imp.badid', 'The server answered with an entry id that is missing or already in use.'));
      }
      state.items.unshift({ id: reply.id, updatedAt: reply.updatedAt, ...payload });
      envUpsert(reply.id, env.iv, env.ct);
      added++;
      run.added = added;
    } catch (e) {
      toast(messageOf(e), 'error');
      break;
    }
  }
  renderItems();
  if (added > 0) await refreshManifest();
  return added;
}

// Room left in the personal vault for `count` more; null when there is none (after saying so).
function keepWhatFits(values, fullText) {
  const { room, cut } = roomFor(values.length, state.items.length);
  if (room === 0) {
    toast(fullText, 'error');
    return null;
  }
  if (cut) toast(cvF('imp.room', 'Only {n} more entries fit. Limit is {max}.', { n: room, max: MAX_ENTRIES }), 'info');
  return values.slice(0, room);
}

// messageFor(n) gives the closing toast's text for n entries added.
export async function addImportedEntries(values, messageFor) {
  const kept = keepWhatFits(values, cvT('imp.full', 'Entry limit reached — delete some first'));
  if (!kept) return 0;
  const entries = kept.map(importedEntry).filter(Boolean);
  const added = await createEntries(entries);
  toast(messageFor(added), added > 0 ? 'success' : 'info');
  return added;
}

const plural = (n, one, many) => (n === 1 ? one : many);

export async function restoreBackup(file) {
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
  try {
    const opened = await guard(Backup.open(parsed, passphrase));
    const added = await addImportedEntries(opened.items, (n) => plural(n,
      cvF('rs.done1', 'Restored {n} entry.', { n }), cvF('rs.done', 'Restored {n} entries.', { n })));
    report('vault_backup_restored', added);
    return added;
  } catch (e) {
    toast(messageOf(e, cvT('rs.fail', 'Restore failed.')), 'error');
    return 0;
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
  if (found && found.id !== 'nordpass') {
    return addImportedEntries(found.rows, (n) => cvF('imp.csv.from', 'Imported {n} entries from {source}.', { n, source: found.label }));
  }
  const entries = genericCsvEntries(rows);
  if (!entries.length) {
    toast(cvT('imp.csv.none', 'No entries found in CSV.'), 'info');
    return 0;
  }
  const kept = keepWhatFits(entries, cvT('imp.full.csv', 'Entry limit reached — delete some first.'));
  if (!kept) return 0;
  const added = await createEntries(kept);
  if (added > 0) {
    toast(plural(added, cvF('imp.csv.done1', 'Imported {n} entry', { n: added }), cvF('imp.csv.done', 'Imported {n} entries', { n: added })), 'success');
  } else {
    toast(cvT('imp.csv.zero', 'No entries imported.'), 'info');
  }
  return added;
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
