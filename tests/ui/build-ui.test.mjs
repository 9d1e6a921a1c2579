// The page build refuses a vault application with a file of its digest list missing, and leaves
// the previous output in place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '..', '..');

test('a listed file missing from the sources fails the build and keeps the old output', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-build-ui-'));
  try {
    const src = path.join(dir, 'ui');
    const out = path.join(dir, 'dist');
    fs.cpSync(path.join(root, 'ui'), src, { recursive: true });
    fs.rmSync(path.join(src, 'keypin.js'));
    fs.mkdirSync(out);
    fs.writeFileSync(path.join(out, 'marker'), 'previous build');
    const run = spawnSync(process.execPath, [path.join(root, 'scripts', 'build-ui.mjs'), '--src', src, '--out', out], { encoding: 'utf8' });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /keypin\.js missing/);
    assert.equal(fs.readFileSync(path.join(out, 'marker'), 'utf8'), 'previous build');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
