// The main window: its interface state, settings saving, sections, short messages, motion pause, languages and
// the order in which the page starts. The feature pages draw into the sections from `state`.
import * as platform from './platform.js';
import {
  SUPPORTED_LOCALES,
  formatClock,
  formatDateTime,
  formatSize,
  getLocale,
  getPreference,
  initI18n,
  localeName,
  onLocaleChange,
  setPreference,
  systemLocale,
  t,
} from './i18n.js';
import { TEXT_RULES } from './textRules.js';
import { applyStoredGraphics, refreshGpus, renderGraphics, setDetectedSystem, setupGraphics } from './graphics.js';
import { setupAccount } from './account.js';
import { setupFriends } from './friendsPanel.js';
import { minutesUntil, noticeFragment, noticeKey, serviceView } from './tavrineService.js';
import { setupDiagnostics } from './diagnostics.js';
import { setupBackdrop } from './backdrop.js';
import { setupGamepad } from './gamepadNav.js';
import { renderBuildCard, setupBuildProgress } from './buildProgress.js';
import { RUNTIME_VERSION, renderPlay, resolveVars, setLogState, setupLaunch, shownGameOutput, startGame } from './play.js';
import {
  applyGameCheck,
  refreshCompiler,
  refreshRuntime,
  renderCompiler,
  renderGameLanguages,
  renderInstall,
  restoreGameFolder,
  runRuntimeInstall,
  setupCompiler,
  setupInstall as setupInstallView,
} from './install.js';
import { renderDlc, setupDlc } from './dlc.js';
import { refreshAndRenderSaves, renderSaves, renderSavesFolder, setupSaves as setupSavesView } from './saves.js';
import { ACHIEVEMENT_VIEWS, achievementView } from './achievements.js';
import { drawAchievementsSection } from './achievementsPage.js';
import { askForUpdate, renderUpdate, resumeUpdate, setupUpdates } from './updateFlow.js';
import { playsOffline, updateBlocksPlay } from './update.js';
import { renderReleaseNotes, setupReleaseNotes } from './releaseNotes.js';

export { formatClock, formatDateTime, formatSize };
export { RUNTIME_VERSION, applyGameCheck, renderPlay, runRuntimeInstall, shownGameOutput, startGame };

// ---- Constants and interface state -------------------------------------------------------------------------

export const SPORE_COUNT = 26;
export const BROWSER_LAUNCHER_VERSION = '0.1.0';
export const SAVE_DELAY_MS = 300;
const TOAST_MS = 2600;
const DISMISSED_KEY = 'orvan.dismissedNotices';
const SERVICE_TITLE_ID = '3E7B19C4';
const SERVICE_REFRESH_MS = 60_000;

/** The one interface state of the window, read by every render function. */
export const state = {
  gameCheck: null,
  savedGameFolder: null,
  gameLanguage: null,
  gameLanguageChosen: false,
  runtime: { installed: false, buildFound: false, updateAvailable: false },
  installingRuntime: false,
  runtimeInstallError: null,
  buildProgress: null,
  build: null,
  savesFolder: '',
  savesConflict: null,
  game: 'idle',
  shaders: { status: 'idle', done: 0, total: 0 },
  shadersPrepared: null,
  shaderStorageBytes: 0,
  logState: null,
  update: null,
  updateProgress: null,
  updateFailed: false,
  updateConfirming: false,
  updateAtStart: false,
  updateDeferred: false,
  serviceReadAt: 0,
  system: null,
  launcherVersion: BROWSER_LAUNCHER_VERSION,
  userName: '',
  account: null,
  fullscreen: true,
  renderResolution: 'auto',
  saveStatus: null,
  savesPending: null,
  achievements: null,
  achievementsView: 'list',
  achievementsFilter: 'all',
  releaseNotes: null,
  seenReleaseNotes: null,
  releaseNotesReopened: false,
  compiler: null,
  compilerAction: '',
  gpu: null,
  minimizeWhilePlaying: true,
  overlayKey: 'F1',
  gpus: { devices: [], automatic: null },
};

const $ = (id) => document.getElementById(id);
const toastElement = $('toast');

let saveTimer = null;
let savesInFlight = 0;
let lastSave = Promise.resolve();
let toastTimer = null;
export let windowFocused = document.hasFocus();
let account = null;
let friends = null;
let diagnostics = null;
let achievementsRequest = null;
let achievementsAgain = false;
let achievementsAsked = false;
let serviceRequest = null;
const dismissedNotices = readDismissed();

/** A failure as text: plain texts as they are, error objects by their detail or message. */
function failureText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') {
    if (typeof error.detail === 'string') return error.detail;
    if (typeof error.message === 'string') return error.message;
    return JSON.stringify(error);
  }
  return String(error);
}

// ---- Settings -----------------------------------------------------------------------------------------------

/** The settings object built from the state now: the 14 keys in their order. */
export function currentSettings() {
  const name = state.userName.trimEnd();
  return {
    gameFolder: state.savedGameFolder,
    userName: name === '' ? null : name,
    fullscreen: state.fullscreen,
    graphics: { renderResolution: state.renderResolution },
    uiLanguage: getPreference(),
    gameLanguage: state.gameLanguage,
    gameLanguageChosen: state.gameLanguageChosen,
    achievementsView: state.achievementsView,
    seenReleaseNotes: state.seenReleaseNotes,
    gpu: state.gpu,
    savesFolder: state.savesFolder,
    minimizeWhilePlaying: state.minimizeWhilePlaying,
    account: state.account,
    overlayKey: state.overlayKey,
  };
}

/** Asks for the settings to be saved: one save of the whole object 300 ms after the last call. */
export function persist() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, SAVE_DELAY_MS);
}

function saveNow() {
  saveTimer = null;
  savesInFlight += 1;
  lastSave = (async () => {
    try {
      await platform.saveSettings(currentSettings());
    } catch (error) {
      console.error('Saving settings failed:', error);
      toast(t('toast.saveFailed', { detail: failureText(error) }));
    } finally {
      savesInFlight -= 1;
    }
  })();
  return lastSave;
}

/**
 * Writes a save that waits for its timer now, and waits for one being written. The core reads the game folder and
 * the Graphics choices from the stored settings, so a build or a start asks for this first: Play pressed right after
 * choosing a game must not find the folder unsaved.
 */
export async function settingsWritten() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    await saveNow();
  }
  while (savesInFlight > 0) await lastSave;
}

function takeStoredUserName(settings) {
  state.userName = TEXT_RULES.gamertag.clean(typeof settings.userName === 'string' ? settings.userName : '');
}

/** Takes a loaded settings object into the state (the language and the game folder go their own ways). */
function takeSettings(settings) {
  state.savesFolder = typeof settings.savesFolder === 'string' ? settings.savesFolder : '';
  applyStoredGraphics(settings);
  takeStoredUserName(settings);
  state.gameLanguage = settings.gameLanguage ?? null;
  state.gameLanguageChosen = settings.gameLanguageChosen === true;
  state.achievementsView = achievementView(settings.achievementsView);
  state.seenReleaseNotes = settings.seenReleaseNotes ?? null;
  state.account = settings.account ?? null;
}

// ---- Short messages, sections, redraws ------------------------------------------------------------------------

/** Shows a short message for 2.6 s; a new one replaces it at once. */
export function toast(message) {
  toastElement.textContent = message;
  toastElement.classList.add('is-visible');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toastElement.classList.remove('is-visible'), TOAST_MS);
}

function activeView() {
  return document.querySelector('section.view.is-active')?.dataset.view ?? 'play';
}

/** Shows the section named `name`; Saves and Achievements read their data again. */
export function showView(name) {
  for (const element of document.querySelectorAll('.nav-item[data-view], section.view[data-view]')) {
    element.classList.toggle('is-active', element.dataset.view === name);
  }
  if (name === 'saves') refreshAndRenderSaves();
  if (name === 'achievements') refreshAchievements();
}

function setupNavigation() {
  for (const item of document.querySelectorAll('.nav-item[data-view]')) {
    item.addEventListener('click', () => showView(item.dataset.view));
  }
}

/** Redraws every view from the state: the listener of language changes. */
export function renderAll() {
  renderPlay();
  renderInstall();
  renderDlc();
  renderGameLanguages();
  renderGraphics();
  renderLanguageOptions();
  renderUpdate();
  renderSaves();
  renderAchievements();
  renderCompiler();
  account?.render();
  renderReleaseNotes();
  diagnostics?.render();
}

// ---- Motion -------------------------------------------------------------------------------------------------

/** Pauses the decorative animations while the game starts or runs, or nobody sees the window. */
export function syncMotion() {
  const paused = state.game !== 'idle' || !windowFocused || document.visibilityState === 'hidden';
  document.documentElement.classList.toggle('motion-paused', paused);
}

function followWindowFocus() {
  window.addEventListener('focus', () => {
    windowFocused = true;
    syncMotion();
  });
  window.addEventListener('blur', () => {
    windowFocused = false;
    syncMotion();
  });
  document.addEventListener('visibilitychange', syncMotion);
}

const between = (low, high) => low + Math.random() * (high - low);

/** Fills the backdrop with drifting spores, each already mid-flight. */
export function createSpores() {
  const layer = $('spores');
  for (let i = 0; i < SPORE_COUNT; i += 1) {
    const spore = document.createElement('span');
    spore.className = 'spore';
    spore.style.left = `${between(0, 100)}%`;
    spore.style.setProperty('--size', `${between(2, 4.5)}px`);
    spore.style.setProperty('--dur', `${between(12, 26)}s`);
    spore.style.setProperty('--delay', `${-between(0, 26)}s`);
    spore.style.setProperty('--dx', `${between(-80, 80)}px`);
    layer.append(spore);
  }
}

// ---- Reload on focus ----------------------------------------------------------------------------------------

// The game's own settings menu edits the same settings file, so the page takes the values back on focus,
// unless an edit of the player's is about to be written.
async function reloadOnFocus() {
  try {
    await refreshRuntime();
    renderInstall();
    renderPlay();
    const view = activeView();
    if (view === 'saves') await refreshAndRenderSaves();
    if (view === 'achievements') await refreshAchievements();
    if (saveTimer !== null || savesInFlight > 0) return;
    const settings = await platform.loadSettings();
    if (settings === null || settings === undefined) return;
    applyStoredGraphics(settings);
    takeStoredUserName(settings);
    renderGraphics();
    renderInstall();
    renderPlay();
  } catch (error) {
    console.error('Reloading settings failed:', error);
  }
}

function setupReloadOnFocus() {
  window.addEventListener('focus', reloadOnFocus);
}

// ---- Languages ----------------------------------------------------------------------------------------------

function fillLanguageOptions(select) {
  for (const { code, name } of SUPPORTED_LOCALES) select.append(new Option(name, code));
}

function renderLanguageOptions() {
  const auto = $('ui-language')?.querySelector('option[value="auto"]');
  if (auto) auto.textContent = t('rail.systemLanguage', { name: localeName(systemLocale()) });
}

function setupLanguages() {
  const select = $('ui-language');
  select.append(new Option('', 'auto'));
  fillLanguageOptions(select);
  select.addEventListener('change', async () => {
    await setPreference(select.value);
    persist();
    refreshAchievements();
  });
  $('game-language')?.addEventListener('change', (event) => {
    state.gameLanguage = event.target.value;
    state.gameLanguageChosen = true;
    persist();
    refreshAchievements();
  });
}

// ---- Play --------------------------------------------------------------------------------------------------

// The parts of the window that follow the game's state, redrawn with Play.
function redrawGameFollowers() {
  renderSavesFolder();
  renderService();
  renderUpdate();
  friends?.sync();
}

// ---- Installation ------------------------------------------------------------------------------------------


const runtimeNeedsInstall = () =>
  state.runtime.buildFound === true && (state.runtime.installed !== true || state.runtime.updateAvailable === true);

function setupInstall() {
  setupInstallView({ state, t, getLocale, toast, persist, settingsWritten, activeView, renderPlay, setLogState, refreshAchievements, refreshGpus, renderUpdate });
  setupDlc({ t, toast });
}

// ---- Saves -------------------------------------------------------------------------------------------------

// The view lives in saves.js; these names keep the shell's calls to it.
function setupSaves() {
  setupSavesView({ state, toast, t, getLocale, formatDateTime, formatSize });
}

// ---- Achievements ------------------------------------------------------------------------------------------

function renderAchievements() {
  drawAchievementsSection(state, {
    t,
    locale: getLocale(),
    onFilter: (filter) => {
      state.achievementsFilter = filter;
      renderAchievements();
    },
    onGoToInstall: () => showView('install'),
  });
}

/** Reads the achievements; while a read is in flight, asks for one more and answers the same promise. */
export function refreshAchievements() {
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
          uiLocale: getLocale(),
        });
        if (state.achievements?.status === 'unavailable' && state.achievements.detail)
          console.warn('The achievements are unavailable:', state.achievements.detail);
      } catch (error) {
        console.error('Reading the achievements failed:', error);
        state.achievements = { status: 'unavailable', detail: failureText(error) };
      }
      renderAchievements();
    } while (achievementsAgain);
  })().finally(() => {
    achievementsRequest = null;
  });
  return achievementsRequest;
}

function setupAchievements() {
  for (const button of document.querySelectorAll('#achievements-views button[data-mode]')) {
    button.addEventListener('click', () => {
      if (!ACHIEVEMENT_VIEWS.includes(button.dataset.mode)) return;
      state.achievementsView = button.dataset.mode;
      renderAchievements();
      persist();
    });
  }
}

// ---- Online service ----------------------------------------------------------------------------------------

/** Reads the service's state once; a read already in flight is handed back to every caller. */
export function refreshService() {
  if (state.account !== 'tavrine') return Promise.resolve();
  if (serviceRequest) return serviceRequest;
  const titleId = state.gameCheck?.titleId ?? SERVICE_TITLE_ID;
  serviceRequest = platform
    .tavrineStatus(titleId)
    .catch((error) => {
      console.info("Tavrine's state could not be read:", error?.error ?? error);
      return null;
    })
    .then((answer) => {
      state.service = answer;
      state.serviceReadAt = Date.now();
      serviceRequest = null;
      renderService();
    });
  return serviceRequest;
}

const LIGHTS = { down: 'off', outdated: 'warn', gameOff: 'warn', maintenance: 'warn' };

/** The state line's text for a block (or none). */
function stateText(block) {
  if (!block) return t('tavrineService.stateOnline');
  if (block.kind === 'down') return t('tavrineService.stateDown');
  if (block.kind === 'outdated') return t('tavrineService.stateOutdated');
  if (block.kind === 'gameOff') return t('tavrineService.stateGameOff');
  return block.until === null
    ? t('tavrineService.stateMaintenance')
    : t('tavrineService.stateMaintenanceUntil', { time: formatClock(block.until) });
}

const gameName = () => t('tavrineService.gameName');

/** "in a minute" or "in N min" until `at`. */
function countdownText(at) {
  const minutes = minutesUntil(at);
  return minutes <= 1 ? t('tavrineService.inAMinute') : t('tavrineService.inMinutes', { minutes });
}

/** The current view's block for a service account once a first answer (or failure) has arrived, else null. */
function serviceBlock() {
  if (state.account !== 'tavrine' || state.service === undefined) return null;
  return serviceView(state.service, state.launcherVersion).block;
}

/** Draws the state line, the player line's light, the Play panel and the notices strip from `state.service`. */
function renderService() {
  const online = state.account === 'tavrine';
  if (online && state.service === undefined) refreshService();
  const view = online && state.service !== undefined ? serviceView(state.service, state.launcherVersion) : null;
  $('tavrine-state').hidden = view === null;
  renderServicePanel(view?.block ?? null);
  renderNotices(view);
  if (!view) return;
  const light = view.block ? LIGHTS[view.block.kind] : 'ok';
  $('tavrine-state').dataset.state = light;
  $('tavrine-state-text').textContent = stateText(view.block);
  $('player-line').dataset.state = light;
}

function renderServicePanel(block) {
  const panel = $('service-panel');
  if (!panel) return;
  panel.hidden = block === null;
  if (!block) return;
  const outdated = block.kind === 'outdated';
  panel.classList.toggle('place-gate', outdated);
  panel.classList.toggle('place-observatory', !outdated);
  $('service-panel-place').textContent = t(outdated ? 'world.gate' : 'world.observatory');
  $('service-panel-art').src = outdated ? 'world/welmo.webp' : 'world/mothrin.webp';
  const game = gameName();
  let title;
  let text;
  if (block.kind === 'down') {
    title = t('tavrineService.downTitle');
    text = t('tavrineService.downText');
  } else if (outdated) {
    title = t('tavrineService.outdatedTitle');
    text = t('tavrineService.outdatedText', { game, min: block.min, version: state.launcherVersion });
  } else if (block.kind === 'gameOff') {
    title = t('tavrineService.gameOffTitle', { game });
    text = t('tavrineService.gameOffText');
  } else {
    title = block.scope === 'all' ? t('tavrineService.maintenanceTitle') : t('tavrineService.gameMaintenanceTitle', { game });
    text = block.until === null
      ? t('tavrineService.maintenanceText')
      : t('tavrineService.maintenanceUntilText', { time: formatClock(block.until) });
  }
  $('service-panel-title').textContent = title;
  $('service-panel-text').textContent = text;
  $('service-panel-update').hidden = !(outdated && state.update);
  $('service-panel-retry').hidden = block.kind !== 'down';
}

function renderNotices(view) {
  const strip = $('tavrine-notices');
  strip.replaceChildren();
  if (view) {
    const game = gameName();
    for (const warning of view.warnings) {
      const item = document.createElement('div');
      item.className = 'tavrine-notice is-warning';
      const head = document.createElement('p');
      head.className = 'tavrine-notice-head';
      const mark = document.createElement('span');
      mark.className = 'tavrine-notice-clock';
      mark.setAttribute('aria-hidden', 'true');
      mark.textContent = '◷';
      const countdown = document.createElement('span');
      countdown.className = 'tavrine-countdown';
      countdown.dataset.at = String(warning.at);
      countdown.textContent = countdownText(warning.at);
      head.append(mark, `${t(`tavrineService.${warning.key}`, { game })} `, countdown);
      const then = document.createElement('p');
      then.className = 'tavrine-notice-then';
      then.textContent = `${t('tavrineService.at', { time: formatClock(warning.at) })} ${t(`tavrineService.${warning.thenKey}`)}`;
      item.append(head, then);
      strip.append(item);
    }
    for (const notice of view.notices) {
      const key = noticeKey(notice);
      if (dismissedNotices.has(key)) continue;
      const item = document.createElement('div');
      item.className = 'tavrine-notice';
      item.dataset.scope = notice.scope;
      const label = document.createElement('p');
      label.className = 'tavrine-notice-label';
      label.textContent = notice.scope === 'all' ? t('tavrineService.forEveryone') : t('tavrineService.forGame', { game });
      const body = document.createElement('div');
      body.className = 'tavrine-notice-body';
      body.append(noticeFragment(notice.html, document));
      const mascot = document.createElement('img');
      mascot.className = 'tavrinian tavrine-notice-mascot';
      mascot.src = 'world/welmo.webp';
      mascot.alt = '';
      const close = document.createElement('button');
      close.type = 'button';
      close.className = 'tavrine-notice-close';
      close.textContent = '×';
      close.title = t('tavrineService.close');
      close.setAttribute('aria-label', t('tavrineService.close'));
      close.addEventListener('click', () => {
        dismissedNotices.delete(key);
        dismissedNotices.add(key);
        saveDismissed();
        renderService();
      });
      item.append(label, body, mascot, close);
      strip.append(item);
    }
  }
  strip.hidden = strip.childElementCount === 0;
}

/** The closed notices' keys from local storage; a missing or malformed entry gives none. */
function readDismissed() {
  try {
    const list = JSON.parse(localStorage.getItem(DISMISSED_KEY) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((key) => typeof key === 'string') : []);
  } catch {
    return new Set();
  }
}

/** Stores the 20 most recently closed keys, oldest first; a storage failure only means they come back. */
function saveDismissed() {
  try {
    localStorage.setItem(DISMISSED_KEY, JSON.stringify([...dismissedNotices].slice(-20)));
  } catch {
    // The closed notices show again at the next start.
  }
}

/** True while the game is idle and the window is in front and visible. */
export function launcherInFront() {
  return state.game === 'idle' && windowFocused && document.visibilityState === 'visible';
}

const serviceStale = () => Date.now() - state.serviceReadAt > SERVICE_REFRESH_MS;

/** Once per second while in front: a stale state is read again, else the countdowns move on. */
function serviceTick() {
  if (state.account !== 'tavrine' || !launcherInFront()) return;
  if (serviceStale()) {
    refreshService();
    return;
  }
  let due = false;
  for (const countdown of document.querySelectorAll('#tavrine-notices .tavrine-countdown')) {
    const at = Number(countdown.dataset.at);
    if (at <= Date.now()) due = true;
    countdown.textContent = countdownText(at);
  }
  if (due) refreshService();
}

function setupService() {
  document.querySelector('[data-tavrine-site]')?.addEventListener('click', () => {
    platform.openTavrineSite().catch((error) => console.error('Opening the Tavrine site failed:', error));
  });
  $('tavrine-notices').addEventListener('click', (event) => {
    const link = event.target.closest?.('a');
    if (!link) return;
    event.preventDefault();
    const url = link.getAttribute('href');
    if (url) platform.openNoticeLink(url).catch((error) => console.warn("Opening a notice's link failed:", error));
  });
  $('service-panel-retry')?.addEventListener('click', () => refreshService());
  $('service-panel-update')?.addEventListener('click', () => {
    // The update question belongs to the update flow, which draws it from this flag.
    state.updateConfirming = true;
    renderUpdate();
  });
  window.addEventListener('focus', () => {
    if (state.account === 'tavrine' && serviceStale()) refreshService();
  });
  setInterval(serviceTick, 1000);
}

async function setupDevServer() {
  try {
    const server = await platform.tavrineServer();
    $('dev-server-panel').hidden = server?.dev !== true;
  } catch {
    // No answer counts as no development server.
  }
}

// ---- Start -------------------------------------------------------------------------------------------------

async function detectSystem() {
  try {
    state.system = await platform.getSystemInfo();
  } catch (error) {
    console.error('Detecting the system failed:', error);
  }
  try {
    state.launcherVersion = await platform.getAppVersion(BROWSER_LAUNCHER_VERSION);
  } catch (error) {
    console.error('Detecting the system failed:', error);
  }
  setDetectedSystem(state.system);
}

async function loadSavedSettings() {
  try {
    return (await platform.loadSettings()) ?? {};
  } catch (error) {
    console.error('Loading settings failed:', error);
    return {};
  }
}

function wire() {
  createSpores();
  setupBackdrop();
  account = setupAccount({ state, persist, renderPlay, toast, t, getLocale });
  setupNavigation();
  setupGamepad({
    showView,
    blocked: () => state.game !== 'idle',
    t,
    onLocaleChange,
    onInput: platform.onGamepadInput,
  });
  setupLaunch({
    state,
    t,
    getLocale,
    formatDateTime,
    showView,
    syncMotion,
    redrawFollowers: redrawGameFollowers,
    isFocused: () => windowFocused,
    playerLine: () => account?.playerLine() ?? '',
    refreshAchievements,
    runRuntimeInstall,
    settingsWritten,
    renderBuildCard,
    renderReleaseNotes,
    playsOffline,
    updateBlocksPlay,
    askForUpdate,
  });
  setupInstall();
  setupGraphics({ state, persist, toast, t });
  setupLanguages();
  setupSaves();
  setupAchievements();
  setupCompiler();
  setupBuildProgress({ state, t, getLocale, resolveVars, renderPlay, runRuntimeInstall });
  setupReloadOnFocus();
}

async function start() {
  wire();

  await detectSystem();
  await refreshRuntime();
  refreshCompiler();
  const settings = await loadSavedSettings();
  takeSettings(settings);
  onLocaleChange(renderAll);
  try {
    await initI18n(settings.uiLanguage ?? 'auto');
  } catch (error) {
    // Without the English messages every text shows its key; the start goes on so the window still shows.
    console.error('Loading the English messages failed:', error);
  }
  $('ui-language').value = getPreference();
  account.start();
  await restoreGameFolder(settings.gameFolder);
  if (!achievementsAsked) refreshAchievements();
  await refreshAndRenderSaves();
  setupUpdates({
    state,
    t,
    toast,
    getLocale,
    runtimeInstall: () => (state.runtime?.source === 'kit' && runtimeNeedsInstall() ? runRuntimeInstall() : null),
    onUpdateKnown: renderService,
  });
  await resumeUpdate();
  setupService();
  friends = setupFriends({
    state,
    t,
    toast,
    inFront: launcherInFront,
    serviceBlock,
    startGame,
    formatWhen: formatDateTime,
  });
  friends.sync();
  setupDevServer();
  setupReleaseNotes({ state, t, persist });
  diagnostics = setupDiagnostics({ t, formatSize, gameOutput: shownGameOutput });
  refreshGpus();
}

followWindowFocus();

/** Settles once the start has run all its steps; the update check it began may still be waiting. */
export const ready = start();
