// Modal dialogs for keyboard users: focus moves into a dialog when it opens, stays inside while
// it is open, and goes back to what opened it when it closes. Every overlay opens and closes
// through here. A leaf module, so any feature can use it without an import circle.

const open = [];

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

const elementOf = (x) => (typeof x === 'string' ? document.getElementById(x) : x);

function shown(el) {
  return el.getClientRects().length > 0 && !el.closest('.hidden');
}

function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => !el.disabled && el.tabIndex >= 0 && shown(el));
}

// The panel itself takes focus when it holds nothing focusable, so focus never stays behind it.
function panelOf(overlay) {
  const panel = overlay.querySelector('[role="dialog"], [role="alertdialog"]') || overlay;
  if (!panel.hasAttribute('tabindex')) panel.setAttribute('tabindex', '-1');
  return panel;
}

function focusInto(overlay, target) {
  const el = elementOf(target);
  const first = el && shown(el) ? el : focusables(overlay)[0] || panelOf(overlay);
  first.focus();
}

const top = () => open[open.length - 1] || null;
const entryOf = (overlay) => open.find((d) => d.overlay === overlay);

export const dialogOpen = (overlay) => !elementOf(overlay).classList.contains('hidden');
export const anyDialogOpen = () => open.length > 0;

// Shows `overlay` and moves focus to `focus` (an element or id), else to its first control.
// `escape`: what the Escape key does while this dialog is on top; without it Escape leaves it
// open. `fallback`: where focus goes at closing when the opener is gone (a re-rendered row).
export function openDialog(overlay, { focus, escape, fallback } = {}) {
  overlay = elementOf(overlay);
  let entry = entryOf(overlay);
  if (!entry) {
    const active = document.activeElement;
    entry = { overlay, opener: active && active !== document.body ? active : null };
    open.push(entry);
  } else {
    open.splice(open.indexOf(entry), 1);
    open.push(entry);
  }
  entry.escape = escape || null;
  entry.fallback = fallback || null;
  overlay.classList.remove('hidden');
  focusInto(overlay, focus);
}

export function closeDialog(overlay) {
  overlay = elementOf(overlay);
  overlay.classList.add('hidden');
  const entry = entryOf(overlay);
  if (!entry) return;
  const wasTop = entry === top();
  open.splice(open.indexOf(entry), 1);
  if (!wasTop) return;
  const back = [entry.opener, entry.fallback && entry.fallback()].find((el) => el && el.isConnected && shown(el));
  if (back && (!top() || top().overlay.contains(back))) back.focus();
  else if (top()) focusInto(top().overlay);
}

// Lock: every dialog goes at once; the caller decides where focus lands.
export function closeAllDialogs() {
  open.length = 0;
  for (const o of document.querySelectorAll('.overlay')) o.classList.add('hidden');
}

// The Escape key for the dialog on top: true when a dialog took the key, whether or not it closed.
export function escapeDialog() {
  const entry = top();
  if (!entry) return false;
  if (entry.escape) entry.escape();
  return true;
}

// Tab and Shift+Tab wrap inside the dialog on top; focus that lands outside it goes back in.
function trapTab(ev) {
  const entry = top();
  if (!entry || ev.key !== 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const items = focusables(entry.overlay);
  if (!items.length) { ev.preventDefault(); panelOf(entry.overlay).focus(); return; }
  const at = items.indexOf(document.activeElement);
  const inside = entry.overlay.contains(document.activeElement);
  if (ev.shiftKey && (at === 0 || !inside)) { ev.preventDefault(); items[items.length - 1].focus(); }
  else if (!ev.shiftKey && (at === items.length - 1 || !inside)) { ev.preventDefault(); items[0].focus(); }
}

function keepFocusInside(ev) {
  const entry = top();
  if (entry && ev.target instanceof Node && !entry.overlay.contains(ev.target)) focusInto(entry.overlay);
}

export function wireDialogs() {
  document.addEventListener('keydown', trapTab, true);
  document.addEventListener('focusin', keepFocusInside, true);
}
