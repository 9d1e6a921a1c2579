// The markup helpers (and the strength meter built on them) in Chromium, under the policy the
// pages are served with: Trusted Types enforced, only the corvane-dom policy allowed.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages, waitFor } from './harness.mjs';

const pages = await startPages();

// A page at an address the store does not hold, so it answers with its fallback page and the
// policy header; the body is replaced by one that loads only the modules under test.
const FIXTURE = `<!doctype html><html><head><meta charset="utf-8"><title>dom</title></head><body>
<div id="host"><p id="keep">kept</p></div>
<div id="meter" class="meter"><div class="bar"></div><span class="label"></span><p class="meter-detail"></p></div>
<script src="/i18n.js"></script><script src="/dom.js"></script><script src="/wordlist.js"></script><script src="/pwstrength.js"></script>
</body></html>`;

async function openFixture(options = {}) {
  const page = await pages.newPage(options);
  const address = pages.url('/__dom-fixture.html');
  await page.route(address, async (route) => {
    // Fetched from the test side, which does not resolve the page's host name.
    const response = await route.fetch({ url: `http://127.0.0.1:${pages.assetsPort}/__dom-fixture.html` });
    await route.fulfill({ response, body: FIXTURE, headers: { ...response.headers(), 'content-type': 'text/html' } });
  });
  await page.goto(address);
  await page.waitForFunction(() => typeof PwStrength !== 'undefined');
  return page;
}

test('the policy is in force and setHTML is the only way to markup', async () => {
  const page = await openFixture({ expectViolations: true });
  const result = await page.evaluate(() => {
    const host = document.getElementById('host');
    const attempt = (f) => { try { f(); return 'ok'; } catch (e) { return `${e.name}: ${e.message}`; } };
    const forged = JSON.parse('{"value":"<b>x</b>"}');
    forged[Symbol('corvane.trustedMarkup')] = true;
    const out = {
      rawSink: attempt(() => { host.innerHTML = '<b>raw</b>'; }),
      string: attempt(() => DOM.setHTML(host, '<b>x</b>')),
      json: attempt(() => DOM.setHTML(host, JSON.parse('{"value":"<b>x</b>"}'))),
      forged: attempt(() => DOM.setHTML(host, forged)),
      unchanged: host.innerHTML,
      frozen: Object.isFrozen(DOM),
      nullEl: DOM.setHTML(null, DOM.html`<b>x</b>`),
    };
    DOM.setHTML(host, DOM.html`<em class="k">${'<img src=x onerror=alert(1)>'}</em>${DOM.trustedConstant('<b>t</b>')}`);
    out.after = host.innerHTML;
    out.images = host.querySelectorAll('img').length;
    return out;
  });
  const refusal = 'TypeError: setHTML requires markup from html`` \u2014 raw strings are not allowed (P0-1)';
  assert.equal(result.rawSink.split(':')[0], 'TypeError', 'a raw string cannot reach a sink');
  assert.equal(result.string, refusal);
  assert.equal(result.json, refusal);
  assert.equal(result.forged, refusal);
  assert.equal(result.unchanged, '<p id="keep">kept</p>');
  assert.equal(result.frozen, true);
  assert.equal(result.nullEl, null);
  assert.equal(result.after, '<em class="k">&lt;img src=x onerror=alert(1)&gt;</em><b>t</b>');
  assert.equal(result.images, 0);
  // Only the deliberate raw assignment was reported.
  await waitFor(() => page.violations.length >= 1);
  assert.deepEqual(page.violations.map((v) => v.directive), ['require-trusted-types-for']);
});

test('escaping and templates', async () => {
  const page = await openFixture();
  const result = await page.evaluate(() => ({
    esc: [DOM.esc(null), DOM.esc(undefined), DOM.esc(0), DOM.esc(`a&b<c>d"e'f`)],
    nested: DOM.html`<p>${['a', ['<b>', [DOM.trustedConstant('<i>i</i>')]], 1]}</p>`.value,
    asString: String(DOM.html`<p>${'x'}</p>`),
    isMarkup: [DOM.isMarkup(DOM.trustedConstant('x')), DOM.isMarkup({ value: 'x' }), DOM.isMarkup(null), DOM.isMarkup('x')],
    errors: [
      (() => { try { DOM.trustedConstant(1); } catch (e) { return e.message; } })(),
      (() => { try { DOM.sanitizedMarkup(1, 'r'); } catch (e) { return e.message; } })(),
      (() => { try { DOM.sanitizedMarkup('<b>', ''); } catch (e) { return e.message; } })(),
    ],
    sanitized: DOM.sanitizedMarkup('<b>ok</b>', 'test sanitizer').value,
  }));
  assert.deepEqual(result.esc, ['', '', '0', 'a&amp;b&lt;c&gt;d&quot;e&#39;f']);
  assert.equal(result.nested, '<p>a&lt;b&gt;<i>i</i>1</p>');
  assert.equal(result.asString, '<p>x</p>');
  assert.deepEqual(result.isMarkup, [true, false, false, false]);
  assert.deepEqual(result.errors, ['trustedConstant expects a literal string', 'sanitizedMarkup expects a string',
    'sanitizedMarkup requires a reason naming the sanitizer']);
  assert.equal(result.sanitized, '<b>ok</b>');
});

test('append, elem, setText and clear', async () => {
  const page = await openFixture();
  const result = await page.evaluate(() => {
    const div = document.createElement('div');
    DOM.append(div, 0, '', false, null, undefined, [['s']]);
    const nodes = [...div.childNodes].map((n) => [n.nodeType, n.textContent]);
    const span = document.createElement('span');
    DOM.append(div, [span]);
    let clicks = 0;
    const input = DOM.elem('input', { disabled: 0, checked: 1, 'aria-busy': true, hidden: false, title: null,
      value: 7, dataset: { itemId: 5 }, class: 'a b', style: 'color: red', on: { click: () => clicks++ } });
    input.click();
    const box = DOM.elem('div', { text: 12 }, 'x', [DOM.elem('b', null, 'y')], null);
    return {
      nodes,
      kept: div.lastChild === span,
      input: {
        disabled: input.disabled, checked: input.checked, busy: input.getAttribute('aria-busy'),
        hidden: input.hasAttribute('hidden'), title: input.hasAttribute('title'), value: input.value,
        data: input.getAttribute('data-item-id'), cls: input.className, color: input.style.color, clicks,
      },
      box: box.outerHTML,
      setText: [DOM.setText(document.createElement('p'), null).textContent, DOM.setText(document.createElement('p'), 0).textContent,
        DOM.setText(document.createElement('p'), '<b>').innerHTML],
      cleared: DOM.clear(box).childNodes.length,
      nulls: [DOM.clear(null), DOM.setText(null, 'x'), DOM.append(null, 'x')],
    };
  });
  assert.deepEqual(result.nodes, [[3, '0'], [3, ''], [3, 's']]);
  assert.equal(result.kept, true);
  assert.deepEqual(result.input, { disabled: false, checked: true, busy: 'true', hidden: false, title: false, value: '7',
    data: '5', cls: 'a b', color: 'red', clicks: 1 });
  assert.equal(result.box, '<div>12x<b>y</b></div>');
  assert.deepEqual(result.setText, ['', '0', '&lt;b&gt;']);
  assert.equal(result.cleared, 0);
  assert.deepEqual(result.nulls, [null, null, null]);
});

test('link and script addresses', async () => {
  const page = await openFixture();
  const result = await page.evaluate(() => {
    const urls = ['/vault', '/', '//evil.example/x', '/\\evil', '#top', '?q=1', 'HTTPS://example.com/a',
      'http://example.com', 'mailto:help@example.com', 'MAILTO:x', 'javascript:alert(1)', 'data:text/html,x',
      'ftp://x', 'vault', '  /trimmed  ', null, undefined, 'https:/x'];
    const scripts = ['/app.js', '/a/b.min.js', '/x_y-z.js', 'app.js', './app.js', '/app.js?v=1', 'https://cdn.example/app.js',
      '//cdn.example/app.js', '/app.jsx', '/a b.js'];
    return {
      safe: urls.map((u) => DOM.safeUrl(u)),
      script: scripts.map((s) => {
        try {
          const v = DOM.scriptUrl(s);
          return trustedTypes.isScriptURL(v) ? `trusted ${v}` : `plain ${v}`;
        } catch (e) { return `${e.name}: ${e.message}`; }
      }),
    };
  });
  assert.deepEqual(result.safe, ['/vault', '/', '#', '#', '#top', '?q=1', 'HTTPS://example.com/a', 'http://example.com',
    'mailto:help@example.com', 'MAILTO:x', '#', '#', '#', '#', '/trimmed', '#', '#', '#']);
  const blocked = (s) => `TypeError: Blocked script URL: ${s}`;
  assert.deepEqual(result.script, ['trusted /app.js', 'trusted /a/b.min.js', 'trusted /x_y-z.js', blocked('app.js'),
    blocked('./app.js'), blocked('/app.js?v=1'), blocked('https://cdn.example/app.js'), blocked('//cdn.example/app.js'),
    blocked('/app.jsx'), blocked('/a b.js')]);
});

test('icons and the busy indicator', async () => {
  const page = await openFixture();
  const result = await page.evaluate(() => {
    const svg = DOM.icon('lock', { size: 20, cls: 'big' });
    const labelled = DOM.icon('star', { label: 'Favourite' });
    const paths = (el) => [...el.querySelectorAll('path')].map((p) => p.getAttribute('d'));
    const frag = DOM.withIcon('check', 'Saved');
    const holder = document.createElement('div');
    holder.appendChild(frag);
    const b = DOM.busy('Unlocking…', 'span');
    const shapes = Object.entries(DOM.ICONS).map(([name, list]) => [name, list.length > 0 && list.every((d) => typeof d === 'string')]);
    return {
      ns: svg.namespaceURI,
      attrs: Object.fromEntries([...svg.attributes].map((a) => [a.name, a.value])),
      labelled: [labelled.getAttribute('role'), labelled.getAttribute('aria-label'), labelled.hasAttribute('aria-hidden'),
        labelled.getAttribute('width')],
      unknown: JSON.stringify(paths(DOM.icon('no-such-icon'))) === JSON.stringify(DOM.ICONS.circle),
      proto: JSON.stringify(paths(DOM.icon('toString'))) === JSON.stringify(DOM.ICONS.circle),
      lockPaths: paths(svg).length === DOM.ICONS.lock.length,
      withIcon: [holder.firstChild.nodeName, holder.lastChild.textContent],
      busy: b.outerHTML,
      names: shapes.filter(([, ok]) => ok).map(([n]) => n),
    };
  });
  assert.equal(result.ns, 'http://www.w3.org/2000/svg');
  assert.deepEqual(result.attrs, { viewBox: '0 0 24 24', width: '20', height: '20', fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.9', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', class: 'cv-ico big', 'aria-hidden': 'true' });
  assert.deepEqual(result.labelled, ['img', 'Favourite', false, '16']);
  assert.equal(result.unknown, true);
  assert.equal(result.proto, true);
  assert.equal(result.lockPaths, true);
  assert.deepEqual(result.withIcon, ['svg', ' Saved']);
  assert.equal(result.busy, '<span class="cvl-busy" role="status"><div class="cvl-row"><span class="cvl-ico" aria-hidden="true">'
    + '<span class="cvl-spin"></span></span><span class="cvl-title">Unlocking…</span></div>'
    + '<div class="cvl-track is-indet" aria-hidden="true"><i></i></div></span>');
  assert.deepEqual(result.names.sort(), ['alert', 'authenticator', 'check', 'checkCircle', 'circle', 'clip', 'hourglass', 'inbox',
    'key', 'lifebuoy', 'lock', 'mail', 'mission', 'pin', 'search', 'send', 'shield', 'square', 'star', 'target', 'timer', 'x']);
});

test('the strength meter widget', async () => {
  const page = await openFixture();
  const state = () => page.evaluate(() => {
    const m = document.getElementById('meter');
    const d = m.querySelector('.meter-detail');
    return { meter: m.className, bar: m.querySelector('.bar').className, label: m.querySelector('.label').textContent,
      detail: d.textContent, bad: d.classList.contains('meter-bad') };
  });
  const set = (pw) => page.evaluate((p) => { PwStrength.setMeter(document.getElementById('meter'), p); }, pw);
  await set('password');
  assert.deepEqual(await state(), { meter: 'meter show', bar: 'bar s0', label: 'Very weak',
    detail: '~10\u2070 guesses \u00b7 less than a second to crack offline. Recognisable pattern: common password (\u201cpassword\u201d).',
    bad: true });
  await set('qwerty');
  assert.match((await state()).detail, /^~10\u00b9 guesses · /);
  await set('bright-canoe-garden-lunch-bridge-sugar');
  const strong = await state();
  assert.equal(strong.bar, 'bar s4');
  assert.equal(strong.label, 'Very strong');
  // Its words are recognised, but a passphrase this strong is not told it has a weakness.
  assert.match(strong.detail, /^~10\u00b3[\u2070\u00b9\u00b2\u00b3\u2074-\u2079] guesses · centuries to crack offline$/);
  assert.equal(strong.bad, false);
  await set('');
  assert.deepEqual(await state(), { meter: 'meter', bar: 'bar', label: '', detail: '', bad: false });
});
