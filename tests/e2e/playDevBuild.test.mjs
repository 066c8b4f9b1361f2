// Play with a developer build of the runtime (the fake runtime as orvan.exe in ORVAN_RUNTIME_BUILD), in the real
// window: the first Play copies the build and starts it, an exit with code 3 shows in the log's header, the graphics
// card chosen in Graphics reaches the next run as its option, and a card that has gone shows the short message; the
// other Graphics choices are saved; a shader preparation fills its card; an unsupported edition chosen in the real
// folder dialog shows its report, whose button opens the report page in the system's browser.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, GAME_LIMIT, TEST_LAUNCHER, answerFolderDialog, closeInOrder, dataFolder, findVisibleWindows, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, waitForCompilerChecked } from './harness.mjs';
import { installFakeBrowser } from './support/fakeBrowser.mjs';

const PROGRAMS = path.join(BUILD_DIR, 'test-programs');
const CARDS = [
  { name: 'Fixture Integrated 600', uuid: 'uuid-igpu', type: 'integrated', vendorId: 32902 },
  { name: 'Fixture Dedicated 7000', uuid: 'uuid-dgpu', type: 'discrete', vendorId: 4098 },
];

let display, home, driver, session;
let runtime; // the per-user runtime folder the build is installed into
let opened; // the file the stand-in browser writes each address it is given to

const visibleWindows = () => new Set(findVisibleWindows(display.display, ['--name', '']));

const text = (id) => session.execute('return document.getElementById(arguments[0])?.textContent ?? null', [id]);
const click = async (css) => session.click(await session.findElement(css));
const pageState = () =>
  session.executeAsync('import("./main.js").then((main) => arguments[0](JSON.parse(JSON.stringify(main.state))))');

function writeScenario(runs, cards) {
  const list = JSON.stringify({ devices: cards, automatic: cards[0]?.uuid ?? null });
  writeFileSync(
    path.join(runtime, 'fake-scenario.json'),
    JSON.stringify({ runs, list_gpus: [{ out: list }, { exit: 0 }] }),
  );
}

const runs = () =>
  existsSync(path.join(runtime, 'fake-runs.jsonl'))
    ? readFileSync(path.join(runtime, 'fake-runs.jsonl'), 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : [];

async function showView(name) {
  await click(`.nav-item[data-view="${name}"]`);
  await waitFor(() => session.execute('return document.querySelector("section.view.is-active")?.dataset.view === arguments[0]', [name]), name);
}

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  opened = installFakeBrowser(home.home);
  const build = path.join(home.home, 'dev-build');
  mkdirSync(build, { recursive: true });
  copyFileSync(path.join(PROGRAMS, 'test-fake_runtime'), path.join(build, 'orvan.exe'));
  runtime = path.join(dataFolder(home.home), 'runtime');
  mkdirSync(runtime, { recursive: true });
  writeScenario([[{ out: 'hello from the fake game' }, { err: 'a warning' }, { exit: 3 }], [{ exit: 0 }]], CARDS);
  const game = path.join(home.home, 'game');
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['folder', game, '--edition', 'world', '--languages', 'INT,FRA']);
  const env = launcherEnv(display.display, home.home, { ORVAN_RUNTIME_BUILD: build, ORVAN_KIT: undefined });
  ({ driver, session } = await startLauncher(env, { binary: TEST_LAUNCHER, dialogs: true }));
  // The game folder as a drop on the Installation view gives it (the file dialog is the other test's).
  const check = await session.invoke('check_game_folder', { path: game });
  assert.equal(check.ok, true);
  await showView('install');
  await session.executeAsync(
    'import("./main.js").then((main) => { main.applyGameCheck(JSON.parse(arguments[0])); arguments[1](); })',
    [check.value],
  );
  await showView('play');
});

after(() => closeInOrder(session, driver, display, home));

test('Play copies the developer build, starts it and shows its output and its error exit', async () => {
  assert.equal(await session.execute('return document.querySelector("#launch .btn-launch-label").textContent'), 'Play');
  assert.equal(await text('launch-sub'), 'Installs the runtime first');
  assert.equal(await text('status-runtime-detail'), 'Installs when you press Play');
  await click('#launch');
  await waitFor(async () => (await text('game-log-state')) === 'The game closed with an error (code 3).', 'the exit', GAME_LIMIT);
  assert.equal(await session.execute('return document.getElementById("game-log-state").dataset.state'), 'error');
  assert.ok(existsSync(path.join(runtime, 'orvan.exe')), 'the build was copied');
  // Lines wait while the window is minimised or behind, and are drawn once the launcher has restored it at the
  // game's end, even when the game ended before the minimise landed.
  const lines = await waitFor(async () => {
    const drawn = await session.execute(
      'return [...document.getElementById("game-log-body").children].map((e) => [e.className, e.textContent])',
    );
    return drawn.length === 2 ? drawn : null;
  }, 'the log lines').catch(async (error) => {
    const seen = await session.execute('return [document.visibilityState, document.hasFocus(), document.getElementById("game-log-body").children.length]');
    const window = await session.invoke('test_window', { label: 'main', op: '' });
    throw new Error(`${error.message}: page ${JSON.stringify(seen)}, window ${window.value}`);
  });
  // The two streams come through two pipes, so their lines may interleave either way.
  assert.deepEqual(lines.sort(), [['stderr', 'a warning\n'], ['stdout', 'hello from the fake game\n']]);
  const state = await pageState();
  assert.equal(state.game, 'idle');
  assert.equal(state.runtime.installed, true);
  assert.equal(await text('launch-sub'), '');
  assert.equal(await session.execute('return document.getElementById("launch-sub").hidden'), true);
});

test('the graphics card chosen in Graphics reaches the game, and a card that has gone shows the message', async () => {
  await showView('graphics');
  const options = await waitFor(async () => {
    const labels = await session.execute('return [...document.querySelectorAll("#gpu-choice option")].map((o) => o.textContent)');
    return labels.length === 3 ? labels : null;
  }, 'the card list');
  assert.deepEqual(options, [
    'Automatic (Fixture Integrated 600)',
    'Fixture Integrated 600 · integrated',
    'Fixture Dedicated 7000 · dedicated',
  ]);
  // The choice is made on the list's drawn buttons, as the player does.
  const picks = await session.execute(
    'const box = document.getElementById("gpu-choice").nextElementSibling; return [...box.querySelectorAll("button")].map((b) => b.textContent)',
  );
  assert.deepEqual(picks, options);
  await click('#gpu-choice + .pick-list button:nth-child(3)');
  assert.equal((await pageState()).gpu, 'uuid-dgpu');
  // Saved within a moment: load_settings answers the choice.
  await waitFor(async () => JSON.parse((await session.invoke('load_settings')).value).gpu === 'uuid-dgpu', 'the saved choice');

  await showView('play');
  const before = runs().length;
  await click('#launch');
  await waitFor(async () => (await text('game-log-state')) === 'The game closed normally.', 'the second run', GAME_LIMIT);
  const run = runs()[before];
  assert.ok(run.args.includes('--vulkan_device_uuid=uuid-dgpu'), JSON.stringify(run.args));

  // The chosen card is no longer listed: the game starts with the automatic one and the window says so.
  writeScenario([[{ exit: 0 }]], CARDS.slice(0, 1));
  await session.execute('window.e2eToasts = []; new MutationObserver(() => e2eToasts.push(document.getElementById("toast").textContent)).observe(document.getElementById("toast"), { childList: true, characterData: true, subtree: true })');
  await click('#launch');
  await waitFor(async () => (await session.execute('return window.e2eToasts')).includes(
    'The chosen graphics card is not in this computer any more: the game uses the automatic one.'), 'the gpu-missing message', GAME_LIMIT);
  await waitFor(async () => (await pageState()).game === 'idle' && runs().length === before + 2, 'the third run');
  assert.ok(!runs()[before + 1].args.some((arg) => arg.startsWith('--vulkan_device_uuid=')), JSON.stringify(runs()[before + 1].args));
});

test('the other Graphics choices are saved as they are made', async () => {
  await showView('graphics');
  const pick = (select, label) =>
    session.execute(
      `const button = [...document.getElementById(arguments[0]).nextElementSibling.querySelectorAll('button')].find((b) => b.textContent === arguments[1]);
       button.click(); return document.getElementById(arguments[0]).value;`,
      [select, label],
    );
  assert.equal(await pick('display-mode', 'Windowed'), 'windowed');
  assert.equal(await pick('render-resolution', '1920 × 1080'), '1920x1080');
  assert.equal(await pick('while-playing', 'Keep it open'), 'keep');
  await click('#overlay-key option[value="F9"]');
  await waitFor(async () => {
    const saved = JSON.parse((await session.invoke('load_settings')).value);
    return saved.fullscreen === false && saved.graphics.renderResolution === '1920x1080' && saved.minimizeWhilePlaying === false &&
      saved.overlayKey === 'F9';
  }, 'the saved Graphics choices');
  const labels = await session.execute('return [...document.querySelectorAll("#render-resolution option")].map((o) => o.textContent)');
  assert.match(labels[0], /^Automatic \(\d+ × \d+\)$/);
  assert.equal(labels[1], 'Original (1280 × 720)');
});

test('a shader preparation fills its card and keeps its record; the log hides', async () => {
  writeScenario([[{ out: 'warming up' }, { shaders: 3 }, { exit: 0 }]], CARDS);
  await showView('play');
  await click('#shader-card-prepare');
  await waitFor(async () => (await text('shader-card-detail')) === '3 pipelines ready. The game starts with them already made.', 'the prepared shaders', GAME_LIMIT);
  // The card is drawn just before the record is stored.
  const record = await waitFor(async () => JSON.parse(await session.execute('return localStorage.getItem("orvan.shadersPrepared")')), 'the stored record');
  assert.equal(record.total, 3);
  assert.equal(await session.execute('return document.getElementById("shader-card-prepare").textContent'), 'Prepare again');
  await waitFor(async () => (await text('game-log-body')).includes('warming up\n'), 'the preparation\'s other line in the log');
  assert.ok(!(await text('game-log-body')).includes('ORVAN_SHADERS'));
  await click('#game-log-hide');
  assert.equal(await session.execute('return document.getElementById("game-log").hidden'), true);
});

test('an unsupported edition chosen in the folder dialog shows its report, which opens the report page', async () => {
  const unknown = path.join(home.home, 'other-edition');
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['folder', unknown, '--edition', 'unknown']);
  // The location bar completes a folder's only subfolder as it is typed: a second one keeps the typed path whole.
  mkdirSync(path.join(unknown, 'Extras'));
  const saved = (await pageState()).savedGameFolder;
  await showView('install');
  const before = visibleWindows();
  await click('#pick-game');
  const dialog = await waitFor(() => [...visibleWindows()].find((id) => !before.has(id)), 'the folder dialog');
  // The dialog opens on Recent, where a typed place is not taken: browse the home folder first.
  const checked = async () => /^This edition of Stonereach 3 \(Media ID [0-9A-F]{8}\) is not supported yet\.$/.test(await text('game-check'));
  await answerFolderDialog(display.display, dialog, unknown, checked, { first: ['alt+Home'] });
  await waitFor(checked, 'the check', 20000).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify((await pageState()).gameCheck)} ${await text('game-check')}`);
  });
  assert.equal(await session.execute('return document.getElementById("game-check").dataset.state'), 'error');
  const report = await text('edition-report-text');
  assert.match(report, /^Title ID: 3E7B19C4\nMedia ID: [0-9A-F]{8}\ndefault\.xex SHA-256: [0-9a-f]{64}\n/);
  assert.equal((await pageState()).savedGameFolder, saved, 'the working folder stays chosen');
  assert.equal(await text('status-game-detail'), await text('game-check'));
  await click('#edition-report-open');
  await waitFor(() => existsSync(opened), 'the report page in the browser');
  assert.match(readFileSync(opened, 'utf8'), /^https:\/\//);
});

test('Installation: the game language is chosen and saved; a newer developer build is installed by its button', async () => {
  await showView('install');
  assert.deepEqual(await session.execute('return [...document.querySelectorAll("#game-language option")].map((o) => o.value)'), ['FRA', 'INT']);
  await click('#game-language option[value="FRA"]');
  await waitFor(async () => {
    const saved = JSON.parse((await session.invoke('load_settings')).value);
    return saved.gameLanguage === 'FRA' && saved.gameLanguageChosen === true;
  }, 'the saved game language');

  // The build is newer than the installed copy (made older here); the window's next focus reads the status again.
  const earlier = new Date(Date.now() - 3_600_000);
  utimesSync(path.join(runtime, 'orvan.exe'), earlier, earlier);
  await session.execute('window.dispatchEvent(new Event("focus"))');
  await waitFor(async () => (await text('runtime-status')) === 'An update of the runtime is ready', 'the update line');
  assert.equal(await text('install-runtime'), 'Update runtime');
  await session.execute('window.e2eToasts = []; new MutationObserver(() => e2eToasts.push(document.getElementById("toast").textContent)).observe(document.getElementById("toast"), { childList: true, characterData: true, subtree: true })');
  await waitForCompilerChecked(session);
  await click('#install-runtime');
  await waitFor(async () => (await text('runtime-status')) === 'Installed and up to date', 'the installed runtime');
  assert.ok((await session.execute('return window.e2eToasts')).includes('The game runtime is installed.'));
  assert.equal(await session.execute('return document.getElementById("install-runtime").hidden'), true);
});
