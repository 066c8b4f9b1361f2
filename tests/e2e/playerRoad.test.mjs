// A new player's road in the real window: the test launcher (with the fixture registry of known builds) starts
// with an empty home and a small test kit; the player chooses a fixture disc image in the real file dialog, sees its
// edition and the compiler, presses Play to build the runtime with the real clang++-19, presses Play again and
// reads the game's output until it closes. Screenshots of the three views are kept at both window sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { BUILD_DIR, TEST_LAUNCHER, answerFileDialog, closeInOrder, findVisibleWindows, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, waitForViewDrawn, xdotoolOn } from './harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.join(HERE, 'artifacts');
const PROGRAMS = path.join(BUILD_DIR, 'test-programs');
// The fixture registry's World edition names this manifest; the kit must hold one of that name.
const WORLD_MANIFEST = 'orvan_5A5A0001.toml';
const KIT_SOURCES = 4;

let display, home, driver, session;
let image;

const xdotool = (args) => xdotoolOn(display.display, args);
const visibleWindows = () => new Set(findVisibleWindows(display.display, ['--name', '']));

// The page's interface state, as JSON.
const pageState = () =>
  session.executeAsync('import("./main.js").then((main) => arguments[0](JSON.parse(JSON.stringify(main.state))))');
const text = (id) => session.execute('return document.getElementById(arguments[0])?.textContent ?? null', [id]);
const click = async (css) => session.click(await session.findElement(css));

async function showView(name) {
  await click(`.nav-item[data-view="${name}"]`);
  await waitFor(() => session.execute('return document.querySelector("section.view.is-active")?.dataset.view === arguments[0]', [name]), `the ${name} view`);
}

async function resize(width, height) {
  const id = xdotool(['search', '--onlyvisible', '--name', '^Orvan Launcher$']).split('\n')[0];
  xdotool(['windowsize', id, String(width), String(height)]);
  await waitFor(async () => {
    const [w, h] = await session.execute('return [innerWidth, innerHeight]');
    return w === width && h === height;
  }, `the window at ${width}×${height}`, 5000);
}

async function keepScreenshots(view) {
  for (const [width, height] of [[1200, 760], [960, 620]]) {
    await resize(width, height);
    await showView(view);
    await waitForViewDrawn(session);
    writeFileSync(path.join(ARTIFACTS, `${view}-${width}x${height}.png`), await session.screenshot());
  }
  await resize(1200, 760);
}

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  display = await startDisplay();
  home = temporaryHome();
  image = path.join(home.home, 'copies', 'stonereach.iso');
  mkdirSync(path.dirname(image), { recursive: true });
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['image', image, '--edition', 'world', '--languages', 'INT,FRA']);
  const kit = path.join(home.home, 'kit');
  execFileSync(path.join(PROGRAMS, 'test-kit-driver'), ['kit', kit, String(KIT_SOURCES), 'link-1']);
  renameSync(path.join(kit, 'manifests', 'game-1.toml'), path.join(kit, 'manifests', WORLD_MANIFEST));
  const env = launcherEnv(display.display, home.home, { ORVAN_KIT: kit, ORVAN_RUNTIME_BUILD: undefined });
  ({ driver, session } = await startLauncher(env, { binary: TEST_LAUNCHER, dialogs: true }));
});

after(() => closeInOrder(session, driver, display, home));

test('first start, choose a disc image, build the runtime, play and read the game log', async () => {
  // First start: nothing chosen, Play offers the installation.
  assert.equal(await text('status-game-detail'), 'No folder selected');
  assert.equal(await session.execute('return document.getElementById("launch").classList.contains("is-install")'), true);
  await keepScreenshots('play');

  // Play without game files leads to Installation with the focus on the folder picker.
  await showView('play');
  await click('#launch');
  await waitFor(() => session.execute('return document.activeElement?.id === "pick-game"'), 'the focus on the picker');

  // The real file dialog, answered by typing the image's path.
  const before = visibleWindows();
  await click('#pick-game-image');
  const dialog = await waitFor(() => [...visibleWindows()].find((id) => !before.has(id)), 'the file dialog');
  await answerFileDialog(display.display, dialog, image, async () => (await text('game-folder-path')) === image);

  await waitFor(async () => (await text('game-check')) === 'World edition · Media ID 5A5A0001', 'the edition', 20000);
  assert.equal(await text('game-folder-path'), image);
  assert.deepEqual(await session.execute('return [...document.querySelectorAll("#game-language option")].map((o) => o.value)'), ['FRA', 'INT']);
  const compiler = await waitFor(async () => {
    const line = await text('compiler-status');
    return line.startsWith('Ready: ') ? line : null;
  }, 'the compiler report', 60000);
  assert.match(compiler, /^Ready: clang 19/);
  assert.equal(await text('runtime-status'), 'Not built yet: the game is built when you press Play.');
  await keepScreenshots('install');

  // Play builds the runtime from the kit; the build card shows the phases as they come.
  await showView('play');
  assert.equal(await text('status-game-detail'), 'World edition · Media ID 5A5A0001');
  assert.equal(await session.execute('return document.querySelector("#launch .btn-launch-label").textContent'), 'INSTALL');
  await session.execute(`
    window.e2eBuildTexts = [];
    window.e2eBuildPhases = [];
    const phase = document.getElementById('build-card-phase');
    new MutationObserver(() => window.e2eBuildTexts.push(phase.textContent)).observe(phase, { childList: true, characterData: true, subtree: true });
    __ORVAN__.event.listen('runtime-build-progress', (e) => window.e2eBuildPhases.push(e.payload.phase));`);
  await click('#launch');
  await waitFor(() => session.execute('return !document.getElementById("build-card").hidden'), 'the build card');
  await waitFor(async () => (await pageState()).runtime.installed === true, 'the runtime', 170000, 200);
  const phases = await session.execute('return window.e2eBuildTexts');
  assert.ok(phases.includes('Preparing to build the game…'), JSON.stringify(phases));
  // The card draws once a frame, so a phase that is over within one may never show; every phase still reaches
  // the page, in order.
  const reported = await session.execute('return window.e2eBuildPhases');
  const order = ['preparing', 'compiling', 'linking', 'installing'].map((phase) => reported.indexOf(phase));
  assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), JSON.stringify(reported));
  assert.ok(phases.some((line) => /^Compiling the game: \d+ of \d+ files$/.test(line)), JSON.stringify(phases));
  await waitFor(() => session.execute('return document.getElementById("build-card").hidden'), 'the card to go');
  const arch = (await pageState()).system?.arch ?? (await session.execute('return navigator.platform.split(" ").pop()'));
  assert.equal(await text('status-runtime-detail'), `Corvex 0.10.0 · Linux ${arch}`);
  assert.equal(await session.execute('return document.querySelector("#launch .btn-launch-label").textContent'), 'Play');

  // Play again: the built runtime runs, its output reaches the game log, and the header tells how it ended.
  await click('#launch');
  await waitFor(async () => (await text('game-log-state')) === 'The game closed normally.', 'the game to close', 60000);
  // Lines wait while the window is minimised for the game, and are drawn once the launcher has restored it at
  // the game's end, even when the game ended before the minimise landed.
  const log = await waitFor(async () => {
    const body = await text('game-log-body');
    return body.includes('\nparts ') ? body : null;
  }, 'the game output in the log');
  assert.match(log, /^orvan test runtime\n/m);
  assert.match(log, new RegExp(`^parts ${KIT_SOURCES} sum -?\\d+ xex [0-9a-f]+\\n`, 'm'));
  assert.equal(await session.execute('return document.getElementById("game-log-state").dataset.state'), 'ok');
  assert.equal((await pageState()).game, 'idle');
  await keepScreenshots('graphics');
  await showView('play');
  writeFileSync(path.join(ARTIFACTS, 'play-after-game-1200x760.png'), await session.screenshot());
});
