// Updates in the real program: a 1.0.0 installed in a temporary prefix, a local service whose
// release folder offers 1.0.1 signed while the test runs with the key both builds trust.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { invokeCommand, poll, SERVICE_ORIGIN, signInOpener, startDesktop, startLocalService } from './harness.mjs';

const updateDir = process.env.CV_UPDATE_DIR;
const secretKey = join(updateDir, 'key.sec');

// lib/corvane-vault/ as `cmake --install` lays it out, holding the program built as `version`.
function install(prefix, version) {
  const tree = join(prefix, 'lib', 'corvane-vault');
  mkdirSync(tree, { recursive: true });
  copyFileSync(join(updateDir, version, 'corvane-vault'), join(tree, 'corvane-vault'));
  chmodSync(join(tree, 'corvane-vault'), 0o755);
  writeFileSync(join(tree, 'version'), `${version}\n`);
  return join(tree, 'corvane-vault');
}

const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
};

const versionOf = (program) => execFileSync(program, ['--version'], { encoding: 'utf8' }).trim();

// Publishes a release archive holding the program `contents`, offered in the feed as `offered`.
// signed: false signs other bytes, so the signature is well-formed but wrong.
function publish(releaseDir, { offered, contents = offered, signed = true, minimum = '0.0.0', reason = null }) {
  const stage = mkdtempSync(join(releaseDir, 'stage-'));
  copyFileSync(join(updateDir, contents, 'corvane-vault'), join(stage, 'corvane-vault'));
  chmodSync(join(stage, 'corvane-vault'), 0o755);
  writeFileSync(join(stage, 'version'), `${contents}\n`);
  const name = `corvane-vault-${offered}-${contents}-${signed ? 's' : 'u'}-linux-x86_64.tar.gz`;
  const archive = join(releaseDir, name);
  execFileSync('tar', ['-C', stage, '-czf', archive, '.']);
  rmSync(stage, { recursive: true });
  const signedFile = signed ? archive : join(releaseDir, 'other-bytes');
  if (!signed) writeFileSync(signedFile, 'other bytes');
  rmSync(`${signedFile}.minisig`, { force: true });
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', signedFile, '-t', `corvane-vault ${offered}`], { stdio: 'ignore' });
  const signature = readFileSync(`${signedFile}.minisig`).toString('base64');
  writeFileSync(join(releaseDir, 'latest.json'), JSON.stringify({
    version: offered,
    notes: `Release ${offered}.`,
    platforms: { 'linux-x86_64-tar': { url: `${SERVICE_ORIGIN}/desktop/${name}`, signature } },
  }));
  writeFileSync(join(releaseDir, 'minimum.json'), JSON.stringify({ minimum, reason }));
}

// The program the driver started: the driver's only child.
function programPid(wd) {
  const out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(wd.driver.pid)], { encoding: 'utf8' });
  return Number(out.trim().split(/\s+/)[0]);
}

// Running, not merely unreaped by its driver.
const alive = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z';
  } catch {
    return false;
  }
};

const started = [];  // pids of the programs the drivers started

async function startProgram(desktop, program, env = {}) {
  const wd = await desktop.startDriver({ env });
  wd.requestTimeout = 30000;
  await wd.newSession({ binary: program, args: ['--automation'] });
  started.push(programPid(wd));
  return wd;
}

// The programs share one single-instance name on the bus: none may outlive its test.
async function endStarted(desktop) {
  for (const pid of started.splice(0)) {
    if (alive(pid)) process.kill(pid, 'SIGKILL');
    await poll(() => !alive(pid), { what: `program ${pid} to end` });
  }
  await desktop.endPrograms();
}

describe('updates in the program', () => {
  let desktop, service, root, releaseDir;
  before(async () => {
    desktop = await startDesktop();
    root = desktop.dirs.root;
    releaseDir = join(root, 'release');
    mkdirSync(releaseDir);
    publish(releaseDir, { offered: '1.0.1' });
    service = await startLocalService(join(root, 'service.sqlite'), { releaseDir });
  });
  afterEach(() => endStarted(desktop));
  after(async () => {
    service?.stop();
    await desktop?.stop();
  });

  test('Restart now installs 1.0.1 and runs it in place of 1.0.0', async () => {
    const program = install(join(root, 'restart'), '1.0.0');
    publish(releaseDir, { offered: '1.0.1' });
    const wd = await startProgram(desktop, program);
    const pid = programPid(wd);
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/update-ready.html', { timeout: 60000 });
    await poll(async () => (await wd.text('#ver')) === '1.0.1', { what: 'offered version' });
    await wd.click('#restart').catch(() => {});  // the process is replaced under the driver

    // The same process now runs the installed 1.0.1 program.
    await poll(() => existsSync(`/proc/${pid}/exe`) && readlinkSync(`/proc/${pid}/exe`) === program, { what: 'exec of the new program', timeout: 30000 });
    assert.equal(versionOf(program), 'Corvane Vault 1.0.1');
    assert.equal(readFileSync(join(root, 'restart', 'lib', 'corvane-vault', 'version'), 'utf8'), '1.0.1\n');
    await desktop.waitForWindow('Corvane Vault', { timeout: 30000 });
    process.kill(pid, 'SIGTERM');
    await poll(() => !alive(pid), { what: 'restarted program to end' });
    await wd.quit().catch(() => {});

    // About in the new program: its version, and no newer release.
    const next = await startProgram(desktop, program);
    await next.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
    assert.deepEqual(await invokeCommand(next, 'open_about'), { value: null });
    await next.switchToWindow((w) => w.url === 'corvane://localhost/about.html');
    await poll(async () => (await next.text('#ver')) === '1.0.1', { what: 'About version' });
    await next.click('#check');
    await poll(async () => (await next.text('#status')) === 'Corvane Vault is up to date.', { what: 'up to date', timeout: 30000 });
    await next.quit();
  });

  test('Later, then quit, installs at exit; About of 1.0.0 shows the offer', async () => {
    const program = install(join(root, 'later'), '1.0.0');
    publish(releaseDir, { offered: '1.0.1' });
    const wd = await startProgram(desktop, program);
    const pid = programPid(wd);
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/update-ready.html', { timeout: 60000 });
    await poll(async () => (await wd.text('#ver')) === '1.0.1', { what: 'offered version' });
    await wd.click('#later').catch(() => {});  // the window closes under the click
    await desktop.waitForNoWindow('Update ready');

    await wd.switchToWindow((w) => w.url === 'corvane://localhost/index.html');
    assert.deepEqual(await invokeCommand(wd, 'open_about'), { value: null });
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/about.html');
    await wd.click('#check');
    await poll(async () => (await wd.text('#status')) === 'Version 1.0.1 is available.', { what: 'offer shown', timeout: 30000 });
    assert.equal(await wd.text('#notes'), 'Release 1.0.1.');
    assert.equal(versionOf(program), 'Corvane Vault 1.0.0');

    await desktop.closeWindow('About Corvane Vault');
    await desktop.closeWindow('Corvane Vault');
    await poll(() => !alive(pid), { what: 'program to quit', timeout: 30000 });
    assert.equal(versionOf(program), 'Corvane Vault 1.0.1');
    await wd.quit().catch(() => {});
  });

  test('an outdated minimum shows the outdated window; open_vault refuses while login works', async () => {
    const program = install(join(root, 'outdated'), '1.0.0');
    publish(releaseDir, { offered: '1.0.1', minimum: '1.0.1', reason: 'A security fix.' });
    const opener = signInOpener(join(root, 'browser'), 'outdated@example.com');
    const wd = await startProgram(desktop, program, { PATH: opener.path });
    const pid = programPid(wd);
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/outdated.html', { timeout: 60000 });
    await desktop.waitForNoWindow('Corvane Vault');
    await poll(async () => (await wd.text('#min')) === '1.0.1', { what: 'minimum' });
    assert.equal(await wd.text('#cur'), '1.0.0');
    assert.equal(await wd.text('#why'), 'A security fix.');

    assert.deepEqual(await invokeCommand(wd, 'login'), { value: null });
    assert.deepEqual(await invokeCommand(wd, 'open_vault'), { error: 'This version is no longer supported.' });
    assert.equal((await desktop.windows()).filter((w) => w.title === 'Update required').length, 1);

    await wd.click('#update').catch(() => {});
    await poll(() => readlinkSync(`/proc/${pid}/exe`) === program && versionOf(program) === 'Corvane Vault 1.0.1',
      { what: 'update from the outdated page', timeout: 60000 });
    await wd.quit().catch(() => {});
  });

  test('installed where this account cannot write: Restart now says so and changes nothing', async () => {
    // A prefix root owns, as a package manager leaves it, and a person without root running the
    // program from it, with a session bus and home of their own.
    const nobody = 65534;
    const prefix = mkdtempSync(join(tmpdir(), 'corvane-system-'));
    const home = mkdtempSync(join(tmpdir(), 'corvane-person-'));
    const tools = mkdtempSync(join(tmpdir(), 'corvane-tools-'));
    try {
      for (const dir of [prefix, tools]) chmodSync(dir, 0o755);
      const program = install(prefix, '1.0.0');
      publish(releaseDir, { offered: '1.0.1' });
      mkdirSync(join(home, 'run'), { mode: 0o700 });
      copyFileSync(desktop.env.XAUTHORITY, join(home, 'Xauthority'));
      for (const path of [home, join(home, 'run'), join(home, 'Xauthority')]) chownSync(path, nobody, nobody);
      writeFileSync(join(tools, 'WebKitWebDriver'),
        `#!/bin/sh\nexec setpriv --reuid=${nobody} --regid=${nobody} --clear-groups -- dbus-run-session -- /usr/bin/WebKitWebDriver "$@"\n`,
        { mode: 0o755 });
      const wd = await desktop.startDriver({ env: {
        PATH: `${tools}:${process.env.PATH}`, HOME: home, XAUTHORITY: join(home, 'Xauthority'), XDG_RUNTIME_DIR: join(home, 'run'),
        XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'),
        TMPDIR: join(home, 'run'),
      } });
      wd.requestTimeout = 30000;
      try {
        await wd.newSession({ binary: program, args: ['--automation'] });
        const uids = readdirSync('/proc').filter((pid) => /^\d+$/.test(pid) && exeOf(pid) === program)
          .map((pid) => Number(/^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]));
        assert.deepEqual(uids, [nobody], 'the program runs as the unprivileged account');
        await wd.switchToWindow((w) => w.url === 'corvane://localhost/update-ready.html', { timeout: 60000 });
        await wd.click('#restart');
        await poll(async () => (await wd.text('#status')) === `Corvane Vault is installed in ${join(prefix, 'lib', 'corvane-vault')}, which this account cannot change. Update it through your package manager.`,
          { what: 'the refusal', timeout: 30000 });
        assert.equal(versionOf(program), 'Corvane Vault 1.0.0');
        assert.equal(readFileSync(join(prefix, 'lib', 'corvane-vault', 'version'), 'utf8'), '1.0.0\n');
      } finally {
        await wd.quit().catch(() => {});
        // The driver runs as a child of the session-bus wrapper: end it by its id.
        let inner = '';
        try { inner = execFileSync('ps', ['-o', 'pid=', '--ppid', String(wd.driver.pid)], { encoding: 'utf8' }); } catch { /* none left */ }
        for (const pid of inner.split(/\s+/).filter(Boolean)) {
          // It may have ended between the listing and the signal.
          try { process.kill(Number(pid), 'SIGTERM'); } catch (e) { if (e.code !== 'ESRCH') throw e; }
        }
      }
    } finally {
      // The account's session bus ends with the driver, and the services it started (a document
      // portal mounted in its runtime folder) a moment later.
      await poll(() => {
        try {
          for (const dir of [prefix, home, tools]) rmSync(dir, { recursive: true, force: true });
          return true;
        } catch {
          return false;
        }
      }, { what: 'the account\'s folders to be removed', interval: 500 });
    }
  });

  test('an old archive offered as newer and an unsigned archive are never installed', async () => {
    const program = install(join(root, 'refused'), '1.0.0');
    publish(releaseDir, { offered: '1.0.1', contents: '1.0.0' });
    const wd = await startProgram(desktop, program);
    await wd.switchToWindow((w) => w.url === 'corvane://localhost/update-ready.html', { timeout: 60000 });
    await wd.click('#restart');
    await poll(async () => (await wd.text('#status')) === 'Could not install the update: refusing update: the archive holds version 1.0.0, not the offered 1.0.1',
      { what: 'refusal shown', timeout: 30000 });
    assert.deepEqual(await invokeCommand(wd, 'pending_update'), { value: '1.0.1' });

    publish(releaseDir, { offered: '1.0.1', signed: false });
    assert.deepEqual(await invokeCommand(wd, 'install_update'), { error: 'signature verification failed' });
    assert.equal(versionOf(program), 'Corvane Vault 1.0.0');
    await wd.click('#later').catch(() => {});  // Later still works after the failures
    await desktop.waitForNoWindow('Update ready');
    await wd.quit().catch(() => {});
  });
});
