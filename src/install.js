// The Installation view: the game's folder or disc image and its check, the unsupported edition's report, the
// game language, the C++ compiler, the runtime and its install or kit build.
import * as platform from './platform.js';
import { setText } from './dom.js';
import { beginBuild, renderBuildCard } from './buildProgress.js';
import { intlOf } from './locale.js';

// Engine language codes and the interface locale each is named in.
const LANGUAGE_TAGS = {
  INT: 'en', FRA: 'fr', DEU: 'de', ITA: 'it', ESN: 'es', ESM: 'es-MX', POL: 'pl', RUS: 'ru', CZE: 'cs', HUN: 'hu',
  JPN: 'ja', KOR: 'ko', CHT: 'zh-Hant', CHN: 'zh-Hans', PTB: 'pt-BR',
};

let ctx = null;
const $ = (id) => document.getElementById(id);

/** A runtime install failure (BuildError or text) as a text key, its values and the build log when there is one. */
export function buildErrorMessage(error) {
  const kind = error && typeof error === 'object' ? error.kind : undefined;
  const detail = error && typeof error === 'object' ? error.detail : undefined;
  switch (kind) {
    case 'noCompiler':
      return { kind, key: 'log.buildNoCompiler', vars: {} };
    case 'noKit':
      return { kind, key: 'log.buildNoKit', vars: {} };
    case 'wrongKit':
      return { kind, key: 'log.buildWrongKit', vars: { detail: detail?.reason ?? '' } };
    case 'unsupportedGame':
      return { kind, key: 'log.buildUnsupportedGame', vars: {} };
    case 'notEnoughSpace':
      return { kind, key: 'log.buildNoSpace', vars: { needed: detail?.neededMb ?? '', free: detail?.freeMb ?? '' } };
    case 'stepFailed':
      return {
        kind,
        key: 'log.buildStepFailed',
        vars: { step: { key: `log.buildStep.${detail?.phase ?? 'preparing'}` }, summary: detail?.summary ?? '', log: detail?.log ?? '' },
        log: typeof detail?.log === 'string' && detail.log ? detail.log : null,
      };
    case 'alreadyRunning':
      return { kind, key: 'log.buildBusy', vars: {} };
    default:
      return { kind: kind ?? 'io', key: 'log.installFailed', vars: { detail: platform.failureText(error) } };
  }
}

/** The runtime panel's line: {state, key}. */
export function runtimeLine(state) {
  const runtime = state.runtime ?? {};
  const kit = runtime.source === 'kit';
  if (state.installingRuntime) return { state: 'progress', key: 'install.installingRuntime' };
  // No build yet is where every new player starts: told plainly, not as a fault.
  if (runtime.buildFound !== true && runtime.installed !== true) return { state: 'idle', key: 'install.runtimeNoBuild' };
  if (kit && runtime.installed !== true)
    return state.compiler?.status === 'ready'
      ? { state: 'pending', key: 'install.runtimeNotBuilt' }
      : { state: 'warn', key: 'install.runtimeNeedsCompiler' };
  if (kit && runtime.updateAvailable === true)
    return { state: 'pending', key: runtime.updateKind === 'link' ? 'install.runtimeUpdateLink' : 'install.runtimeUpdateBuild' };
  if (runtime.installed !== true) return { state: 'warn', key: 'install.runtimeNotInstalled' };
  if (runtime.updateAvailable === true) return { state: 'pending', key: 'install.runtimeUpdate' };
  return { state: 'ok', key: 'install.runtimeInstalled' };
}

/** The compiler panel: {state, key, vars, install (show the plan's button), manual (show the manual text)}. */
export function compilerPanel(report, action = '') {
  if (action === 'installing') return { state: 'progress', key: 'install.compilerInstalling', vars: {}, install: false, manual: false };
  if (report === null || report === undefined || action === 'checking')
    return { state: 'progress', key: 'install.compilerChecking', vars: {}, install: false, manual: false };
  if (report.status === 'ready') return { state: 'ok', key: 'install.compilerReady', vars: { version: report.version }, install: false, manual: false };
  const install = report.install?.kind === 'packageManager' && report.installerRunning !== true;
  const manual = typeof report.manual === 'string' && report.manual !== '';
  if (report.found) return { state: 'warn', key: 'install.compilerUnusable', vars: { found: report.found, problem: report.problem ?? '' }, install, manual };
  return { state: 'warn', key: 'install.compilerMissing', vars: {}, install, manual };
}

/** The language the game should speak when the player has not chosen one the copy has. */
export function automaticGameLanguage(languages, uiLocale, current, chosen) {
  if (!languages.length) return current;
  if (chosen && languages.includes(current)) return current;
  const base = String(uiLocale).split('-')[0];
  const exact = languages.find((code) => LANGUAGE_TAGS[code] === uiLocale);
  const sameBase = languages.find((code) => (LANGUAGE_TAGS[code] ?? '').split('-')[0] === base);
  return exact ?? sameBase ?? (languages.includes('INT') ? 'INT' : languages[0]);
}

/** The report of an unsupported edition, as plain lines to copy. */
export function editionReport(check, launcherVersion) {
  return [
    `Title ID: ${check.titleId ?? ''}`,
    `Media ID: ${check.mediaId ?? ''}`,
    `default.xex SHA-256: ${check.xexSha256 ?? ''}`,
    `Disc image SHA-256: ${check.imageSha256 ?? ''}`,
    `Languages: ${(check.languages ?? []).join(', ')}`,
    `Launcher: ${launcherVersion}`,
  ].join('\n');
}

function languageName(code) {
  const tag = LANGUAGE_TAGS[code];
  if (!tag) return code;
  try {
    return intlOf(Intl.DisplayNames, ctx.getLocale(), { type: 'language' }).of(tag) ?? code;
  } catch {
    return code;
  }
}

// ---- Runtime --------------------------------------------------------------------------------------------------

/** Reads the runtime status into `runtime`; a failure keeps the previous one. */
export async function refreshRuntime() {
  try {
    ctx.state.runtime = await platform.getRuntimeStatus();
  } catch (error) {
    console.error('Reading the runtime status failed:', error);
  }
}

/** Installs the developer build or builds from the kit; resolves whether it worked. */
export async function runRuntimeInstall() {
  const { state } = ctx;
  state.installingRuntime = true;
  state.runtimeInstallError = null;
  const kit = state.runtime?.source === 'kit';
  if (kit) state.build = beginBuild();
  else ctx.setLogState('log.installingRuntime');
  ctx.renderPlay();
  renderInstall();
  let installed = false;
  try {
    await ctx.settingsWritten();
    state.runtime = await platform.installRuntime();
    if (kit) state.build = null;
    ctx.toast(ctx.t('toast.runtimeInstalled'));
    installed = true;
    ctx.refreshAchievements();
    ctx.refreshGpus();
  } catch (error) {
    console.error('Installing the runtime failed:', error);
    const message = buildErrorMessage(error);
    state.runtimeInstallError = { kind: message.kind, key: message.key, vars: message.vars, log: message.log ?? null };
    if (kit) state.build = { ...(state.build ?? beginBuild()), failure: state.runtimeInstallError };
    else ctx.setLogState(message.key, 'error', message.vars);
    if (message.kind === 'noCompiler') refreshCompiler();
  } finally {
    state.installingRuntime = false;
    renderInstall();
    ctx.renderPlay();
    ctx.renderUpdate();
  }
  return installed;
}

// ---- Game check -----------------------------------------------------------------------------------------------

/** Keeps a game check, saves its folder when it is valid and new, and redraws what shows it. */
export function applyGameCheck(check) {
  const { state } = ctx;
  state.gameCheck = check;
  if (check?.status === 'ok' && check.folder !== state.savedGameFolder) {
    state.savedGameFolder = check.folder;
    ctx.persist();
  }
  renderInstall();
  renderGameLanguages();
  ctx.renderPlay();
  ctx.refreshAchievements();
}

/** Checks the saved game folder at start; a failing check is only logged and the folder stays. */
export async function restoreGameFolder(folder) {
  if (!folder) return;
  ctx.state.savedGameFolder = folder;
  try {
    applyGameCheck(await platform.checkGameFolder(folder));
  } catch (error) {
    console.error('Checking the saved game folder failed:', error);
  }
}

async function pickGame(pick) {
  try {
    const check = await pick();
    if (check !== null && check !== undefined) applyGameCheck(check);
  } catch (error) {
    console.error('Choosing the game failed:', error);
    ctx.toast(platform.failureText(error));
  }
}

// ---- Compiler -------------------------------------------------------------------------------------------------

/** Reads the compiler report, then redraws the compiler panel, Installation and Play. */
export async function refreshCompiler() {
  try {
    ctx.state.compiler = await platform.getCompilerStatus();
  } catch (error) {
    console.error('Reading the compiler status failed:', error);
  }
  renderCompiler();
  renderInstall();
  ctx.renderPlay();
}

async function checkCompilerAgain() {
  ctx.state.compilerAction = 'checking';
  renderCompiler();
  try {
    await refreshCompiler();
  } finally {
    ctx.state.compilerAction = '';
    renderCompiler();
  }
}

async function installCompilerNow() {
  const { state, t } = ctx;
  state.compilerAction = 'installing';
  renderCompiler();
  try {
    await platform.installCompiler();
    await refreshCompiler();
    if (state.compiler?.status === 'ready') ctx.toast(t('toast.compilerInstalled', { version: state.compiler.version }));
  } catch (error) {
    console.error('Installing the compiler failed:', error);
    ctx.toast(t('toast.compilerInstallFailed', { detail: platform.failureText(error) }));
  } finally {
    state.compilerAction = '';
    renderCompiler();
    renderInstall();
  }
}

/** Draws the compiler panel from the report and the action under way. */
export function renderCompiler() {
  if (!ctx) return;
  const { state, t } = ctx;
  const panel = compilerPanel(state.compiler, state.compilerAction);
  $('compiler-panel').classList.toggle('is-attention', panel.state === 'warn');
  const line = $('compiler-status');
  line.dataset.state = panel.state;
  line.textContent = t(panel.key, panel.vars);
  $('compiler-install').hidden = !panel.install;
  $('compiler-install').disabled = state.compilerAction !== '';
  $('compiler-check').hidden = panel.state === 'ok' || state.compilerAction !== '';
  $('compiler-manual').hidden = !panel.manual;
  $('compiler-manual-text').textContent = panel.manual ? state.compiler.manual : '';
}

// ---- Drawing --------------------------------------------------------------------------------------------------

/** Draws the Installation view from the state. */
export function renderInstall() {
  if (!ctx) return;
  const { state, t } = ctx;
  const check = state.gameCheck;
  const path = $('game-folder-path');
  path.textContent = state.savedGameFolder ?? t('install.noFolder');
  path.classList.toggle('is-empty', !state.savedGameFolder);
  const result = $('game-check');
  result.hidden = !check;
  if (check) {
    result.dataset.state = check.status === 'ok' ? 'ok' : 'error';
    result.textContent = t(`install.${check.status}`, check);
  }
  const unsupported = check?.status === 'unsupportedVersion';
  $('edition-report').hidden = !unsupported;
  $('edition-report-text').textContent = unsupported ? editionReport(check, state.launcherVersion) : '';

  const line = runtimeLine(state);
  const status = $('runtime-status');
  status.dataset.state = line.state;
  status.textContent = t(line.key);
  const runtime = state.runtime ?? {};
  const button = $('install-runtime');
  button.hidden = runtime.buildFound !== true || (runtime.installed === true && runtime.updateAvailable !== true);
  setText(button, t(state.installingRuntime ? 'install.installingRuntime' : runtime.installed ? 'install.updateRuntime' : 'install.installRuntime'));
  button.disabled = state.installingRuntime === true || state.game !== 'idle' || (runtime.source === 'kit' && check?.status !== 'ok');
  $('runtime-needs-game').hidden = !(runtime.source === 'kit' && check?.status !== 'ok' && runtime.buildFound === true);
}

/** Fills the game-language select with the copy's languages and chooses one when the player has not. */
export function renderGameLanguages() {
  if (!ctx) return;
  const { state } = ctx;
  const languages = Array.isArray(state.gameCheck?.languages) ? state.gameCheck.languages : [];
  const select = $('game-language');
  $('game-language-panel').hidden = languages.length === 0;
  select.replaceChildren(...languages.map((code) => new Option(languageName(code), code)));
  if (!languages.length) return;
  const language = automaticGameLanguage(languages, ctx.getLocale(), state.gameLanguage, state.gameLanguageChosen);
  if (language !== state.gameLanguage) {
    state.gameLanguage = language;
    ctx.persist();
  }
  select.value = language;
}

// ---- Wiring ---------------------------------------------------------------------------------------------------

/** Wires the game pickers, the dropped paths, the game language, the runtime button and the edition report's buttons. */
export function setupInstall(context) {
  ctx = context;
  $('pick-game').addEventListener('click', () => pickGame(platform.pickGameFolder));
  $('pick-game-image').addEventListener('click', () => pickGame(platform.pickGameImage));
  platform.onPathDropped((path) => {
    if (ctx.activeView() !== 'install') return;
    platform
      .checkGameFolder(path)
      .then(applyGameCheck)
      .catch((error) => console.error('Checking the dropped game failed:', error));
  });
  $('game-language')?.addEventListener('change', (event) => {
    ctx.state.gameLanguage = event.target.value;
    ctx.state.gameLanguageChosen = true;
    ctx.persist();
    ctx.refreshAchievements();
  });
  $('install-runtime').addEventListener('click', () => runRuntimeInstall());
  $('edition-report-copy').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText($('edition-report-text').textContent);
      ctx.toast(ctx.t('install.editionReportCopied'));
    } catch (error) {
      console.error('Copying the edition report failed:', error);
    }
  });
  $('edition-report-open').addEventListener('click', () => ctx.openLink(platform.openTavrineSite));
}

/** Wires the compiler panel's buttons; sends no command. */
export function setupCompiler() {
  $('compiler-install').addEventListener('click', installCompilerNow);
  $('compiler-check').addEventListener('click', checkCompilerAgain);
}

export { renderBuildCard };
