// The Achievements page's rules: views, states and filters, the sections of the view by acts, the next story
// achievements and the completion share.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  ACHIEVEMENT_SECTIONS,
  STORY_IDS,
  achievementSections,
  achievementState,
  achievementView,
  completionEarned,
  filterCounts,
  gamerscorePercent,
  matchesFilter,
  nextStoryAchievements,
} from '../../../src/achievements.js';

const a = (id, { unlocked = false, hidden = false } = {}) => ({ id, unlocked, hidden, name: `A${id}`, gamerscore: 10 });

test('a stored view that is none of the three starts in the list', () => {
  const cases = [['list', 'list'], ['badges', 'badges'], ['acts', 'acts'], ['grid', 'list'], [null, 'list'], [undefined, 'list'], ['LIST', 'list']];
  for (const [stored, view] of cases) assert.equal(achievementView(stored), view, String(stored));
});

describe('states and filters', () => {
  test('a secret achievement counts as hidden until it is unlocked', () => {
    const cases = [
      [{ unlocked: true, hidden: false }, 'unlocked'],
      [{ unlocked: true, hidden: true }, 'unlocked'],
      [{ unlocked: false, hidden: true }, 'hidden'],
      [{ unlocked: false, hidden: false }, 'locked'],
    ];
    for (const [flags, state] of cases) assert.equal(achievementState(a(1, flags)), state, JSON.stringify(flags));
  });

  test('the counts of the three states add up to the total', () => {
    const list = [a(1, { unlocked: true }), a(2, { hidden: true }), a(3, { hidden: true, unlocked: true }), a(4), a(5)];
    assert.deepEqual(filterCounts(list), { all: 5, unlocked: 2, locked: 2, hidden: 1 });
    assert.deepEqual(filterCounts([]), { all: 0, unlocked: 0, locked: 0, hidden: 0 });
    assert.equal(matchesFilter(a(2, { hidden: true }), 'all'), true);
    assert.equal(matchesFilter(a(2, { hidden: true }), 'locked'), false);
    assert.equal(matchesFilter(a(2, { hidden: true }), 'hidden'), true);
  });
});

describe('sections of the view by acts', () => {
  const everything = [...Array.from({ length: 82 }, (_, i) => a(i + 1, { unlocked: i % 3 === 0 }))];

  test('ids follow their rows; 19 opens act 4; pack ids without a row end the last section', () => {
    const sections = achievementSections(everything, 'all');
    const ids = Object.fromEntries(sections.map((s) => [s.key, s.achievements.map((x) => x.id)]));
    assert.deepEqual(ids.act4, [19, 13, 14, 15]);
    assert.deepEqual(ids.duskWarden, [56, 57, 58, 59, 60, 61, 62, 63, 64, 65]);
    const packs = [51, 52, 53, 54, 55, ...Array.from({ length: 17 }, (_, i) => 66 + i)];
    assert.deepEqual(ids.modes, [...Array.from({ length: 22 }, (_, i) => 29 + i), ...packs]);
    assert.equal(sections.reduce((sum, s) => sum + s.achievements.length, 0), 82, 'none is left out');
    assert.deepEqual(sections.map((s) => s.key), ACHIEVEMENT_SECTIONS.map((s) => s.key));
    assert.equal(sections.find((s) => s.key === 'act1').chapters, 6);
    assert.equal(sections.find((s) => s.key === 'campaign').chapters, null);
  });

  test('Dusk Warden shows only when its achievements are in the answer; missing ids are skipped', () => {
    const base = everything.filter((x) => x.id <= 50 && x.id !== 3);
    const sections = achievementSections(base, 'all');
    assert.equal(sections.some((s) => s.key === 'duskWarden'), false);
    assert.deepEqual(sections.find((s) => s.key === 'act1').achievements.map((x) => x.id), [2, 4, 5]);
  });

  test('a filter drops emptied sections while the kept ones count all their achievements', () => {
    const list = [a(1), a(2, { unlocked: true }), a(3), a(4), a(5), a(6)];
    const sections = achievementSections(list, 'unlocked');
    assert.deepEqual(sections.map((s) => [s.key, s.unlocked, s.total, s.achievements.map((x) => x.id)]), [['act1', 1, 4, [2]]]);
    assert.deepEqual(achievementSections(list, 'hidden'), []);
  });
});

test('the next story achievements are the first present, locked, not secret ones in story order', () => {
  assert.deepEqual(STORY_IDS, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 13, 14, 15, 16, 17, 18]);
  const list = [a(1, { unlocked: true }), a(2, { hidden: true }), a(4), a(3), a(20), a(12), a(19), a(13)];
  assert.deepEqual(nextStoryAchievements(list).map((x) => x.id), [3, 4]);
  assert.deepEqual(nextStoryAchievements(list, 4).map((x) => x.id), [3, 4, 12, 19]);
  assert.deepEqual(nextStoryAchievements([a(20), a(1, { unlocked: true })]), []);
});

test('the gamerscore share reaches 100 only when everything is earned', () => {
  const cases = [[999, 1000, 99], [1000, 1000, 100], [1001, 1000, 100], [0, 0, 0], [5, 0, 0], [1, 3, 33], [0, 10, 0], [1, 1000, 0]];
  for (const [earned, total, percent] of cases) assert.equal(gamerscorePercent(earned, total), percent, `${earned}/${total}`);
});

test('the completion card is earned by a completion time, or every achievement of a list unlocked', () => {
  const cases = [
    [{ achievements: [a(1, { unlocked: true })], unlockedCount: 1, completedAt: null }, true],
    [{ achievements: [a(1, { unlocked: true }), a(2)], unlockedCount: 1, completedAt: null }, false],
    [{ achievements: [], unlockedCount: 0, completedAt: null }, false],
    [{ achievements: [a(1)], unlockedCount: 0, completedAt: 5 }, true],
    [{ achievements: [a(1, { unlocked: true })], unlockedCount: 1, completedAt: 0 }, true],
  ];
  for (const [answer, earned] of cases) assert.equal(completionEarned(answer), earned, JSON.stringify(answer));
});
