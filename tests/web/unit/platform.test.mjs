// The bridge module: arguments and defaults each function sends, answers and failures passed on unchanged,
// event payloads, and the drop filter.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { installRecordingBridge } from '../support/recordingBridge.mjs';

const failure = { kind: 'savesUnavailable', detail: 'gone' };
const bridge = installRecordingBridge({
  launch_game: new Error('launch', { cause: failure }),
  check_game_folder: new Error('plain', { cause: 'cannot read /x' }),
  get_runtime_status: { installed: true, buildFound: true, updateAvailable: false, source: 'build' },
});
const platform = await import('../../../src/platform.js');

function lastCall(fn, ...params) {
  const before = bridge.calls.length;
  fn(...params).catch(() => {});
  assert.equal(bridge.calls.length, before + 1, 'exactly one command call');
  return bridge.calls.at(-1);
}

test('defaults and keys of the commands that have them', () => {
  const cases = [
    [platform.launchGame, [], { cmd: 'launch_game', args: { joinCode: null, offline: false } }],
    [platform.launchGame, ['ABCD-1234', true], { cmd: 'launch_game', args: { joinCode: 'ABCD-1234', offline: true } }],
    [platform.changeSavesFolder, ['/s'], { cmd: 'change_saves_folder', args: { folder: '/s', replace: false } }],
    [platform.installDlc, ['/p.zip'], { cmd: 'install_dlc', args: { package: '/p.zip' } }],
    [platform.tavrineStatus, [], { cmd: 'tavrine_status', args: { titleId: null } }],
    [platform.tavrineFriends, ['/v1/friends'], { cmd: 'tavrine_friends', args: { path: '/v1/friends', body: {} } }],
    [
      platform.tavrineVerify,
      [{ purpose: 'create', email: 'a@b', code: '123456' }],
      { cmd: 'tavrine_verify', args: { purpose: 'create', email: 'a@b', code: '123456', gamertag: 'User', language: 'en' } },
    ],
    [
      platform.tavrineVerify,
      [{ purpose: 'signin', email: 'a@b', code: null, gamertag: null, language: 'fr' }],
      { cmd: 'tavrine_verify', args: { purpose: 'signin', email: 'a@b', code: null, gamertag: null, language: 'fr' } },
    ],
    [
      platform.tavrineRequestCode,
      [{ purpose: 'create', email: 'a@b', language: 'de' }],
      { cmd: 'tavrine_request_code', args: { purpose: 'create', email: 'a@b', gamertag: null, language: 'de' } },
    ],
    [
      platform.getAchievements,
      [{ gameFolder: null, gameLanguage: 'INT', uiLocale: 'en' }],
      { cmd: 'get_achievements', args: { gameFolder: null, gameLanguage: 'INT', uiLocale: 'en' } },
    ],
    [platform.loadSettings, [], { cmd: 'load_settings' }],
    [platform.endUpdateCheck, [], { cmd: 'end_update_check' }],
  ];
  for (const [fn, params, expected] of cases) {
    const sent = lastCall(fn, ...params);
    assert.deepEqual(sent, expected);
    if (sent.args) assert.deepEqual(Object.keys(sent.args), Object.keys(expected.args), 'key order');
  }
});

test('answers and failures reach the caller unchanged', async () => {
  assert.deepEqual(await platform.getRuntimeStatus(), {
    installed: true,
    buildFound: true,
    updateAvailable: false,
    source: 'build',
  });
  await assert.rejects(platform.launchGame(), (error) => {
    assert.deepEqual(error, failure);
    return true;
  });
  await assert.rejects(platform.checkGameFolder('/x'), (error) => error === 'cannot read /x');
  assert.equal(await platform.getAppVersion('0.1.0'), '9.9.9');
  assert.equal(platform.isNativeApp, true);
});

test('subscribers pass payloads on, and call the two payload-free listeners without an argument', async () => {
  const seen = [];
  await platform.onGameOutput((payload) => seen.push(['output', payload]));
  await platform.onGameExit((payload) => seen.push(['exit', payload]));
  await platform.onGameRestart((...args) => seen.push(['restart', args.length]));
  await platform.onGpuMissing((...args) => seen.push(['gpu', args.length]));
  await platform.onTavrineEventsState((payload) => seen.push(['state', payload]));
  bridge.emit('game-output', { stream: 'stderr', line: '<b>x</b>' });
  bridge.emit('game-exit', { code: null, success: false });
  bridge.emit('game-restart', null);
  bridge.emit('gpu-missing', {});
  bridge.emit('tavrine-events-state', { connected: true });
  assert.deepEqual(seen, [
    ['output', { stream: 'stderr', line: '<b>x</b>' }],
    ['exit', { code: null, success: false }],
    ['restart', 0],
    ['gpu', 0],
    ['state', { connected: true }],
  ]);
});

test('a subscriber called twice registers two handlers', async () => {
  let count = 0;
  await platform.onUpdateProgress(() => (count += 1));
  await platform.onUpdateProgress(() => (count += 1));
  bridge.emit('update-progress', { downloaded: 1, total: null });
  assert.equal(count, 2);
});

test('only a drop of exactly one path reaches the callback', () => {
  const dropped = [];
  platform.onPathDropped((path) => dropped.push(path));
  const events = [
    { payload: { type: 'enter', paths: ['/a'] } },
    { payload: { type: 'over', position: { x: 1, y: 2 } } },
    { payload: { type: 'drop', paths: ['/games/one', '/games/two'] } },
    { payload: { type: 'drop', paths: [] } },
    { payload: { type: 'leave' } },
    { payload: { type: 'drop', paths: ['/games/Stonereach 3'] } },
    { type: 'drop', paths: ['/images/game.iso'] },
  ];
  for (const event of events) bridge.drop(event);
  assert.deepEqual(dropped, ['/games/Stonereach 3', '/images/game.iso']);
});
