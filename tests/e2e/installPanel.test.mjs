// The Installation view's panels in the real window, with the fixture registry and a small test kit: the compiler
// panel checks again and runs the install plan (a stand-in package manager on PATH, which "installs" by putting the
// real clang++-19 in place of an unusable stand-in compiler); a disc image dragged from another window onto the
// view is checked, and the same drop on another view is not; the kit build's card shows a failed build, opens its
// log in the file manager and builds when tried again; a game that ends at once leaves the window restored; a press
// on Play that a redraw comes through still starts the game; the edition report's Copy puts the report on the
// clipboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { BUILD_DIR, GAME_LIMIT, TEST_LAUNCHER, closeInOrder, launcherEnv, startDisplay, startLauncher, startProcess, stopProcess, temporaryHome, waitFor, xdotoolOn } from './harness.mjs';
import { startFakeFileManager, startSessionBus } from './support/sessionBus.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PROGRAMS = path.join(BUILD_DIR, 'test-programs');
// The fixture registry's World edition names this manifest; the kit must hold one of that name.
const WORLD_MANIFEST = 'orvan_5A5A0001.toml';
const KIT_SOURCES = 2;
const CLANG = execFileSync('sh', ['-c', 'command -v clang++-19']).toString().trim();

let display, home, driver, session;
let bus;
let fileManager;
let tools; // the folder first on the launcher's PATH: the stand-in compiler, package manager and pkexec
let image;
let manifest;
let mainWindow; // the X window of the launcher's main window

const xdotool = (args) => xdotoolOn(display.display, args);
const text = (id) => session.execute('return document.getElementById(arguments[0])?.textContent ?? null', [id]);
const hidden = (id) => session.execute('return document.getElementById(arguments[0]).hidden', [id]);
const click = async (css) => session.click(await session.findElement(css));
const pageState = () =>
  session.executeAsync('import("./main.js").then((main) => arguments[0](JSON.parse(JSON.stringify(main.state))))');

async function showView(name) {
  await click(`.nav-item[data-view="${name}"]`);
  await waitFor(() => session.execute('return document.querySelector("section.view.is-active")?.dataset.view === arguments[0]', [name]), name);
}

// Records every text an element shows from now on, in `window.e2eTexts[id]`.
function recordTexts(id) {
  return session.execute(
    `window.e2eTexts ??= {};
     const element = document.getElementById(arguments[0]);
     const seen = (window.e2eTexts[arguments[0]] = [element.textContent]);
     new MutationObserver(() => seen.push(element.textContent)).observe(element, { childList: true, characterData: true, subtree: true });`,
    [id],
  );
}
const recorded = (id) => session.execute('return window.e2eTexts[arguments[0]]', [id]);

// A stand-in clang++ that answers `--version` as clang `version` and fails every compilation.
function writeUnusableCompiler(version) {
  writeFileSync(
    path.join(tools, 'clang++'),
    `#!/bin/sh\nif [ "$1" = --version ]; then echo 'clang version ${version}'; echo 'Target: x86_64-pc-linux-gnu'; exit 0; fi\n` +
      "echo 'clang++: error: this stand-in compiles nothing' >&2\nexit 1\n",
    { mode: 0o755 },
  );
}

// The package manager the install plan runs: it notes its arguments, waits until the test lets it go on (at most a
// minute), then puts the real compiler where the stand-in was.
function writePackageManager() {
  const q = (file) => `'${path.join(tools, file)}'`;
  writeFileSync(
    path.join(tools, 'apt-get'),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> ${q('apt-get.log')}\n` +
      `n=0; while [ ! -e ${q('apt-get.go')} ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done\n` +
      `printf '#!/bin/sh\\nexec ${CLANG} "$@"\\n' > ${q('clang++.new')}\nchmod 755 ${q('clang++.new')}\n` +
      `mv ${q('clang++.new')} ${q('clang++')}\n`,
    { mode: 0o755 },
  );
  // Only asked for when the launcher does not run as the administrator.
  writeFileSync(path.join(tools, 'pkexec'), '#!/bin/sh\nexec "$@"\n', { mode: 0o755 });
}

// Drags `file` from a window of its own (a GTK drag source offering text/uri-list, as a file manager does) with
// the pointer and drops it in the middle of the launcher's window. The button is let go only once the page has
// seen the drag over it (the web view has the file's place by then), and the drag ends when the page has seen the
// drop. The page's drag events are kept in `window.e2eDrops`.
async function dragOntoLauncher(file) {
  await session.execute('window.e2eDrops = [];');
  const seen = (type) => session.execute('return window.e2eDrops.includes(arguments[0])', [type]);
  const source = startProcess('/usr/bin/python3', [path.join(HERE, 'support/drag_source.py'), file], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, DISPLAY: display.display },
  });
  let said = '';
  source.stdout.on('data', (chunk) => (said += chunk));
  try {
    const id = await waitFor(() => /^ready (\d+)$/m.exec(said)?.[1], 'the drag source');
    xdotool(['windowactivate', '--sync', id]);
    xdotool(['mousemove', '--window', id, '100', '100']);
    xdotool(['mousedown', '1']);
    // Past the toolkit's drag threshold in small steps until the source says the drag has begun, then over the
    // launcher until the page sees the drag.
    await waitFor(() => {
      xdotool(['mousemove_relative', '--', '6', '6']);
      return /^begun$/m.test(said);
    }, 'the drag to begin', 10000, 20);
    let offset = 0;
    await waitFor(async () => {
      offset = (offset + 7) % 40;
      xdotool(['mousemove', '--window', mainWindow, String(580 + offset), String(380 + offset)]);
      return seen('over');
    }, 'the drag over the launcher', 10000, 150);
    xdotool(['mouseup', '1']);
    await waitFor(() => seen('drop'), 'the drop');
  } finally {
    await stopProcess(source);
  }
}

// The window manager's own word on the main window: "Normal" or "Iconic".
function windowManagerState() {
  const said = execFileSync('xprop', ['-id', mainWindow, 'WM_STATE'], { env: { ...process.env, DISPLAY: display.display } }).toString();
  return /window state: (\w+)/.exec(said)?.[1];
}

function watchToasts() {
  return session.execute(
    'window.e2eToasts = []; new MutationObserver(() => e2eToasts.push(document.getElementById("toast").textContent)).observe(document.getElementById("toast"), { childList: true, characterData: true, subtree: true })',
  );
}

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  bus = await startSessionBus();
  fileManager = await startFakeFileManager(bus.address, path.join(home.home, 'file-manager.jsonl'));
  tools = path.join(home.home, 'tools');
  mkdirSync(tools);
  writeUnusableCompiler('99.0.0');
  writePackageManager();
  image = path.join(home.home, 'copies', 'stonereach.iso');
  mkdirSync(path.dirname(image), { recursive: true });
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['image', image, '--edition', 'world', '--languages', 'INT,FRA']);
  const kit = path.join(home.home, 'kit');
  execFileSync(path.join(PROGRAMS, 'test-kit-driver'), ['kit', kit, String(KIT_SOURCES), 'link-1']);
  manifest = path.join(kit, 'manifests', WORLD_MANIFEST);
  renameSync(path.join(kit, 'manifests', 'game-1.toml'), manifest);
  const env = launcherEnv(display.display, home.home, {
    ORVAN_KIT: kit,
    PATH: `${tools}:${process.env.PATH}`,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    ORVAN_RUNTIME_BUILD: undefined,
  });
  ({ driver, session } = await startLauncher(env, { binary: TEST_LAUNCHER, scriptTimeout: 60000, dialogs: true }));
  mainWindow = xdotool(['search', '--onlyvisible', '--name', '^Orvan Launcher$']).split('\n')[0];
  await session.execute('window.e2eDrops = []; __ORVAN__.webview.onDragDropEvent((e) => e2eDrops.push((e?.payload ?? e).type));');
});

after(() => closeInOrder(session, driver, fileManager, bus, display, home));

test('the compiler panel checks again, and its Install runs the install plan and follows it', async () => {
  await showView('install');
  const unusable = (version) => new RegExp(`^clang ${version.replaceAll('.', '\\.')} was found but cannot build the game: clang\\+\\+: error: this stand-in compiles nothing$`);
  await waitFor(async () => unusable('99.0.0').test(await text('compiler-status')), 'the unusable compiler', GAME_LIMIT);
  assert.equal(await session.execute('return document.getElementById("compiler-status").dataset.state'), 'warn');
  assert.equal(await hidden('compiler-install'), false);
  assert.equal(await hidden('compiler-check'), false);
  assert.equal(await hidden('compiler-manual'), false);
  const command = `${process.getuid() === 0 ? '' : 'pkexec '}apt-get install -y clang-19`;
  assert.equal(await text('compiler-manual-text'), command);

  // Check again reads the compiler anew: the panel says it is looking, then names the other version.
  writeUnusableCompiler('98.1.0');
  await recordTexts('compiler-status');
  await click('#compiler-check');
  await waitFor(async () => unusable('98.1.0').test(await text('compiler-status')), 'the second reading', GAME_LIMIT);
  assert.ok((await recorded('compiler-status')).includes('Looking for a compiler…'), JSON.stringify(await recorded('compiler-status')));
  assert.equal(await hidden('compiler-check'), false);

  // Install runs the plan's command; the panel says so while it runs, then reads the compiler it installed.
  await watchToasts();
  await click('#compiler-install');
  await waitFor(async () => (await text('compiler-status')) === 'Installing the compiler… this can take a while.', 'the install under way');
  assert.equal(await hidden('compiler-install'), true);
  assert.equal(await hidden('compiler-check'), true);
  await waitFor(() => existsSync(path.join(tools, 'apt-get.log')), 'the package manager to start');
  assert.equal(readFileSync(path.join(tools, 'apt-get.log'), 'utf8'), 'install -y clang-19\n');
  assert.equal(await text('compiler-status'), 'Installing the compiler… this can take a while.');
  writeFileSync(path.join(tools, 'apt-get.go'), '');
  const ready = await waitFor(async () => {
    const line = await text('compiler-status');
    return line.startsWith('Ready: ') ? line : null;
  }, 'the installed compiler', GAME_LIMIT);
  assert.match(ready, /^Ready: clang 19\./);
  assert.equal(await session.execute('return document.getElementById("compiler-status").dataset.state'), 'ok');
  for (const id of ['compiler-install', 'compiler-check', 'compiler-manual']) assert.equal(await hidden(id), true, id);
  assert.ok((await session.execute('return window.e2eToasts')).includes(`Compiler installed: ${ready.slice('Ready: '.length)}`));
});

test('a disc image dropped on the Installation view is checked; dropped on another view it is not', async () => {
  await showView('play');
  await dragOntoLauncher(image);
  // The page's own drop handler ran before the test's saw the drop; a check it asked for would have been asked
  // before this round trip through the bridge.
  assert.equal((await session.invoke('load_settings')).ok, true);
  assert.equal((await pageState()).gameCheck ?? null, null);
  assert.equal(await text('status-game-detail'), 'No folder selected');

  await showView('install');
  await dragOntoLauncher(image);
  await waitFor(async () => (await text('game-check')) === 'World edition · Media ID 5A5A0001', 'the dropped image checked', 20000);
  assert.equal(await text('game-folder-path'), image);
  assert.equal((await pageState()).savedGameFolder, image);
  assert.equal(await text('runtime-status'), 'Not built yet: the game is built when you press Play.');
});

test('the build card: a failed build says why and opens its log; Try again builds the game', async () => {
  const kitManifest = readFileSync(manifest, 'utf8');
  assert.match(kitManifest, /^fault = "none"$/m);
  writeFileSync(manifest, kitManifest.replace('fault = "none"', 'fault = "compile-error"'));
  await showView('play');
  await click('#launch');
  await waitFor(async () => (await text('build-card-title')) === 'The build failed', 'the failed build', 120000, 200);
  const why = await text('build-card-phase');
  const log = /^Building the game failed while compiling: .+ \(full log: (\/.+)\)$/s.exec(why)?.[1];
  assert.ok(log, why);
  assert.ok(readFileSync(log, 'utf8').includes('missing_value_one'), 'the log holds the compiler\'s error');
  assert.equal(await session.execute('return document.getElementById("build-card-phase").dataset.state'), 'error');
  assert.equal(await hidden('build-card-bar-track'), true);
  assert.equal(await hidden('build-card-retry'), false);
  assert.equal(await session.execute('return document.getElementById("build-card-retry").disabled'), false);
  assert.equal(await hidden('build-card-log'), false);

  // Open the build log: the file manager is asked to show the file.
  await click('#build-card-log');
  const calls = await waitFor(() => (fileManager.calls().length ? fileManager.calls() : null), 'the file manager call');
  assert.equal(calls[0].method, 'ShowItems');
  assert.deepEqual(calls[0].uris, [`file://${log}`]);

  // Mended, the kit builds when tried again: the card shows the build, then goes.
  writeFileSync(manifest, kitManifest);
  await recordTexts('build-card-title');
  await click('#build-card-retry');
  await waitFor(async () => (await pageState()).runtime?.installed === true, 'the built runtime', 120000, 200);
  assert.ok((await recorded('build-card-title')).includes('Building the game'), JSON.stringify(await recorded('build-card-title')));
  await waitFor(() => session.execute('return document.getElementById("build-card").hidden'), 'the card to go');
  assert.equal(await session.execute('return document.querySelector("#launch .btn-launch-label").textContent'), 'Play');
});

// Waits until the launcher no longer counts its window minimised (no minimise on its way, none reported) and
// the window manager shows it.
async function restored(when) {
  const launcherSays = async () => JSON.parse((await session.invoke('test_window', { label: 'main', op: '' })).value).minimized;
  await waitFor(async () => !(await launcherSays()), `the launcher's window restored ${when}`, 60000);
  await waitFor(async () => windowManagerState() === 'Normal', `the window restored ${when}`).catch((error) => {
    throw new Error(`${error.message}: the window manager says ${windowManagerState()}`);
  });
}

// What the launcher, the window manager and the page say of the game and the window, for a run that did not end.
async function gameEvidence() {
  const launcher = (await session.invoke('test_window', { label: 'main', op: '' })).value;
  const page = await session.execute(
    'return { exits: window.e2eExits, toasts: window.e2eToasts, clicks: window.e2eClicks, shown: window.e2eShown, log: document.getElementById("game-log-state").textContent, ' +
      'play: document.querySelector("#launch .btn-launch-label").textContent, disabled: document.getElementById("launch").disabled, ' +
      'visibility: document.visibilityState, focused: document.hasFocus() }',
  );
  return `the launcher's window ${launcher}, the window manager says ${windowManagerState()}, ` +
    `the page's game ${(await pageState()).game}, the page ${JSON.stringify(page)}`;
}

test('a game that ends at once leaves the window restored, every time', async () => {
  // The built test runtime prints two lines and ends; the window is minimised for it (the default setting).
  assert.equal(JSON.parse((await session.invoke('load_settings')).value).minimizeWhilePlaying, true);
  await watchToasts();
  await session.execute('window.e2eExits = 0; __ORVAN__.event.listen("game-exit", () => e2eExits++);');
  // Where each press landed, and where the Play button was then; its button down and up too.
  await session.execute(
    'window.e2eClicks = []; for (const type of ["mousedown", "mouseup", "click"]) document.addEventListener(type, (e) => { const r = document.getElementById("launch").getBoundingClientRect(); ' +
      'e2eClicks.push(`${type} on ${e.target.id || e.target.className} at ${e.clientX},${e.clientY}; Play at ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}x${Math.round(r.height)}`); }, true);',
  );
  // When the page went hidden and shown again, by the number of game-exit events seen then.
  await session.execute('window.e2eShown = []; document.addEventListener("visibilitychange", () => e2eShown.push(`${document.visibilityState} after ${e2eExits}`));');
  for (let run = 1; run <= 5; run++) {
    await waitFor(async () => (await pageState()).game === 'idle', 'the idle view');
    await click('#launch');
    await waitFor(() => session.execute('return window.e2eExits === arguments[0]', [run]), `the end of run ${run}`, GAME_LIMIT).catch(async (error) => {
      throw new Error(`${error.message}: ${await gameEvidence()}`);
    });
    // The window manager carries out a minimise some time after it was asked: the launcher counts the window
    // minimised until the window manager has reported that minimise and the restore after it.
    await restored(`after run ${run}`);
    const window = JSON.parse((await session.invoke('test_window', { label: 'main', op: '' })).value);
    assert.equal(window.minimized, false, `run ${run}`);
  }
  await waitFor(async () => (await text('game-log-state')) === 'The game closed normally.', 'the header');
  await waitFor(async () => /^orvan test runtime\n/m.test(await text('game-log-body')), 'the game output, drawn');

  // The same two requests without a pause in between: a minimise on its way counts as one, and a restore that
  // comes before it has landed brings the window back once it has.
  const asked = JSON.parse((await session.invoke('test_window', { label: 'main', ops: ['minimize'] })).value);
  assert.equal(asked.minimized, true, 'a minimise on its way counts');
  await waitFor(async () => windowManagerState() === 'Iconic', 'the minimise to land', 5000);
  await session.invoke('test_window', { label: 'main', ops: ['restore', 'focus'] });
  await waitFor(async () => windowManagerState() === 'Normal', 'the window back', 5000);
  await session.invoke('test_window', { label: 'main', ops: ['minimize', 'restore', 'focus'] });
  await restored('after a restore that came before the minimise landed');
  assert.equal(windowManagerState(), 'Normal');
  assert.equal(JSON.parse((await session.invoke('test_window', { label: 'main', op: '' })).value).minimized, false);
});

test('a press on Play that a redraw of the view comes through still starts the game', async () => {
  // The Play view redraws on events, and one may come between the button going down and coming up: WebKit fires no
  // click when the text it pressed was replaced in between.
  await showView('play');
  await waitFor(async () => (await pageState()).game === 'idle', 'the idle view');
  await session.execute('window.e2eEnds = 0; __ORVAN__.event.listen("game-exit", () => e2eEnds++); window.e2eDowns = 0; ' +
    'document.getElementById("launch").addEventListener("mousedown", () => e2eDowns++);');
  const [x, y] = await session.execute('const r = document.getElementById("launch").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];');
  xdotool(['mousemove', '--window', mainWindow, String(x), String(y)]);
  xdotool(['mousedown', '1']);
  await waitFor(() => session.execute('return window.e2eDowns === 1'), 'the button down');
  await session.executeAsync('import("./play.js").then((play) => { play.renderPlay(); arguments[0](); })');
  xdotool(['mouseup', '1']);
  await waitFor(() => session.execute('return window.e2eEnds === 1'), 'the end of the game', GAME_LIMIT).catch(async (error) => {
    throw new Error(`${error.message}: ${await gameEvidence()}`);
  });
  await restored('after the game');
});

test("an unsupported edition's report is copied to the clipboard", async () => {
  const unknown = path.join(home.home, 'other-edition');
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['folder', unknown, '--edition', 'unknown']);
  await showView('install');
  await dragOntoLauncher(unknown);
  await waitFor(async () => /^This edition of Stonereach 3 \(Media ID [0-9A-F]{8}\) is not supported yet\.$/.test(await text('game-check')), 'the check', 20000).catch(async (error) => {
    throw new Error(`${error.message}: ${await text('game-check')} ${JSON.stringify(await session.execute('return window.e2eDrops'))}`);
  });
  const report = await text('edition-report-text');
  assert.match(report, /^Title ID: 3E7B19C4\nMedia ID: [0-9A-F]{8}\ndefault\.xex SHA-256: [0-9a-f]{64}\n/);
  await watchToasts();
  await click('#edition-report-copy');
  await waitFor(async () => (await session.execute('return window.e2eToasts')).includes('Edition report copied.'), 'the copied message');
  const clipboard = execFileSync('/usr/bin/python3', [path.join(HERE, 'support/read_clipboard.py')], {
    env: { ...process.env, DISPLAY: display.display },
    timeout: 60000, // only a bound on a hang: starting GTK in Python takes seconds on a loaded machine
  }).toString();
  assert.equal(clipboard, report);
});
