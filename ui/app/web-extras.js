// What only the page in an ordinary browser offers: the prompt to install the desktop program
// on a Mac, and the notice that advertises the browser extension.
import { $, store } from './state.js';

export const DESKTOP_DMG_MAC = '/desktop/latest/mac';
export const NUDGE_UNTIL_KEY = 'cv_dnudge_until';
export const EXT_NOTICE_KEY = 'cv_ext_notice_off';
const NUDGE_SEEN_KEY = 'cv_dnudge_seen';
const EXTENSION_PAGE = '/extension';
const DAY_MS = 86400000;

// A Mac without touch input: an iPad reports a Mac user agent but several touch points.
export function isMacWeb(nav = navigator) {
  const hints = [nav.userAgentData && nav.userAgentData.platform, nav.platform].map((h) => String(h || ''));
  const names = hints.some((h) => /mac/i.test(h)) || /Macintosh|Mac OS X/.test(String(nav.userAgent || ''));
  return names && Number(nav.maxTouchPoints || 0) <= 1;
}

export function snoozeNudge(days) {
  store.set(NUDGE_UNTIL_KEY, String(Date.now() + days * DAY_MS));
}

function sessionSeen() {
  try { return sessionStorage.getItem(NUDGE_SEEN_KEY) !== null; } catch (_) { return false; }
}

function markSessionSeen() {
  try { sessionStorage.setItem(NUDGE_SEEN_KEY, '1'); } catch (_) { /* ignored */ }
}

function closeNudge(box) {
  box.classList.remove('show');
  setTimeout(() => box.remove(), 320);
}

export function injectDesktopNudge() {
  if (document.querySelector('.desktop-nudge')) return;
  const box = DOM.elem('aside', { class: 'desktop-nudge', role: 'complementary',
    'aria-label': cvT('ext.nudge.label', 'Get the Corvane Vault desktop app') });
  // The prompt's texts stay English in every language.
  DOM.setHTML(box, DOM.html`<button type="button" class="dn-x" aria-label="Dismiss">×</button>
<div class="dn-body"><span class="dn-ico"></span><div><b>Safer as a desktop app</b>
<p>Runs in a hardened window isolated from your browser &amp; extensions, with your session kept in the macOS Keychain.</p>
<a class="btn small primary dn-get" href="${DOM.safeUrl(DESKTOP_DMG_MAC)}">Download for Mac</a></div></div>`);
  box.querySelector('.dn-ico').appendChild(DOM.icon('shield', { size: 22 }));
  box.querySelector('.dn-x').addEventListener('click', () => { snoozeNudge(21); closeNudge(box); });
  box.querySelector('.dn-get').addEventListener('click', () => { snoozeNudge(365); closeNudge(box); });
  document.body.appendChild(box);
  requestAnimationFrame(() => box.classList.add('show'));
}

export function maybeShowDesktopNudge() {
  if (!isMacWeb() || sessionSeen()) return;
  if (Date.now() < Number(store.get(NUDGE_UNTIL_KEY) || 0)) return;
  markSessionSeen();
  setTimeout(injectDesktopNudge, 1600);
}

export function dismissExtensionNotice() {
  $('ext-notice').classList.add('hidden');
  store.set(EXT_NOTICE_KEY, '1');
}

export function maybeShowExtensionNotice() {
  if (store.get(EXT_NOTICE_KEY) === '1') return;
  const notice = $('ext-notice');
  DOM.clear(notice);
  notice.append(
    DOM.elem('div', { class: 'ext-text' },
      DOM.elem('b', { text: cvT('ext.title', 'Fill passwords without opening this tab.') }),
      DOM.elem('p', { text: cvT('ext.lede', 'The browser extension autofills saved logins, captures new ones, and generates passwords inline — your vault key never leaves its background worker.') })),
    DOM.elem('a', { class: 'btn small', href: EXTENSION_PAGE, text: cvT('ext.get', 'Get the extension') }),
    DOM.elem('button', { type: 'button', id: 'ext-notice-x', class: 'icon-btn', 'aria-label': cvT('ext.dismiss', 'Dismiss'), text: '×',
      on: { click: dismissExtensionNotice } }));
  notice.classList.remove('hidden');
}
