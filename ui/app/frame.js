// Screens, views, side navigation, account menu and the settings dialog.
import { $, page, SCREENS, VIEWS } from './state.js';
import { renderItems } from './list.js';
import { onLock } from './reset.js';
import { openDialog, closeDialog } from './dialog.js';
import { wireArrows, markSelectedTab } from './keyboard.js';

export function show(screenId) {
  for (const id of SCREENS) {
    const el = $(id);
    if (el) el.classList.toggle('hidden', id !== screenId);
  }
  document.body.classList.toggle('in-vault', screenId === 'screen-vault');
}

const sideLinks = () => Array.from(document.querySelectorAll('aside [data-view]'));

export function setView(view, filter) {
  const previous = page.currentView;
  if (!VIEWS.includes(view)) view = 'entries';
  if (view === 'entries' && filter) page.entryFilter = filter;
  page.currentView = view;
  for (const v of VIEWS) $('view-' + v).classList.toggle('hidden', v !== view);
  for (const a of sideLinks()) {
    a.classList.remove('is-active');
    a.removeAttribute('aria-current');
  }
  const active = sideLinks().find((a) => view === 'entries'
    ? a.dataset.view === 'entries' && a.dataset.filter === page.entryFilter
    : a.dataset.view === view);
  if (active) {
    active.classList.add('is-active');
    active.setAttribute('aria-current', 'page');
    if (window.matchMedia('(max-width: 900px)').matches && active.scrollIntoView) {
      active.scrollIntoView({ block: 'nearest', inline: 'center' });
    }
  }
  const label = active && active.querySelector('.side-label');
  DOM.setText($('view-title'), label ? label.textContent : '');
  $('items-count').classList.toggle('hidden', view !== 'entries');
  if (view === 'entries') renderItems();
  if (previous === 'health' && view !== 'health') DOM.clear($('health-report'));
}

// Account menu.
export const menuOpen = () => !$('menu').classList.contains('hidden');

const menuItems = () => Array.from($('menu').querySelectorAll('[role="menuitem"]'));

// Focus inside the menu goes back to its button, or it would be left on a hidden item.
export function closeMenu() {
  const hadFocus = $('menu').contains(document.activeElement);
  $('menu').classList.add('hidden');
  $('btn-menu').setAttribute('aria-expanded', 'false');
  if (hadFocus) $('btn-menu').focus();
}

function openMenu() {
  $('menu').classList.remove('hidden');
  $('btn-menu').setAttribute('aria-expanded', 'true');
}

function toggleMenu(ev) {
  ev.stopPropagation();
  if (menuOpen()) { closeMenu(); return; }
  openMenu();
  // Opened from the keyboard (Enter or Space give a click with no pointer): its first item takes focus.
  if (ev.detail === 0) menuItems()[0].focus();
}

function menuKeys(ev) {
  if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
  ev.preventDefault();
  openMenu();
  const items = menuItems();
  items[ev.key === 'ArrowDown' ? 0 : items.length - 1].focus();
}

// Settings dialog.
const settingsTabs = () => Array.from(document.querySelectorAll('.set-tab'));

export function setSettingsPane(paneId) {
  for (const pane of document.querySelectorAll('.set-pane')) pane.classList.toggle('hidden', pane.id !== paneId);
  markSelectedTab(settingsTabs(), settingsTabs().find((tab) => tab.dataset.pane === paneId));
}

export function openSettings(paneId) {
  closeMenu();
  setSettingsPane(typeof paneId === 'string' ? paneId : 'pane-security');
  // No Escape: the dialog closes only by its button or a click beside it.
  openDialog('settings-overlay', { focus: settingsTabs().find((tab) => tab.tabIndex === 0) });
  const badge = $('set-recovery-state');
  if (!badge) return;
  DOM.setText(badge, '');
  badge.classList.remove('set-meta-good', 'set-meta-warn');
  API.recoveryParams().then((r) => {
    if (r && r.enabled) { DOM.setText(badge, cvT('set.recovery.active', 'Active')); badge.classList.add('set-meta-good'); }
    else { DOM.setText(badge, cvT('set.recovery.none', 'Not set')); badge.classList.add('set-meta-warn'); }
  }, () => {});
}

export function closeSettings() {
  closeDialog('settings-overlay');
}

export function fromSettings(action) {
  return (ev) => {
    if (ev && ev.preventDefault) ev.preventDefault();
    closeMenu();
    closeSettings();
    return action();
  };
}

export function wireFrame() {
  for (const a of sideLinks()) {
    if (a.dataset.view === 'entries') {
      a.addEventListener('click', (ev) => { ev.preventDefault(); closeMenu(); setView('entries', a.dataset.filter); });
    }
  }

  $('btn-menu').addEventListener('click', toggleMenu);
  $('btn-menu').addEventListener('keydown', menuKeys);
  wireArrows($('menu'), '[role="menuitem"]', { vertical: true });
  // Tabbing away from an open menu closes it.
  $('menu').addEventListener('focusout', (ev) => {
    const to = ev.relatedTarget;
    if (menuOpen() && to && !$('menu').contains(to) && to !== $('btn-menu')) closeMenu();
  });
  document.addEventListener('click', (ev) => {
    if (!menuOpen()) return;
    if ($('menu').contains(ev.target) || $('btn-menu').contains(ev.target)) return;
    closeMenu();
  });
  $('btn-settings').addEventListener('click', () => openSettings());
  for (const tab of settingsTabs()) tab.addEventListener('click', () => setSettingsPane(tab.dataset.pane));
  wireArrows(document.querySelector('.set-tabs'), '.set-tab', { select: true });
  $('set-close').addEventListener('click', closeSettings);
  $('settings-overlay').addEventListener('click', (ev) => { if (ev.target === ev.currentTarget) closeSettings(); });
  onLock(() => {
    closeMenu();
    closeSettings();
    page.entryFilter = 'all';
    setView('entries');
  });
}
