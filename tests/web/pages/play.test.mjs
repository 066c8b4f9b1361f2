// The Play view against the stand-in bridge: the game state through its events, including an exit before the start's
// answer and a restart during a shader preparation; the shader card from progress lines to its stored record; the
// game log's batching while hidden, behind another window and scrolled up; and the tiles drawn in the page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LINUX_SYSTEM, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const OK_CHECK = { status: 'ok', folder: '/games/sr3', titleId: '3E7B19C4', mediaId: '5A5A0001', versionId: 'world', versionName: 'World', languages: ['INT'] };
const INSTALLED = { installed: true, buildFound: true, updateAvailable: false, path: '/r/orvan.exe', source: 'build', updateKind: null };
const settings = { gameFolder: '/games/sr3', userName: 'Ash', fullscreen: true, graphics: { renderResolution: 'auto' }, uiLanguage: 'en',
  gameLanguage: 'INT', gameLanguageChosen: true, achievementsView: 'list', seenReleaseNotes: null, gpu: null, savesFolder: '/s',
  minimizeWhilePlaying: true, account: 'local', overlayKey: 'F1' };

// The page's visibility, switchable by the test (a headless page is always visible).
const VISIBILITY = () => {
  window.__visibility = 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', { get: () => window.__visibility, configurable: true });
  Object.defineProperty(Document.prototype, 'hidden', { get: () => window.__visibility === 'hidden', configurable: true });
};

async function open(answers = {}, options = {}) {
  const opened = await openPage(shared.browser, shared.server, {
    answers: {
      get_system_info: LINUX_SYSTEM,
      load_settings: { value: settings },
      get_runtime_status: { value: INSTALLED },
      check_game_folder: { value: OK_CHECK },
      get_compiler_status: { value: { status: 'ready', version: 'clang 19.1.7' } },
      shader_storage_bytes: { value: 0 },
      ...answers,
    },
    beforeLoad: async (page) => {
      await page.addInitScript(VISIBILITY);
      await options.beforeLoad?.(page);
    },
  });
  await waitForCommand(opened.page, 'end_update_check');
  await opened.page.evaluate(() => import('./main.js').then((main) => main.ready));
  return opened;
}

const emit = (page, event, payload) => page.evaluate(([name, value]) => window.__standIn.emit(name, value), [event, payload]);
const gameState = (page) => page.evaluate(() => import('./main.js').then((main) => main.state.game));
const header = (page) => page.evaluate(() => [document.getElementById('game-log-state').textContent, document.getElementById('game-log-state').dataset.state]);
const logLines = (page) => page.$$eval('#game-log-body > span', (spans) => spans.map((span) => [span.className, span.textContent]));
const frames = (page, count = 3) =>
  page.evaluate((n) => new Promise((resolve) => { const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1))); step(n); }), count);
const focusWindow = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

describe('the game state through its events', () => {
  let page;
  let context;
  before(async () => {
    // The start is answered when a test says so, however long the page took to get there.
    ({ page, context } = await open({ launch_game: { value: null, held: true } }));
    await focusWindow(page);
  });
  after(() => context.close());
  const answerStart = () => page.waitForFunction(() => window.__standIn.release('launch_game') > 0);

  test('tiles and the button of a ready player', async () => {
    assert.equal(await page.textContent('#status-game-detail'), 'World edition · Media ID 5A5A0001');
    assert.equal(await page.getAttribute('#status-game', 'data-state'), 'ok');
    assert.equal(await page.textContent('#status-compiler-detail'), 'clang 19.1.7');
    assert.equal(await page.textContent('#status-runtime-detail'), 'Corvex 0.10.0 · Linux x86_64');
    assert.equal(await page.textContent('#status-cpu-detail'), 'AMD Ryzen 7 7840U · 32 GB');
    assert.equal(await page.textContent('#status-gpu-detail'), 'AMD Radeon 780M · Vulkan');
    assert.equal(await page.textContent('#status-player-detail'), 'Ash · Local account');
    assert.equal(await page.textContent('#launch .btn-launch-label'), 'Play');
    assert.equal(await page.isHidden('#launch-sub'), true);
    assert.equal(await page.isHidden('#game-log'), true);
  });

  // Each row: what happens, then the state, the header and its tone after it.
  const steps = [
    ['Play pressed', async () => page.click('#launch'), 'starting', ['Starting the game…', '']],
    ['launch_game answers', async () => {
      await answerStart();
      await page.waitForFunction(() => document.getElementById('game-log-state').textContent === 'The game is running.');
    }, 'running', ['The game is running.', '']],
    ['game-restart', async () => emit(page, 'game-restart', null), 'running', ['Restarting the game to apply the new settings…', '']],
    ['game-exit with code 3', async () => emit(page, 'game-exit', { code: 3, success: false }), 'idle', ['The game closed with an error (code 3).', 'error']],
  ];
  for (const [name, act, state, expected] of steps)
    test(name, async () => {
      await act();
      assert.equal(await gameState(page), state);
      assert.deepEqual(await header(page), expected);
    });

  test('exits by signal and with success', async () => {
    for (const [exit, expected] of [
      [{ code: null, success: false }, ['The game was stopped by the system.', 'error']],
      [{ code: 0, success: true }, ['The game closed normally.', 'ok']],
    ]) {
      await page.click('#launch');
      await answerStart();
      await page.waitForFunction(() => document.getElementById('game-log-state').textContent === 'The game is running.');
      await emit(page, 'game-exit', exit);
      assert.deepEqual(await header(page), expected);
      assert.equal(await gameState(page), 'idle');
    }
  });

  test('a game that ends before the start is answered leaves the view idle with the exit\'s message', async () => {
    await page.click('#launch');
    assert.equal(await gameState(page), 'starting');
    await emit(page, 'game-output', { stream: 'stdout', line: 'quick' });
    await emit(page, 'game-exit', { code: 0, success: true });
    await answerStart();
    assert.equal(await gameState(page), 'idle');
    assert.deepEqual(await header(page), ['The game closed normally.', 'ok']);
    assert.equal(await page.isDisabled('#launch'), false);
  });

  test('a new start empties the log', async () => {
    await frames(page);
    assert.ok((await logLines(page)).length > 0);
    await page.click('#launch');
    assert.deepEqual(await logLines(page), []);
    await answerStart();
    await emit(page, 'game-exit', { code: 0, success: true });
  });
});

describe('start failures', () => {
  const cases = [
    [{ kind: 'savesUnavailable' }, 'The saved games folder is not available: '],
    [{ kind: 'runtimeMissing' }, 'No runtime build found. Build it in Installation and try again.'],
    ['spawn failed', 'The game could not start: spawn failed'],
  ];
  for (const [error, expected] of cases)
    test(JSON.stringify(error), async () => {
      const { page, context } = await open({ launch_game: { error } });
      await page.click('#launch');
      await page.waitForFunction((text) => document.getElementById('game-log-state').textContent === text, expected);
      assert.deepEqual(await header(page), [expected, 'error']);
      assert.equal(await gameState(page), 'idle');
      await context.close();
    });

  test('a developer build that fails to copy leaves the view idle with the install message', async () => {
    const { page, context } = await open({
      get_runtime_status: { value: { ...INSTALLED, installed: false, updateAvailable: true } },
      install_runtime: { error: { kind: 'io', detail: 'cannot copy orvan.exe' } },
    });
    assert.equal(await page.textContent('#launch-sub'), 'Installs the runtime first');
    await page.click('#launch');
    await page.waitForFunction(() => document.getElementById('game-log-state').dataset.state === 'error');
    assert.deepEqual(await header(page), ['Installing the runtime failed: cannot copy orvan.exe', 'error']);
    assert.equal(await gameState(page), 'idle');
    assert.equal((await page.evaluate(() => window.__standIn.log.filter((e) => e.cmd === 'launch_game').length)), 0);
    await context.close();
  });

  test('without game files Play opens Installation with the focus on the folder picker', async () => {
    const { page, context } = await open({ load_settings: { value: { ...settings, gameFolder: null } } });
    assert.equal(await page.textContent('#launch .btn-launch-label'), 'Install');
    assert.equal(await page.textContent('#launch-sub'), 'Set up the game files');
    await page.click('#launch');
    assert.equal(await page.getAttribute('section.view.is-active', 'data-view'), 'install');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick-game');
    await context.close();
  });
});

// The core reads the game folder and the Graphics choices from the stored settings, so a change still waiting for
// its save is written before the build or the start it would otherwise miss.
describe('Play right after a change', () => {
  const KIT_NOT_BUILT = { installed: false, buildFound: true, updateAvailable: false, path: null, source: 'kit', updateKind: null };
  const cases = [
    ['a game folder chosen, then Play at once builds with it saved', 'install_runtime',
      { load_settings: { value: { ...settings, gameFolder: null } }, get_runtime_status: { value: KIT_NOT_BUILT },
        pick_game_folder: { value: OK_CHECK }, install_runtime: { value: INSTALLED } },
      // All inside the page, well within the 300 ms a save waits.
      (page) => page.evaluate(async () => {
        document.getElementById('pick-game').click();
        while (!document.getElementById('game-check').textContent.startsWith('World edition')) await new Promise((r) => setTimeout(r, 5));
        document.getElementById('launch').click();
      }),
      (saved) => saved.gameFolder === '/games/sr3'],
    ['windowed chosen, then Play at once starts with it saved', 'launch_game', {},
      (page) => page.evaluate(() => {
        document.querySelector('#display-mode + .segmented button:nth-child(1)').click();
        document.getElementById('launch').click();
      }),
      (saved) => saved.fullscreen === false],
  ];
  for (const [name, command, answers, act, savedRight] of cases)
    test(name, async () => {
      const { page, context } = await open(answers);
      await act(page);
      await waitForCommand(page, command);
      const log = await page.evaluate(() => window.__standIn.log.map((entry) => [entry.cmd, entry.args]));
      const at = log.findIndex(([cmd]) => cmd === command);
      const saves = log.slice(0, at).filter(([cmd]) => cmd === 'save_settings');
      assert.ok(saves.length > 0 && savedRight(saves.at(-1)[1].settings), JSON.stringify(log.map(([cmd]) => cmd)));
      await context.close();
    });
});

describe('the shader card', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await open({ prepare_shaders: { value: null }, shader_storage_bytes: { value: 4096 } }));
    await focusWindow(page);
  });
  after(() => context.close());

  const card = () => page.evaluate(() => ({
    detail: document.getElementById('shader-card-detail').textContent,
    percent: document.getElementById('shader-card-percent').textContent,
    button: document.getElementById('shader-card-prepare').hidden ? null : document.getElementById('shader-card-prepare').textContent,
    bar: document.getElementById('shader-card-bar-track').hidden ? null : document.getElementById('shader-card-bar').style.width,
  }));

  test('before any preparation it explains itself', async () => {
    assert.deepEqual(await card(), { detail: (await page.evaluate(() => document.getElementById('shader-card-detail').textContent)), percent: '', button: 'Prepare now', bar: null });
    assert.match((await card()).detail, /^Makes the shaders of your earlier sessions/);
  });

  test('progress lines move the card and stay out of the log; a restart keeps the preparation', async () => {
    await page.click('#shader-card-prepare');
    assert.equal(await gameState(page), 'preparing');
    assert.equal((await card()).detail, 'Starting…');
    await emit(page, 'game-output', { stream: 'stdout', line: 'ORVAN_SHADERS 12 300' });
    assert.deepEqual(await card(), { detail: '12 of 300 pipelines ready', percent: '4%', button: null, bar: '4%' });
    await emit(page, 'game-restart', null);
    assert.equal(await gameState(page), 'preparing');
    assert.deepEqual(await header(page), ['Restarting the game to apply the new settings…', '']);
    await emit(page, 'game-output', { stream: 'stdout', line: 'compiling pipelines' });
    await emit(page, 'game-output', { stream: 'stdout', line: 'ORVAN_SHADERS_DONE 300' });
    assert.equal((await card()).detail, '300 of 300 pipelines ready');
    await emit(page, 'game-exit', { code: 0, success: true });
    assert.equal(await gameState(page), 'idle');
    await page.waitForFunction(() => localStorage.getItem('orvan.shadersPrepared') !== null);
    const record = await page.evaluate(() => JSON.parse(localStorage.getItem('orvan.shadersPrepared')));
    assert.equal(record.total, 300);
    assert.equal(record.bytes, 4096);
    assert.equal((await card()).detail, '300 pipelines ready. The game starts with them already made.');
    await frames(page);
    assert.deepEqual(await logLines(page), [['stdout', 'compiling pipelines\n']]);
  });

  test('the same line during a game goes to the log', async () => {
    await page.click('#launch');
    await page.waitForFunction(() => document.getElementById('game-log-state').textContent === 'The game is running.');
    await emit(page, 'game-output', { stream: 'stdout', line: 'ORVAN_SHADERS 1 2' });
    await frames(page);
    assert.deepEqual(await logLines(page), [['stdout', 'ORVAN_SHADERS 1 2\n']]);
    await emit(page, 'game-exit', { code: 0, success: true });
  });

  test('a preparation without progress lines shows the empty text and stores nothing new', async () => {
    const stored = await page.evaluate(() => localStorage.getItem('orvan.shadersPrepared'));
    await page.click('#shader-card-prepare');
    await emit(page, 'game-exit', { code: 0, success: true });
    assert.equal((await card()).detail, 'No shaders stored yet: they are kept as you play, so play a while and come back.');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvan.shadersPrepared')), stored);
    assert.equal((await card()).button, 'Prepare again');
  });

  test('a preparation that fails or cannot start says so on the card', async () => {
    await page.click('#shader-card-prepare');
    await emit(page, 'game-exit', { code: 1, success: false });
    assert.equal((await card()).detail, 'The shaders could not be prepared. Open the game log for details.');
    await page.evaluate(() => window.__standIn.setAnswer('prepare_shaders', { error: { kind: 'alreadyRunning' } }));
    await page.click('#shader-card-prepare');
    await page.waitForFunction(() => document.getElementById('shader-card-detail').textContent === 'The game is already running.');
    assert.equal(await gameState(page), 'idle');
  });

  // The card's status stays as a preparation left it until the page loads again; the record cases need fresh pages.
  const recordCases = [
    ['pipelines stored since the record ask for a new preparation', 4096, /^The game has stored new shaders since the last time \(.+\): prepare them again\.$/, true],
    ['nothing stored since: the record is shown', 100, /^5 pipelines prepared on .+\.$/, false],
  ];
  for (const [name, bytes, detail, primary] of recordCases)
    test(name, async () => {
      const opened = await open({ shader_storage_bytes: { value: bytes } }, {
        beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('orvan.shadersPrepared', JSON.stringify({ total: 5, bytes: 100, at: 0 }))),
      });
      await opened.page.waitForFunction(() => document.getElementById('shader-card-detail').textContent !== '');
      assert.match(await opened.page.textContent('#shader-card-detail'), detail);
      assert.equal(await opened.page.textContent('#shader-card-prepare'), 'Prepare again');
      assert.equal(await opened.page.evaluate(() => document.getElementById('shader-card-prepare').classList.contains('btn-primary')), primary);
      await opened.context.close();
    });
});

describe('the game log', () => {
  const lines = (from, count) => Array.from({ length: count }, (_, i) => ({ stream: i % 2 ? 'stderr' : 'stdout', line: `line ${from + i}` }));
  const emitMany = (page, outputs) => page.evaluate((all) => { for (const output of all) window.__standIn.emit('game-output', output); }, outputs);

  test('2500 lines while the page is hidden: nothing drawn, then the newest 2000 in one go', async () => {
    const { page, context } = await open({ launch_game: { value: null } });
    await focusWindow(page);
    await page.click('#launch');
    await page.evaluate(() => { window.__visibility = 'hidden'; document.dispatchEvent(new Event('visibilitychange')); });
    await emitMany(page, lines(0, 2500));
    await frames(page);
    assert.equal(await page.$$eval('#game-log-body > span', (s) => s.length), 0);
    await page.evaluate(() => {
      window.__insertions = 0;
      new MutationObserver((records) => (window.__insertions += records.filter((r) => r.addedNodes.length).length))
        .observe(document.getElementById('game-log-body'), { childList: true });
      window.__visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await frames(page);
    const drawn = await logLines(page);
    assert.equal(drawn.length, 2000);
    assert.deepEqual(drawn[0], ['stdout', 'line 500\n']);
    assert.deepEqual(drawn.at(-1), ['stderr', 'line 2499\n']);
    assert.equal(await page.evaluate(() => window.__insertions), 1);
    // More lines keep the drawn ones at 2000, the oldest going first.
    await emitMany(page, lines(2500, 10));
    await frames(page);
    const after = await logLines(page);
    assert.equal(after.length, 2000);
    assert.deepEqual(after[0], ['stdout', 'line 510\n']);
    await context.close();
  });

  test('scrolled up the log stays put; at its end it follows', async () => {
    const { page, context } = await open({ launch_game: { value: null } });
    await focusWindow(page);
    await page.click('#launch');
    await emitMany(page, lines(0, 200));
    await frames(page);
    const body = '#game-log-body';
    assert.ok(await page.$eval(body, (b) => b.scrollHeight > b.clientHeight + 100));
    await page.$eval(body, (b) => { b.scrollTop = 40; });
    await emitMany(page, lines(200, 50));
    await frames(page);
    assert.equal(await page.$eval(body, (b) => b.scrollTop), 40);
    // Within 4 px of the end counts as at the end.
    await page.$eval(body, (b) => { b.scrollTop = b.scrollHeight - b.clientHeight - 3; });
    await emitMany(page, lines(250, 50));
    await frames(page);
    assert.ok(await page.$eval(body, (b) => b.scrollTop + b.clientHeight >= b.scrollHeight - 1));
    await context.close();
  });

  test('behind another window the lines are drawn once a second, with the focus at the next frame', async () => {
    // The browser may give the page its focus at any time; while the test plays the window being behind, its own
    // focus events are held back before the page's listeners see them.
    const holdFocus = () =>
      window.addEventListener('focus', (event) => { if (window.__holdFocus && event.isTrusted) event.stopImmediatePropagation(); }, true);
    const { page, context } = await open({ launch_game: { value: null } }, {
      beforeLoad: async (p) => { await p.addInitScript(holdFocus); await p.clock.install(); },
    });
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.click('#launch');
    await page.evaluate(() => { window.__holdFocus = true; window.dispatchEvent(new Event('blur')); });
    await page.clock.runFor(100);
    await emitMany(page, lines(0, 3));
    await page.clock.runFor(999);
    assert.equal(await page.$$eval('#game-log-body > span', (s) => s.length), 0);
    await page.clock.runFor(2);
    assert.equal(await page.$$eval('#game-log-body > span', (s) => s.length), 3);
    await focusWindow(page);
    await emitMany(page, lines(3, 2));
    await page.clock.runFor(50);
    assert.equal(await page.$$eval('#game-log-body > span', (s) => s.length), 5);
    await context.close();
  });
});
