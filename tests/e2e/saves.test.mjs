// The Saves view in the real launcher: the player picks another folder in the native dialog, is asked because
// that folder already holds saved games, answers Replace and sees the saves there; then repairs, backs up,
// resets, restores and opens the folder.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { answerDialog, answerFolderDialog, closeInOrder, findVisibleWindows, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, xdotoolOn } from './harness.mjs';

const CONTENT = 'B13EBABEBABEBABE/3E7B19C4';
let display, home, driver, session;

const xdotool = (args) => xdotoolOn(display.display, args);

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

// A stand-in default handler for folders, so that an opened folder can be seen and nothing else starts.
function installFakeFileManager(homeDir) {
  const script = path.join(homeDir, 'fake-files.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(homeDir, 'shown.txt')}'\n`, { mode: 0o755 });
  write(
    path.join(homeDir, '.local/share/applications/fake-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake files\nExec=${script} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  write(path.join(homeDir, '.config/mimeapps.list'), '[Default Applications]\ninode/directory=fake-files.desktop\n');
}

// The window that takes the focus from the main window: the dialog it opened.
// The dialog that has come over the main window; `closed` is a dialog answered just before, which the window
// manager may still name the active window while the new one opens.
const dialogOver = (mainWindow, closed = null) =>
  waitFor(() => {
    try {
      const id = xdotool(['getactivewindow']);
      return id !== mainWindow && id !== closed ? id : null;
    } catch {
      return null;
    }
  }, 'the folder dialog');

const pageText = (id) => session.execute(`return document.getElementById(arguments[0]).textContent`, [id]);
const click = async (css) => session.click(await session.findElement(css));

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  const current = path.join(home.home, 'Documents/Games Saves/Stonereach3-Orvan');
  write(path.join(current, CONTENT, 'Headers/00000001/cp1.hdr'), 'header');
  write(path.join(current, CONTENT, '00000001/cp1/data'), 'mine');
  write(path.join(current, 'identity.toml'), 'id = "mine"');
  const other = path.join(home.home, 'other saves');
  write(path.join(other, CONTENT, 'Headers/00000001/theirs.hdr'), 'header');
  write(path.join(other, CONTENT, '00000001/theirs/data'), 'theirs');
  // Two entries with different first letters, so the dialog's location field completes nothing below the folder.
  write(path.join(other, 'profile/settings'), 'stays');
  installFakeFileManager(home.home);
  ({ driver, session } = await startLauncher(launcherEnv(display.display, home.home), { dialogs: true }));
});

after(() => closeInOrder(session, driver, display, home));

test('picking a folder that holds saves in the dialog asks, and Replace moves the saves there', async () => {
  const other = path.join(home.home, 'other saves');
  const current = path.join(home.home, 'Documents/Games Saves/Stonereach3-Orvan');
  await click('.nav-item[data-view="saves"]');
  await waitFor(async () => (await pageText('save-checkpoints-count')) === '1', 'the status of the saves');
  assert.equal(await pageText('save-status-text'), 'Saves are fine');

  // The button opens the native folder dialog; cancelling it changes nothing.
  const mainWindow = xdotool(['getactivewindow']);
  await click('#pick-saves');
  const dialog = await dialogOver(mainWindow);
  await answerDialog(display.display, dialog, () => xdotool(['key', 'Escape']), () => false, 'Escape');
  assert.equal(await session.execute(`return document.getElementById('saves-path').value`), current);

  // Again, and this time the player types the folder that already holds saves and chooses it.
  await click('#pick-saves');
  const picker = await dialogOver(mainWindow, dialog);
  const asked = () => session.execute(`return !document.getElementById('saves-conflict').hidden`);
  await answerFolderDialog(display.display, picker, other, asked);
  await waitFor(asked, 'the question about the folder that holds saves').catch(async (error) => {
    const page = await session.execute(
      `return { folder: document.getElementById('saves-path').value, toast: document.querySelector('.toast.is-visible')?.textContent ?? '' }`,
    );
    throw new Error(`${error.message}: the page shows ${JSON.stringify(page)}, the dialog is ${findVisibleWindows(display.display, ['--name', '']).includes(picker) ? 'open' : 'closed'}`);
  });
  assert.equal(await pageText('saves-conflict-text'), `${other} already holds saved games. Replace them with your current saves?`);
  assert.equal(existsSync(path.join(other, CONTENT, '00000001/cp1')), false, 'nothing moved before the answer');

  await click('#saves-replace');
  await waitFor(
    () => session.execute(`return document.getElementById('saves-path').value === arguments[0]`, [other]),
    'the new folder in the view',
  );
  await waitFor(
    () => session.execute(`return document.getElementById('save-path').value === arguments[0]`, [
      path.join(other, CONTENT),
    ]),
    'the status read from the new folder',
  );
  assert.equal(await session.execute(`return document.getElementById('saves-conflict').hidden`), true);
  assert.equal(readFileSync(path.join(other, CONTENT, '00000001/cp1/data'), 'utf8'), 'mine');
  assert.equal(existsSync(path.join(other, CONTENT, '00000001/theirs')), false);
  assert.equal(readFileSync(path.join(other, 'identity.toml'), 'utf8'), 'id = "mine"');
  assert.equal(readFileSync(path.join(other, 'profile/settings'), 'utf8'), 'stays');
  const kinds = await session.execute(
    `return [...document.querySelectorAll('.backup-item-title')].map((e) => e.textContent).sort()`,
  );
  assert.deepEqual(kinds, ['Before moving', 'Before replacing']);
  const stored = readFileSync(path.join(home.home, '.local/share/com.stonereach3orvan.launcher/launcher.toml'), 'utf8');
  assert.match(stored, new RegExp(`saves_folder = "${other}"`));
  assert.deepEqual(readdirSync(path.join(home.home, 'Documents/Games Saves/Stonereach3-Orvan')), []);
});

test('repair, backup, reset with its question, and restore with its question', async () => {
  const other = path.join(home.home, 'other saves');
  const content = path.join(other, CONTENT);
  write(path.join(content, 'Headers/00000001/broken.hdr'), 'header without data');
  await click('.nav-item[data-view="play"]');
  await click('.nav-item[data-view="saves"]');
  await waitFor(async () => (await pageText('save-status-text')) === 'Broken checkpoints found', 'the broken checkpoint');
  const toast = () => session.execute(`return document.querySelector('.toast.is-visible')?.textContent ?? ''`);
  const rows = () => session.execute(`return document.querySelectorAll('.backup-item').length`);

  await click('#btn-repair-saves');
  await waitFor(async () => (await toast()) === 'Broken checkpoints removed: 1', 'the repair message');
  await waitFor(async () => (await pageText('save-status-text')) === 'Saves are fine', 'the repaired status');
  assert.equal(existsSync(path.join(content, 'Headers/00000001/broken.hdr')), false);

  const before = await rows();
  await click('#btn-backup-saves');
  await waitFor(async () => (await rows()) === before + 1, 'the new backup in the list');

  await click('#btn-reset-saves');
  assert.equal(await session.execute(`return document.activeElement.id`), 'saves-confirm-no');
  await click('#saves-confirm-yes');
  await waitFor(async () => (await pageText('save-status-text')) === 'No saves yet', 'the cleared saves');
  assert.deepEqual(readdirSync(path.join(content, '00000001')), []);

  // The newest backup is the one made before the reset: restoring it brings the checkpoint back.
  await click('.btn-restore-backup');
  assert.match(await pageText('saves-confirm-text'), /^Your current saves will be replaced with the backup from /);
  await click('#saves-confirm-yes');
  await waitFor(async () => (await pageText('save-status-text')) === 'Saves are fine', 'the restored saves');
  assert.equal(readFileSync(path.join(content, '00000001/cp1/data'), 'utf8'), 'mine');
});

test('Open saves folder shows the save content folder in the file manager', async () => {
  const content = path.join(home.home, 'other saves', CONTENT);
  const shown = path.join(home.home, 'shown.txt');
  await click('#open-saves-dir');
  await waitFor(() => existsSync(shown) && readFileSync(shown, 'utf8').trim() !== '', 'the folder handed to the file manager');
  // The handler gets the folder's address, which GIO hands to a local program as its path.
  assert.equal(decodeURIComponent(readFileSync(shown, 'utf8').trim()).replace(/^file:\/\//, ''), content);
});
