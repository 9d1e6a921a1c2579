// The policy every page is served with, as Chromium enforces it.
import assert from 'node:assert/strict';
import test from 'node:test';
import { SERVICE_ORIGIN, startPages, waitFor } from './harness.mjs';

const pages = await startPages();

test('string evaluation is blocked, WebAssembly compiles', async () => {
  const page = await pages.open('/index.html', { bridge: {}, expectViolations: true });
  // Run the attempts in a task of the page's own: code evaluated by the test driver itself
  // may be exempt from the policy.
  const result = await page.evaluate(() => new Promise((resolve) => setTimeout(async () => {
    const attempt = (f) => { try { f(); return 'ran'; } catch (e) { return e.name; } };
    // the smallest valid module: magic number and version
    const wasm = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
    // A trusted script gets past Trusted Types, so only script-src stands in its way.
    const policy = trustedTypes.createPolicy('corvane-dom', { createScript: (s) => s });
    resolve({
      eval: attempt(() => eval('1 + 1')),
      newFunction: attempt(() => new Function('return 1')),
      trustedEval: attempt(() => eval(policy.createScript('1 + 1'))),
      wasm: await WebAssembly.compile(wasm).then(() => 'compiled', (e) => e.name),
    });
  }, 0)));
  assert.deepEqual(result, { eval: 'EvalError', newFunction: 'EvalError', trustedEval: 'EvalError', wasm: 'compiled' });
  assert.ok(page.violations.some((v) => v.directive === 'script-src' && v.blockedURI === 'eval'),
    JSON.stringify(page.violations));
});

test('connect-src allows the own origin, the IPC entries and the service, and nothing else', async () => {
  const page = await pages.open('/index.html', { bridge: {}, expectViolations: true });
  const outcome = (url) => page.evaluate(async (u) => {
    try { await fetch(u); return 'answered'; } catch (e) { return 'failed'; }
  }, url);
  assert.equal(await outcome('/style.css'), 'answered');
  // Allowed targets may fail for lack of a server, but they raise no violation.
  for (const url of [`${SERVICE_ORIGIN}/desktop/minimum.json`, 'http://ipc.localhost/']) {
    await outcome(url);
  }
  assert.deepEqual(page.violations, []);

  assert.equal(await outcome('http://example.com/steal'), 'failed');
  assert.equal(await outcome('http://127.0.0.1:8788/'), 'failed');
  await waitFor(() => page.violations.length >= 2);
  assert.deepEqual(page.violations.map((v) => [v.directive, v.blockedURI]), [
    ['connect-src', 'http://example.com/steal'],
    ['connect-src', 'http://127.0.0.1:8788/'],
  ]);
});

test('markup sinks need the corvane-dom trusted-types policy', async () => {
  const page = await pages.open('/index.html', { bridge: {}, expectViolations: true });
  const result = await page.evaluate(() => {
    const attempt = (f) => { try { f(); return 'ok'; } catch (e) { return e.name; } };
    return {
      rawMarkup: attempt(() => { document.body.innerHTML = '<b>x</b>'; }),
      otherPolicy: attempt(() => trustedTypes.createPolicy('other', { createHTML: (s) => s })),
      ownPolicy: attempt(() => trustedTypes.createPolicy('corvane-dom', { createHTML: (s) => s })),
    };
  });
  assert.deepEqual(result, { rawMarkup: 'TypeError', otherPolicy: 'TypeError', ownPolicy: 'ok' });
});
