// The colour theme: settled in the head, before anything is drawn. Dark until the user chooses;
// the page does not follow the browser's preference. In the desktop program, the desktop's own
// preference (which the program states before any page script) stands in for the choice.
const Theme = (() => {
  const STORE_KEY = 'cv_theme';
  const META_COLOUR = Object.freeze({ light: '#f4f6fb', dark: '#0f1320' });

  function stored() {
    try {
      const v = localStorage.getItem(STORE_KEY);
      return v === 'light' || v === 'dark' ? v : null;
    } catch (_) {
      return null;
    }
  }

  function desktopPreference() {
    const v = window.__CORVANE_DESKTOP_THEME__;
    return v === 'light' || v === 'dark' ? v : null;
  }

  let current = stored() || desktopPreference() || 'dark';

  function paintMeta() {
    let meta = document.querySelector('meta[name="theme-color"]');
    if (!meta) {
      meta = document.createElement('meta');
      meta.setAttribute('name', 'theme-color');
      (document.head || document.documentElement).appendChild(meta);
    }
    meta.setAttribute('content', META_COLOUR[current]);
  }

  function paint() {
    document.documentElement.setAttribute('data-theme', current);
    paintMeta();
  }

  function set(theme) {
    if (theme !== 'light' && theme !== 'dark') return;
    current = theme;
    try { localStorage.setItem(STORE_KEY, theme); } catch (_) { /* private mode: this load only */ }
    paint();
  }

  const toggle = () => set(current === 'dark' ? 'light' : 'dark');

  paint();

  const wired = new WeakSet();
  function wire() {
    for (const el of document.querySelectorAll('[data-theme-toggle]')) {
      if (wired.has(el)) continue;
      wired.add(el);
      el.addEventListener('click', toggle);
    }
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire, { once: true });
  else wire();

  try {
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    const onChange = () => { if (!stored()) paintMeta(); };
    if (query.addEventListener) query.addEventListener('change', onChange);
    else if (query.addListener) query.addListener(onChange);
  } catch (_) { /* no media queries: nothing to follow */ }

  return Object.freeze({
    get current() { return current; },
    set,
    toggle,
  });
})();
