// The main window's side of the launcher update: the start's look and the later ones, installing at once or
// asking, the update question, the rail's update button and waiting line, the Play rules while an update is
// pending, and the end of an update after the restart.
import * as platform from './platform.js';
import { intlOf } from './locale.js';
import { canStartUpdate, playsOffline, shouldAskUpdate, shouldForceUpdate, updateBlocksPlay, updateButtonState } from './update.js';

export const START_CHECK_MS = 8000;
export const START_CHECK_MIN_MS = 700;
export const UPDATE_CHECK_MS = 15 * 60_000;
export const UPDATE_FOCUS_CHECK_MS = 60_000;

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the shell hands over: its state, translations, toasts and the runtime install after an update.
let ctx = null;
let startCheckOpen = true;
let lastUpdateCheck = 0;

/** The game as the update sees it: "building" while a runtime install runs, else the game's own state. */
export function gameForUpdate() {
  return ctx.state.installingRuntime ? 'building' : ctx.state.game;
}

function percentText(progress) {
  if (progress < 0) return '…';
  return intlOf(Intl.NumberFormat, ctx.getLocale(), { style: 'percent', maximumFractionDigits: 0 }).format(progress / 100);
}

/** Draws the rail's update button, the waiting line and the question, then installs or asks when it should. */
export function renderUpdate() {
  if (!ctx) return;
  const { state, t } = ctx;
  const game = gameForUpdate();
  const button = updateButtonState(state.update, state.updateProgress, game);
  const version = state.update?.version ?? '';

  const waiting = $('update-waiting');
  waiting.hidden = !(
    state.update &&
    state.updateProgress === null &&
    (state.game !== 'idle' || state.updateDeferred || state.updateFailed)
  );
  if (!waiting.hidden) {
    const strong = document.createElement('strong');
    strong.textContent = version;
    waiting.replaceChildren(strong, ` · ${t('update.offlineShort')}`);
    waiting.title = `${t('update.waitingTitle', { version })} ${t(state.game !== 'idle' ? 'update.waitingGame' : 'update.offline')}`;
  }

  const element = $('update-button');
  element.hidden = button.hidden;
  element.disabled = button.disabled;
  if (button.tooltip) element.title = t(button.tooltip);
  else element.removeAttribute('title');
  if (button.hidden) state.updateConfirming = false;
  else if (state.updateProgress !== null) element.textContent = t('update.downloading', { percent: percentText(state.updateProgress) });
  else element.textContent = t('update.available', { version });

  if (!canStartUpdate(state.update, state.updateProgress, game)) state.updateConfirming = false;
  $('update-confirm').hidden = !state.updateConfirming;
  if (state.updateConfirming) renderUpdateQuestion();

  if (shouldForceUpdate(state.update, state.updateProgress, game, state.updateFailed, state.updateAtStart)) {
    console.info(`The update to ${version} found at start installs without asking.`);
    startLauncherUpdate();
  } else if (
    !state.updateConfirming &&
    shouldAskUpdate(state.update, state.updateProgress, game, state.updateFailed, state.updateAtStart, state.updateDeferred)
  ) {
    console.info(`The update to ${version} found while the launcher is open asks the player.`);
    askForUpdate();
  }
}

function listItems(items) {
  return items.map((text) => {
    const item = document.createElement('li');
    item.textContent = String(text);
    return item;
  });
}

/** Fills the update question from the found update. */
export function renderUpdateQuestion() {
  const { state, t } = ctx;
  const update = state.update;
  const version = update?.version ?? '';
  $('update-confirm-title').textContent = t('update.ready', { version });
  $('update-confirm-from').textContent = update?.currentVersion ?? state.launcherVersion ?? '';
  $('update-confirm-to').textContent = version;
  const items = Array.isArray(update?.items) ? update.items : [];
  $('update-confirm-notes').hidden = items.length === 0;
  $('update-confirm-notes-title').textContent = t('updateWindow.notes', { version });
  $('update-confirm-list').replaceChildren(...listItems(items));
  $('update-confirm-text').textContent = t('update.confirm', { version });
  $('update-confirm-later').textContent = t('update.laterNote');
}

/** Opens the update question when the update can start now, with the focus on Later. */
export function askForUpdate() {
  const { state } = ctx;
  if (!canStartUpdate(state.update, state.updateProgress, gameForUpdate())) return;
  state.updateConfirming = true;
  renderUpdate();
  $('update-confirm-no').focus({ preventScroll: true });
}

/** Installs the found update; on success the launcher restarts, so only a failure comes back. */
// Whether an install this page started is under way; its progress events count only then.
let installing = false;

export async function startLauncherUpdate() {
  const { state, t, toast } = ctx;
  if (!canStartUpdate(state.update, state.updateProgress, gameForUpdate())) return;
  state.updateConfirming = false;
  state.updateProgress = -1;
  installing = true;
  renderUpdate();
  try {
    await platform.installUpdate();
  } catch (error) {
    console.error('Installing the update failed:', error);
    installing = false;
    state.updateFailed = true;
    state.updateProgress = null;
    renderUpdate();
    toast(t('update.failed'));
  }
}

function answerLater() {
  console.info('The update is put off: the game plays without online until the next start.');
  ctx.state.updateConfirming = false;
  ctx.state.updateDeferred = true;
  renderUpdate();
}

/** Looks for a newer version; answers it, or null. */
export async function lookForUpdate(atStart = false) {
  const { state } = ctx;
  if ((state.update && !state.updateFailed) || state.updateProgress !== null) return null;
  lastUpdateCheck = Date.now();
  let found;
  try {
    found = await platform.checkForUpdate();
  } catch (error) {
    console.warn('No update information:', error);
    return null;
  }
  if (!found) return null;
  const foundAtStart = atStart && startCheckOpen;
  console.info(`Orvan ${found.version} is available (found ${foundAtStart ? 'at start' : 'while open'}).`);
  state.update = found;
  state.updateFailed = false;
  state.updateAtStart = foundAtStart;
  renderUpdate();
  ctx.onUpdateKnown?.();
  return found;
}

/** The start's check: at most 8 s for the look, at least 0.7 s for the check window, then the launcher shows. */
export async function checkAtStart() {
  const began = Date.now();
  const outcome = await Promise.race([lookForUpdate(true), sleep(START_CHECK_MS).then(() => 'timeout')]);
  if (outcome === 'timeout') console.info('The update look gave no answer in time.');
  else if (outcome) console.info(`The start's look found ${outcome.version}.`);
  else console.info('The start\'s look found nothing new.');
  if (ctx.state.updateProgress !== null) return;
  const spent = Date.now() - began;
  if (spent < START_CHECK_MIN_MS) await sleep(START_CHECK_MIN_MS - spent);
  startCheckOpen = false;
  try {
    await platform.endUpdateCheck();
  } catch (error) {
    console.error("Ending the start's update check failed:", error);
  }
}

/**
 * Wires the update flow once at start-up. `context`: { state, t, toast, getLocale, runtimeInstall (answers a
 * promise; null when no install is needed), onUpdateKnown }.
 */
export function setupUpdates(context) {
  ctx = context;
  const { state } = ctx;
  platform.onUpdateProgress((progress) => {
    // Progress that arrives after the install has failed belongs to no install any more.
    if (!installing) return;
    state.updateProgress = progress?.total ? Math.min(100, Math.round((progress.downloaded / progress.total) * 100)) : -1;
    renderUpdate();
  });
  $('update-button').addEventListener('click', askForUpdate);
  $('update-confirm-yes').addEventListener('click', startLauncherUpdate);
  $('update-confirm-no').addEventListener('click', answerLater);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || $('update-confirm').hidden) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    answerLater();
  });
  checkAtStart();
  setInterval(() => {
    if (state.updateProgress === null) lookForUpdate();
  }, UPDATE_CHECK_MS);
  window.addEventListener('focus', () => {
    if (state.updateProgress === null && Date.now() - lastUpdateCheck >= UPDATE_FOCUS_CHECK_MS) lookForUpdate();
  });
  platform.onGameExit(() => setTimeout(renderUpdate, 0));
}

/** After a restart into the new version: prepares the game when needed, ends the update, says so. */
export async function resumeUpdate() {
  const status = await platform.getUpdateState().catch(() => null);
  if (!status || status.phase === 'check') return;
  try {
    const install = ctx.runtimeInstall?.();
    if (install) await install;
  } catch (error) {
    // A failed build is shown on Play by the runtime install itself; the update still ends.
    console.error('Preparing the game after the update failed:', error);
  }
  const finished = await platform.finishUpdate().catch(() => null);
  ctx.toast(ctx.t('update.installed', { version: finished?.to ?? status.to }));
}

/**
 * What Play does while an update is known: "wait" (nothing starts), "ask" (the question opens instead) or
 * "offline"/"online" for the game's start. `joining`: the player joins a room, which needs online.
 */
export function playDecision(joining = false) {
  const { state } = ctx;
  if (state.updateProgress !== null) return 'wait';
  if (updateBlocksPlay(state.update, state.updateFailed, state.updateDeferred) || (joining && playsOffline(state.update))) {
    console.info('Play waits for the launcher update.');
    askForUpdate();
    return 'ask';
  }
  return playsOffline(state.update) ? 'offline' : 'online';
}
