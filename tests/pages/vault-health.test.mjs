// The health view over a planted vault, and the breach scan against the service's range dataset:
// what it finds, its one retry on an expired pass, and that only hash prefixes leave the page.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, visible, createVault, addEntry, testControl } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

const SHARED = 'Vq8#mZr2!pL0xw-shared';
const PLANTED = [
  { 'item-name': 'Mail', 'item-password': 'letmein', 'item-url': 'https://mail.example' },
  { 'item-name': 'Bank', 'item-password': SHARED, 'item-url': 'https://bank.example' },
  { 'item-name': 'Shop', 'item-password': SHARED },
  { 'item-name': 'Forum', 'item-password': 'tN4$hK9@eR6^yB-unique', 'item-url': 'https://forum.example' },
  { 'item-name': 'Chat', 'item-password': 'Gz7&cW3*uJ5%sD-unique' },
];
const sha1 = (text) => createHash('sha1').update(text, 'utf8').digest('hex').toUpperCase();

async function plantedVault(tag) {
  const email = uniqueEmail(tag);
  const page = await openVault(pages, await signIn(email));
  await createVault(page);
  for (const fields of PLANTED) await addEntry(page, 'login', fields);
  await addEntry(page, 'note', { 'item-name': 'Memo', 'item-note-body': 'letmein' });
  return { email, page };
}

async function openHealth(page) {
  await page.click('#nav-health');
  await visible(page, '#view-health');
  await page.waitForSelector('#health-report .health-ring');
}

const texts = (page, sel) => page.locator(sel).allTextContents();

test('ring, lines, tiles, priorities and sections of a planted vault', async () => {
  const { page } = await plantedVault('health');
  // The badge follows the list once it is drawn.
  await page.waitForFunction(() => document.getElementById('health-badge').textContent !== '');
  assert.equal(await page.textContent('#health-badge'), '3', 'Mail is weak, Bank and Shop share a password');
  await openHealth(page);
  assert.equal(await page.textContent('#health-pct'), '40%');
  assert.equal(await page.textContent('#health-level'), 'At risk');
  assert.deepEqual(await texts(page, '.health-line'), [
    '2 of 5 passwords are strong and unique.',
    '3 passwords need replacing — start at the top of the list below.',
  ]);
  const tiles = await page.$$eval('.health-tile', (els) => els.map((e) => [e.dataset.kind, e.querySelector('.tile-count').textContent, e.disabled]));
  assert.deepEqual(tiles, [['reused', '2', false], ['weak', '1', false], ['no-totp', '3', false], ['old', '0', true]]);
  assert.deepEqual(await texts(page, '.health-priorities .health-name'), ['Bank', 'Mail', 'Shop']);
  assert.deepEqual(await texts(page, '.health-section-title'), ['Reused passwords', 'Weak passwords', 'No two-factor code stored']);
  assert.equal(await page.textContent('.health-group h4'), '2 accounts share one password');
  // "Change on site" only where the URL is http(s) and the entry is risky; "Add 2FA" where 2FA is all that is missing.
  await page.click('.health-tile[data-kind="no-totp"]');
  assert.ok(await page.$eval('.health-section[data-kind="no-totp"]', (d) => d.open), 'the tile opens its section');
  const forum = page.locator('.health-section[data-kind="no-totp"] .health-row', { hasText: 'Forum' });
  assert.deepEqual(await forum.locator('.health-actions > *').allTextContents(), ['Add 2FA']);
  const mail = page.locator('.health-section[data-kind="no-totp"] .health-row', { hasText: 'Mail' });
  assert.deepEqual(await mail.locator('.health-actions > *').allTextContents(), ['Change on site', 'Update']);
  assert.equal(await mail.locator('a').getAttribute('rel'), 'noopener noreferrer');
  await forum.locator('button', { hasText: 'Add 2FA' }).click();
  await visible(page, '#entry-overlay');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'item-totp');
  assert.equal(await page.inputValue('#item-name'), 'Forum');
  assert.deepEqual(page.errors, []);
});

test('breach scan: a common password is found, and only 5-digit prefixes leave the page', async () => {
  const { page } = await plantedVault('scan');
  await openHealth(page);
  await testControl('requests', {});
  await page.click('#btn-breach-scan');
  await page.waitForFunction(() => document.getElementById('health-breach-title').textContent === '1 password found in known breaches');
  assert.equal(await page.textContent('#health-breach-line'), 'They are at the top of the list below. Change them first.');
  assert.equal(await page.textContent('#btn-breach-scan'), 'Check again');
  const seen = await page.textContent('.health-section[data-kind="breached"] .health-detail');
  assert.match(seen, /^seen \d{1,3}(,\d{3})+ times in breaches$/);
  assert.ok(await page.$eval('.health-section[data-kind="breached"]', (d) => d.open), 'the breached section is open');
  assert.equal((await texts(page, '.health-priorities .health-name'))[0], 'Mail');
  assert.equal(await page.textContent('#health-badge'), '3');

  const { requests } = await testControl('requests', {});
  // Preflights are logged too; the queries are the POSTs.
  const ranges = requests.filter((r) => r.path === '/api/pwned/range' && r.method === 'POST');
  const passwords = [...new Set(PLANTED.map((f) => f['item-password']))];
  const prefixes = new Set(passwords.map((p) => sha1(p).slice(0, 5)));
  assert.equal(ranges.length, prefixes.size, `one query per distinct prefix: ${ranges.map((r) => r.body)} for ${[...prefixes]}`);
  for (const r of ranges) {
    const body = JSON.parse(r.body);
    assert.deepEqual(Object.keys(body).sort(), ['json', 'prefix', 'scope']);
    assert.match(body.prefix, /^[0-9A-F]{5}$/);
    assert.ok(prefixes.has(body.prefix));
  }
  for (const r of requests) {
    for (const p of passwords) {
      assert.ok(!r.body.includes(p), `a password left the page in ${r.path}`);
      assert.ok(!r.body.toUpperCase().includes(sha1(p).slice(5)), `a hash suffix left the page in ${r.path}`);
    }
  }
  assert.equal(requests.filter((r) => r.path === '/api/breach/pass' && r.method === 'POST').length, 1);
});

test('an expired pass is renewed once; a second refusal ends the scan with the service\'s text', async () => {
  const { page } = await plantedVault('captcha');
  await openHealth(page);
  // The pass expires between obtaining it and the first range query.
  let expireNext = 1;
  await page.route('**/api/pwned/range', async (route) => {
    if (route.request().method() === 'POST' && expireNext > 0) {
      expireNext--;
      await testControl('clock', { advanceMs: 10 * 60 * 1000 });
    }
    await route.continue();
  });
  await testControl('requests', {});
  await page.click('#btn-breach-scan');
  await page.waitForFunction(() => document.getElementById('health-breach-title').textContent === '1 password found in known breaches');
  let { requests } = await testControl('requests', {});
  const calls = requests.filter((r) => r.method === 'POST').map((r) => `${r.path} ${r.status}`).filter((c) => c.startsWith('/api/breach') || c.startsWith('/api/pwned'));
  assert.deepEqual(calls.slice(0, 4), ['/api/breach/pass 200', '/api/pwned/range 403', '/api/breach/pass 200', '/api/pwned/range 200']);
  assert.equal(calls.filter((c) => c.endsWith('403')).length, 1);

  expireNext = 2;
  await page.click('#btn-breach-scan');
  await page.waitForFunction(() => !document.getElementById('btn-breach-scan').disabled);
  assert.equal(await page.textContent('#health-breach-line'), 'The breach check needs a new pass. Please try again.');
  assert.equal(await page.textContent('#btn-breach-scan'), 'Check again');
  ({ requests } = await testControl('requests', {}));
  assert.deepEqual(requests.filter((r) => r.path === '/api/pwned/range' && r.method === 'POST').map((r) => r.status), [403, 403]);
  // The earlier result stays in use.
  assert.equal(await page.locator('.health-section[data-kind="breached"]').count(), 1);
});

test('lock forgets the scan and the badge', async () => {
  const { page } = await plantedVault('lock');
  await openHealth(page);
  await page.click('#btn-breach-scan');
  await page.waitForFunction(() => document.getElementById('btn-breach-scan').textContent === 'Check again');
  await page.click('#btn-lock');
  await visible(page, '#screen-unlock');
  assert.equal(await page.textContent('#health-badge'), '');
  assert.equal(await page.textContent('#health-report'), '');
});

// Every control of the health report and of the list's last row, scrolled to the end as a person
// would, is the topmost element at its centre and clear of the language and theme buttons.
test('the language and theme buttons cover no control, at the window\'s size and its smallest', async () => {
  const { page } = await plantedVault('toggles');
  // Enough weak and reused passwords that both the list and the report scroll.
  const many = Array.from({ length: 24 }, (_, i) => ({ name: `Weak ${i}`, username: 'me', password: i % 2 ? 'letmein' : `short${i}` }));
  await page.click('#btn-settings');
  await page.click('.set-tab[data-pane="pane-backup"]');
  await page.click('#mi-import');
  await page.setInputFiles('#file-import', { name: 'many.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(many)) });
  await page.waitForSelector('.toast >> text="Imported 24 entries."');
  const covered = (selector) => page.evaluate(async (sel) => {
    const toggles = () => Array.from(document.querySelectorAll('.top-toggles .tog'), (t) => t.getBoundingClientRect());
    // Scrolled to the end, frame after frame, until the list has drawn the rows at the end and a
    // row found on screen has drawn its contents (before that the row itself lies at its buttons).
    for (let frame = 0; ; frame++) {
      const height = document.scrollingElement.scrollHeight;
      for (const el of [document.scrollingElement, ...document.querySelectorAll('*')]) {
        if (el.scrollHeight > el.clientHeight) el.scrollTop = el.scrollHeight;
      }
      await new Promise(requestAnimationFrame);
      const out = [];
      let inView = 0;
      let settled = document.scrollingElement.scrollHeight === height;
      for (const el of document.querySelectorAll(sel)) {
        const r = el.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        if (r.width === 0 || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
        inView += 1;
        const top = document.elementFromPoint(x, y);
        if (top && top !== el && top.contains(el)) settled = false;
        const name = el.textContent.trim() || el.getAttribute('aria-label');
        if (!el.contains(top)) out.push(`${name} under ${top?.className}`);
        const overlap = toggles().find((t) => t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom);
        if (overlap) out.push(`${name} overlaps a floating button`);
      }
      // The list draws the rows near the view a frame after the scroll: until then none is on screen.
      if ((settled && inView > 0) || frame > 100) return { inView, out };
    }
  }, selector);

  for (const size of [{ width: 1120, height: 780 }, { width: 900, height: 620 }]) {
    await page.setViewportSize(size);
    await page.click('.side-link[data-filter="all"]');
    await page.waitForSelector('#items li.entry');
    const rows = await covered('#items li.entry:last-of-type button');
    assert.ok(rows.inView > 0, `the last row's buttons are on screen at ${size.width}×${size.height}`);
    assert.deepEqual(rows.out, [], `${size.width}×${size.height}`);

    await openHealth(page);
    const health = await covered('#health-report button, #health-report a');
    assert.ok(health.inView > 0, `the report's controls are on screen at ${size.width}×${size.height}`);
    assert.deepEqual(health.out, [], `${size.width}×${size.height}`);
  }
});
