// The Installation and Graphics views against the stand-in bridge: a dropped path counts only on Installation, the
// compiler's install button and its report, the kit build's card through its phases to a failure and a retry, the
// game-language select, and every Graphics change saved with the gone card's message.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LINUX_SYSTEM, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const OK_CHECK = { status: 'ok', folder: '/games/sr3', titleId: '3E7B19C4', mediaId: '5A5A0001', versionId: 'world', versionName: 'World', languages: ['FRA', 'INT'] };
const KIT = { installed: false, buildFound: true, updateAvailable: false, path: '/r/orvan.exe', source: 'kit', updateKind: null };
const MISSING = { status: 'missing', found: null, problem: null, install: { kind: 'packageManager', manager: 'apt-get', command: ['pkexec', 'apt-get', 'install', 'clang'] }, manual: 'sudo apt-get install clang', manualNote: null, installerRunning: false };
const settings = (extra = {}) => ({ gameFolder: null, userName: null, fullscreen: true, graphics: { renderResolution: null }, uiLanguage: 'en',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'list', seenReleaseNotes: null, gpu: null, savesFolder: '/s',
  minimizeWhilePlaying: true, account: 'local', overlayKey: 'F1', ...extra });

async function open(answers = {}) {
  const opened = await openPage(shared.browser, shared.server, {
    answers: { get_system_info: LINUX_SYSTEM, load_settings: { value: settings() }, get_runtime_status: { value: KIT },
      get_compiler_status: { value: { status: 'ready', version: 'clang 19.1.7' } }, ...answers },
  });
  await waitForCommand(opened.page, 'end_update_check');
  return opened;
}
const calls = (page, cmd) => page.evaluate((name) => window.__standIn.log.filter((e) => e.cmd === name).map((e) => e.args ?? null), cmd);
const emit = (page, event, payload) => page.evaluate(([name, value]) => window.__standIn.emit(name, value), [event, payload]);

describe('Installation', () => {
  test("a new player's two columns at 1200x760 hold about as much each", async () => {
    const { page, context } = await open({ get_compiler_status: { value: MISSING } });
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.click('.nav-item[data-view="install"]');
    await page.waitForFunction(() => !document.getElementById('compiler-install').hidden);
    const heights = await page.$$eval('.view[data-view="install"] .install-column', (columns) =>
      columns.map((column) => Math.round(column.getBoundingClientRect().height)));
    assert.equal(heights.length, 2);
    assert.ok(Math.min(...heights) >= 0.6 * Math.max(...heights), `the columns are ${heights.join(' and ')} px high`);
    await context.close();
  });

  test('a dropped path is checked only while Installation shows, and its edition and languages are shown', async () => {
    const { page, context } = await open({ check_game_folder: { value: OK_CHECK } });
    await page.evaluate(() => window.__standIn.drop({ type: 'drop', paths: ['/dropped/on/play'] }));
    await page.click('.nav-item[data-view="install"]');
    await page.evaluate(() => window.__standIn.drop({ type: 'drop', paths: ['/a', '/b'] }));
    await page.evaluate(() => window.__standIn.drop({ type: 'drop', paths: ['/games/sr3'] }));
    await page.waitForFunction(() => document.getElementById('game-check').textContent !== '');
    assert.deepEqual(await calls(page, 'check_game_folder'), [{ path: '/games/sr3' }]);
    assert.equal(await page.textContent('#game-check'), 'World edition · Media ID 5A5A0001');
    assert.equal(await page.textContent('#game-folder-path'), '/games/sr3');
    assert.deepEqual(await page.$$eval('#game-language option', (options) => options.map((o) => [o.value, o.textContent])), [['FRA', 'French'], ['INT', 'English']]);
    assert.equal(await page.inputValue('#game-language'), 'INT');
    await page.waitForFunction(() => window.__standIn.log.some((e) => e.cmd === 'save_settings'));
    const saved = (await calls(page, 'save_settings')).at(-1).settings;
    assert.equal(saved.gameFolder, '/games/sr3');
    assert.equal(saved.gameLanguage, 'INT');
    assert.equal(saved.gameLanguageChosen, false);
    await context.close();
  });

  const checks = [
    [{ status: 'notADirectory' }, 'That is not a folder. Choose the folder of your dump or a disc image.'],
    [{ status: 'notADiscImage' }, 'That file is not an Xbox 360 disc image.'],
    [{ status: 'missingXex' }, 'This folder has no default.xex. Choose the folder that contains it.'],
    [{ status: 'missingXexInImage' }, 'This disc image holds no default.xex.'],
    [{ status: 'invalidXex' }, 'The default.xex in it cannot be read: the copy may be damaged.'],
    [{ status: 'wrongGame', titleId: '41560817' }, 'This is not Stonereach 3 (title ID 41560817).'],
    [{ status: 'unsupportedVersion', titleId: '3E7B19C4', mediaId: '1234ABCD', xexSha256: 'aa', imageSha256: 'bb', languages: [] },
      'This edition of Stonereach 3 (Media ID 1234ABCD) is not supported yet.'],
  ];
  test('every check result reads in words, and only an unsupported edition offers its report', async () => {
    const { page, context } = await open();
    await page.click('.nav-item[data-view="install"]');
    for (const [check, expected] of checks) {
      await page.evaluate((value) => import('./main.js').then((main) => main.applyGameCheck(value)), check);
      assert.equal(await page.textContent('#game-check'), expected);
      assert.equal(await page.getAttribute('#game-check', 'data-state'), 'error');
      assert.equal(await page.isVisible('#edition-report'), check.status === 'unsupportedVersion', check.status);
      assert.equal(await page.textContent('#status-game-detail'), expected);
    }
    assert.equal(await page.textContent('#game-folder-path'), 'No game chosen yet');
    assert.deepEqual(await calls(page, 'save_settings'), []);
    await context.close();
  });

  test('a missing compiler offers the package manager; installing it reads the report again', async () => {
    const { page, context } = await open({ get_compiler_status: { value: MISSING }, install_compiler: { value: null, held: true } });
    await page.click('.nav-item[data-view="install"]');
    await page.waitForFunction(() => document.getElementById('compiler-status').textContent === 'No usable C++ compiler found.');
    assert.equal(await page.evaluate(() => document.getElementById('compiler-panel').classList.contains('is-attention')), true);
    assert.equal(await page.textContent('#compiler-manual-text'), 'sudo apt-get install clang');
    assert.equal(await page.textContent('#status-compiler-detail'), 'Not installed');
    assert.equal(await page.textContent('#runtime-status'), 'Install the C++ compiler first to build the game.');
    await page.evaluate(() => window.__standIn.setAnswer('get_compiler_status', { value: { status: 'ready', version: 'clang 19.1.7' } }));
    await page.click('#compiler-install');
    assert.equal(await page.textContent('#compiler-status'), 'Installing the compiler… this can take a while.');
    await waitForCommand(page, 'install_compiler');
    await page.evaluate(() => window.__standIn.release('install_compiler'));
    await page.waitForFunction(() => document.getElementById('compiler-status').textContent === 'Ready: clang 19.1.7');
    assert.equal(await page.textContent('#toast'), 'Compiler installed: clang 19.1.7');
    assert.equal(await page.isHidden('#compiler-install'), true);
    assert.equal((await calls(page, 'get_compiler_status')).length, 2);
    await context.close();
  });

  test('the kit build\'s card follows the phases, shows a failure with its log, and tries again', async () => {
    const failure = { kind: 'stepFailed', detail: { phase: 'compiling', summary: 'part_0003.cpp: error', log: '/b/build.log' } };
    const { page, context } = await open({
      load_settings: { value: settings({ gameFolder: '/games/sr3' }) },
      check_game_folder: { value: OK_CHECK },
      install_runtime: { pending: true },
    });
    await page.waitForFunction(() => document.querySelector('#launch .btn-launch-label').textContent === 'INSTALL');
    await page.click('.nav-item[data-view="install"]');
    await page.click('#install-runtime');
    await page.click('.nav-item[data-view="play"]');
    assert.equal(await page.textContent('#build-card-phase'), 'Preparing to build the game…');
    assert.equal(await page.textContent('#launch .btn-launch-label'), 'INSTALLING');
    assert.equal(await page.getAttribute('#status-runtime', 'data-state'), 'progress');
    for (const [progress, expected] of [
      [{ phase: 'translating', done: 0, total: 0 }, "Translating the game's code…"],
      [{ phase: 'compiling', done: 3, total: 8 }, 'Compiling the game: 3 of 8 files'],
      [{ phase: 'linking', done: 0, total: 0 }, 'Linking the game…'],
    ]) {
      await emit(page, 'runtime-build-progress', progress);
      assert.equal(await page.textContent('#build-card-phase'), expected);
    }
    assert.equal(await page.evaluate(() => document.getElementById('build-card-bar').style.width), '90%');
    // The first build ends in a failure: a new page answers it (the pending one never settles).
    await context.close();

    const second = await open({
      load_settings: { value: settings({ gameFolder: '/games/sr3' }) },
      check_game_folder: { value: OK_CHECK },
      install_runtime: { error: failure },
    });
    const p = second.page;
    await p.waitForFunction(() => document.querySelector('#launch .btn-launch-label').textContent === 'INSTALL');
    await p.click('#launch');
    await p.waitForFunction(() => document.getElementById('build-card-title').textContent === 'The build failed');
    assert.equal(await p.textContent('#build-card-phase'), 'Building the game failed while compiling: part_0003.cpp: error (full log: /b/build.log)');
    assert.equal(await p.isVisible('#build-card-retry'), true);
    assert.equal(await p.isVisible('#build-card-log'), true);
    assert.deepEqual(await calls(p, 'launch_game'), [], 'the first press only builds');
    await p.click('#build-card-log');
    await p.evaluate(() => window.__standIn.setAnswer('install_runtime', { value: { installed: true, buildFound: true, updateAvailable: false, path: '/r/orvan.exe', source: 'kit', updateKind: null } }));
    await p.click('#build-card-retry');
    await p.waitForFunction(() => document.getElementById('build-card').hidden);
    assert.equal(await p.textContent('#launch .btn-launch-label'), 'Play');
    assert.deepEqual(await calls(p, 'show_build_log'), [{ path: '/b/build.log' }]);
    assert.equal((await calls(p, 'install_runtime')).length, 2);
    await second.context.close();
  });
});

describe('Graphics', () => {
  const GPUS = { devices: [{ name: 'Radeon 780M', uuid: 'u-igpu', type: 'integrated', vendorId: 4098 }, { name: 'RTX 4070', uuid: 'u-dgpu', type: 'discrete', vendorId: 4318 }], automatic: 'u-dgpu' };

  test('each change is saved, and a gone card shows its message', async () => {
    const { page, context } = await open({
      get_runtime_status: { value: { ...KIT, installed: true } },
      list_gpus: { value: GPUS },
    });
    await page.click('.nav-item[data-view="graphics"]');
    await page.waitForFunction(() => document.querySelectorAll('#gpu-choice option').length === 3);
    assert.deepEqual(await page.$$eval('#gpu-choice + .pick-list button', (b) => b.map((x) => x.textContent)),
      ['Automatic (RTX 4070)', 'Radeon 780M · integrated', 'RTX 4070 · dedicated']);
    const changes = [
      [() => page.click('#display-mode + .segmented button:nth-child(1)'), (s) => s.fullscreen === false],
      [() => page.click('#render-resolution + .pick-list button:nth-child(4)'), (s) => s.graphics.renderResolution === '2560x1440'],
      [() => page.click('#gpu-choice + .pick-list button:nth-child(2)'), (s) => s.gpu === 'u-igpu'],
      [() => page.selectOption('#overlay-key', 'F12'), (s) => s.overlayKey === 'F12'],
      [() => page.click('#while-playing + .segmented button:nth-child(2)'), (s) => s.minimizeWhilePlaying === false],
    ];
    for (const [act, saved] of changes) {
      const before = (await calls(page, 'save_settings')).length;
      await act();
      await page.waitForFunction((n) => window.__standIn.log.filter((e) => e.cmd === 'save_settings').length > n, before);
      assert.ok(saved((await calls(page, 'save_settings')).at(-1).settings), String(saved));
    }
    await emit(page, 'gpu-missing', null);
    assert.equal(await page.textContent('#toast'), 'The chosen graphics card is not in this computer any more: the game uses the automatic one.');
    await context.close();
  });

  test('stored values are drawn, checked and defaulted', async () => {
    const { page, context } = await open({
      load_settings: { value: settings({ fullscreen: false, graphics: { renderResolution: '1234x567' }, overlayKey: 'F9', minimizeWhilePlaying: false, gpu: 'gone' }) },
    });
    await page.click('.nav-item[data-view="graphics"]');
    assert.equal(await page.inputValue('#display-mode'), 'windowed');
    assert.equal(await page.inputValue('#render-resolution'), 'auto');
    assert.equal(await page.inputValue('#overlay-key'), 'F9');
    assert.equal(await page.inputValue('#while-playing'), 'keep');
    assert.equal(await page.inputValue('#gpu-choice'), 'gone');
    assert.deepEqual(await page.$$eval('#overlay-key option', (o) => o.map((x) => x.value)), ['F1', 'F2', 'F5', 'F6', 'F8', 'F9', 'F10', 'F11', 'F12']);
    await context.close();
  });
});
