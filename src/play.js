// The Play view: the status tiles, the main button and the game's start, the `game` state, the buffered game log
// and the shader card. It is the only part of the window that follows game-output, game-restart and game-exit.
import * as platform from './platform.js';
import { setText } from './dom.js';
import { intlOf } from './locale.js';

export const RUNTIME_VERSION = '0.10.0';
/** Lines kept, both drawn and waiting to be drawn; the host keeps as many for a page that falls behind. */
export const MAX_LOG_LINES = 2000;
export const SHADERS_PREPARED_KEY = 'orvan.shadersPrepared';
const LOG_BEHIND_MS = 1000;
const LOG_END_SLACK_PX = 4;
/** What the runtime's shader progress lines start with; the host spares such lines when a page falls behind. */
export const SHADER_MARKER = 'ORVAN_SHADERS';
const SHADER_LINE = new RegExp(`^${SHADER_MARKER}(_DONE)? (\\d+)(?: (\\d+))?`);

// The architecture this page runs on, from the web view's own platform string ("Linux x86_64"); the system
// description replaces it once it is known.
const OWN_ARCH = (globalThis.navigator?.platform ?? '').split(' ').pop() || 'x86_64';

let ctx = null;
let pendingLogLines = [];
let logFlushScheduled = false;
let exitsSeen = 0;

const $ = (id) => document.getElementById(id);

// ---- Derived tests and pure tables -------------------------------------------------------------------------

/** The game files are set: the last check exists and is "ok". */
export const isInstalled = (state) => state.gameCheck?.status === 'ok';

/** Play must install the runtime first: a build exists and the runtime is missing or older. */
export const runtimeNeedsInstall = (state) =>
  state.runtime?.buildFound === true && (state.runtime.installed !== true || state.runtime.updateAvailable === true);

const fromKit = (state) => state.runtime?.source === 'kit';
const building = (state) => state.installingRuntime === true && fromKit(state);

/**
 * The platform's names for the texts. Until the system description is known this build's own facts are used:
 * the launcher runs on Linux, on the architecture the web view reports.
 */
export function platformWording(system) {
  const pc = { windows: 'Windows', linux: 'Linux' }[system?.os] ?? null;
  if (!system) return { pc: 'Linux', eyebrow: 'Linux', target: 'Linux', runtime: `Linux ${OWN_ARCH}` };
  const arch = system.arch ?? OWN_ARCH;
  if (pc) return { pc, eyebrow: pc, target: pc, runtime: `${pc} ${arch}` };
  if (system.os === 'macos') return { pc: null, eyebrow: 'macOS', target: 'Apple Silicon', runtime: `macOS ${arch}` };
  if (!system.os && system.arch) return { pc: 'Linux', eyebrow: 'Linux', target: 'Linux', runtime: `Linux ${arch}` };
  return { pc: null, eyebrow: 'macOS', target: 'Apple Silicon', runtime: `mac-${arch}` };
}

/** The main button: label key, sub-line key or null, the install look and whether it is disabled. */
export function launchButton(state) {
  const installed = isInstalled(state);
  const idle = state.game === 'idle';
  const runtime = state.runtime ?? {};
  let label;
  let sub = null;
  if (installed && building(state)) [label, sub] = ['play.building', 'play.buildingSub'];
  else if (installed && fromKit(state) && idle && runtime.installed !== true)
    [label, sub] = ['play.installRuntime', 'play.installRuntimeSub'];
  else if (installed && fromKit(state) && idle && runtime.updateAvailable === true)
    [label, sub] = ['play.update', runtime.updateKind === 'link' ? 'play.updateLinkSub' : 'play.updateBuildSub'];
  else if (installed) {
    label = { idle: 'play.launch', starting: 'play.launching', running: 'play.running', preparing: 'play.launch' }[state.game];
    if (idle && runtimeNeedsInstall(state)) sub = 'play.runtimeWillInstall';
  } else [label, sub] = ['play.install', 'play.installSub'];
  return { label, sub, install: !installed, disabled: !idle || state.installingRuntime === true };
}

/** The game files tile: {state, key, vars}. */
export function gameTile(state) {
  const check = state.gameCheck;
  if (!check) return { state: 'warn', key: 'status.noFolder', vars: {} };
  if (isInstalled(state)) return { state: 'ok', key: 'status.xexFound', vars: check };
  return { state: 'warn', key: `install.${check.status}`, vars: check };
}

/** The compiler tile: {state, key or null, text or null}. */
export function compilerTile(state) {
  const report = state.compiler;
  if (report?.status === 'ready') return { state: 'ok', key: null, text: report.version };
  return { state: 'warn', key: report ? 'status.compilerMissing' : 'status.compilerChecking', text: null };
}

/** The runtime tile: {state, key or null (null: the version text), vars}. */
export function runtimeTile(state) {
  const runtime = state.runtime ?? {};
  const ready = runtime.installed === true && runtime.updateAvailable !== true;
  // Nothing built yet is where every new player starts, not a fault: it is told in the plain tone.
  const notYetBuilt = runtime.installed !== true && (runtime.buildFound !== true || fromKit(state));
  const tileState = building(state) ? 'progress' : ready ? 'ok' : notYetBuilt ? 'idle' : 'warn';
  let key = null;
  if (runtime.buildFound !== true && runtime.installed !== true) key = 'status.runtimeMissing';
  else if (runtime.installed !== true) key = 'status.runtimeNotInstalled';
  else if (runtime.updateAvailable === true) key = 'status.runtimeUpdate';
  if (fromKit(state) && runtime.installed !== true) key = 'status.runtimeNotBuilt';
  else if (fromKit(state) && runtime.updateAvailable === true) key = 'status.runtimeUpdateKit';
  if (building(state)) key = 'status.runtimeBuilding';
  return { state: tileState, key };
}

/** A launch failure as a text key and its values. */
export function launchErrorMessage(error) {
  const kind = error && typeof error === 'object' ? error.kind : undefined;
  const detail = error && typeof error === 'object' ? error.detail : undefined;
  if (kind === 'runtimeMissing') return { key: 'log.runtimeMissing', vars: {} };
  if (kind === 'alreadyRunning') return { key: 'log.alreadyRunning', vars: {} };
  if (kind === 'savesUnavailable') return { key: 'log.savesUnavailable', vars: { detail: detail ?? '' } };
  return { key: 'log.startFailed', vars: { detail: platform.failureText(error) } };
}

/** A shader progress line as {done, total}, or null when the line is not one. */
export function parseShaderProgress(line) {
  const match = SHADER_LINE.exec(String(line).trim());
  if (!match) return null;
  const first = Number(match[2]);
  if (match[1]) return { done: first, total: first };
  return { done: first, total: match[3] === undefined ? first : Number(match[3]) };
}

// ---- Drawing ------------------------------------------------------------------------------------------------

function setTile(id, tile, text) {
  const element = $(id);
  if (tile.state !== undefined) element.dataset.state = tile.state;
  element.querySelector('.detail').textContent = text;
}

/** Draws the whole view and the parts of the window that follow the game's state. */
export function renderPlay() {
  if (!ctx) return;
  const { state, t } = ctx;
  ctx.syncMotion();
  ctx.redrawFollowers();

  const game = gameTile(state);
  setTile('status-game', game, t(game.key, game.vars));

  const compiler = compilerTile(state);
  setTile('status-compiler', compiler, compiler.text ?? t(compiler.key));

  const wording = platformWording(state.system);
  const runtime = runtimeTile(state);
  setTile('status-runtime', runtime, runtime.key ? t(runtime.key) : `Corvex ${RUNTIME_VERSION} · ${wording.runtime}`);

  $('play-eyebrow').textContent = t('play.eyebrow', { platform: wording.eyebrow });
  $('play-lede').textContent = t('play.lede', { target: wording.target });

  const line = ctx.playerLine();
  $('status-player-detail').textContent = line;
  const playerLine = $('player-line');
  playerLine.hidden = state.account === null || state.account === undefined;
  if (!playerLine.hidden) {
    $('player-line-text').textContent = line;
    if (state.account !== 'tavrine') playerLine.dataset.state = 'local';
  }

  const button = launchButton(state);
  const launch = $('launch');
  launch.classList.toggle('is-install', button.install);
  launch.disabled = button.disabled;
  setText(launch.querySelector('.btn-launch-label'), t(button.label));
  const sub = $('launch-sub');
  sub.textContent = button.sub ? t(button.sub) : '';
  sub.hidden = !button.sub;

  renderLogState();
  renderMachineTiles(wording);
  ctx.renderReleaseNotes();
  ctx.renderBuildCard();

  $('launcher-version').textContent = t('rail.launcherVersion', { version: state.launcherVersion });
  $('runtime-version').textContent = t('rail.runtimeVersion', { version: RUNTIME_VERSION });
  renderShaderCard();
}

function renderMachineTiles(wording) {
  const { state, t } = ctx;
  const system = state.system;
  const memory = typeof system?.memoryGb === 'number' ? `${system.memoryGb} GB` : null;
  const cpu = $('status-cpu');
  cpu.hidden = wording.pc === null;
  if (wording.pc !== null) {
    $('status-cpu-detail').textContent = [system?.chip || `${wording.pc} PC`, memory].filter(Boolean).join(' · ');
    const gpus = Array.isArray(system?.gpus) ? system.gpus.filter((name) => typeof name === 'string' && name) : [];
    $('status-gpu-detail').textContent = gpus.length
      ? t('status.gpuValueLinux', { gpu: gpus.join(' + ') })
      : t('status.gpuUnknown');
    // A machine without a card the game can use is a warning, not a good state.
    $('status-gpu').dataset.state = gpus.length ? 'ok' : 'warn';
  } else {
    $('status-gpu').dataset.state = 'ok';
    $('status-gpu-detail').textContent = t('status.gpuValue', {
      machine: [system?.chip || 'Apple Silicon', memory].filter(Boolean).join(' · '),
    });
  }
}

/** Sets the game log's header message, shows the log and draws the header. */
export function setLogState(key, tone = '', vars = {}) {
  ctx.state.logState = { key, tone, vars };
  $('game-log').hidden = false;
  renderLogState();
}

/** Writes the header message from `logState` and its tone. */
export function renderLogState() {
  const header = $('game-log-state');
  const logState = ctx.state.logState;
  header.textContent = logState ? ctx.t(logState.key, resolveVars(logState.vars)) : '';
  header.dataset.state = logState?.tone ?? '';
}

/** Values whose own value is {key} are texts translated now, so messages follow a change of language. */
export function resolveVars(vars = {}) {
  const out = {};
  for (const [name, value] of Object.entries(vars ?? {}))
    out[name] = value && typeof value === 'object' && typeof value.key === 'string' ? ctx.t(value.key) : value;
  return out;
}

// ---- Starting the game ----------------------------------------------------------------------------------------

function clearLog() {
  $('game-log-body').replaceChildren();
  pendingLogLines = [];
}

/** The Play action; resolves to whether the game started. */
export async function startGame(joinCode = null) {
  const { state } = ctx;
  if (state.updateProgress !== null && state.updateProgress !== undefined) return false;
  const offline = ctx.playsOffline(state.update);
  if (ctx.updateBlocksPlay(state.update, state.updateFailed, state.updateDeferred) || (offline && joinCode !== null)) {
    ctx.askForUpdate();
    return false;
  }
  if (!isInstalled(state)) {
    ctx.showView('install');
    $('pick-game')?.focus();
    return false;
  }
  if (runtimeNeedsInstall(state) && fromKit(state)) {
    await ctx.runRuntimeInstall();
    return false;
  }
  clearLog();
  state.game = 'starting';
  renderPlay();
  if (runtimeNeedsInstall(state)) {
    const installed = await ctx.runRuntimeInstall();
    if (!installed) {
      state.game = 'idle';
      renderPlay();
      return false;
    }
  }
  setLogState('log.starting');
  renderPlay();
  const exitsBefore = exitsSeen;
  try {
    await ctx.settingsWritten();
    await platform.launchGame(joinCode, offline);
    // A game that ended before this answer has already brought the view back to idle with its exit message.
    if (exitsSeen === exitsBefore) {
      state.game = 'running';
      setLogState('log.running');
    }
  } catch (error) {
    state.game = 'idle';
    const message = launchErrorMessage(error);
    setLogState(message.key, 'error', message.vars);
  }
  renderPlay();
  return state.game === 'running';
}

function onGameOutput(output) {
  if (ctx.state.game === 'preparing' && readShaderProgress(output?.line ?? '')) return;
  appendLogLine(output);
}

function onGameRestart() {
  const { state } = ctx;
  // A restart during a shader preparation is still the preparation.
  if (state.game !== 'preparing') state.game = 'running';
  setLogState('log.restarting');
  renderPlay();
}

function onGameExit(exit) {
  const { state } = ctx;
  exitsSeen += 1;
  const success = exit?.success === true;
  const code = exit?.code ?? null;
  if (state.game === 'preparing') {
    state.game = 'idle';
    const total = state.shaders.total;
    state.shaders = success
      ? { status: 'done', done: state.shaders.done, total }
      : { status: 'failed', done: state.shaders.done, total, error: { key: 'shaders.failed', vars: {} } };
    renderPlay();
    if (success && total !== 0) rememberShadersPrepared(total);
    return;
  }
  state.game = 'idle';
  refreshShaderState();
  if (success) setLogState('log.exitOk', 'ok');
  else if (code === null) setLogState('log.exitSignal', 'error');
  else setLogState('log.exitError', 'error', { code });
  renderPlay();
  ctx.refreshAchievements();
}

async function prepareShadersNow() {
  const { state } = ctx;
  if (state.game !== 'idle') return;
  state.game = 'preparing';
  state.shaders = { status: 'running', done: 0, total: 0 };
  renderPlay();
  try {
    await ctx.settingsWritten();
    await platform.prepareShaders();
  } catch (error) {
    state.game = 'idle';
    state.shaders = { status: 'failed', done: 0, total: 0, error: launchErrorMessage(error) };
    renderPlay();
  }
}

/**
 * Wires the button, the game's events, the shader card and the log's hide button; run once at start.
 * `context` gives the shared state, the texts and the other pages' functions the view calls.
 */
export function setupLaunch(context) {
  ctx = context;
  $('launch').addEventListener('click', () => startGame());
  platform.onGameOutput(onGameOutput);
  platform.onGameRestart(onGameRestart);
  platform.onGameExit(onGameExit);
  refreshShaderState();
  $('shader-card-prepare').addEventListener('click', prepareShadersNow);
  $('game-log-hide').addEventListener('click', () => {
    $('game-log').hidden = true;
  });
  document.addEventListener('visibilitychange', scheduleLogFlush);
  window.addEventListener('focus', scheduleLogFlush);
}

// ---- Game log -------------------------------------------------------------------------------------------------

/** Queues one output line {stream, line} for the next draw; only the newest 2000 are kept. */
export function appendLogLine(output) {
  pendingLogLines.push(output);
  // Trimmed in steps so a flood costs constant time per line; a draw takes only the newest 2000.
  if (pendingLogLines.length > 2 * MAX_LOG_LINES) pendingLogLines = pendingLogLines.slice(-MAX_LOG_LINES);
  scheduleLogFlush();
}

/** Schedules one draw: next frame with the focus, after a second without, never while the page is hidden. */
export function scheduleLogFlush() {
  if (logFlushScheduled || pendingLogLines.length === 0 || document.visibilityState === 'hidden') return;
  logFlushScheduled = true;
  if (ctx.isFocused()) requestAnimationFrame(flushLogLines);
  else setTimeout(flushLogLines, LOG_BEHIND_MS);
}

/** Draws the waiting lines in one insertion, keeps 2000 and follows the end only when it was at the end. */
export function flushLogLines() {
  logFlushScheduled = false;
  if (pendingLogLines.length === 0 || document.visibilityState === 'hidden') return;
  const body = $('game-log-body');
  const atEnd = body.scrollTop + body.clientHeight >= body.scrollHeight - LOG_END_SLACK_PX;
  const lines = pendingLogLines.length > MAX_LOG_LINES ? pendingLogLines.slice(-MAX_LOG_LINES) : pendingLogLines;
  pendingLogLines = [];
  const fragment = document.createDocumentFragment();
  for (const output of lines) {
    const element = document.createElement('span');
    element.className = output?.stream === 'stderr' ? 'stderr' : 'stdout';
    element.textContent = `${output?.line ?? ''}\n`;
    fragment.append(element);
  }
  // When the new lines alone fill the log every drawn one goes: one replacement instead of an insertion of
  // 2000 elements and a removal of 2000 more.
  if (lines.length >= MAX_LOG_LINES) body.replaceChildren(fragment);
  else body.append(fragment);
  const extra = body.childElementCount - MAX_LOG_LINES;
  if (extra > 0) {
    const range = document.createRange();
    range.setStartBefore(body.firstElementChild);
    range.setEndAfter(body.children[extra - 1]);
    range.deleteContents();
  }
  if (atEnd) body.scrollTop = body.scrollHeight;
}

/** The game's output of this run as text lines, oldest first: the drawn ones, then those waiting. */
export function shownGameOutput() {
  const drawn = [...($('game-log-body')?.children ?? [])].map((element) => element.textContent.replace(/\n$/, ''));
  return [...drawn, ...pendingLogLines.map((output) => output?.line ?? '')].slice(-MAX_LOG_LINES);
}

// ---- Shader card ----------------------------------------------------------------------------------------------

function readStoredRecord() {
  try {
    const record = JSON.parse(localStorage.getItem(SHADERS_PREPARED_KEY) ?? 'null');
    return record && typeof record === 'object' && !Array.isArray(record) ? record : null;
  } catch {
    return null;
  }
}

async function readStorageBytes() {
  try {
    const bytes = Number(await platform.shaderStorageBytes());
    return Number.isFinite(bytes) ? bytes : 0;
  } catch (error) {
    console.error('Reading the shader storage failed:', error);
    return 0;
  }
}

/** Reads the stored record and the pipeline storage size, then draws the card. */
export async function refreshShaderState() {
  ctx.state.shadersPrepared = readStoredRecord();
  ctx.state.shaderStorageBytes = await readStorageBytes();
  renderShaderCard();
}

/** Keeps the record of a finished preparation with `total` pipelines. */
export async function rememberShadersPrepared(total) {
  const bytes = await readStorageBytes();
  const record = { total, bytes, at: Date.now() };
  ctx.state.shadersPrepared = record;
  ctx.state.shaderStorageBytes = bytes;
  try {
    localStorage.setItem(SHADERS_PREPARED_KEY, JSON.stringify(record));
  } catch {
    // Without storage the record lasts until the window closes.
  }
  renderShaderCard();
}

/** Takes a shader progress line into the card; false when the line is not one. */
export function readShaderProgress(line) {
  const progress = parseShaderProgress(line);
  if (!progress) return false;
  ctx.state.shaders = { ...ctx.state.shaders, done: progress.done, total: progress.total };
  renderShaderCard();
  return true;
}

/** Draws the shader card from `shaders`, the stored record and the storage size. */
export function renderShaderCard() {
  const { state, t } = ctx;
  const card = $('shader-card');
  const shaders = state.shaders;
  card.hidden = !isInstalled(state) || (state.runtime?.installed !== true && shaders.status === 'idle');
  if (card.hidden) return;
  const running = shaders.status === 'running';
  const percent = shaders.total > 0 ? Math.min(100, (100 * shaders.done) / shaders.total) : 0;
  card.classList.toggle('is-failed', shaders.status === 'failed');
  $('shader-card-bar-track').hidden = !running;
  $('shader-card-bar').style.width = `${percent}%`;
  $('shader-card-percent').textContent =
    running && shaders.total > 0
      ? intlOf(Intl.NumberFormat, ctx.getLocale(), { style: 'percent', maximumFractionDigits: 0 }).format(percent / 100)
      : '';
  const record = state.shadersPrepared;
  const newSince = record !== null && state.shaderStorageBytes > Number(record.bytes ?? 0);
  const date = record ? ctx.formatDateTime(Number(record.at)) : '';
  let detail;
  if (shaders.status === 'idle') {
    if (!record) detail = t('shaders.help');
    else if (newSince) detail = t('shaders.newSince', { date });
    else detail = t('shaders.prepared', { total: record.total, count: record.total, date });
  } else if (running) {
    detail = shaders.total > 0 ? t('shaders.progress', { done: shaders.done, total: shaders.total, count: shaders.total }) : t('shaders.starting');
  } else if (shaders.status === 'done') {
    detail = shaders.total !== 0 ? t('shaders.done', { total: shaders.total, count: shaders.total }) : t('shaders.empty');
  } else {
    detail = shaders.error ? t(shaders.error.key, shaders.error.vars) : t('shaders.failed');
  }
  $('shader-card-detail').textContent = detail;
  const button = $('shader-card-prepare');
  button.disabled = state.game !== 'idle' || state.installingRuntime === true || runtimeNeedsInstall(state);
  button.hidden = running;
  setText(button, t(record ? 'shaders.prepareAgain' : 'shaders.prepare'));
  button.classList.toggle('btn-primary', !record || newSince);
}
