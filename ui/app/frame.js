// Screens, views, side navigation, account menu and the settings dialog.
import { $, page, SCREENS, VIEWS } from './state.js';
import { renderItems } from './list.js';
import { onLock } from './reset.js';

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

export function closeMenu() {
  $('menu').classList.add('hidden');
  $('btn-menu').setAttribute('aria-expanded', 'false');
}

function toggleMenu(ev) {
  ev.stopPropagation();
  const open = !menuOpen();
  $('menu').classList.toggle('hidden', !open);
  $('btn-menu').setAttribute('aria-expanded', String(open));
}

// Settings dialog.
export function setSettingsPane(paneId) {
  for (const pane of document.querySelectorAll('.set-pane')) pane.classList.toggle('hidden', pane.id !== paneId);
  for (const tab of document.querySelectorAll('.set-tab')) {
    const on = tab.dataset.pane === paneId;
    tab.classList.toggle('is-active', on);
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
  }
}

export function openSettings(paneId) {
  closeMenu();
  setSettingsPane(typeof paneId === 'string' ? paneId : 'pane-security');
  $('settings-overlay').classList.remove('hidden');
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
  $('settings-overlay').classList.add('hidden');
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
  document.addEventListener('click', (ev) => {
    if (!menuOpen()) return;
    if ($('menu').contains(ev.target) || $('btn-menu').contains(ev.target)) return;
    closeMenu();
  });
  $('btn-settings').addEventListener('click', () => openSettings());
  for (const tab of document.querySelectorAll('.set-tab')) tab.addEventListener('click', () => setSettingsPane(tab.dataset.pane));
  $('set-close').addEventListener('click', closeSettings);
  $('settings-overlay').addEventListener('click', (ev) => { if (ev.target === ev.currentTarget) closeSettings(); });
  onLock(() => {
    closeMenu();
    closeSettings();
    page.entryFilter = 'all';
    setView('entries');
  });
}
