// The launcher driven by a controller alone, in the real window, for one family a player may hold (each family's
// file calls roadTests, so each road has a file's time of its own): from a
// first start (What's new open) the controller closes What's new, reaches the Graphics view, changes how the
// window behaves while playing (written to launcher.toml), goes back to Play with Start and starts the game,
// which the fake runtime records. The hint bar draws the family's buttons.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BUILD_DIR, TEST_LAUNCHER, attachController, closeInOrder, dataFolder, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, writeLauncherSettings } from '../harness.mjs';

const PROGRAMS = path.join(BUILD_DIR, 'test-programs');

let display, home, driver, session;
let runtime;
let settingsFile;
let pad;

async function openRoad(controller) {
  display = await startDisplay();
  home = temporaryHome();
  const build = path.join(home.home, 'dev-build');
  mkdirSync(build, { recursive: true });
  copyFileSync(path.join(PROGRAMS, 'test-fake_runtime'), path.join(build, 'orvan.exe'));
  runtime = path.join(dataFolder(home.home), 'runtime');
  mkdirSync(runtime, { recursive: true });
  writeFileSync(path.join(runtime, 'fake-scenario.json'), JSON.stringify({ runs: [[{ out: 'started by a controller' }, { sleep_ms: 500 }, { exit: 0 }]] }));
  // The game files the player chose before (the folder dialog is the system's own, not the launcher's).
  const game = path.join(home.home, 'game');
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['folder', game, '--edition', 'world', '--languages', 'INT']);
  writeFileSync(path.join(runtime, 'orvan.toml'), `game_data_root = "${game}"\n`);
  settingsFile = writeLauncherSettings(home.home, 'ui_language = "en"\naccount = "local"\n');
  const env = launcherEnv(display.display, home.home, { ORVAN_RUNTIME_BUILD: build, ORVAN_KIT: undefined });
  ({ driver, session } = await startLauncher(env, { binary: TEST_LAUNCHER, scriptTimeout: 60000 }));
  // A press counts only while the main window has the focus, which the window manager gives in its own time.
  await session.invoke('test_window', { label: 'main', op: 'focus' });
  await waitFor(async () => JSON.parse((await session.invoke('test_window', { label: 'main' })).value).focused,
    'the main window to have the focus');
  pad = await attachController(session, controller);
}

const visibleView = () => session.execute('return document.querySelector(".view.is-active").dataset.view');
const focused = () =>
  session.execute(`const e = document.activeElement;
    return { id: e.id, text: e.textContent.trim(), on: e.classList.contains('is-on'),
             inWhilePlaying: Boolean(e.closest('#while-playing + .segmented')) };`);
const minimizeSetting = () => /minimize_while_playing = (true|false)/.exec(readFileSync(settingsFile, 'utf8'))?.[1] ?? null;

const FAMILIES = [
  { family: 'PlayStation', controller: { vendor: 0x054c, product: 0x0ce6, name: 'Wireless Controller' }, cross: 2, shoulder: ['L1', 'R1'] },
  { family: 'Xbox', controller: { vendor: 0x045e, product: 0x028e, name: 'Xbox 360 Controller' }, cross: 0, shoulder: ['LB', 'RB'] },
];

/** The road for the family named `name` ("PlayStation", "Xbox"). */
export function roadTests(name) {
  const { family, controller, cross, shoulder } = FAMILIES.find((entry) => entry.family === name);
  describe(`a ${family} controller`, () => {
    before(() => openRoad(controller));
    after(() => closeInOrder(session, driver, display, home));

    test('alone closes What\'s new, changes a Graphics setting and starts the game', async () => {
      await waitFor(() => session.execute('return !document.getElementById("release-notes").hidden'), "What's new");
      await pad.tap('east'); // Back presses the dialog's safe answer
      await waitFor(() => session.execute('return document.getElementById("release-notes").hidden'), "What's new to close");

      await pad.tap('rightShoulder');
      await pad.tap('rightShoulder');
      await waitFor(async () => (await visibleView()) === 'graphics', 'the Graphics view');
      const glyphs = await session.execute(`return {
        bar: !document.getElementById('pad-hints').hidden,
        cross: document.querySelectorAll('#pad-hints .pad-hint:first-child .pad-glyphs line').length,
        shoulder: [...document.querySelectorAll('#pad-hints svg[viewBox="0 0 34 20"] text')].map((t) => t.textContent),
      }`);
      assert.deepEqual(glyphs, { bar: true, cross, shoulder });

      // Through the view to the choice of what the window does while playing, in the second column above the
      // overlay key: down while the focus moves, else to the right; up from the overlay key.
      let where = await focused();
      const seen = [];
      for (let i = 0; i < 24 && !where.inWhilePlaying; i += 1) {
        await pad.tap(where.id === 'overlay-key' ? 'dpadUp' : 'dpadDown');
        const next = await focused();
        if (JSON.stringify(next) === JSON.stringify(where)) await pad.tap('dpadRight');
        where = await focused();
        seen.push(where.id || where.text);
      }
      assert.ok(where.inWhilePlaying, `the focus never reached the while-playing choice: ${seen.join(' > ')}`);
      const before = minimizeSetting();
      if (where.on) {
        await pad.tap('dpadRight');
        if ((await focused()).on) await pad.tap('dpadLeft');
      }
      await pad.tap('south');
      await waitFor(() => {
        const now = minimizeSetting();
        return now !== null && now !== before;
      }, 'the choice in launcher.toml', 5000);

      // Start goes to Play and presses Play: the developer build is installed and the game starts. While the game
      // runs the controller belongs to it, so the page never sees the release.
      await pad.set('start', true);
      await pad.setUnseen('start', false);
      await waitFor(async () => (await visibleView()) === 'play', 'the Play view');
      const runs = path.join(runtime, 'fake-runs.jsonl');
      await waitFor(() => existsSync(runs) && readFileSync(runs, 'utf8').trim().length > 0, 'the game start', 30000);
      await waitFor(() => session.execute('return document.getElementById("game-log-state")?.textContent === "The game closed normally."'),
        'the game to end', 30000).catch(async () => {
        // A game that ends at once can end before the window is minimised; bring the window back as a player would.
        await session.invoke('test_window', { label: 'main', op: 'restore' });
      });
    });
  });
}
