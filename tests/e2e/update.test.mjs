// The launcher updating itself for real: a copy of the test launcher at this version in a temporary folder, started
// under Xvfb, finds the next version on a loopback HTTPS host (certificate made here by openssl, package signed here by the
// minisign CLI), shows the update window, downloads, verifies, replaces its executable and execs into the new
// version with the same process id; the new version finishes the update and shows the installed toast. A second
// run with a tampered package leaves the executable as it was and shows the failure toast.
//
// The launcher is started directly (not by the driver, which would lose it at the exec) with the remote inspector
// on a port of its own; WebKitWebDriver attaches to it with --target once the update is over.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { BUILD_DIR, ENGLISH_SYSTEM, NEXT_VERSION, Session, VERSION, findVisibleWindows, launcherEnv, listeningPorts, portTaken, startDisplay, temporaryHome, waitFor, writeLauncherSettings } from './harness.mjs';
import { makeUpdateSite, updateEnv } from './support/updateHost.mjs';

const PROGRAMS = path.join(BUILD_DIR, 'test-programs');
// How long a download, check and install of the package may take before the test calls it a hang: the package
// is the test launcher itself, and an instrumented one (about 170 MB) on a loaded machine took more than a minute.
const INSTALL_LIMIT = 300000;
const STARTED = new Set();
let display;
let home;
let host;
let base;

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

function start(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout.on('data', (chunk) => (child.output = (child.output + chunk).slice(-20000)));
  child.stderr.on('data', (chunk) => (child.output = (child.output + chunk).slice(-20000)));
  STARTED.add(child);
  child.on('exit', () => STARTED.delete(child));
  return child;
}

function stop(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
}

async function post(url, body) {
  const response = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${url}: ${answer.value?.error}: ${answer.value?.message}`);
  return answer.value;
}

// A TCP port on 127.0.0.1 that is free now, below the system's range for ports of its own choosing. The web
// engine's inspector server refuses port 0 ("invalid address"), so it cannot be handed one the system picks; and a
// port probed inside that range can be handed to another program's connection or server before the launcher binds
// it (seen with three suites at once). attach() checks that the launcher holds it.
const [EPHEMERAL_LOW] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
async function probedPort() {
  for (;;) {
    const port = EPHEMERAL_LOW - 1 - Math.floor(Math.random() * Math.min(10000, EPHEMERAL_LOW - 1025));
    const server = net.createServer();
    const free = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (free) {
      await new Promise((resolve) => server.close(resolve));
      return port;
    }
  }
}

// Attaches WebKitWebDriver to the inspector port of the running `launcher` once the launcher listens there; answers
// a session on its main page.
async function attach(launcher, env, inspectorPort) {
  await waitFor(() => {
    if (/Failed to start remote inspector server/.test(launcher.output)) throw new Error(`the launcher could not take port ${inspectorPort}: ${launcher.output}`);
    if (launcher.exitCode !== null || launcher.signalCode !== null) throw new Error(`the launcher ended: ${launcher.output}`);
    return listeningPorts(launcher.pid).includes(inspectorPort);
  }, `the launcher's inspector on port ${inspectorPort}`, 60000);
  const driver = start('WebKitWebDriver', ['--port=0', '--host=127.0.0.1', `--target=127.0.0.1:${inspectorPort}`], { env });
  const port = await portTaken(driver, 'WebKitWebDriver');
  const sessionId = await waitFor(async () => {
    try {
      return (await post(`http://127.0.0.1:${port}/session`, { capabilities: { alwaysMatch: {} } })).sessionId;
    } catch {
      return null;
    }
  }, 'a driver session on the running launcher', 20000, 200);
  return { driver, session: new Session(`http://127.0.0.1:${port}/session/${sessionId}`) };
}

function sign(file, comment) {
  execFileSync('minisign', ['-S', '-s', path.join(home.home, 'release.key'), '-m', file, '-t', comment], { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`).toString('base64');
}

function offer(packageName, signature) {
  writeFileSync(path.join(home.home, 'www', 'latest.json'), JSON.stringify({
    version: NEXT_VERSION,
    notes: '- The new version\n- With a second item',
    pub_date: '2026-12-17T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${base}/files/${packageName}`, signature } },
  }));
}

// Starts the copy in `app` with the update source pointed at the loopback host.
async function startLauncher(app) {
  const inspectorPort = await probedPort();
  const env = launcherEnv(display.display, home.home, {
    ...updateEnv(home.home, `${base}/launcher-updates/latest.json`),
    ...ENGLISH_SYSTEM,
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
  });
  const launcher = start(app, ['--automation'], { env });
  return { launcher, env, inspectorPort };
}

const record = () => path.join(home.home, '.local/share/com.stonereach3orvan.launcher/update-pending.json');
const visibleWindows = (name) => findVisibleWindows(display.display, ['--name', name]);

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  writeLauncherSettings(home.home, `ui_language = "en"\naccount = "local"\nseen_release_notes = "${VERSION}"\n`);
  const www = makeUpdateSite(home.home);
  copyFileSync(path.join(PROGRAMS, 'orvan-launcher-test-next'), path.join(www, 'next'));
  host = start(path.join(PROGRAMS, 'test-update_host'), [path.join(home.home, 'host.crt'), path.join(home.home, 'host.key'), www]);
  const port = await waitFor(() => /^\d+\n/.test(host.output) && host.output.split('\n')[0], 'the update host');
  base = `https://127.0.0.1:${port}`;
});

after(async () => {
  for (const child of [...STARTED]) stop(child);
  await display?.stop();
  home?.remove();
});

function copyOfLauncher(name) {
  const folder = path.join(home.home, name);
  mkdirSync(folder, { recursive: true });
  const app = path.join(folder, 'orvan-launcher');
  copyFileSync(path.join(PROGRAMS, 'orvan-launcher-test'), app);
  chmodSync(app, 0o755);
  return app;
}

test(`${VERSION} finds ${NEXT_VERSION} at start, installs it and restarts into it with the same process id`, async () => {
  const app = copyOfLauncher('app');
  const next = path.join(home.home, 'www', 'next');
  offer('next', sign(next, `version:${NEXT_VERSION} platform:linux-x86_64`));
  const { launcher, env, inspectorPort } = await startLauncher(app);
  const pid = launcher.pid;

  // The update window stands (the main window hidden) while the check and the install run.
  await waitFor(() => visibleWindows('^Orvan$').length === 1, 'the update window', 20000);
  // The new executable in place under the same process, then the new version's update finished.
  await waitFor(() => digest(app) === digest(next), 'the executable replaced', INSTALL_LIMIT, 100);
  await waitFor(() => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === app && digest(`/proc/${pid}/exe`) === digest(next);
    } catch {
      return false;
    }
  }, 'the process running the new executable', 30000, 100);
  await waitFor(() => !existsSync(record()), 'the resumed update to finish', 30000, 100);
  assert.equal(launcher.exitCode, null, `the launcher is still running: ${launcher.output}`);

  const { driver, session } = await attach(launcher, env, inspectorPort);
  try {
    assert.equal(await session.execute('return __ORVAN__ && location.href'), 'orvan://localhost/index.html');
    assert.equal(await session.execute('return document.querySelector("#toast").textContent'), `Orvan ${NEXT_VERSION} installed. The game is ready.`);
    assert.deepEqual(await session.invoke('update_state'), { ok: true, value: 'null' });
    assert.equal((await session.invoke('test_window', { label: 'update' })).value.includes('"exists":false'), true);
    assert.equal(JSON.parse((await session.invoke('test_window', { label: 'main' })).value).visible, true);
    assert.equal(visibleWindows('^Orvan$').length, 0, 'the update window is gone');
  } finally {
    await session.end();
    stop(driver);
  }
  assert.equal(readlinkSync(`/proc/${pid}/exe`), app, 'the same process id runs the new version');
  stop(launcher);
  await waitFor(() => launcher.exitCode !== null || launcher.signalCode !== null, 'the launcher to end');
});

test('a tampered package leaves the executable unchanged and shows the launcher with the failure toast', async () => {
  const app = copyOfLauncher('app-tampered');
  const before = digest(app);
  const next = path.join(home.home, 'www', 'next');
  const signature = sign(next, `version:${NEXT_VERSION} platform:linux-x86_64`);
  writeFileSync(path.join(home.home, 'www', 'tampered'), Buffer.concat([readFileSync(next), Buffer.from('x')]));
  offer('tampered', signature);
  const { launcher, env, inspectorPort } = await startLauncher(app);

  await waitFor(() => visibleWindows('^Orvan Launcher$').length === 1, 'the main window after the failure', INSTALL_LIMIT, 200);
  const { driver, session } = await attach(launcher, env, inspectorPort);
  try {
    // The page hears of the failure after the start's check; a sanitized launcher on a busy machine takes its time.
    await waitFor(() => session.execute('return document.querySelector("#toast").textContent !== ""'), 'the toast', INSTALL_LIMIT);
    assert.equal(await session.execute('return document.querySelector("#toast").textContent'),
      'The update could not be installed. Try again later.');
    // The button leaves its download line once the page has taken the failure in, which may follow the toast.
    await waitFor(async () => (await session.execute('return document.querySelector("#update-button").textContent')) === `Update to ${NEXT_VERSION}`,
      'the update button offering the update again');
    assert.deepEqual(await session.invoke('update_state'), { ok: true, value: 'null' });
  } finally {
    await session.end();
    stop(driver);
  }
  assert.equal(digest(app), before, 'the executable is unchanged');
  assert.equal(existsSync(record()), false, 'no record is left');
  assert.deepEqual(execFileSync('ls', ['-A', path.dirname(app)]).toString().trim(), 'orvan-launcher', 'no temporary file');
  assert.equal(launcher.exitCode, null);
  stop(launcher);
});
