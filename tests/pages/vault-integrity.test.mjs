// A service that tampers with the vault is caught at unlock: the blocking dialog, tombstones for
// unreadable records, and the report to support when support access is live.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import {
  unlock, lock, addEntry, rowByName, testControl, recordIds, entryNames, threeNotes as notes, integrityDialog as dialog,
} from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

const threeNotes = (tag) => notes(pages, tag);

const CONCLUSIVE = 'Your vault did not match its signed manifest';

test('tampering at the service gives the dialog with the finding\'s title and headline', async (t) => {
  const cases = [
    {
      name: 'withheld record',
      tamper: ({ email, ids }) => testControl('withhold', { email, id: ids.Bravo }),
      headline: '1 record(s) withheld by the server',
    },
    {
      name: 'added record',
      tamper: ({ email }) => testControl('add', { email }),
      headline: '1 record(s) not in your manifest',
    },
    {
      name: 'substituted record',
      before: async ({ page }) => {
        await rowByName(page, 'Bravo').locator('.edit').click();
        await page.fill('#item-note-body', 'Bravo edited');
        await page.click('#btn-entry-save');
        await page.waitForSelector('#entry-overlay.hidden', { state: 'attached' });
      },
      tamper: ({ email, ids }) => testControl('replace', { email, id: ids.Bravo }),
      headline: '1 record(s) substituted or rolled back',
    },
    {
      name: 'rolled-back manifest',
      tamper: ({ email }) => testControl('older-manifest', { email }),
      headline: 'The server returned an OLDER version of your vault',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const v = await threeNotes('tamper');
      if (c.before) {
        await c.before(v);
        v.ids = await recordIds(v.page);
      }
      await lock(v.page);
      await c.tamper(v);
      await unlock(v.page);
      const d = await dialog(v.page);
      assert.equal(d.title, CONCLUSIVE);
      assert.ok(d.headlines.includes(c.headline), `${c.headline} not in ${JSON.stringify(d.headlines)}`);
      assert.match(d.lead, /^Your vault carries a manifest that lists every record it should contain, authenticated under your vault key\./);
      assert.equal(await v.page.textContent('#integrity-ack-label'),
        'I understand that what the server returned does not match my signed manifest.');
      // Acknowledging is required and then only closes the dialog: the vault stays usable.
      assert.ok(await v.page.isDisabled('#integrity-continue'));
      await v.page.check('#integrity-ack');
      await v.page.click('#integrity-continue');
      assert.ok(await v.page.isHidden('#integrity-overlay'));
      await addEntry(v.page, 'note', { 'item-name': 'After', 'item-note-body': 'still works' });
      assert.deepEqual(v.page.errors, []);
    });
  }
});

test('a reordered set is silently re-sealed', async () => {
  const v = await threeNotes('reorder');
  await lock(v.page);
  await testControl('reorder', { email: v.email });
  await unlock(v.page);
  assert.ok(await v.page.isHidden('#integrity-overlay'));
  assert.ok(v.page.consoleLines.some((l) => l.startsWith('[corvane:manifest] order differed with an otherwise intact set')));
  assert.deepEqual(await entryNames(v.page), ['Alpha', 'Bravo', 'Charlie']);
  v.page.consoleLines.length = 0;
  // The re-sealed order is the one the service keeps serving: the next unlock is clean too.
  await lock(v.page);
  await unlock(v.page);
  assert.ok(await v.page.isHidden('#integrity-overlay'));
  assert.ok(!v.page.consoleLines.some((l) => l.startsWith('[corvane:manifest]')));
});

test('a corrupted record is a tombstone with its id, counted as unreadable', async () => {
  const v = await threeNotes('corrupt');
  const target = v.ids.Bravo;
  await lock(v.page);
  // Well-formed Envelope bytes that were never sealed under this vault's key.
  await testControl('replace', { email: v.email, id: target, iv: 'AAAAAAAAAAAAAAAA', ct: 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' });
  await unlock(v.page);
  const d = await dialog(v.page);
  assert.equal(d.title, CONCLUSIVE);
  assert.ok(d.headlines.includes('1 record — failed authentication'));
  assert.match(d.lead, /1 of 3 records could not be opened\. They are shown in your list as unreadable entries/);
  await v.page.check('#integrity-ack');
  await v.page.click('#integrity-continue');
  const tomb = v.page.locator('#items li.tombstone');
  assert.equal(await tomb.count(), 1);
  assert.equal(await tomb.locator('[role="alert"]').count(), 1);
  assert.equal(await tomb.locator('.tomb-title').textContent(), 'This entry could not be authenticated');
  assert.equal(await tomb.locator('.tomb-id').textContent(), 'id ' + target);
  assert.equal(await v.page.textContent('#items-count'), '2 entries · 1 unreadable');
  assert.ok(await v.page.evaluate(() => document.getElementById('items-count').classList.contains('count-alert')));
  // Tombstones stay first and unfiltered.
  await v.page.fill('#search', 'alpha');
  assert.equal(await v.page.locator('#items li').first().getAttribute('class'), 'entry tombstone');
});

test('with support access live the report is sent: which records failed, never their contents', async () => {
  const v = await threeNotes('report');
  await lock(v.page);
  await testControl('withhold', { email: v.email, id: v.ids.Charlie });
  await testControl('support-grant', { email: v.email, live: true, requestedBy: 'Dana from support' });
  await unlock(v.page);
  await dialog(v.page);
  await v.page.waitForFunction(() => /^Sent to Dana from support\./.test(document.querySelector('#integrity-report .ig-status')?.textContent || ''));
  assert.equal(await v.page.textContent('#integrity-privacy'),
    'No ciphertext and no entry contents ever leave this device — only which records failed and how.');
  const { reports } = await testControl('integrity-reports', { email: v.email });
  assert.equal(reports.length, 1);
  assert.deepEqual(reports[0].findings, [{ code: 'OMITTED', n: 1, ids: [v.ids.Charlie] }]);
  assert.equal(reports[0].agent, 'web');
  assert.equal(reports[0].itemsTotal, 2);
  assert.ok(Number.isInteger(reports[0].manifestRev));

  // Without a live grant nothing is sent and the dialog keeps its own privacy line.
  await testControl('support-grant', { email: v.email, live: false });
  await v.page.check('#integrity-ack');
  await v.page.click('#integrity-continue');
  await lock(v.page);
  await unlock(v.page);
  await dialog(v.page);
  assert.equal(await v.page.textContent('#integrity-privacy'),
    'This report stays on your device. No ciphertext or error detail is sent to the server.');
  assert.equal((await testControl('integrity-reports', { email: v.email })).reports.length, 1);
});
