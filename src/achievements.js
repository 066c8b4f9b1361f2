// The Achievements page's rules, without the document: the views, the filters and their counts, the sections of
// the view by acts, the next achievements of the story and the completion share. achievementsPage.js draws them.
import { intlOf } from './locale.js';

export const ACHIEVEMENT_VIEWS = Object.freeze(['list', 'badges', 'acts']);
export const ACHIEVEMENT_FILTERS = Object.freeze(['all', 'unlocked', 'locked', 'hidden']);

const range = (first, last) => Array.from({ length: last - first + 1 }, (_, i) => first + i);

/** The sections of the view by acts, in order: `chapters` of the act or add-on (or null) and the ids shown. */
export const ACHIEVEMENT_SECTIONS = Object.freeze(
  [
    { key: 'prologue', chapters: null, ids: [1] },
    { key: 'act1', chapters: 6, ids: [2, 3, 4, 5] },
    { key: 'act2', chapters: 7, ids: [6, 7, 8] },
    { key: 'act3', chapters: 5, ids: [9, 10, 11, 12] },
    // 19 is the game's secret achievement; it opens act 4.
    { key: 'act4', chapters: 6, ids: [19, 13, 14, 15] },
    { key: 'act5', chapters: 6, ids: [16, 17, 18] },
    { key: 'campaign', chapters: null, ids: range(20, 28) },
    { key: 'duskWarden', chapters: 5, ids: range(56, 65) },
    { key: 'modes', chapters: null, ids: range(29, 50) },
  ].map((section) => Object.freeze({ ...section, ids: Object.freeze(section.ids) })),
);

/** The ids of the prologue and the five acts, in the order the story reaches them. */
export const STORY_IDS = Object.freeze(ACHIEVEMENT_SECTIONS.slice(0, 6).flatMap((section) => section.ids));

/** The stored view when it is one of the three, else the list. */
export function achievementView(stored) {
  return ACHIEVEMENT_VIEWS.includes(stored) ? stored : 'list';
}

/** "unlocked", else "hidden" for a secret one, else "locked". */
export function achievementState(achievement) {
  if (achievement.unlocked) return 'unlocked';
  return achievement.hidden ? 'hidden' : 'locked';
}

export function matchesFilter(achievement, filter) {
  return filter === 'all' || achievementState(achievement) === filter;
}

/** How many achievements each of the four filters shows. */
export function filterCounts(achievements) {
  const counts = { all: achievements.length, unlocked: 0, locked: 0, hidden: 0 };
  for (const achievement of achievements) counts[achievementState(achievement)] += 1;
  return counts;
}

/**
 * The sections of the view by acts under a filter: each section's achievements in its id order (ids the answer
 * lacks skipped), every achievement no section names added to the last section in list order. `unlocked` and
 * `total` count all of a section's achievements; `achievements` holds those the filter shows; sections it leaves
 * empty are dropped.
 */
export function achievementSections(achievements, filter) {
  const byId = new Map();
  for (const achievement of achievements) if (!byId.has(achievement.id)) byId.set(achievement.id, achievement);
  const named = new Set(ACHIEVEMENT_SECTIONS.flatMap((section) => section.ids));
  const unnamed = achievements.filter((achievement) => !named.has(achievement.id));
  const last = ACHIEVEMENT_SECTIONS.length - 1;
  return ACHIEVEMENT_SECTIONS.map((section, index) => {
    const members = section.ids.filter((id) => byId.has(id)).map((id) => byId.get(id));
    if (index === last) members.push(...unnamed);
    return {
      key: section.key,
      chapters: section.chapters,
      unlocked: members.filter((achievement) => achievement.unlocked).length,
      total: members.length,
      achievements: members.filter((achievement) => matchesFilter(achievement, filter)),
    };
  }).filter((section) => section.achievements.length > 0);
}

/** The first `count` story achievements, in story order, that are present, locked and not secret. */
export function nextStoryAchievements(achievements, count = 2) {
  const byId = new Map(achievements.map((achievement) => [achievement.id, achievement]));
  return STORY_IDS.map((id) => byId.get(id))
    .filter((achievement) => achievement && !achievement.unlocked && !achievement.hidden)
    .slice(0, count);
}

/** The earned share in whole percent: 100 only when all is earned, 0 for a total of 0. */
export function gamerscorePercent(earned, total) {
  if (!(total > 0)) return 0;
  if (earned >= total) return 100;
  return Math.min(99, Math.floor((earned * 100) / total));
}

/** Whether the completion card is earned: a completion time, or every achievement of a non-empty list unlocked. */
export function completionEarned(answer) {
  const count = answer.achievements?.length ?? 0;
  return Boolean(answer.completedAt) || (count > 0 && answer.unlockedCount === count);
}

/** A date in the interface language's medium style. */
export function formatAchievementDate(ms, locale) {
  try {
    return intlOf(Intl.DateTimeFormat, locale, { dateStyle: 'medium' }).format(new Date(ms));
  } catch {
    return intlOf(Intl.DateTimeFormat, 'en', { dateStyle: 'medium' }).format(new Date(ms));
  }
}
