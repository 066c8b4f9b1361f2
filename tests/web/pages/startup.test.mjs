// The main window's start, against the pages served with the launcher's security policy and a stand-in bridge:
// which commands go out in which order, every subscription before what can cause its event, what a failing read
// leaves, and when the start's update check ends.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LAUNCHER_VERSION, bridgeLog, commandsSent, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const firstOrder = (entries) => [...new Set(entries.map((entry) => entry.cmd))];
const stateOf = (page) => page.evaluate(async () => JSON.parse(JSON.stringify((await import('./main.js')).state)));

const settings = (extra = {}) => ({
  gameFolder: null, userName: null, fullscreen: true, graphics: { renderResolution: null }, uiLanguage: 'auto',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'list', seenReleaseNotes: null, gpu: null,
  savesFolder: '/home/p/Saves', minimizeWhilePlaying: true, account: null, overlayKey: 'F1', ...extra,
});
const RUNTIME_INSTALLED = { installed: true, buildFound: true, updateAvailable: false, path: '/r', source: 'build', updateKind: null };

describe('first start with default settings', () => {
  let page;
  let consoleMessages;
  before(async () => {
    ({ page, consoleMessages } = await openPage(shared.browser, shared.server, {
      answers: {
        get_system_info: { value: { chip: 'Ryzen 7', gpus: ['Radeon 780M'], memoryGb: 32, arch: 'x86_64', os: 'linux' } },
        load_settings: { value: settings() },
        get_runtime_status: { value: { installed: false, buildFound: false, updateAvailable: false, source: 'none' } },
        check_for_update: { value: null },
      },
    }));
    await waitForCommand(page, 'end_update_check');
  });

  test('sends the reads in the start order and nothing for a service account, a game or graphics cards', async () => {
    assert.deepEqual(firstOrder(await commandsSent(page)), [
      'shader_storage_bytes', 'dlc_state', 'get_system_info', 'get_runtime_status', 'get_compiler_status',
      'load_settings', 'get_achievements', 'get_save_status', 'check_for_update', 'update_state', 'tavrine_server',
      'get_release_notes', 'end_update_check',
    ]);
  });

  test('asks the version right after the system description, and the achievements without a folder', async () => {
    const log = await bridgeLog(page);
    const at = (predicate) => log.findIndex(predicate);
    const version = at((entry) => entry.kind === 'version');
    assert.equal(log[version - 1].cmd, 'get_system_info');
    assert.equal(log[version + 1].cmd, 'get_runtime_status');
    const achievements = log.find((entry) => entry.cmd === 'get_achievements');
    assert.deepEqual(achievements.args, { gameFolder: null, gameLanguage: null, uiLocale: 'en' });
  });

  test('every event is followed before any command is sent', async () => {
    const log = await bridgeLog(page);
    const firstCommand = log.findIndex((entry) => entry.kind === 'invoke');
    const subscribedEarly = log.slice(0, firstCommand).filter((entry) => entry.kind === 'listen').map((entry) => entry.event);
    assert.deepEqual(subscribedEarly, ['gamepad-input', 'game-output', 'game-restart', 'game-exit']);
    const all = log.filter((entry) => entry.kind === 'listen').map((entry) => entry.event);
    for (const event of ['gamepad-input', 'game-output', 'game-restart', 'game-exit', 'drag-drop', 'gpu-missing',
      'runtime-build-progress', 'update-progress', 'tavrine-event', 'tavrine-events-state']) {
      assert.ok(all.includes(event), `${event} is followed`);
    }
    assert.equal(all.filter((event) => event === 'game-exit').length, 2, 'Play and the update button follow game-exit');
  });

  test('draws the shell: Play active, the Linux wording, versions in the rail, English everywhere', async () => {
    assert.equal(await page.textContent('#play-eyebrow'), 'Native Linux port · Stonereach 3');
    assert.equal(await page.textContent('#play-lede'), 'Your copy of the game, recompiled for Linux.');
    assert.equal(await page.textContent('#launcher-version'), `Launcher ${LAUNCHER_VERSION}`);
    assert.equal(await page.textContent('#runtime-version'), 'Runtime Corvex 0.10.0');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.title(), 'Orvan Launcher');
    assert.deepEqual(await page.$$eval('.nav-item.is-active, section.view.is-active', (els) => els.map((el) => el.dataset.view)), ['play', 'play']);
    assert.equal(await page.$$eval('#spores .spore', (els) => els.length), 26);
    assert.equal(await page.isHidden('#player-line'), true);
    assert.equal(await page.inputValue('#ui-language'), 'auto');
    assert.equal(await page.textContent('#ui-language option[value="auto"]'), 'System (English)');
    assert.deepEqual(consoleMessages.filter((message) => message.type === 'error' || message.type === 'pageerror'), []);
  });

  test('no security-policy violation during the whole start', async () => {
    assert.deepEqual(await page.evaluate(() => window.__standIn.violations), []);
  });
});

test('a start with a service account, a saved game and an installed runtime', async () => {
  const { page, context } = await openPage(shared.browser, shared.server, {
    answers: {
      load_settings: { value: settings({ account: 'tavrine', userName: ' 9Quartz  Fox', gameFolder: '/games/sr3', gameLanguage: 'FRA' }) },
      get_runtime_status: { value: RUNTIME_INSTALLED },
      check_game_folder: { value: { status: 'ok', folder: '/games/sr3', versionId: 'tu0', versionName: 'Retail', mediaId: 'ABCD1234' } },
      tavrine_sign_in: { value: { gamertag: 'Quartz Fox', tag: 5172 } },
      get_system_info: { value: { chip: null, gpus: [], memoryGb: null, arch: 'x86_64', os: 'linux' } },
    },
  });
  await waitForCommand(page, 'end_update_check');
  const sent = await commandsSent(page);
  assert.deepEqual(firstOrder(sent).filter((cmd) => cmd !== 'tavrine_account'), [
    'shader_storage_bytes', 'dlc_state', 'get_system_info', 'get_runtime_status', 'get_compiler_status',
    'load_settings', 'tavrine_status', 'tavrine_sign_in', 'check_game_folder', 'get_achievements', 'get_save_status',
    'check_for_update', 'update_state', 'tavrine_events_start', 'tavrine_friends', 'tavrine_server',
    'get_release_notes', 'list_gpus', 'end_update_check',
  ]);
  const find = (cmd) => sent.find((entry) => entry.cmd === cmd);
  assert.deepEqual(find('tavrine_sign_in').args, { gamertag: 'Quartz Fox' });
  assert.deepEqual(find('tavrine_status').args, { titleId: '3E7B19C4' });
  assert.deepEqual(find('check_game_folder').args, { path: '/games/sr3' });
  assert.deepEqual(find('get_achievements').args, { gameFolder: '/games/sr3', gameLanguage: 'FRA', uiLocale: 'en' });
  assert.deepEqual(find('tavrine_friends').args, { path: '/v1/friends', body: {} });
  assert.ok(sent.findIndex((entry) => entry.cmd === 'tavrine_account') > sent.findIndex((entry) => entry.cmd === 'tavrine_sign_in'));
  assert.equal(sent.filter((entry) => entry.cmd === 'get_achievements').length, 1, 'read once, by the game check');
  const log = await bridgeLog(page);
  const index = (predicate) => log.findIndex(predicate);
  assert.ok(index((e) => e.event === 'tavrine-event') < index((e) => e.cmd === 'tavrine_events_start'));
  assert.equal(await page.textContent('#player-line-text'), 'Quartz Fox#5172 · Connected to Tavrine');
  const state = await stateOf(page);
  assert.equal(state.userName, 'Quartz Fox');
  assert.equal(state.savedGameFolder, '/games/sr3');
  await context.close();
});

test('a start that resumes an update installs a kit runtime, finishes the update and says so', async () => {
  const { page, context } = await openPage(shared.browser, shared.server, {
    answers: {
      load_settings: { value: settings({ account: 'local', userName: 'Ann' }) },
      get_runtime_status: { value: { installed: false, buildFound: true, updateAvailable: true, path: '/r', source: 'kit', updateKind: 'build' } },
      install_runtime: { value: RUNTIME_INSTALLED, delayMs: 50 },
      update_state: { value: { from: '0.6.13', to: '0.6.14', notes: '', phase: 'game' } },
      finish_update: { value: { from: '0.6.13', to: '0.6.14', notes: '', phase: 'game' } },
    },
  });
  await waitForCommand(page, 'get_release_notes');
  const log = await bridgeLog(page);
  const index = (predicate) => log.findIndex(predicate);
  const order = ['update_state', 'install_runtime', 'finish_update'].map((cmd) => index((e) => e.cmd === cmd));
  assert.deepEqual([...order].sort((a, b) => a - b), order);
  assert.ok(index((e) => e.event === 'runtime-build-progress') < order[1], 'build progress followed before the build');
  assert.ok(index((e) => e.event === 'game-exit') < order[1]);
  assert.equal(await page.textContent('#player-line-text'), 'Ann · Local account');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Orvan 0.6.14 installed. The game is ready.');
  await context.close();
});

test('every read failing leaves the initial values and the start still ends the update check', async () => {
  const fail = { error: 'the core is unhappy' };
  const commands = ['shader_storage_bytes', 'dlc_state', 'get_system_info', 'get_runtime_status', 'get_compiler_status',
    'load_settings', 'get_achievements', 'get_save_status', 'check_for_update', 'update_state', 'tavrine_server',
    'get_release_notes'];
  const { page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
    answers: Object.fromEntries(commands.map((cmd) => [cmd, fail])),
  });
  await waitForCommand(page, 'end_update_check');
  const state = await stateOf(page);
  assert.equal(state.system, null);
  assert.equal(state.launcherVersion, LAUNCHER_VERSION, 'the version still comes from the host');
  assert.deepEqual(state.runtime, { installed: false, buildFound: false, updateAvailable: false });
  assert.equal(state.fullscreen, false, 'an empty settings object gives windowed');
  assert.equal(state.minimizeWhilePlaying, true);
  assert.equal(state.overlayKey, 'F1');
  assert.deepEqual(state.achievements, { status: 'unavailable', detail: 'the core is unhappy' });
  const errors = consoleMessages.filter((m) => m.type === 'error').map((m) => m.text);
  for (const record of ['Detecting the system failed:', 'Loading settings failed:', 'Reading the achievements failed:']) {
    assert.ok(errors.some((text) => text.startsWith(record)), record);
  }
  assert.ok(!(await commandsSent(page)).some((entry) => entry.cmd === 'list_gpus'));
  await context.close();
});

describe('when the start ends the update check', () => {
  // On the page's own clock, which stands still from just before the check: only the test moves it, so what the
  // page does in between takes no time however busy the machine is.
  async function openBeforeTheCheck(checkAnswer) {
    const opened = await openPage(shared.browser, shared.server, {
      answers: { check_for_update: checkAnswer, get_save_status: { value: null, held: true } },
      beforeLoad: (p) => p.clock.install(),
    });
    const { page } = opened;
    // The start reads the saves just before it begins the check: time stops while that read waits.
    await waitForCommand(page, 'get_save_status');
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10_000);
    await page.evaluate(() => window.__standIn.release('get_save_status'));
    await waitForCommand(page, 'check_for_update');
    return opened;
  }
  const ended = async (page) => (await commandsSent(page)).some((entry) => entry.cmd === 'end_update_check');

  test('an answer after 200 ms ends it 700 ms after the check began', async () => {
    const { page, context } = await openBeforeTheCheck({ value: null, held: true });
    await page.clock.runFor(200);
    await page.evaluate(() => window.__standIn.release('check_for_update'));
    await page.clock.runFor(499);
    assert.equal(await ended(page), false, 'not before 700 ms');
    await page.clock.runFor(1);
    await waitForCommand(page, 'end_update_check');
    await context.close();
  });

  test('no answer at all ends it after 8 s', async () => {
    const { page, context } = await openBeforeTheCheck({ pending: true });
    await page.clock.runFor(7999);
    assert.equal(await ended(page), false, 'not before 8 s');
    await page.clock.runFor(1);
    await waitForCommand(page, 'end_update_check');
    await context.close();
  });
});
