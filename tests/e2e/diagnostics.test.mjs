// Report a problem in the real launcher: the player opens the list, saves through the real save dialog
// (answered with xdotool), reads the saved line and shows the file, which the file manager on a private
// session bus is asked to select.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ENGLISH_SYSTEM, answerDialog, answerFileDialog, closeInOrder, dataFolder, findVisibleWindows, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, waitForCompilerChecked, writeLauncherSettings, xdotoolOn } from './harness.mjs';
import { startFakeFileManager, startSessionBus } from './support/sessionBus.mjs';

let display, home, driver, session;
let bus;
let fileManager;

const xdotool = (args) => xdotoolOn(display.display, args);
const run = (program, args) => execFileSync(program, args).toString();
const page = (body, args = []) => session.execute(body, args);
const click = async (id) => session.click(await session.findElement(`#${id}`));

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  bus = await startSessionBus();
  fileManager = await startFakeFileManager(bus.address, path.join(home.home, 'file-manager.jsonl'));
  const data = dataFolder(home.home);
  mkdirSync(path.join(data, 'runtime/logs'), { recursive: true });
  writeLauncherSettings(home.home);
  writeFileSync(path.join(data, 'runtime/logs/orvan_E2E.log'), `[09:00:00] [error] cannot open ${home.home}/games/disc.iso\n`);
  writeFileSync(path.join(data, 'runtime/logs/orvan_E2E.1.log'), '[09:00:01] second piece\n');
  mkdirSync(path.join(home.home, 'reports'));
  ({ driver, session } = await startLauncher(
    launcherEnv(display.display, home.home, { ...ENGLISH_SYSTEM, DBUS_SESSION_BUS_ADDRESS: bus.address }),
    { scriptTimeout: 60000 },
  ));
  await session.click(await session.findElement('.nav-item[data-view="install"]'));
  await waitForCompilerChecked(session);
});

after(() => closeInOrder(session, driver, fileManager, bus, display, home));

const visibleWindows = () => findVisibleWindows(display.display, ['--name', '.']);

// Clicks Save and answers the save dialog's window: the visible window that was not there before.
async function clickSaveForDialog() {
  const before = new Set(visibleWindows());
  await click('diagnostic-save');
  return waitFor(() => {
    const ids = visibleWindows();
    return ids.find((candidate) => !before.has(candidate));
  }, 'the save dialog', 30000);
}

async function openList() {
  await click('diagnostic-open');
  // The list waits for the plan, which asks the system for its facts: the limit only stops a hang.
  await waitFor(() => page(`return !document.getElementById('diagnostic-plan').hidden`), 'the list', 120000);
}

test('cancelling the save dialog keeps the list open; Cancel closes it', async () => {
  await openList();
  const names = await page(`return [...document.querySelectorAll('#diagnostic-list .diagnostic-name')].map((el) => el.textContent)`);
  assert.deepEqual(names, [
    'summary.txt', 'system.txt', 'settings/launcher.toml', 'logs/orvan_E2E.log', 'launcher/game-output.txt',
    'crash/windows-application-errors.txt',
  ]);
  const usable = () => page(`return !document.getElementById('diagnostic-save').disabled`);
  await answerDialog(display.display, await clickSaveForDialog(), () => xdotool(['key', 'Escape']), usable, 'Escape');
  await waitFor(usable, 'the list to be usable again');
  assert.equal(await page(`return document.getElementById('diagnostic-plan').hidden`), false);
  assert.equal(await page(`return document.getElementById('diagnostic-result').hidden`), true);

  // Cancel closes the list and gives the focus back to Create.
  await click('diagnostic-cancel');
  assert.equal(await page(`return document.getElementById('diagnostic-plan').hidden`), true);
  assert.equal(await page(`return document.activeElement.id`), 'diagnostic-open');
});

test('a saved report reads "Saved:", holds redacted files, and Show in folder asks the file manager', async () => {
  await openList();
  // The player leaves the system facts out.
  await session.click(await session.findElement('#diagnostic-list li:nth-child(2) input'));
  assert.equal(await page(`return document.querySelector('#diagnostic-list li:nth-child(2) input').checked`), false);
  const target = path.join(home.home, 'reports', 'my-report');
  const savedLine = async () => {
    const text = await page(`return document.getElementById('diagnostic-result').textContent`);
    return text.startsWith('Saved: ') ? text : null;
  };
  await answerFileDialog(display.display, await clickSaveForDialog(), target, savedLine);
  const line = await waitFor(savedLine, 'the saved line', 60000);
  const archive = `${target}.zip`;
  assert.ok(existsSync(archive), 'the ".zip" was added to the name typed');
  assert.ok(!existsSync(`${archive}.part`));
  const size = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     import('./main.js').then((main) => done(main.formatSize(arguments[0])));`,
    [statSync(archive).size],
  );
  assert.equal(line, `Saved: ${archive} (${size})`);
  assert.equal(await page(`return document.getElementById('diagnostic-plan').hidden`), true);
  assert.equal(await page(`return document.activeElement.id`), 'diagnostic-show');

  assert.deepEqual(run('zipinfo', ['-1', archive]).trim().split('\n'), [
    'summary.txt', 'settings/launcher.toml', 'logs/orvan_E2E.log',
  ]);
  const log = run('unzip', ['-p', archive, 'logs/orvan_E2E.log']);
  assert.equal(log, '[09:00:01] second piece\n[09:00:00] [error] cannot open <home>/games/disc.iso\n');
  assert.ok(!run('unzip', ['-p', archive]).includes(home.home), 'the home folder left the archive');

  await click('diagnostic-show');
  const calls = await waitFor(() => (fileManager.calls().length ? fileManager.calls() : null), 'the file manager call');
  assert.equal(calls[0].method, 'ShowItems');
  assert.deepEqual(calls[0].uris, [`file://${archive}`]);
});
