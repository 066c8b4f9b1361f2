// The start's update check in the real launcher: the update window stands centred at 560×400 with the main window
// hidden while the look runs, and the player closing it shows the main window at once. The update host answers
// the manifest slowly (it stalls), so the check is still under way when the window is closed.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TEST_LAUNCHER, VERSION, closeInOrder, closeThroughWindowManager, findVisibleWindows, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, writeLauncherSettings, xdotoolOn } from './harness.mjs';
import { makeUpdateSite, startUpdateHost, updateEnv } from './support/updateHost.mjs';

let display, home, driver, session;
let host;

const xdotool = (args) => xdotoolOn(display.display, args);
const visible = (name) => findVisibleWindows(display.display, ['--name', name]);

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  writeLauncherSettings(home.home, `ui_language = "en"\naccount = "local"\nseen_release_notes = "${VERSION}"\n`);
  const www = makeUpdateSite(home.home);
  writeFileSync(path.join(www, 'latest.json'), JSON.stringify({ version: VERSION, platforms: {} }));
  host = await startUpdateHost(home.home, www);
  const env = launcherEnv(display.display, home.home, updateEnv(home.home, `https://127.0.0.1:${host.port}/stall/latest.json`));
  ({ driver, session } = await startLauncher(env, { binary: TEST_LAUNCHER, shell: false }));
});

after(() => closeInOrder(session, driver, host, display, home));

test('the check window stands alone while the look runs; closing it shows the main window', async () => {
  const id = await waitFor(() => visible('^Orvan$')[0], 'the update window');
  assert.deepEqual(visible('^Orvan Launcher$'), [], 'the main window is hidden during the check');
  const geometry = xdotool(['getwindowgeometry', id]);
  assert.match(geometry, /Geometry: 560x400/);
  const [, x, y] = geometry.match(/Position: (\d+),(\d+)/).map(Number);
  assert.ok(Math.abs(x + 280 - 800) < 40 && Math.abs(y + 200 - 500) < 60, `centred: ${geometry}`);
  const status = JSON.parse((await session.invoke('update_state')).value);
  assert.deepEqual(status, { from: VERSION, to: '', notes: [], phase: 'check' });

  const closed = await closeThroughWindowManager(display.display, id, () => visible('^Orvan Launcher$').length === 1);
  assert.ok(closed, 'the main window shows once the check window is closed');
  assert.deepEqual(await session.invoke('update_state'), { ok: true, value: 'null' });
  assert.deepEqual(await session.invoke('end_update_check'), { ok: true, value: 'false' }, 'nothing left to end');
  assert.deepEqual(visible('^Orvan$'), []);
});
