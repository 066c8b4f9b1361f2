// The launcher update's pure rules: the rail button, forcing or asking, Play while an update is known, and the
// update window's steps and bar.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  canStartUpdate,
  playsOffline,
  shouldAskUpdate,
  shouldForceUpdate,
  updateBlocksPlay,
  updateButtonState,
} from '../../../src/update.js';
import { UPDATE_STEPS, percentOf, stepIndex, updateBarValue } from '../../../src/updateSteps.js';

const UPDATE = { version: '0.6.15', currentVersion: '0.6.14', notes: null, items: [] };

test('the update button for each update, progress and game', () => {
  const cases = [
    [null, null, 'idle', { hidden: true, disabled: true, text: null, tooltip: null }],
    [UPDATE, null, 'idle', { hidden: false, disabled: false, text: 'update.available', tooltip: null }],
    [UPDATE, null, 'running', { hidden: false, disabled: true, text: 'update.available', tooltip: 'update.closeGame' }],
    [UPDATE, null, 'starting', { hidden: false, disabled: true, text: 'update.available', tooltip: 'update.closeGame' }],
    [UPDATE, null, 'building', { hidden: false, disabled: true, text: 'update.available', tooltip: 'update.closeGame' }],
    [UPDATE, -1, 'idle', { hidden: false, disabled: true, text: 'update.downloading', tooltip: null }],
    [UPDATE, 40, 'running', { hidden: false, disabled: true, text: 'update.downloading', tooltip: null }],
  ];
  for (const [update, progress, game, expected] of cases) {
    assert.deepEqual(updateButtonState(update, progress, game), expected, JSON.stringify([update?.version, progress, game]));
    assert.equal(canStartUpdate(update, progress, game), !expected.disabled);
  }
});

test('forcing at start, asking while open, and what Play does', () => {
  // [failed, atStart, deferred] -> [force, ask]
  const cases = [
    [false, true, false, true, false],
    [true, true, false, false, false],
    [false, false, false, false, true],
    [false, false, true, false, false],
    [true, false, false, false, false],
  ];
  for (const [failed, atStart, deferred, force, ask] of cases) {
    assert.equal(shouldForceUpdate(UPDATE, null, 'idle', failed, atStart), force, `force ${[failed, atStart, deferred]}`);
    assert.equal(shouldAskUpdate(UPDATE, null, 'idle', failed, atStart, deferred), ask, `ask ${[failed, atStart, deferred]}`);
  }
  assert.equal(shouldForceUpdate(UPDATE, null, 'running', false, true), false, 'never while the game runs');
  assert.equal(shouldAskUpdate(UPDATE, -1, 'idle', false, false, false), false, 'never while installing');
  assert.equal(updateBlocksPlay(UPDATE, false, false), true);
  assert.equal(updateBlocksPlay(UPDATE, true, false), false);
  assert.equal(updateBlocksPlay(UPDATE, false, true), false);
  assert.equal(updateBlocksPlay(null, false, false), false);
  assert.equal(playsOffline(UPDATE), true);
  assert.equal(playsOffline(null), false);
});

test('the update window bar: a fifth per step, busy while unknown', () => {
  assert.deepEqual(UPDATE_STEPS, ['download', 'verify', 'install', 'restart', 'game']);
  const cases = [
    ['check', null, null, null],
    ['download', null, null, null],
    ['download', 50, null, 10],
    ['download', 100, null, 20],
    ['verify', 100, null, 40],
    ['install', null, null, 60],
    ['restart', null, null, 80],
    ['game', null, null, null],
    ['game', null, 25, 85],
    ['unknown', null, null, 20],
  ];
  for (const [phase, download, build, value] of cases) assert.equal(updateBarValue(phase, download, build), value, phase);
  assert.equal(stepIndex('check'), 0);
  assert.equal(stepIndex('restart'), 3);
  assert.equal(percentOf(50, 200), 25);
  assert.equal(percentOf(300, 200), 100);
  assert.equal(percentOf(5, 0), null);
  assert.equal(percentOf(5, null), null);
});
