// The kit build's card on Play: the phase, the counts, a bar, the time left, and once failed why, with its
// buttons to try again and to open the build log.
import * as platform from './platform.js';
import { intlOf } from './locale.js';

// Where each phase starts on the bar, in percent; compiling fills the range up to linking by its counts.
const PHASE_START = { preparing: 0, translating: 5, compiling: 15, linking: 90, installing: 97 };
const PHASE_KEY = {
  preparing: 'log.buildPreparing',
  translating: 'log.buildTranslating',
  compiling: 'log.buildCompiling',
  linking: 'log.buildLinking',
  installing: 'log.buildInstalling',
};

let ctx = null;
const $ = (id) => document.getElementById(id);

/** A new build shown on the card, from the phase "preparing". */
export function beginBuild(now = Date.now()) {
  return { phase: 'preparing', done: 0, total: 0, startedAt: now, compileFrom: null, failure: null };
}

/** The build after one progress event {phase, done, total}. */
export function advanceBuild(build, progress, now = Date.now()) {
  const next = { ...build, phase: progress.phase, done: Number(progress.done) || 0, total: Number(progress.total) || 0 };
  if (progress.phase === 'compiling' && build.compileFrom === null) next.compileFrom = { at: now, done: next.done };
  return next;
}

/** The bar's percent for a build. */
export function buildPercent(build) {
  const start = PHASE_START[build.phase] ?? 0;
  if (build.phase !== 'compiling' || build.total <= 0) return start;
  return start + ((PHASE_START.linking - start) * Math.min(build.done, build.total)) / build.total;
}

/** Seconds left of the compile phase from its pace so far, or null while it cannot be told. */
export function secondsLeft(build, now = Date.now()) {
  if (build.phase !== 'compiling' || !build.compileFrom || build.total <= 0) return null;
  const done = build.done - build.compileFrom.done;
  const elapsed = (now - build.compileFrom.at) / 1000;
  if (done <= 0 || elapsed <= 0) return null;
  return (elapsed / done) * (build.total - build.done);
}

function durationText(seconds, locale) {
  const minutes = Math.ceil(seconds / 60);
  if (seconds >= 60) return intlOf(Intl.NumberFormat, locale, { style: 'unit', unit: 'minute', unitDisplay: 'long' }).format(minutes);
  const rounded = Math.max(5, Math.ceil(seconds / 5) * 5);
  return intlOf(Intl.NumberFormat, locale, { style: 'unit', unit: 'second', unitDisplay: 'long' }).format(rounded);
}

/** Draws the kit build card on Play from the build's progress and failure. */
export function renderBuildCard() {
  if (!ctx) return;
  const { state, t } = ctx;
  const card = $('build-card');
  const build = state.build;
  card.hidden = build === null || build === undefined;
  if (card.hidden) return;
  const failed = build.failure !== null;
  card.classList.toggle('is-failed', failed);
  $('build-card-title').textContent = t(failed ? 'build.failedTitle' : 'build.title');
  $('build-card-phase').textContent = failed
    ? t(build.failure.key, ctx.resolveVars(build.failure.vars))
    : t(PHASE_KEY[build.phase] ?? 'log.buildPreparing', { done: build.done, total: build.total, count: build.total });
  $('build-card-phase').dataset.state = failed ? 'error' : '';
  $('build-card-bar-track').hidden = failed;
  $('build-card-bar').style.width = `${buildPercent(build)}%`;
  const left = secondsLeft(build);
  const remaining = $('build-card-remaining');
  remaining.hidden = failed;
  remaining.textContent = left === null ? t('build.estimating') : t('build.remaining', { time: durationText(left, ctx.getLocale()) });
  $('build-card-retry').hidden = !failed;
  $('build-card-retry').disabled = state.installingRuntime === true || state.game !== 'idle';
  $('build-card-log').hidden = !failed || !build.failure.log;
}

/** Follows the build's progress events and wires the card's buttons; sends no command. */
export function setupBuildProgress(context) {
  ctx = context;
  platform.onRuntimeBuildProgress((progress) => {
    ctx.state.buildProgress = progress;
    if (ctx.state.build && ctx.state.build.failure === null && progress && typeof progress === 'object')
      ctx.state.build = advanceBuild(ctx.state.build, progress);
    renderBuildCard();
    ctx.renderPlay();
  });
  $('build-card-retry').addEventListener('click', () => ctx.runRuntimeInstall());
  $('build-card-log').addEventListener('click', () => {
    const log = ctx.state.build?.failure?.log;
    if (log) platform.showBuildLog(log).catch((error) => console.error('Opening the build log failed:', error));
  });
}
