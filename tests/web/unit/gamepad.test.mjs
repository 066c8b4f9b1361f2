// Controller navigation's pure parts: choosing the next control by position, stepping options, repeating
// held directions, and what the on-screen keyboard types.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createRepeater, nextInDirection, stepOption } from '../../../src/gamepad.js';
import { TEXT_RULES } from '../../../src/textRules.js';
import { applyKey, shifted } from '../../../src/virtualKeyboard.js';

const at = (left, top, width = 100, height = 40) => ({ left, top, right: left + width, bottom: top + height });

describe('nextInDirection', () => {
  const origin = at(100, 100);
  const cases = [
    ['the nearest in the row to the right', [at(400, 100), at(220, 100)], 'right', false, 1],
    ['a control beside is never below', [at(220, 100)], 'down', false, -1],
    ['down prefers its column over a nearer control aside', [at(100, 300), at(260, 160)], 'down', false, 0],
    ['left and right stay in the row', [at(260, 200)], 'right', false, -1],
    ['with other rows allowed, a lower column is reached', [at(260, 200)], 'right', true, 0],
    ['a box overlapping the row counts', [at(260, 130)], 'right', false, 0],
    ['only beyond the edge: centres behind do not count', [at(150, 100)], 'right', false, -1],
    ['up picks the closest above', [at(100, 0), at(100, -100)], 'up', false, 0],
    ['left picks the closest to the left', [at(-200, 100), at(-60, 100)], 'left', false, 1],
    ['equal scores: the earlier wins', [at(100, 200), at(100, 200)], 'down', false, 0],
    ['across is weighed 2.5 times along', [at(100, 400), at(330, 200)], 'down', false, 0],
    ['nothing to choose from', [], 'down', false, -1],
  ];
  for (const [what, candidates, direction, otherRows, expected] of cases)
    test(what, () => assert.equal(nextInDirection(origin, candidates, direction, otherRows), expected));
});

describe('stepOption', () => {
  const options = [{ disabled: false }, { disabled: true }, { disabled: false }, { disabled: false }, { disabled: true }];
  const cases = [
    [0, 1, false, 2, 'skips a disabled option'],
    [2, -1, false, 0, 'backwards too'],
    [3, 1, false, 3, 'at the last usable option it stays'],
    [0, -1, false, 0, 'at the first it stays'],
    [3, 1, true, 0, 'going round starts again from the first usable'],
    [2, 1, true, 3, 'going round only when nothing follows'],
    [-1, 1, false, 0, 'with nothing selected, the first usable'],
  ];
  for (const [selected, step, wrap, expected, what] of cases)
    test(what, () => assert.equal(stepOption(options, selected, step, wrap), expected));
  test('nothing usable leaves the selection', () => assert.equal(stepOption([{ disabled: true }], 0, 1, true), 0));
});

describe('createRepeater', () => {
  // A fake clock: timers run when the test moves the time.
  function clock() {
    let now = 0;
    let next = 1;
    const timers = new Map();
    return {
      setTimer: (fn, delay) => { timers.set(next, { fn, due: now + delay }); return next++; },
      clearTimer: (id) => timers.delete(id),
      advance(ms) {
        const end = now + ms;
        for (;;) {
          const due = [...timers.entries()].filter(([, t]) => t.due <= end).sort((a, b) => a[1].due - b[1].due)[0];
          if (!due) break;
          timers.delete(due[0]);
          now = due[1].due;
          due[1].fn();
        }
        now = end;
      },
      get pending() { return timers.size; },
    };
  }

  test('a held direction moves at once, after 380 ms, then every 110 ms until released', () => {
    const c = clock();
    const moves = [];
    const repeater = createRepeater((d) => moves.push(d), c);
    repeater.press('down');
    assert.deepEqual(moves, ['down']);
    c.advance(379);
    assert.equal(moves.length, 1);
    c.advance(1);
    assert.equal(moves.length, 2);
    c.advance(110 * 3);
    assert.equal(moves.length, 5);
    repeater.release('down');
    c.advance(1000);
    assert.equal(moves.length, 5);
    assert.equal(c.pending, 0);
  });

  test('a second press restarts the wait; directions repeat independently', () => {
    const c = clock();
    const moves = [];
    const repeater = createRepeater((d) => moves.push(d), c);
    repeater.press('down');
    c.advance(300);
    repeater.press('down');
    c.advance(300);
    assert.deepEqual(moves, ['down', 'down']);
    repeater.press('right');
    c.advance(80);
    assert.deepEqual(moves, ['down', 'down', 'right', 'down']);
    repeater.release('down');
    c.advance(300);
    assert.deepEqual(moves.slice(4), ['right']);
    repeater.releaseAll();
    assert.equal(c.pending, 0);
  });

  test('a repeat due while blocked moves nothing and stops every direction', () => {
    const c = clock();
    const moves = [];
    let blocked = false;
    const repeater = createRepeater((d) => moves.push(d), { ...c, setTimer: c.setTimer, clearTimer: c.clearTimer, blocked: () => blocked });
    repeater.press('up');
    repeater.press('left');
    blocked = true;
    c.advance(400);
    assert.deepEqual(moves, ['up', 'left']);
    assert.equal(c.pending, 0);
  });
});

describe('on-screen keyboard typing', () => {
  const gamertag = TEXT_RULES.gamertag;
  const cases = [
    ['', 'q', true, 15, gamertag, 'Q', 'shift gives upper case'],
    ['', '1', false, 15, gamertag, '', 'a gamertag starts with a letter'],
    ['abcdefghijklmno', 'p', false, 15, gamertag, 'abcdefghijklmno', 'the 16th character is refused'],
    ['ab', 'delete', false, 15, gamertag, 'a', 'delete removes the last character'],
    ['', 'delete', false, 15, null, '', 'delete on nothing'],
    ['a', 'space', false, 15, gamertag, 'a ', 'space adds a space'],
    ['a ', 'space', false, 15, gamertag, 'a ', 'the rule refuses two spaces'],
    ['', 'ß', true, 64, null, 'ß', 'ß stays ß with shift on'],
    ['', 'é', true, 64, null, 'É', 'accents in upper case'],
    ['😀x', 'delete', false, 64, null, '😀', 'characters are code points'],
    ['😀😀', 'a', false, 2, null, '😀😀', 'the maximum counts code points'],
    ['', '@', false, 64, null, '@', 'no rule takes anything'],
  ];
  for (const [text, key, shift, max, rule, expected, what] of cases)
    test(what, () => assert.equal(applyKey(text, key, shift, max, rule), expected));
  test('shifted', () => {
    assert.equal(shifted('a', false), 'a');
    assert.equal(shifted('ñ', true), 'Ñ');
    assert.equal(shifted('ß', true), 'ß');
    assert.equal(shifted('1', true), '1');
  });
});
