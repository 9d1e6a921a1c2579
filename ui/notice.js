// Service notices: the service marks any reply with a notice header while a feature is off or
// under maintenance, and the page shows one box per kind and feature.
const CvNotice = (() => {
  // English and French labels; the French one is the subject of the French headline.
  const FEATURES = Object.freeze({
    signin_code: ['Sign-in codes', 'La connexion par code'],
    signin: ['Sign-in', 'La connexion'],
    signup: ['Sign-up', 'L’inscription'],
    password_reset: ['Password reset', 'La réinitialisation du mot de passe'],
    google: ['Google sign-in', 'La connexion avec Google'],
    passkeys: ['Passkeys', 'La connexion par clé d’accès'],
    authenticator: ['The authenticator', 'L’authentificateur'],
    avatar: ['Profile pictures', 'La photo de profil'],
    password_change: ['Password change', 'Le changement de mot de passe'],
    sessions: ['Sessions', 'La gestion des sessions'],
    account_delete: ['Account deletion', 'La suppression de compte'],
    profile: ['Your profile', 'Votre profil'],
    support: ['Support', 'Le soutien'],
    family: ['Family', 'L’espace Famille'],
    aliases: ['Email aliases', 'Le service d’alias de courriel'],
    surveys: ['Surveys', 'Le module de sondages'],
    vault_unlock: ['Vault unlock', 'Le déverrouillage du coffre'],
    vault_items: ['The vault', 'Le coffre'],
    vault_attachments: ['Attachments', 'L’ajout de pièces jointes'],
    vault_master: ['The master password', 'Le mot de passe maître'],
    emergency: ['Emergency access', 'L’accès d’urgence'],
    missions: ['Missions', 'Le Mode Mission'],
    breach: ['Breach check', 'La vérification des fuites'],
    vault_web: ['The web vault', 'Le coffre Web'],
    omnivox: ['Omnivox (LÉA, Mio, cancelled classes)', 'Omnivox (LÉA, Mio, cours annulés)'],
    kalendo_share: ['Schedule sharing', 'Le partage d’horaire'],
    kalendo_sync: ['Kalendo sync', 'La synchronisation Kalendo'],
    kalendo_web: ['Kalendo', 'Kalendo'],
    kalendo_all: ['Kalendo', 'Kalendo'],
    extension: ['The Corvane extension', 'L’extension Corvane'],
    blog: ['The blog', 'Le blogue'],
    account_all: ['Accounts', 'Le service des comptes'],
    vault_all: ['The vault', 'Le coffre'],
    site: ['Corvane', 'Corvane'],
    app: ['Corvane', 'Corvane'],
  });
  const UNKNOWN = ['This feature', 'Cette fonction'];
  // The status page is a setting of the page: <meta name="cv-status-page" content="https://…">.
  const DEFAULT_STATUS_PAGE = 'https://status.corvane.example/';
  const shown = new Set();

  function statusPage() {
    const meta = document.querySelector('meta[name="cv-status-page"]');
    try {
      const url = new URL(meta ? meta.getAttribute('content') : DEFAULT_STATUS_PAGE);
      if (url.protocol === 'https:' || url.protocol === 'http:') return url;
    } catch (_) { /* fall through to the default */ }
    return new URL(DEFAULT_STATUS_PAGE);
  }

  function pageIsFrench() {
    let lang = typeof I18N !== 'undefined' && I18N && I18N.lang ? I18N.lang : '';
    if (!lang) lang = document.documentElement.getAttribute('lang') || 'fr';
    return String(lang).toLowerCase().startsWith('fr');
  }

  function host() {
    let box = document.getElementById('cv-notices');
    if (!box) {
      box = DOM.elem('div', { id: 'cv-notices', class: 'cv-notices' });
      document.body.appendChild(box);
    }
    return box;
  }

  function show(kind, feature, message) {
    const key = (kind || 'maintenance') + ':' + (feature || '');
    if (shown.has(key)) return;
    shown.add(key);
    const fr = pageIsFrench();
    const labels = Object.prototype.hasOwnProperty.call(FEATURES, feature) ? FEATURES[feature] : UNKNOWN;
    const label = labels[fr ? 1 : 0];
    const headline = kind === 'off'
      ? label + (fr ? ' n’est pas disponible pour le moment.' : ' is temporarily unavailable.')
      : label + (fr ? ' est en maintenance.' : ' is under maintenance.');
    const status = statusPage();
    const box = DOM.elem('div', { class: 'cv-notice', role: 'alert' },
      DOM.elem('b', { text: headline }),
      message ? ' ' + message : null,
      ' ',
      DOM.elem('a', { href: status.href, target: '_blank', rel: 'noopener noreferrer',
        text: (fr ? 'État du service : ' : 'Service status: ') + status.hostname }));
    box.appendChild(DOM.elem('button', { type: 'button', class: 'cv-notice-x', 'aria-label': fr ? 'Fermer' : 'Close', text: '×',
      on: { click: () => box.remove() } }));
    host().appendChild(box);
  }

  function check(reply) {
    const headers = reply && reply.headers;
    if (!headers || typeof headers.get !== 'function') return;
    const kind = headers.get('X-Corvane-Notice');
    if (kind === null) return;
    const feature = headers.get('X-Corvane-Feature') || '';
    let message = '';
    const raw = headers.get('X-Corvane-Message');
    if (raw) {
      try { message = decodeURIComponent(raw); } catch (_) { message = ''; }
    }
    const run = () => show(kind, feature, message);
    if (document.body) run();
    else document.addEventListener('DOMContentLoaded', run, { once: true });
  }

  // Every reply of the page's fetch passes by, unchanged; a second load does not wrap twice.
  if (typeof window.fetch === 'function' && !window.fetch.cvNoticeWrapped) {
    const original = window.fetch;
    const wrapped = function fetch(...args) {
      return original.apply(window, args).then((reply) => {
        try { check(reply); } catch (_) { /* a notice never breaks a request */ }
        return reply;
      });
    };
    Object.defineProperty(wrapped, 'cvNoticeWrapped', { value: true });
    window.fetch = wrapped;
  }

  return Object.freeze({ show, check });
})();
