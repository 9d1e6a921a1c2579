// Keyboard paths: the vault's shortcuts, and arrow keys within tab rows and menus.

// Which shortcut a key press asks for, given what the page shows: 'search', 'add', 'lock' or null.
// Lock works over any dialog (locking closes them all); search and add only with none open, and
// add not while the vault is the read-only offline copy.
export function shortcutFor(ev, { unlocked, dialog, offline }) {
  if (!unlocked || !ev.ctrlKey || ev.altKey || ev.shiftKey || ev.metaKey) return null;
  const key = String(ev.key || '').toLowerCase();
  if (key === 'l') return 'lock';
  if (dialog) return null;
  if (key === 'f') return 'search';
  if (key === 'n' && !offline) return 'add';
  return null;
}

const usable = (el) => el.getClientRects().length > 0 && !el.closest('.hidden') && el.getAttribute('aria-disabled') !== 'true';

// The item an arrow key moves to among `count` items from `at`, wrapping; -1 when the key is not one.
export function arrowTarget(key, at, count, vertical) {
  if (!count) return -1;
  const next = vertical ? 'ArrowDown' : 'ArrowRight';
  const prev = vertical ? 'ArrowUp' : 'ArrowLeft';
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (key === next) return at < 0 ? 0 : (at + 1) % count;
  if (key === prev) return at < 0 ? count - 1 : (at - 1 + count) % count;
  return -1;
}

// Arrow keys move focus among `selector` inside `container`; a tab row also selects what it
// moves to, as a click would.
export function wireArrows(container, selector, { vertical = false, select = false } = {}) {
  container.addEventListener('keydown', (ev) => {
    if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const items = Array.from(container.querySelectorAll(selector)).filter(usable);
    const to = arrowTarget(ev.key, items.indexOf(document.activeElement), items.length, vertical);
    if (to < 0) return;
    ev.preventDefault();
    items[to].focus();
    if (select) items[to].click();
  });
}

// A tab row is one stop for Tab: only the selected tab is in the tab order.
export function markSelectedTab(tabs, selected) {
  for (const tab of tabs) {
    const on = tab === selected;
    tab.classList.toggle('is-active', on);
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
    tab.tabIndex = on ? 0 : -1;
  }
}

// What a key press on an entry row asks for: 'open', 'copy-password', 'copy-user', 'open-site',
// 'next', 'prev', 'right' or 'left' (among the row's own controls), or null. `onRow` is whether
// the row itself has the focus rather than one of its controls; `selecting` whether text is
// selected, which Ctrl+C then copies as usual.
export function rowKeyFor(ev, { onRow, selecting }) {
  if (ev.altKey || ev.metaKey || ev.shiftKey) return null;
  const key = String(ev.key || '');
  if (ev.ctrlKey) {
    const letter = key.toLowerCase();
    if (letter === 'c') return selecting ? null : 'copy-password';
    if (letter === 'b') return 'copy-user';
    if (letter === 'u') return 'open-site';
    return null;
  }
  if (key === 'ArrowDown') return 'next';
  if (key === 'ArrowUp') return 'prev';
  if (key === 'ArrowRight') return 'right';
  if (key === 'ArrowLeft') return onRow ? null : 'left';
  if (key === 'Enter' && onRow) return 'open';
  return null;
}
