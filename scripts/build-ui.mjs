#!/usr/bin/env node
// Assembles the embedded page files: ui/ sources, the bundled vault application,
// the Argon2 library and the generated digest and licence lists.
// Usage: node scripts/build-ui.mjs [--src DIR] [--out DIR]
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// The vault application's files, in the order the digest list names them.
const HASHED_FILES = [
  'app.html', 'styles.css', 'i18n.js', 'i18n-strings.js', 'theme.js', 'notice.js', 'console-warn.js',
  'dom.js', 'integrity.js', 'wordlist.js', 'keypin.js', 'manifest.js', 'backup.js', 'rotation.js',
  'recovery.js', 'health.js', 'importers.js', 'pwstrength.js', 'hash-wasm-argon2.js', 'crypto.js',
  'totp.js', 'mission-code.js', 'api.js', 'emergency-api.js', 'offline.js', 'app.js',
  'favicon.ico', 'favicon-48x48.png', 'favicon-vault.svg',
];

const COPIED = /\.(html|css|js|svg|png|ico)$/;

// The four small pages' scripts: ES modules under ui/pages/ that share the bridge module,
// each bundled into the one classic script its page loads.
const SMALL_PAGE_SCRIPTS = ['launcher.js', 'about.js', 'outdated.js', 'update-ready.js'];

function fail(message) {
  throw new Error(message);
}

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? path.resolve(process.argv[i + 1]) : fallback;
}

function sha256hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

async function bundle(entry, outfile) {
  let esbuild;
  try {
    esbuild = await import('esbuild');
  } catch {
    fail('esbuild is missing: run scripts/setup');
  }
  // A classic script: the page loads it with a plain <script src>, after the module globals.
  await esbuild.build({
    entryPoints: [entry],
    outfile,
    absWorkingDir: root,
    bundle: true,
    format: 'iife',
    platform: 'browser',
    charset: 'utf8',
    legalComments: 'inline',
    logLevel: 'warning',
  });
}

function licenceNotices(pkgDir) {
  const pkg = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8'));
  const licence = fs.readFileSync(path.join(pkgDir, 'LICENSE'), 'utf8').trimEnd();
  return `Third-party software in Corvane Vault's pages\n\n${pkg.name} ${pkg.version} (${pkg.license})\n${pkg.homepage ?? ''}\n\n${licence}\n`;
}

async function assemble(src, work) {

  for (const entry of fs.readdirSync(src, { withFileTypes: true })) {
    if (entry.isFile() && COPIED.test(entry.name)) {
      fs.copyFileSync(path.join(src, entry.name), path.join(work, entry.name));
    }
  }

  const appEntry = path.join(src, 'app', 'main.js');
  if (fs.existsSync(appEntry)) {
    if (fs.existsSync(path.join(work, 'app.js'))) fail('ui/app.js and ui/app/main.js both produce app.js');
    await bundle(appEntry, path.join(work, 'app.js'));
  }

  for (const name of SMALL_PAGE_SCRIPTS) {
    const entry = path.join(src, 'pages', name);
    if (!fs.existsSync(entry)) continue;
    if (fs.existsSync(path.join(work, name))) fail(`ui/${name} and ui/pages/${name} both produce ${name}`);
    await bundle(entry, path.join(work, name));
  }

  const hashWasm = path.join(root, 'node_modules', 'hash-wasm');
  const argon2 = path.join(hashWasm, 'dist', 'argon2.umd.min.js');
  if (!fs.existsSync(argon2)) fail('hash-wasm is missing: run scripts/setup');
  fs.copyFileSync(argon2, path.join(work, 'hash-wasm-argon2.js'));
  fs.writeFileSync(path.join(work, 'third-party-licenses.txt'), licenceNotices(hashWasm));

  const missing = HASHED_FILES.filter((name) => !fs.existsSync(path.join(work, name)));
  if (missing.length) fail(`the vault application is incomplete: ${missing.join(', ')} missing`);
  const lines = HASHED_FILES.map((name) => `${sha256hex(fs.readFileSync(path.join(work, name)))}  ${name}\n`);
  fs.writeFileSync(path.join(work, 'ASSET-HASHES.txt'), lines.join(''));
}

async function build(src, out) {
  const work = `${out}.tmp-${process.pid}`;
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  try {
    await assemble(src, work);
  } catch (e) {
    fs.rmSync(work, { recursive: true, force: true });
    fail(e.message.split('\n')[0]);
  }

  // Swap the finished directory in, so a failed build never leaves a half-written one.
  const old = `${out}.old-${process.pid}`;
  if (fs.existsSync(out)) fs.renameSync(out, old);
  fs.renameSync(work, out);
  fs.rmSync(old, { recursive: true, force: true });
}

const src = option('--src', path.join(root, 'ui'));
const out = option('--out', path.join(root, 'ui-dist'));
try {
  if (!fs.existsSync(src)) fail(`no page sources at ${src}`);
  await build(src, out);
} catch (e) {
  console.error(`build-ui: ${e.message}`);
  process.exit(1);
}
