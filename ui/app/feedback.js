// Toasts, clipboard copies with timed clearing, the confirmation dialog and the passphrase prompt.
import { $, page, err } from './state.js';
import { onLock } from './reset.js';
import { guard } from './guard.js';
import { openDialog, closeDialog, dialogOpen } from './dialog.js';

export const TOAST_MAX = 3;
export const TOAST_MS = 2800;
export const CLIPBOARD_TTL_MS = 25000;
const COPIED_MS = 1200;
const TOAST_LEAVE_MS = 260;

const toastIds = new WeakMap();
const toastTimers = new WeakMap();

export function dismissToast(el) {
  clearTimeout(toastTimers.get(el));
  toastTimers.delete(el);
  if (el.classList.contains('out')) return;
  el.classList.remove('in');
  el.classList.add('out');
  setTimeout(() => el.remove(), TOAST_LEAVE_MS);
}

export function toast(message, type = 'info', options = {}) {
  const host = $('toasts');
  const identity = options.key ? options.key : 'msg:' + message;
  const duration = options.duration === undefined ? TOAST_MS : options.duration;
  const live = () => Array.from(host.children).filter((t) => !t.classList.contains('out'));
  let el = live().find((t) => toastIds.get(t) === identity);
  if (!el) {
    el = DOM.elem('div', { class: 'toast', role: 'status' },
      DOM.elem('span', { class: 'toast-ico', 'aria-hidden': 'true' }),
      DOM.elem('span', { class: 'toast-msg' }));
    toastIds.set(el, identity);
    host.appendChild(el);
    const showing = live();
    showing.slice(0, Math.max(0, showing.length - TOAST_MAX)).forEach(dismissToast);
  }
  el.className = 'toast in toast-' + type;
  DOM.setText(el.querySelector('.toast-msg'), message);
  clearTimeout(toastTimers.get(el));
  toastTimers.delete(el);
  if (duration > 0) toastTimers.set(el, setTimeout(() => dismissToast(el), duration));
  return el;
}

const copyLabels = new WeakMap();
const copyTimers = new WeakMap();

// In the desktop window the shell copies secrets and clears them: WebKitGTK lets no page timer
// touch the clipboard, and the shell's timer runs while the window is in the background.
function shellBridge() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers && handlers.corvane ? handlers.corvane : null;
}

function secretClipboard(args) {
  return Promise.resolve(shellBridge().postMessage({ cmd: 'secret_clipboard', args }));
}

export async function copyText(text, button, secret) {
  const throughShell = secret && shellBridge();
  let shellCopy = null;
  try {
    if (throughShell) shellCopy = (await guard(secretClipboard({ op: 'copy', text, clear_after_ms: CLIPBOARD_TTL_MS }))).copy;
    else await guard(navigator.clipboard.writeText(text));
  } catch (_) {
    toast(cvT('app.copy.fail', "Couldn't copy to clipboard"), 'error');
    return;
  }
  if (button) {
    if (!copyLabels.has(button)) copyLabels.set(button, button.textContent);
    DOM.setText(button, cvT('app.copied', 'Copied'));
    button.classList.add('ok');
    clearTimeout(copyTimers.get(button));
    copyTimers.set(button, setTimeout(() => {
      DOM.setText(button, copyLabels.get(button));
      copyLabels.delete(button);
      button.classList.remove('ok');
    }, COPIED_MS));
  }
  if (!secret) return;
  // Only the latest secret copy is tracked.
  clearTimeout(page.clipTimer);
  page.clipTimer = null;
  page.shellCopy = shellCopy;
  page.lastCopyBtn = button || null;
  if (!throughShell) scheduleClipboardClear(text);
}

function announceClipboardCleared() {
  if (page.lastCopyBtn) toast(cvT('app.clip.cleared', 'Clipboard cleared for your security'));
  page.lastCopyBtn = null;
}

// The shell reports each clearing of a copy it made; only the latest copy's clearing is news.
function onShellClipboardCleared(ev) {
  if (page.shellCopy === null || ev.detail !== page.shellCopy) return;
  page.shellCopy = null;
  announceClipboardCleared();
}

// Where the page may write the clipboard from a timer (a browser), it clears the copy itself,
// and says so only when the clearing write succeeded.
function scheduleClipboardClear(value) {
  page.clipTimer = setTimeout(async () => {
    page.clipTimer = null;
    let current = null;
    try { current = await navigator.clipboard.readText(); } catch (_) { current = null; }
    if (current !== null && current !== undefined && current !== value) {
      page.lastCopyBtn = null;
      return;
    }
    let cleared = false;
    try { await navigator.clipboard.writeText(' '); } catch (_) { /* the empty string may still go through */ }
    try { await navigator.clipboard.writeText(''); cleared = true; } catch (_) { cleared = false; }
    if (cleared) announceClipboardCleared();
    else page.lastCopyBtn = null;
  }, CLIPBOARD_TTL_MS);
}

// At lock the shell takes the secret off the clipboard if it is still there. Asked even with no
// copy known: one may still be on its way to the shell, which handles messages in order and
// clears only its own latest secret. (A page timer, where there is one, still runs.)
function clearSecretCopyAtLock() {
  if (!shellBridge()) return;
  page.shellCopy = null;
  page.lastCopyBtn = null;
  secretClipboard({ op: 'clear' }).catch(() => {});
}

// Turns a plain-text confirmation body into lede, points and note.
export function parseConfirmBody(body) {
  if (body && typeof body === 'object') return body;
  const shape = { lede: '', points: [], note: '', detail: '' };
  const paragraphs = String(body || '').split(/\n\s*\n/).map((p) => p.trim()).filter(Boolean);
  for (const para of paragraphs) {
    const lines = para.split('\n').map((l) => l.trim()).filter(Boolean);
    const prose = [];
    for (const line of lines) {
      if (line.startsWith('•')) shape.points.push({ text: line.replace(/^•\s*/, '') });
      else prose.push(line);
    }
    if (!prose.length) continue;
    const text = prose.join(' ');
    if (!shape.lede) shape.lede = text;
    else shape.note = shape.note ? shape.note + ' ' + text : text;
  }
  return shape;
}

export function confirmDialog(body, options = {}) {
  const title = options.title || cvT('confirm.title', 'Please confirm');
  const okText = options.okText || cvT('confirm.ok', 'Confirm');
  const danger = !!options.danger;
  const shape = parseConfirmBody(body);
  DOM.setText($('confirm-title'), title);
  DOM.setText($('confirm-text'), shape.lede || '');
  const list = DOM.clear($('confirm-points'));
  for (const p of shape.points || []) {
    const tone = p.tone || (danger ? 'warn' : 'info');
    DOM.append(list, DOM.elem('li', { class: 'cf-pt tone-' + tone },
      DOM.elem('b', { text: p.text }),
      p.sub ? DOM.elem('span', { class: 'cf-pt-sub', text: p.sub }) : null));
  }
  list.classList.toggle('hidden', !(shape.points || []).length);
  DOM.setText($('confirm-note'), shape.note || '');
  $('confirm-note').classList.toggle('hidden', !shape.note);
  const more = $('confirm-more');
  more.open = false;
  DOM.setText($('confirm-detail'), shape.detail || '');
  more.classList.toggle('hidden', !shape.detail);
  $('confirm-box').classList.toggle('is-danger', danger);
  const ok = $('confirm-ok');
  ok.classList.toggle('danger-btn', danger);
  DOM.setText(ok, okText);
  openDialog('confirm-overlay', { focus: danger ? 'confirm-cancel' : ok, escape: () => answerConfirm(false) });
  return new Promise((resolve) => { page.confirmResolve = resolve; });
}

export function answerConfirm(yes) {
  closeDialog('confirm-overlay');
  // The question may name an entry: it does not outlive the answer.
  for (const id of ['confirm-title', 'confirm-text', 'confirm-note', 'confirm-detail']) DOM.setText($(id), '');
  DOM.clear($('confirm-points'));
  const resolve = page.confirmResolve;
  page.confirmResolve = null;
  if (resolve) resolve(!!yes);
}

export const confirmOpen = () => dialogOpen('confirm-overlay');

let bkMode = { restore: false };

export function promptBackupPassphrase(options = {}) {
  const restore = !!options.restore;
  const count = options.count || 0;
  bkMode = { restore };
  DOM.setText($('bk-title'), restore ? cvT('bk.title.restore', 'Restore from backup') : cvT('bk.title', 'Encrypted backup'));
  let lede;
  if (restore) {
    const made = options.createdAt
      ? cvF('bk.made', ', made {when}', { when: new Date(options.createdAt).toLocaleDateString(I18N_LANG) }) : '';
    lede = count === 1
      ? cvF('bk.lede.restore1', 'This backup holds {n} entry{made}. Enter the passphrase you chose when you created it.', { n: count, made })
      : cvF('bk.lede.restore', 'This backup holds {n} entries{made}. Enter the passphrase you chose when you created it.', { n: count, made });
  } else {
    lede = cvT('bk.lede', 'Choose a passphrase to lock this backup file.');
  }
  DOM.setText($('bk-lede'), lede);
  const points = DOM.clear($('bk-points'));
  if (!restore) {
    DOM.append(points,
      DOM.elem('li', { class: 'cf-pt tone-warn' }, DOM.elem('b', { text: cvT('bk.pt1', "It can't be recovered") }),
        DOM.elem('span', { class: 'cf-pt-sub', text: cvT('bk.pt1.sub', 'Lose it and nobody can open the file, including you.') })),
      DOM.elem('li', { class: 'cf-pt tone-info' }, DOM.elem('b', { text: cvT('bk.pt2', "It's separate from your master password") }),
        DOM.elem('span', { class: 'cf-pt-sub', text: cvT('bk.pt2.sub', "A leaked backup can't open your live vault, and changing your master password won't strand old backups.") })));
  }
  points.classList.toggle('hidden', restore);
  $('bk-confirm-wrap').classList.toggle('hidden', restore);
  DOM.setText($('bk-go'), restore ? cvT('bk.go.restore', 'Restore') : cvT('bk.go', 'Create backup'));
  $('bk-pass').value = '';
  $('bk-pass2').value = '';
  err('bk-error');
  PwStrength.setMeter($('bk-strength'), '');
  openDialog('bk-overlay', { focus: 'bk-pass' });
  return new Promise((resolve) => { page.bkResolve = resolve; });
}

function closeBackupPrompt(result) {
  closeDialog('bk-overlay');
  $('bk-pass').value = '';
  $('bk-pass2').value = '';
  const resolve = page.bkResolve;
  page.bkResolve = null;
  if (resolve) resolve(result);
}

export function closeBackupPromptIfOpen() {
  if (dialogOpen('bk-overlay') || page.bkResolve) closeBackupPrompt(null);
}

function submitBackupPrompt(ev) {
  if (ev) ev.preventDefault();
  const pass = $('bk-pass').value;
  if (!pass) return err('bk-error', cvT('bk.err.empty', 'Enter a passphrase.'));
  if (!bkMode.restore) {
    if (pass.length < 8) return err('bk-error', cvT('bk.err.short', 'Use at least 8 characters.'));
    if ($('bk-pass2').value !== pass) return err('bk-error', cvT('bk.err.match', 'Passphrases do not match.'));
  }
  closeBackupPrompt(pass);
}

export function wireFeedback() {
  $('confirm-ok').addEventListener('click', () => answerConfirm(true));
  $('confirm-cancel').addEventListener('click', () => answerConfirm(false));
  $('bk-form').addEventListener('submit', submitBackupPrompt);
  $('bk-cancel').addEventListener('click', () => closeBackupPrompt(null));
  $('bk-pass').addEventListener('input', () => PwStrength.setMeter($('bk-strength'), $('bk-pass').value));
  document.addEventListener('corvane-clipboard-cleared', onShellClipboardCleared);
  onLock(() => {
    answerConfirm(false);
    closeBackupPromptIfOpen();
    clearSecretCopyAtLock();
  });
}
