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
import { menuSelects } from './selectMirror.js';
import { applyStoredGraphics, refreshGpus, renderGraphics, setDetectedSystem, setupGraphics } from './graphics.js';
import { setupAccount } from './account.js';
import { setupFriends } from './friendsPanel.js';
import { renderService, serviceBlock, setupService, showDevServer, startServiceReads } from './servicePanel.js';
import { setupDiagnostics } from './diagnostics.js';
import { setupBackdrop } from './backdrop.js';
import { setupGamepad } from './gamepadNav.js';
import { renderBuildCard, setupBuildProgress } from './buildProgress.js';
import {
  RUNTIME_VERSION,
  renderPlay,
  resolveVars,
  runtimeNeedsInstall,
  setLogState,
  setupLaunch,
  shownGameOutput,
  startGame,
} from './play.js';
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
import { achievementView } from './achievements.js';
import { refreshAchievements, refreshAchievementsUnlessAsked, renderAchievements, setupAchievements } from './achievementsPage.js';
import { askForUpdate, renderUpdate, resumeUpdate, setupUpdates } from './updateFlow.js';
import { playsOffline, updateBlocksPlay } from './update.js';
import { renderReleaseNotes, setupReleaseNotes } from './releaseNotes.js';

export { formatClock, formatDateTime, formatSize };
export { RUNTIME_VERSION, applyGameCheck, renderPlay, runRuntimeInstall, shownGameOutput, startGame };

// ---- Constants and interface state -------------------------------------------------------------------------

export const BROWSER_LAUNCHER_VERSION = '0.1.0';
export const SAVE_DELAY_MS = 300;
const TOAST_MS = 2600;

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
      toast(t('toast.saveFailed', { detail: platform.failureText(error) }));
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

/** Opens a link through `open` (a bridge call); a failure is told to the player, not only to the console. */
export async function openLink(open) {
  try {
    await open();
  } catch (error) {
    console.warn('Opening a link failed:', error);
    toast(t('toast.linkFailed', { detail: platform.failureText(error) }));
  }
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

/** True while the game is idle and the window is in front and visible. */
export function launcherInFront() {
  return state.game === 'idle' && windowFocused && document.visibilityState === 'visible';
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

// The rail's choice of the interface language; the game's language is the Installation view's.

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

function setupInstall() {
  setupInstallView({
    state, t, getLocale, toast, persist, settingsWritten, activeView, renderPlay, setLogState, refreshAchievements, refreshGpus,
    renderUpdate, openLink,
  });
  setupDlc({ t, toast });
}

// ---- Saves -------------------------------------------------------------------------------------------------

// The view lives in saves.js; these names keep the shell's calls to it.
function setupSaves() {
  setupSavesView({ state, toast, t, getLocale, formatDateTime, formatSize });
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
  setupBackdrop();
  account = setupAccount({ state, persist, renderPlay, toast, t, getLocale, openLink });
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
  setupAchievements({ state, t, getLocale, persist, showView });
  setupCompiler();
  setupBuildProgress({ state, t, getLocale, resolveVars, renderPlay, runRuntimeInstall });
  setupReloadOnFocus();
  setupService({ state, t, formatClock, inFront: launcherInFront, renderUpdate, openLink });
  menuSelects();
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
  refreshAchievementsUnlessAsked();
  await refreshAndRenderSaves();
  setupUpdates({
    state,
    t,
    toast,
    getLocale,
    runtimeInstall: () => (state.runtime?.source === 'kit' && runtimeNeedsInstall(state) ? runRuntimeInstall() : null),
    onUpdateKnown: renderService,
  });
  await resumeUpdate();
  startServiceReads();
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
  showDevServer();
  setupReleaseNotes({ state, t, persist });
  diagnostics = setupDiagnostics({ t, formatSize, gameOutput: shownGameOutput });
  refreshGpus();
}

followWindowFocus();

/** Settles once the start has run all its steps; the update check it began may still be waiting. */
export const ready = start();
