// The start's update check in the real launcher: the update window stands centred at 560×400 with the main window
// hidden while the look runs, and the player closing it shows the main window at once. The update host answers
// the manifest slowly (it stalls), so the check is still under way when the window is closed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, Driver, TEST_LAUNCHER, closeThroughWindowManager, launcherEnv, startDisplay, temporaryHome, waitFor } from './harness.mjs';

const PROGRAMS = path.join(BUILD_DIR, 'test-programs');
let display;
let home;
let host;
let driver;
let session;

const xdotool = (args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } }).toString().trim();
const visible = (name) => {
  try {
    return xdotool(['search', '--onlyvisible', '--name', name]).split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  const www = path.join(home.home, 'www');
  mkdirSync(www, { recursive: true });
  const settings = path.join(home.home, '.local/share/com.stonereach3orvan.launcher/launcher.toml');
  mkdirSync(path.dirname(settings), { recursive: true });
  writeFileSync(settings, 'ui_language = "en"\naccount = "local"\nseen_release_notes = "0.6.14"\n');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', path.join(home.home, 'host.key'),
    '-out', path.join(home.home, 'host.crt')], { stdio: 'ignore' });
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(home.home, 'release.pub'), '-s', path.join(home.home, 'release.key')],
    { stdio: 'ignore' });
  writeFileSync(path.join(www, 'latest.json'), JSON.stringify({ version: '0.6.14', platforms: {} }));
  host = spawn(path.join(PROGRAMS, 'test-update_host'), [path.join(home.home, 'host.crt'), path.join(home.home, 'host.key'), www],
    { detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  let output = '';
  host.stdout.on('data', (chunk) => (output += chunk));
  const port = await waitFor(() => /^\d+\n/.test(output) && output.split('\n')[0], 'the update host');
  driver = await Driver.start(launcherEnv(display.display, home.home, {
    no_proxy: '127.0.0.1',
    ORVAN_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/stall/latest.json`,
    ORVAN_TEST_UPDATE_KEY: readFileSync(path.join(home.home, 'release.pub')).toString('base64'),
    ORVAN_TEST_UPDATE_CA: path.join(home.home, 'host.crt'),
  }));
  session = await driver.session(TEST_LAUNCHER);
});

after(async () => {
  await session?.end();
  await driver?.stop();
  try {
    process.kill(-host.pid, 'SIGKILL');
  } catch {}
  await display?.stop();
  home?.remove();
});

test('the check window stands alone while the look runs; closing it shows the main window', async () => {
  const id = await waitFor(() => visible('^Orvan$')[0], 'the update window');
  assert.deepEqual(visible('^Orvan Launcher$'), [], 'the main window is hidden during the check');
  const geometry = xdotool(['getwindowgeometry', id]);
  assert.match(geometry, /Geometry: 560x400/);
  const [, x, y] = geometry.match(/Position: (\d+),(\d+)/).map(Number);
  assert.ok(Math.abs(x + 280 - 800) < 40 && Math.abs(y + 200 - 500) < 60, `centred: ${geometry}`);
  const status = JSON.parse((await session.invoke('update_state')).value);
  assert.deepEqual(status, { from: '0.6.14', to: '', notes: [], phase: 'check' });

  const closed = await closeThroughWindowManager(display.display, id, () => visible('^Orvan Launcher$').length === 1);
  assert.ok(closed, 'the main window shows once the check window is closed');
  assert.deepEqual(await session.invoke('update_state'), { ok: true, value: 'null' });
  assert.deepEqual(await session.invoke('end_update_check'), { ok: true, value: 'false' }, 'nothing left to end');
  assert.deepEqual(visible('^Orvan$'), []);
});
