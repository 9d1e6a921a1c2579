// At GDK_SCALE=2 the 1600x1200 test screen is 800x600 logical pixels, less than the launcher
// needs with its header bar: the window is shrunk to the work area instead of opening off it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startDesktop } from './harness.mjs';

let desktop;

before(async () => {
  desktop = await startDesktop();
});

after(() => desktop?.stop());

test('a window larger than the work area at scale 2 is shrunk to fit the screen', async () => {
  desktop.launch([], { env: { GDK_SCALE: '2' } });
  const w = await desktop.waitForWindow('Corvane Vault', { timeout: 30000 });
  assert.ok(w.x >= 0 && w.y >= 0, JSON.stringify(w));
  assert.ok(w.x + w.width <= 1600 && w.y + w.height <= 1200, JSON.stringify(w));
  // Only the height gave way: the launcher keeps its width.
  assert.ok(w.width >= 880, JSON.stringify(w));
});
