// Two devices writing one vault: the later writer loses the manifest revision race, re-bases on
// the winner, and neither device's entry is reported as tampering afterwards.
import assert from 'node:assert/strict';
import test from 'node:test';
import { startPages } from './harness.mjs';
import { uniqueEmail, signIn, openVault, createVault, unlock, lock, addEntry, entryNames } from './vault-helpers.mjs';

const pages = await startPages({ devService: true });

async function until(check) {
  for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 50));
}

function manifestPuts(page) {
  const statuses = [];
  page.on('response', (r) => {
    if (r.url().endsWith('/api/vault/manifest') && r.request().method() === 'PUT') statuses.push(r.status());
  });
  return statuses;
}

test('a 409 on the manifest re-bases, and both devices\' entries survive the next unlock cleanly', async () => {
  const email = uniqueEmail('devices');
  const a = await openVault(pages, await signIn(email));
  await createVault(a);
  const b = await openVault(pages, await signIn(email));
  await unlock(b);

  await addEntry(b, 'note', { 'item-name': 'From B', 'item-note-body': 'written on the second device' });
  const aPuts = manifestPuts(a);
  await addEntry(a, 'note', { 'item-name': 'From A', 'item-note-body': 'written on the first device' });
  await until(() => aPuts.length >= 2);
  assert.deepEqual(aPuts, [409, 200]);
  assert.equal(await a.locator('.toast-error').count(), 0);

  // B writes again on its stale revision: the re-base now keeps A's entry.
  const bPuts = manifestPuts(b);
  await addEntry(b, 'note', { 'item-name': 'B again', 'item-note-body': 'second write' });
  await until(() => bPuts.length >= 2);
  assert.deepEqual(bPuts, [409, 200]);

  for (const device of [a, b]) {
    await lock(device);
    await unlock(device);
    assert.ok(await device.isHidden('#integrity-overlay'), 'no finding after the re-base');
    assert.deepEqual(await entryNames(device), ['B again', 'From A', 'From B']);
  }
  // A device that deleted an entry and then lost the race does not bring it back from the winner.
  await addEntry(b, 'note', { 'item-name': 'Late B', 'item-note-body': 'raced with a delete' });
  const deletePuts = manifestPuts(a);
  await a.locator('#items li.entry', { hasText: 'From A' }).locator('.del').click();
  await a.click('#confirm-ok');
  await until(() => deletePuts.length >= 2);
  assert.deepEqual(deletePuts, [409, 200]);

  // A third device that never wrote sees the same clean vault.
  const c = await openVault(pages, await signIn(email));
  await unlock(c);
  assert.ok(await c.isHidden('#integrity-overlay'));
  assert.ok(!c.consoleLines.some((l) => l.startsWith('[corvane:manifest] reconciliation failed')));
  assert.deepEqual(await entryNames(c), ['B again', 'From B', 'Late B']);
});
