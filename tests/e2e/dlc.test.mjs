// Downloadable content in the real launcher: the player adds a package through the file dialog, sees its row
// in the Installation view and removes it. The fake runtime installs it as the real one would.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, answerFileDialog, closeInOrder, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, waitForCompilerChecked, xdotoolOn } from './harness.mjs';

let display, home, driver, session;
let saves;

// A content package of the campaign add-on: the 868-byte header the launcher checks, then a body the fake
// runtime reads (its first line is the display name; "campaign" makes it the campaign add-on).
function writePackage(file) {
  const header = Buffer.alloc(868);
  header.write('CON ', 0, 'latin1');
  Buffer.from('ab'.repeat(20), 'hex').copy(header, 812);
  header.writeUInt32BE(2, 836);
  header.writeUInt32BE(0x3e7b19c4, 864);
  writeFileSync(file, Buffer.concat([header, Buffer.from('Dusk Warden campaign\n')]));
}

const xdotool = (args) => xdotoolOn(display.display, args);

const rows = () =>
  session.execute(`return [...document.querySelectorAll('#dlc-list > .status')].map((row) => ({
    name: row.querySelector('strong').textContent, detail: row.querySelector('.status-detail').textContent,
    state: row.dataset.state, remove: row.querySelector('button') !== null }))`);

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  const data = path.join(home.home, 'data/com.stonereach3orvan.launcher');
  const runtime = path.join(data, 'runtime');
  const devBuild = path.join(home.home, 'dev-build');
  const game = path.join(home.home, 'game');
  saves = path.join(home.home, 'saves');
  for (const folder of [runtime, devBuild, path.join(game, 'StoneGame/CookedXbox360'), saves, path.join(home.home, 'in')])
    mkdirSync(folder, { recursive: true });
  // An installed runtime no older than the developer build it came from: ready, no update to install.
  copyFileSync(path.join(BUILD_DIR, 'test-programs/test-fake_runtime'), path.join(devBuild, 'orvan.exe'));
  copyFileSync(path.join(devBuild, 'orvan.exe'), path.join(runtime, 'orvan.exe'));
  utimesSync(path.join(devBuild, 'orvan.exe'), 1_600_000_000, 1_600_000_000);
  writeFileSync(path.join(game, 'StoneGame/CookedXbox360/StoneGame.xxx'), 'game data');
  writeFileSync(path.join(runtime, 'orvan.toml'), `game_data_root = "${game}"\n`);
  writeFileSync(path.join(data, 'launcher.toml'), `saves_folder = "${saves}"\n`);
  writePackage(path.join(home.home, 'in/Dusk Warden.con'));

  const env = launcherEnv(display.display, home.home, {
    XDG_DATA_HOME: path.join(home.home, 'data'),
    ORVAN_RUNTIME_BUILD: devBuild,
    ORVAN_KIT: undefined,
  });
  ({ driver, session } = await startLauncher(env, { dialogs: true }));
});

after(() => closeInOrder(session, driver, display, home));

test('a package added through the dialog gets its row, and Remove takes it away', async () => {
  await session.click(await session.findElement('.nav-item[data-view="install"]'));
  await waitFor(async () => (await rows()).length === 5, 'the five content rows');
  await waitForCompilerChecked(session);
  assert.deepEqual((await rows())[0], { name: 'Dusk Warden', detail: 'Not installed', state: 'warn', remove: false });

  // The player clicks the add button and chooses the package in the file dialog (a dialog without a title of
  // its own carries the program's name).
  await session.click(await session.findElement('#add-dlc'));
  const dialog = await waitFor(() => {
    try {
      return xdotool(['search', '--onlyvisible', '--name', '^orvan-launcher$']).split('\n')[0];
    } catch {
      return null;
    }
  }, 'the file dialog');
  await answerFileDialog(display.display, dialog, path.join(home.home, 'in/Dusk Warden.con'),
    async () => (await rows())[0]?.detail === 'Installed · choose it in Campaign');

  await waitFor(async () => (await rows())[0]?.detail === 'Installed · choose it in Campaign', 'the installed row', 30000);
  assert.deepEqual((await rows())[0], {
    name: 'Dusk Warden', detail: 'Installed · choose it in Campaign', state: 'ok', remove: true,
  });
  assert.equal(await session.execute(`return document.getElementById('toast').textContent`), 'Dusk Warden campaign installed.');
  const content = path.join(saves, '0000000000000000/3E7B19C4/00000002');
  assert.deepEqual(readdirSync(content), ['Dusk Warden.con']);

  // Remove: no question asked, the row goes back to not installed and the folder is gone.
  await session.click(await session.findElement('#dlc-list > .status:first-child button'));
  await waitFor(async () => (await rows())[0]?.detail === 'Not installed', 'the removed row', 15000);
  assert.equal(await session.execute(`return document.getElementById('toast').textContent`), 'Dusk Warden removed.');
  assert.equal(existsSync(path.join(content, 'Dusk Warden.con')), false);
});
