// Draws the Achievements section: the locked page, the completion card, the filter bar, the list, the grid of
// badges with its card, the view by acts and the completion banner. Every text that comes from the game is set as
// text; the only markup built here is the page's own drawings, made element by element.
import {
  achievementSections,
  achievementState,
  completionEarned,
  filterCounts,
  formatAchievementDate,
  gamerscorePercent,
  matchesFilter,
  nextStoryAchievements,
  ACHIEVEMENT_FILTERS,
  ACHIEVEMENT_VIEWS,
} from './achievements.js';
import * as platform from './platform.js';
import { setPhrasedText } from './i18n.js';

export const TOOLTIP_DELAY_MS = 150;
export const TOOLTIP_MARGIN = 8;
export const TOOLTIP_GAP = 10;
const TOOLTIP_WIDTH = 270;
const SVG = 'http://www.w3.org/2000/svg';

let ctx = null;
let achievementsRequest = null;
let achievementsAgain = false;
let achievementsAsked = false;

// ---- Drawings ---------------------------------------------------------------------------------------------------

// A drawing is [viewBox, shapes]; a shape is [tag, attributes, children?].
function starPoints(cx, cy, outer, inner, points) {
  const corners = [];
  for (let i = 0; i < points * 2; i += 1) {
    const radius = i % 2 === 0 ? outer : inner;
    const angle = -Math.PI / 2 + (i * Math.PI) / points;
    corners.push(`${(cx + radius * Math.cos(angle)).toFixed(2)},${(cy + radius * Math.sin(angle)).toFixed(2)}`);
  }
  return corners.join(' ');
}

function cogPath(cx, cy, outer, inner, teeth) {
  const step = (Math.PI * 2) / teeth;
  const half = step / 4;
  const point = (radius, angle) => `${(cx + radius * Math.cos(angle)).toFixed(2)} ${(cy + radius * Math.sin(angle)).toFixed(2)}`;
  let d = '';
  for (let i = 0; i < teeth; i += 1) {
    const a = -Math.PI / 2 + i * step;
    d += `${i === 0 ? 'M' : 'L'}${point(inner, a - 2 * half)} L${point(outer, a - half)} L${point(outer, a + half)} L${point(inner, a + 2 * half)} `;
  }
  return `${d}Z`;
}

export const GENERIC_MEDAL = Object.freeze(['0 0 56 56', [
  ['circle', { cx: 28, cy: 28, r: 20, class: 'medal-ring' }],
  ['polygon', { points: starPoints(28, 28, 13, 6, 6), class: 'medal-star' }],
  ['circle', { cx: 28, cy: 28, r: 3.2, class: 'medal-dot' }],
]]);

export const HIDDEN_MEDAL = Object.freeze(['0 0 56 56', [
  ['circle', { cx: 28, cy: 28, r: 20, class: 'medal-ring' }],
  ['text', { x: 28, y: 37, 'text-anchor': 'middle', class: 'medal-question' }, '?'],
]]);

export const LOCK_ICON = Object.freeze(['0 0 24 24', [
  ['rect', { x: 6, y: 11, width: 12, height: 9, rx: 1.5 }],
  ['path', { d: 'M9 11V8a3 3 0 0 1 6 0v3' }],
]]);

export const SOLLAN_STAR = Object.freeze(['0 0 120 120', [
  ['defs', {}, [
    ['linearGradient', { id: 'sollan-platinum', x1: 0, y1: 0, x2: 1, y2: 1 }, [
      ['stop', { offset: '0', 'stop-color': '#f4f6f8' }],
      ['stop', { offset: '0.5', 'stop-color': '#a9b0b8' }],
      ['stop', { offset: '1', 'stop-color': '#e6e9ed' }],
    ]],
  ]],
  ['path', { d: cogPath(60, 60, 56, 46, 12), fill: 'url(#sollan-platinum)', class: 'sollan-cog' }],
  ['circle', { cx: 60, cy: 60, r: 40, class: 'sollan-disc' }],
  ['circle', { cx: 60, cy: 60, r: 32, class: 'sollan-inner-ring' }],
  ['circle', { cx: 60, cy: 60, r: 14, class: 'sollan-small-ring' }],
  ['circle', { cx: 60, cy: 60, r: 8, class: 'sollan-core' }],
]]);

function shape([tag, attributes, children]) {
  const element = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  if (typeof children === 'string') element.textContent = children;
  else for (const child of children ?? []) element.append(shape(child));
  return element;
}

/** The element of one of the page's drawings. */
export function drawing([viewBox, shapes], className) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', viewBox);
  svg.setAttribute('aria-hidden', 'true');
  if (className) svg.setAttribute('class', className);
  for (const child of shapes) svg.append(shape(child));
  return svg;
}

// ---- Small parts ------------------------------------------------------------------------------------------------

function el(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function gamerscore(value) {
  const line = el('span', 'gamerscore', value ?? '?');
  line.append(el('small', null, 'G'));
  return line;
}

/** The medal: the icon, or a drawing when there is none or the web view cannot decode it. */
function medal(achievement, size) {
  const state = achievementState(achievement);
  const box = el('span', `medal is-${state}`);
  box.style.setProperty('--medal-size', `${size}px`);
  const fallback = () => drawing(state === 'hidden' && !achievement.icon ? HIDDEN_MEDAL : GENERIC_MEDAL, 'medal-drawing');
  if (achievement.icon) {
    const image = el('img', 'medal-image');
    image.alt = '';
    image.decoding = 'async';
    image.addEventListener('error', () => image.replaceWith(fallback()), { once: true });
    image.src = achievement.icon;
    box.append(image);
  } else {
    box.append(fallback());
  }
  return box;
}

function texts(achievement, t) {
  const secret = achievement.name === null && achievement.hidden && !achievement.unlocked;
  return {
    name: secret ? t('achievements.hiddenName') : achievement.name ?? '',
    description: secret ? t('achievements.hiddenDescription') : achievement.description ?? '',
  };
}

function row(achievement, context, { compact = false } = {}) {
  const state = achievementState(achievement);
  const item = el('li', `achievement-row is-${state}${compact ? ' is-compact' : ''}`);
  item.dataset.id = String(achievement.id);
  if (!compact) item.tabIndex = 0;
  const { name, description } = texts(achievement, context.t);
  item.append(medal(achievement, compact ? 40 : 56));
  const words = el('div', 'achievement-words');
  words.append(el('p', 'achievement-name', name), el('p', 'achievement-description', description));
  item.append(words);
  const side = el('div', 'achievement-side');
  if (!compact && achievement.unlocked && achievement.unlockedAt) {
    const when = el('p', 'achievement-when');
    when.append(el('span', 'achievement-when-label', context.t('achievements.unlockedOn')));
    when.append(el('span', 'achievement-date', formatAchievementDate(achievement.unlockedAt, context.locale)));
    side.append(when);
  }
  side.append(gamerscore(achievement.gamerscore));
  item.append(side);
  return item;
}

function emptyText(context) {
  return el('p', 'achievements-empty', context.t('achievements.noneHere'));
}

function rowList(achievements, context, options) {
  const list = el('ul', 'achievement-list');
  for (const achievement of achievements) list.append(row(achievement, context, options));
  return list;
}

// ---- The badge card ---------------------------------------------------------------------------------------------

let card = null;
let cardTimer = null;
let cardOwner = null;

function badgeCard() {
  if (card?.isConnected) return card;
  card = el('div', 'achievement-card');
  card.id = 'achievement-card';
  card.setAttribute('role', 'tooltip');
  card.hidden = true;
  document.body.append(card);
  return card;
}

/** Hides the badge card and cancels one about to show. */
export function hideAchievementTooltip() {
  clearTimeout(cardTimer);
  cardTimer = null;
  if (cardOwner) cardOwner.removeAttribute('aria-describedby');
  cardOwner = null;
  if (card) card.hidden = true;
}

function fillCard(achievement, context) {
  const box = badgeCard();
  const state = achievementState(achievement);
  box.className = `achievement-card is-${state}`;
  const { name, description } = texts(achievement, context.t);
  const head = el('div', 'achievement-card-head');
  head.append(el('p', 'achievement-card-name', name), gamerscore(achievement.gamerscore));
  let status = context.t(state === 'hidden' ? 'achievements.hiddenState' : 'achievements.locked');
  if (state === 'unlocked') {
    status = context.t('achievements.unlockedOn');
    if (achievement.unlockedAt) status += ` ${formatAchievementDate(achievement.unlockedAt, context.locale)}`;
  }
  box.replaceChildren(head, el('p', 'achievement-card-description', description), el('p', 'achievement-card-status', status),
    el('span', 'achievement-card-arrow'));
  return box;
}

/** Places the card over the tile (below it when above would come too close to the top), arrow at its centre. */
export function placeCard(box, tile) {
  const tileBox = tile.getBoundingClientRect();
  const width = TOOLTIP_WIDTH;
  const centre = tileBox.left + tileBox.width / 2;
  const left = Math.max(TOOLTIP_MARGIN, Math.min(centre - width / 2, window.innerWidth - TOOLTIP_MARGIN - width));
  box.style.setProperty('left', `${left}px`);
  box.style.setProperty('width', `${width}px`);
  box.style.setProperty('--arrow-x', `${centre - left}px`);
  const height = box.getBoundingClientRect().height;
  let top = tileBox.top - TOOLTIP_GAP - height;
  const below = top < TOOLTIP_MARGIN;
  if (below) top = tileBox.bottom + TOOLTIP_GAP;
  box.classList.toggle('is-below', below);
  box.style.setProperty('top', `${top}px`);
}

function showCardSoon(tile, achievement, context) {
  clearTimeout(cardTimer);
  cardTimer = setTimeout(() => {
    cardTimer = null;
    if (!tile.isConnected) return;
    const box = fillCard(achievement, context);
    box.hidden = false;
    placeCard(box, tile);
    if (cardOwner && cardOwner !== tile) cardOwner.removeAttribute('aria-describedby');
    cardOwner = tile;
    tile.setAttribute('aria-describedby', box.id);
  }, TOOLTIP_DELAY_MS);
}

function leaveTile(tile) {
  if (cardOwner === tile || cardOwner === null) hideAchievementTooltip();
}

let scrollWatched = false;
function hideCardOnScroll() {
  if (scrollWatched) return;
  scrollWatched = true;
  document.getElementById('content')?.addEventListener('scroll', hideAchievementTooltip, { passive: true });
}

function tile(achievement, context) {
  const state = achievementState(achievement);
  const item = el('li', `achievement-tile is-${state}`);
  item.dataset.id = String(achievement.id);
  item.tabIndex = 0;
  item.append(medal(achievement, 64));
  item.append(el('span', 'visually-hidden', texts(achievement, context.t).name));
  const points = el('span', 'tile-gamerscore', `${achievement.gamerscore ?? '?'} G`);
  item.append(points);
  item.addEventListener('mouseenter', () => showCardSoon(item, achievement, context));
  item.addEventListener('focus', () => showCardSoon(item, achievement, context));
  item.addEventListener('mouseleave', () => leaveTile(item));
  item.addEventListener('blur', () => leaveTile(item));
  return item;
}

// ---- Columns ------------------------------------------------------------------------------------------------------

function completionCard(answer, context) {
  const earned = completionEarned(answer);
  const total = answer.achievements.length;
  const box = el('div', `completion-card${earned ? ' is-earned' : ''}`);
  const badge = el('div', 'completion-badge');
  badge.append(el('span', 'completion-rays'), drawing(SOLLAN_STAR, 'sollan-star'));
  box.append(badge);
  box.append(el('h2', 'completion-title', context.t(earned ? 'achievements.sollanEarned' : 'achievements.sollanStar')));
  box.append(el('p', 'completion-hint', context.t(earned ? 'achievements.sollanEarnedHint' : 'achievements.sollanHint')));
  const sums = el('p', 'completion-sums');
  sums.append(el('strong', null, String(answer.earnedGamerscore)), ` / ${answer.totalGamerscore}`, el('small', null, 'G'));
  box.append(sums);
  const bar = el('div', 'completion-bar');
  const fill = el('span', 'completion-fill');
  const percent = earned ? 100 : gamerscorePercent(answer.earnedGamerscore, answer.totalGamerscore);
  fill.style.setProperty('width', `${percent}%`);
  bar.dataset.percent = String(percent);
  bar.append(fill);
  box.append(bar);
  box.append(el('p', 'completion-count', context.t('achievements.count', { unlocked: answer.unlockedCount, total, count: total })));
  return box;
}

function filterBar(answer, filter, context) {
  const counts = filterCounts(answer.achievements);
  const bar = el('div', 'achievement-filters');
  bar.setAttribute('role', 'group');
  const names = { all: 'filterAll', unlocked: 'filterUnlocked', locked: 'filterLocked', hidden: 'filterHidden' };
  for (const name of ACHIEVEMENT_FILTERS) {
    const button = el('button', `achievement-filter${name === filter ? ' is-on' : ''}`);
    button.type = 'button';
    button.dataset.filter = name;
    button.setAttribute('aria-pressed', String(name === filter));
    button.append(el('span', null, context.t(`achievements.${names[name]}`)), el('small', 'filter-count', String(counts[name])));
    button.addEventListener('click', () => context.onFilter(name));
    bar.append(button);
  }
  return bar;
}

function listContent(shown, context) {
  return shown.length ? rowList(shown, context) : emptyText(context);
}

function badgesContent(shown, context) {
  if (!shown.length) return emptyText(context);
  const grid = el('ul', 'achievement-grid');
  for (const achievement of shown) grid.append(tile(achievement, context));
  return grid;
}

function actsContent(answer, filter, context) {
  const sections = achievementSections(answer.achievements, filter);
  if (!sections.length) return emptyText(context);
  const box = el('div', 'achievement-acts');
  for (const section of sections) {
    const part = el('section', 'act-card');
    part.dataset.section = section.key;
    const head = el('header', 'act-head');
    const titles = el('div', 'act-titles');
    titles.append(el('h3', 'act-title', context.t(`achievements.section.${section.key}`)));
    if (section.chapters) titles.append(el('p', 'act-chapters', context.t('achievements.chapters', { count: section.chapters })));
    head.append(titles, el('span', 'act-count', `${section.unlocked} / ${section.total}`));
    const bar = el('div', 'act-bar');
    const fill = el('span', 'act-fill');
    fill.style.setProperty('width', `${section.total ? Math.floor((section.unlocked * 100) / section.total) : 0}%`);
    bar.append(fill);
    part.append(head, bar, rowList(section.achievements, context));
    box.append(part);
  }
  return box;
}

function nextPanel(answer, context) {
  const next = nextStoryAchievements(answer.achievements);
  if (!next.length) return null;
  const panel = el('div', 'next-panel');
  panel.append(el('h3', 'next-title', context.t('achievements.next')), el('p', 'next-help', context.t('achievements.nextHelp')));
  panel.append(rowList(next, context, { compact: true }));
  return panel;
}

function shownPage(answer, view, filter, context) {
  const page = el('div', `achievements-page is-${view}`);
  const side = el('div', 'achievements-side');
  side.append(completionCard(answer, context));
  if (view === 'acts') {
    const next = nextPanel(answer, context);
    if (next) side.append(next);
  }
  const main = el('div', 'achievements-main panel');
  main.append(filterBar(answer, filter, context));
  const shown = answer.achievements.filter((achievement) => matchesFilter(achievement, filter));
  if (view === 'badges') main.append(badgesContent(shown, context));
  else if (view === 'acts') main.append(actsContent(answer, filter, context));
  else main.append(listContent(shown, context));
  page.append(side, main);
  return page;
}

// ---- The locked page ----------------------------------------------------------------------------------------------

function lockedPage(answer, context) {
  const status = answer?.status ?? null;
  const page = el('div', 'achievements-locked');
  const ghosts = el('ul', 'locked-ghosts');
  ghosts.setAttribute('aria-hidden', 'true');
  for (let i = 0; i < 6; i += 1) {
    const ghost = el('li', 'ghost-row');
    const lines = el('div', 'ghost-lines');
    const name = el('span', 'ghost-name');
    name.style.setProperty('width', `${60 - 5 * i}%`);
    const description = el('span', 'ghost-description');
    description.style.setProperty('width', `${30 + ((7 * i) % 20)}%`);
    lines.append(name, description);
    ghost.append(drawing(GENERIC_MEDAL, 'medal-drawing ghost-medal'), lines, el('span', 'ghost-score'));
    ghosts.append(ghost);
  }
  const front = el('div', 'locked-card');
  front.dataset.status = status ?? 'none';
  front.append(drawing(LOCK_ICON, 'locked-icon'));
  // Japanese and Chinese lines of the card break between phrases, as the page's own texts do.
  const title = el('h2', 'locked-title');
  setPhrasedText(title, context.t(status === 'loading' ? 'achievements.loadingTitle' : 'achievements.lockedTitle'));
  const textKey = { noRuntime: 'lockedNoRuntime', unavailable: 'lockedUnavailable', loading: 'loading' }[status] ?? 'lockedNoGame';
  const text = el('p', 'locked-text');
  setPhrasedText(text, context.t(`achievements.${textKey}`));
  front.append(title, text);
  // The core words its failure in English: a page in another language leaves it to the console.
  if (status === 'unavailable' && answer.detail && context.locale === 'en')
    front.append(el('p', 'locked-detail', String(answer.detail)));
  if (status === null || status === 'noGame' || status === 'noRuntime') {
    const button = el('button', 'button button-primary locked-install', context.t('achievements.goToInstall'));
    button.type = 'button';
    button.addEventListener('click', () => context.onGoToInstall());
    front.append(button);
  }
  page.append(ghosts, front);
  return page;
}

// ---- The section ----------------------------------------------------------------------------------------------------

/**
 * Fills the section body for the answer in the view under the filter, or with the locked page for any status but
 * "ok"; answers whether the achievements are shown. `context`: t, locale, onFilter(filter), onGoToInstall().
 */
export function renderAchievementsPage(body, answer, view, filter, context) {
  hideAchievementTooltip();
  hideCardOnScroll();
  const shown = answer?.status === 'ok' && Array.isArray(answer.achievements);
  body.replaceChildren(shown ? shownPage(answer, view, filter, context) : lockedPage(answer, context));
  return shown;
}

/** The banner of a completed list: only for an "ok" answer with a completion time. */
export function completedBanner(answer, context) {
  if (answer?.status !== 'ok' || !answer.completedAt) return null;
  const banner = el('div', 'completed-banner');
  banner.append(el('strong', null, context.t('achievements.sollanBanner')));
  const parts = [
    context.t('achievements.completedOn', { date: formatAchievementDate(answer.completedAt, context.locale) }),
    context.t('achievements.count', { unlocked: answer.unlockedCount, total: answer.achievements.length, count: answer.achievements.length }),
    `${answer.totalGamerscore} G`,
  ];
  banner.append(' ', el('small', null, parts.join(' · ')));
  return banner;
}

/**
 * Draws the whole section from the page state: body, banner, view selector, the small line above the title and the
 * rail entry's padlock. `state`: achievements, achievementsView, achievementsFilter.
 */
export function drawAchievementsSection(state, context) {
  const body = document.getElementById('achievements-body');
  if (!body) return;
  const shown = renderAchievementsPage(body, state.achievements, state.achievementsView, state.achievementsFilter, context);
  const banner = completedBanner(state.achievements, context);
  document.getElementById('achievements-banner')?.replaceChildren(...(banner ? [banner] : []));
  body.closest('section.view')?.classList.toggle('is-earned', Boolean(banner));
  const views = document.getElementById('achievements-views');
  if (views) {
    views.hidden = !shown;
    for (const button of views.querySelectorAll('button[data-mode]')) {
      const on = button.dataset.mode === state.achievementsView;
      button.classList.toggle('is-on', on);
      button.setAttribute('aria-pressed', String(on));
    }
  }
  const names = { list: 'viewList', badges: 'viewBadges', acts: 'viewActs' };
  const eyebrow = document.getElementById('achievements-eyebrow');
  if (eyebrow) eyebrow.textContent = context.t(shown ? `achievements.${names[state.achievementsView] ?? 'viewList'}` : 'achievements.locked');
  document.getElementById('nav-achievements')?.classList.toggle('is-locked', !shown);
  return shown;
}

// ---- Reading and wiring ---------------------------------------------------------------------------------------------

/** Draws the section from the state with the texts of the language now. */
export function renderAchievements() {
  if (!ctx) return;
  const { state } = ctx;
  drawAchievementsSection(state, {
    t: ctx.t,
    locale: ctx.getLocale(),
    onFilter: (filter) => {
      state.achievementsFilter = filter;
      renderAchievements();
    },
    onGoToInstall: () => ctx.showView('install'),
  });
}

/** Reads the achievements; while a read is in flight, asks for one more and answers the same promise. */
export function refreshAchievements() {
  const { state } = ctx;
  achievementsAsked = true;
  if (achievementsRequest) {
    achievementsAgain = true;
    return achievementsRequest;
  }
  achievementsRequest = (async () => {
    do {
      achievementsAgain = false;
      if (state.achievements?.status !== 'ok') {
        state.achievements = { status: 'loading' };
        renderAchievements();
      }
      try {
        state.achievements = await platform.getAchievements({
          gameFolder: state.gameCheck?.status === 'ok' ? state.savedGameFolder : null,
          gameLanguage: state.gameLanguage,
          uiLocale: ctx.getLocale(),
        });
        if (state.achievements?.status === 'unavailable' && state.achievements.detail)
          console.warn('The achievements are unavailable:', state.achievements.detail);
      } catch (error) {
        console.error('Reading the achievements failed:', error);
        state.achievements = { status: 'unavailable', detail: platform.failureText(error) };
      }
      renderAchievements();
    } while (achievementsAgain);
  })().finally(() => {
    achievementsRequest = null;
  });
  return achievementsRequest;
}

/** Reads the achievements unless a read has been asked for since the page started. */
export function refreshAchievementsUnlessAsked() {
  return achievementsAsked ? Promise.resolve() : refreshAchievements();
}

/** Wires the view selector; sends no command. `context`: state, t, getLocale, persist, showView. */
export function setupAchievements(context) {
  ctx = context;
  for (const button of document.querySelectorAll('#achievements-views button[data-mode]')) {
    button.addEventListener('click', () => {
      if (!ACHIEVEMENT_VIEWS.includes(button.dataset.mode)) return;
      ctx.state.achievementsView = button.dataset.mode;
      renderAchievements();
      ctx.persist();
    });
  }
}
