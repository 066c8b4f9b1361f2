// Play with a developer build of the runtime (the fake runtime as orvan.exe in ORVAN_RUNTIME_BUILD), in the real
// window: the first Play copies the build and starts it, an exit with code 3 shows in the log's header, the graphics
// card chosen in Graphics reaches the next run as its option, and a card that has gone shows the short message.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, Driver, TEST_LAUNCHER, launcherEnv, startDisplay, temporaryHome, waitFor, waitForShell } from './harness.mjs';

const PROGRAMS = path.join(BUILD_DIR, 'test-programs');
const CARDS = [
  { name: 'Fixture Integrated 600', uuid: 'uuid-igpu', type: 'integrated', vendorId: 32902 },
  { name: 'Fixture Dedicated 7000', uuid: 'uuid-dgpu', type: 'discrete', vendorId: 4098 },
];

let display;
let home;
let driver;
let session;
let runtime; // the per-user runtime folder the build is installed into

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
  const build = path.join(home.home, 'dev-build');
  mkdirSync(build, { recursive: true });
  copyFileSync(path.join(PROGRAMS, 'test-fake_runtime'), path.join(build, 'orvan.exe'));
  runtime = path.join(home.home, '.local/share/com.stonereach3orvan.launcher/runtime');
  mkdirSync(runtime, { recursive: true });
  writeScenario([[{ out: 'hello from the fake game' }, { err: 'a warning' }, { exit: 3 }], [{ exit: 0 }]], CARDS);
  const game = path.join(home.home, 'game');
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['folder', game, '--edition', 'world']);
  const env = launcherEnv(display.display, home.home, { ORVAN_RUNTIME_BUILD: build });
  delete env.ORVAN_KIT;
  driver = await Driver.start(env);
  session = await driver.session(TEST_LAUNCHER);
  await waitForShell(session);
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

after(async () => {
  await session?.end();
  await driver?.stop();
  await display?.stop();
  home?.remove();
});

test('Play copies the developer build, starts it and shows its output and its error exit', async () => {
  assert.equal(await session.execute('return document.querySelector("#launch .btn-launch-label").textContent'), 'Play');
  assert.equal(await text('launch-sub'), 'Installs the runtime first');
  assert.equal(await text('status-runtime-detail'), 'Installs when you press Play');
  await click('#launch');
  await waitFor(async () => (await text('game-log-state')) === 'The game closed with an error (code 3).', 'the exit', 30000);
  assert.equal(await session.execute('return document.getElementById("game-log-state").dataset.state'), 'error');
  assert.ok(existsSync(path.join(runtime, 'orvan.exe')), 'the build was copied');
  // Lines wait while the window is minimised or behind, and are drawn once it is back.
  const lines = await waitFor(async () => {
    const drawn = await session.execute(
      'return [...document.getElementById("game-log-body").children].map((e) => [e.className, e.textContent])',
    );
    return drawn.length === 2 ? drawn : null;
  }, 'the log lines');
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
  await waitFor(async () => (await text('game-log-state')) === 'The game closed normally.', 'the second run', 30000);
  const run = runs()[before];
  assert.ok(run.args.includes('--vulkan_device_uuid=uuid-dgpu'), JSON.stringify(run.args));

  // The chosen card is no longer listed: the game starts with the automatic one and the window says so.
  writeScenario([[{ exit: 0 }]], CARDS.slice(0, 1));
  await session.execute('window.e2eToasts = []; new MutationObserver(() => e2eToasts.push(document.getElementById("toast").textContent)).observe(document.getElementById("toast"), { childList: true, characterData: true, subtree: true })');
  await click('#launch');
  await waitFor(async () => (await session.execute('return window.e2eToasts')).includes(
    'The chosen graphics card is not in this computer any more: the game uses the automatic one.'), 'the gpu-missing message', 30000);
  await waitFor(async () => (await pageState()).game === 'idle' && runs().length === before + 2, 'the third run');
  assert.ok(!runs()[before + 1].args.some((arg) => arg.startsWith('--vulkan_device_uuid=')), JSON.stringify(runs()[before + 1].args));
});
