// Pages reach the build's service origin: allowed by connect-src and answered under CORS.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';

const pages = await startPages({ devService: true });

test('a page reads the dev service without a policy violation', async () => {
  const page = await pages.open('/index.html', { bridge: {} });
  const answer = await page.evaluate(async (origin) => {
    const res = await fetch(`${origin}/api/account/me`, { headers: { Authorization: 'Bearer nobody' } });
    return { status: res.status, json: res.headers.get('content-type')?.includes('json') };
  }, pages.serviceOrigin);
  assert.deepEqual(answer, { status: 401, json: true });
});
