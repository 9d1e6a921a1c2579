// The page's language and the text helpers. The translation table (i18n-strings.js) loads just
// before this script; every later script and the application bundle share the one definition of
// cvT and cvF here. Every visible text is written as the English fallback of a look-up, so
// without a table, or without the key, the English stands.

const I18N = (() => {
  const STORE_KEY = 'cv_lang';
  // Only attributes that carry text may be translated: a key must never set an event handler.
  const TRANSLATABLE = ['aria-label', 'placeholder', 'title', 'alt', 'aria-description'];
  const own = (obj, key) => !!obj && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
  const TABLE = typeof I18N_STRINGS === 'object' && I18N_STRINGS ? I18N_STRINGS : {};
  const hasDocument = typeof document !== 'undefined' && !!document.documentElement;

  function localeList() {
    if (typeof I18N_LOCALES !== 'undefined' && Array.isArray(I18N_LOCALES) && I18N_LOCALES.length) {
      return I18N_LOCALES.map((l) => Object.freeze({ code: String(l.code), label: String(l.label), htmlLang: String(l.htmlLang) }));
    }
    const codes = Object.keys(TABLE).filter((code) => code !== 'en');
    if (!codes.length) return [Object.freeze({ code: 'fr', label: 'Français (Québec)', htmlLang: 'fr-CA' })];
    return codes.map((code) => Object.freeze({ code, label: code.toUpperCase(), htmlLang: code }));
  }

  const LOCALES = Object.freeze(localeList());
  const SUPPORTED = Object.freeze(['en', ...LOCALES.map((l) => l.code).filter((c, i, all) => c !== 'en' && all.indexOf(c) === i)]);

  function storedChoice() {
    try {
      const v = localStorage.getItem(STORE_KEY);
      return SUPPORTED.includes(v) ? v : null;
    } catch (_) {
      return null;
    }
  }

  function regionIsQuebec() {
    let cookie = '';
    try { cookie = hasDocument ? String(document.cookie || '') : ''; } catch (_) { return false; }
    for (const part of cookie.split(';')) {
      const eq = part.indexOf('=');
      if (eq < 0 || part.slice(0, eq).trim() !== 'cv_geo') continue;
      let value = part.slice(eq + 1).trim();
      try { value = decodeURIComponent(value); } catch (_) { /* keep it as it came */ }
      return value.split('-').pop().toUpperCase() === 'QC';
    }
    return false;
  }

  function browserLocale() {
    let browser = '';
    try { browser = String((typeof navigator !== 'undefined' && navigator.language) || '').toLowerCase(); } catch (_) { browser = ''; }
    if (!browser) return null;
    const hit = LOCALES.find((l) => browser.startsWith(l.code.toLowerCase()));
    return hit ? hit.code : null;
  }

  function choose() {
    return storedChoice()
      || (regionIsQuebec() && SUPPORTED.includes('fr') ? 'fr' : null)
      || browserLocale()
      || 'en';
  }

  const lang = choose();
  const current = TABLE[lang] && own(TABLE, lang) ? TABLE[lang] : null;
  const english = own(TABLE, 'en') ? TABLE.en : null;

  if (hasDocument) {
    const locale = LOCALES.find((l) => l.code === lang);
    document.documentElement.setAttribute('lang', lang !== 'en' && locale ? locale.htmlLang : 'en');
    document.documentElement.setAttribute('data-lang', lang);
  }

  // The key's text in the language in force, else in an English table; null when neither has it.
  function lookup(key) {
    if (own(current, key) && typeof current[key] === 'string') return current[key];
    if (own(english, key) && typeof english[key] === 'string') return english[key];
    return null;
  }

  function t(key, fallback) {
    const text = lookup(key);
    if (text !== null) return text;
    return fallback !== undefined ? fallback : key;
  }

  function set(code) {
    if (!SUPPORTED.includes(code)) return;
    try { localStorage.setItem(STORE_KEY, code); } catch (_) { /* private mode: this load only */ }
    location.reload();
  }

  const nextLang = () => SUPPORTED[(SUPPORTED.indexOf(lang) + 1) % SUPPORTED.length];

  function languageName(code) {
    if (code === 'en') return 'English';
    const locale = LOCALES.find((l) => l.code === code);
    return locale ? locale.label : code;
  }

  function flip() {
    set(nextLang());
  }

  function within(root, selector) {
    const found = Array.from(root.querySelectorAll(selector));
    if (root.matches && root.matches(selector)) found.unshift(root);
    return found;
  }

  function labelToggles(root) {
    const next = nextLang();
    const code = next.toUpperCase();
    // The spoken name holds the code the button shows, so "click EN" finds it by voice.
    const language = languageName(next);
    const name = 'Switch to ' + (new RegExp('\\b' + code + '\\b').test(language) ? language : language + ', ' + code);
    for (const el of within(root, '[data-lang-toggle]')) {
      el.textContent = code;
      el.setAttribute('aria-label', name);
      el.setAttribute('title', name);
    }
  }

  function apply(root) {
    const scope = root || (hasDocument ? document : null);
    if (!scope) return;
    if (lang !== 'en') {
      for (const el of within(scope, '[data-i18n]')) {
        const text = lookup(el.getAttribute('data-i18n'));
        if (text !== null) el.textContent = text;
      }
    }
    for (const el of within(scope, '[data-i18n-attr]')) {
      for (const part of el.getAttribute('data-i18n-attr').split(',')) {
        const pieces = part.split(':');
        if (pieces.length !== 2) continue;
        const attr = pieces[0].trim().toLowerCase();
        if (!TRANSLATABLE.includes(attr)) continue;
        const text = lookup(pieces[1].trim());
        if (text !== null) el.setAttribute(attr, text);
      }
    }
    for (const el of within(scope, '[data-legal]')) el.hidden = el.getAttribute('data-legal') !== lang;
    labelToggles(scope);
  }

  const wired = new WeakSet();
  function wire() {
    for (const el of document.querySelectorAll('[data-lang-toggle]')) {
      if (wired.has(el)) continue;
      wired.add(el);
      el.addEventListener('click', flip);
    }
    for (const el of document.querySelectorAll('[data-lang-toggle-to]')) {
      if (wired.has(el)) continue;
      wired.add(el);
      el.addEventListener('click', (ev) => {
        if (ev && ev.preventDefault) ev.preventDefault();
        set(el.getAttribute('data-lang-toggle-to'));
      });
    }
    apply();
  }

  if (hasDocument) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire, { once: true });
    else wire();
  }

  return Object.freeze({
    get lang() { return lang; },
    t,
    set,
    flip,
    apply,
    localizedHref: (path) => path,
    SUPPORTED,
    LOCALES,
  });
})();

// The locale for dates, times and numbers.
const I18N_LANG = I18N.lang === 'fr' ? 'fr-CA' : 'en';

function cvT(key, fallback) {
  const text = I18N.t(key, fallback);
  // A table without the key must never show the key itself.
  return typeof text === 'string' && text !== '' && text !== key ? text : fallback;
}

function cvF(key, fallback, values) {
  let s = String(cvT(key, fallback));
  for (const [name, value] of Object.entries(values || {})) s = s.split('{' + name + '}').join(String(value));
  return s;
}
