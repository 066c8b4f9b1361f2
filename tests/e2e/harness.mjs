// Starts what the end-to-end tests need and ends every process it started: Xvfb with a window manager,
// WebKitWebDriver, and through the driver the real launcher, each launcher with a temporary HOME.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { encodePng, windowImage } from './support/layoutSurvey.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.join(HERE, 'artifacts');

export const BUILD_DIR = process.env.ORVAN_BUILD_DIR ?? path.resolve(HERE, '../../build');
export const LAUNCHER = path.join(BUILD_DIR, 'orvan-launcher');
export const TEST_LAUNCHER = path.join(BUILD_DIR, 'test-programs', 'orvan-launcher-test');
const CRASH_WRAPPER = path.join(HERE, 'support', 'crash-wrapper');

const started = new Set();
// Every process this file started, running or not, for what a failed test leaves (see keepFailureEvidence).
const everStarted = [];
const STDERR_KEPT = 20000;

export function startProcess(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: ['ignore', 'ignore', 'pipe'], ...options });
  child.stderrText = '';
  child.stderrLength = 0;
  child.stderr?.on('data', (chunk) => {
    const text = String(chunk);
    child.stderrText = (child.stderrText + text).slice(-STDERR_KEPT);
    child.stderrLength += text.length;
  });
  child.description = [command, ...args].join(' ');
  started.add(child);
  everStarted.push(child);
  child.on('exit', () => started.delete(child));
  child.on('close', () => keepUndefinedBehaviourReport(child));
  return child;
}

// Ends a process group: TERM, then KILL after a grace period.
export async function stopProcess(child) {
  if (!started.has(child)) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {}
  const gone = await Promise.race([exited.then(() => true), sleep(3000).then(() => false)]);
  if (!gone) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    await exited;
  }
}

process.on('exit', () => {
  for (const child of started) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  }
  failOnSanitizerReports();
});

// Against a sanitized build (scripts/test-sanitized sets ORVAN_SANITIZER_REPORTS), every process this test file
// starts, the launchers and the test programs among them, writes its AddressSanitizer, LeakSanitizer and
// UndefinedBehaviorSanitizer reports into a folder of the file's own; any report there fails the file.
const SANITIZER_REPORTS = process.env.ORVAN_SANITIZER_REPORTS
  ? path.join(process.env.ORVAN_SANITIZER_REPORTS, path.basename(process.argv[1] ?? 'e2e', '.mjs'))
  : null;
if (SANITIZER_REPORTS) {
  mkdirSync(SANITIZER_REPORTS, { recursive: true });
  process.env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, `log_path=${path.join(SANITIZER_REPORTS, 'asan')}`].filter(Boolean).join(':');
}

// UndefinedBehaviorSanitizer's runtime writes its reports to standard error whatever log_path says, so what a
// process started here (a launcher through its driver among them) printed from the first report on is kept as
// a report of its own.
function keepUndefinedBehaviourReport(child) {
  if (!SANITIZER_REPORTS) return;
  const at = child.stderrText.search(/^.*: runtime error: /m);
  if (at >= 0) writeFileSync(path.join(SANITIZER_REPORTS, `ubsan-stderr.${child.pid}`), child.stderrText.slice(at));
}

/** This test file's folder of sanitizer reports when it runs against a sanitized build, else null. */
export const sanitizerReports = () => SANITIZER_REPORTS;

function failOnSanitizerReports() {
  if (!SANITIZER_REPORTS) return;
  const reports = readdirSync(SANITIZER_REPORTS);
  if (reports.length === 0) return;
  for (const name of reports)
    process.stderr.write(`== sanitizer report ${path.join(SANITIZER_REPORTS, name)}\n${readFileSync(path.join(SANITIZER_REPORTS, name), 'utf8')}\n`);
  process.exitCode = 1;
}

export async function waitFor(check, what, timeoutMs = 15000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

/** A private X display with a window manager. */
export async function startDisplay() {
  const xvfb = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  xvfb.stdio[3].on('data', (chunk) => (text += chunk));
  const number = await waitFor(() => (/\d+\n/.test(text) ? text.trim() : null), 'Xvfb', 60000);
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  // A window manager of its own, with its own cache and configuration folders so that several started at once do
  // not share files; one that has not taken the display within 20 s is started again (at most three times).
  const wmHome = mkdtempSync(path.join(os.tmpdir(), 'orvan-wm-'));
  const wmEnv = { ...env, XDG_CACHE_HOME: path.join(wmHome, 'cache'), XDG_CONFIG_HOME: path.join(wmHome, 'config') };
  const managed = () => {
    try {
      return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, stdio: 'pipe' }).toString().includes('window id');
    } catch {
      return false;
    }
  };
  let wm;
  for (let attempt = 1; ; attempt += 1) {
    wm = startProcess('openbox', ['--sm-disable'], { env: wmEnv });
    try {
      await waitFor(managed, 'the window manager', 20000);
      break;
    } catch (error) {
      await stopProcess(wm);
      if (attempt === 3) throw new Error(`${error.message} on ${display}: ${wm.stderrText.trim() || 'openbox said nothing'}`);
    }
  }
  const shown = {
    display,
    async stop() {
      liveDisplays.delete(shown);
      await stopProcess(wm);
      await stopProcess(xvfb);
      rmSync(wmHome, { recursive: true, force: true });
    },
  };
  liveDisplays.add(shown);
  return shown;
}

/**
 * The TCP ports on which process `pid` listens at 127.0.0.1. A server told to take port 0 gets a free one from the
 * system, held from the start; the sockets the process holds (its /proc entries) say which one it got.
 */
export function listeningPorts(pid) {
  let held;
  try {
    held = new Set(readdirSync(`/proc/${pid}/fd`).map((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        return '';
      }
    }));
  } catch {
    return [];
  }
  const LOOPBACK = '0100007F';
  const LISTEN = '0A';
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields.length > 9 && fields[3] === LISTEN && fields[1].startsWith(`${LOOPBACK}:`) && held.has(`socket:[${fields[9]}]`))
    .map((fields) => parseInt(fields[1].split(':')[1], 16));
}

/** Waits until `child`, told to listen on port 0 at 127.0.0.1, listens, and answers the port it got. */
export async function portTaken(child, what) {
  return waitFor(() => {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${what} ended before it listened`);
    return listeningPorts(child.pid)[0];
  }, `${what} to listen`, 30000);
}

/** A temporary HOME under the build folder. */
export function temporaryHome() {
  const root = path.join(BUILD_DIR, 'test-tmp');
  mkdirSync(root, { recursive: true });
  const home = mkdtempSync(path.join(root, 'e2e-'));
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

/**
 * The environment a launcher runs in: the display, a HOME of its own, nothing from the caller's desktop. An entry of
 * `extra` whose value is undefined is left out, whatever the caller's environment holds.
 */
export function launcherEnv(display, home, extra = {}) {
  const env = { ...process.env, DISPLAY: display, HOME: home, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11', ...extra };
  for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS'])
    if (!(name in extra)) delete env[name];
  for (const [name, value] of Object.entries(extra)) if (value === undefined) delete env[name];
  return env;
}

/** English as the system's language, whatever the machine running the tests prefers. */
export const ENGLISH_SYSTEM = { LANGUAGE: 'en_US', LANG: 'C.UTF-8' };

/** This build's version, as core/app.json gives it. */
export const VERSION = JSON.parse(readFileSync(path.resolve(HERE, '../../core/app.json'), 'utf8')).version;
// The next version the update tests offer: the patch number plus one, as orvan-launcher-test-next is built.
export const NEXT_VERSION = VERSION.replace(/\d+$/, (patch) => String(Number(patch) + 1));

/** The launcher's per-user data folder under `home` (launcher.toml, runtime/ and the rest). */
export const dataFolder = (home) => path.join(home, '.local/share/com.stonereach3orvan.launcher');

/**
 * The settings of a player who chose a local account and English and has read this version's notes, so that
 * neither the welcome dialog nor What's new opens over the window.
 */
export const LOCAL_PLAYER = `ui_language = "en"\naccount = "local"\nseen_release_notes = "${VERSION}"\n`;

/** Where launcher.toml lies under `home`. */
export const launcherSettingsPath = (home) => path.join(dataFolder(home), 'launcher.toml');

/** Writes `text` as launcher.toml in the data folder under `home` (made when missing); answers the file's path. */
export function writeLauncherSettings(home, text = LOCAL_PLAYER) {
  const file = launcherSettingsPath(home);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
  return file;
}

/**
 * Waits until the page's local storage value under `key` is on disk in the data folder under `home`: the web engine
 * writes local storage behind the page (its value as UTF-16 in a database of its own), so a launcher ended before
 * that would lose it. Answers the value.
 */
export async function waitForStoredLocally(session, home, key) {
  const value = await session.execute('return localStorage.getItem(arguments[0])', [key]);
  if (value === null) throw new Error(`the page holds nothing under ${key}`);
  const folder = path.join(dataFolder(home), 'webview', 'localstorage');
  const needle = Buffer.from(value, 'utf16le');
  await waitFor(() => existsSync(folder) && readdirSync(folder).some((name) => {
    try {
      return readFileSync(path.join(folder, name)).includes(needle);
    } catch {
      return false;
    }
  }), `${key} in the stored local storage`);
  return value;
}

/**
 * Waits until the main page has run its whole start (settings read, its language applied, the sections drawn), its
 * fonts are loaded and the shown view's entrance is over. Answers the page's language. Relies on no fixed wait: the
 * start may take longer while an update window or the welcome flow holds it.
 */
export async function waitForShell(session) {
  // The limit only stops a hang: under a load of 20 the first load of the page took longer than 15 s.
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'the main page', 120000);
  const outcome = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('./main.js')
      .then((main) => main.ready)
      .then(() => document.fonts.ready)
      .then(() => done({ lang: document.documentElement.lang }), (error) => done({ error: String(error) }));`);
  if (outcome?.error) throw new Error(`the main page did not start: ${outcome.error}`);
  await waitForViewDrawn(session);
  return outcome.lang;
}

/**
 * Waits until the shown view's entrance is over and the window has drawn the frame after it, as a screenshot should
 * find it: the window shows a frame some time after the page changed; a few rendering updates later it has drawn it.
 * The view is looked at again at each rendering update rather than waited for through its animations' promises: an
 * entrance can be cut short (the welcome dialog, opened once the start hears that this device is no longer linked,
 * hides the shell), and a cancelled animation rejects its promise and takes a new one that never settles. A view
 * shown meanwhile has its own entrance, waited for in turn.
 */
export async function waitForViewDrawn(session) {
  const outcome = await session.executeAsync(`const done = arguments[arguments.length - 1];
    const entering = () => (document.querySelector('section.view.is-active')?.getAnimations() ?? [])
      .some((animation) => animation.playState !== 'finished');
    const entered = () => new Promise((resolve) => {
      const look = () => (entering() ? requestAnimationFrame(look) : resolve());
      look();
    });
    const frames = (count) => new Promise((resolve) => (count === 0 ? resolve() : requestAnimationFrame(() => frames(count - 1).then(resolve))));
    entered()
      .then(() => frames(3))
      .then(() => done(true), (error) => done(String(error)));`);
  if (outcome !== true) throw new Error(`the view's entrance: ${outcome}`);
}

// What a game run or a compiler reading may take on a loaded machine with an instrumented launcher: the limit
// only stops a hang.
export const GAME_LIMIT = 120000;

/**
 * Waits until the Installation view's compiler panel has its answer. The start asks for it without waiting (it
 * compiles a probe program), and when a ready compiler is reported the panel loses its "Check again" button: every
 * panel below it moves up, under a pointer about to click there.
 */
export async function waitForCompilerChecked(session) {
  await waitFor(() => session.execute(`return document.getElementById('compiler-status').dataset.state !== 'progress'`),
    'the compiler check', GAME_LIMIT);
}

export class Driver {
  static async start(env) {
    const process = startProcess('WebKitWebDriver', ['--port=0', '--host=127.0.0.1'], { env });
    const driver = new Driver(process, `http://127.0.0.1:${await portTaken(process, 'WebKitWebDriver')}`);
    await waitFor(async () => {
      try {
        return (await fetch(`${driver.base}/status`)).ok;
      } catch {
        return false;
      }
    }, 'WebKitWebDriver');
    return driver;
  }

  constructor(process, base) {
    this.process = process;
    this.base = base;
  }

  /**
   * Starts a browser (by default the launcher) through the driver and answers its session. The launcher runs
   * through the crash wrapper with a crash folder of its own, so that a launcher that dies leaves its core there
   * and the session's end prints the stacks of its threads.
   */
  async session(binary = LAUNCHER, args = ['--automation']) {
    const crashes = mkdtempSync(path.join(crashRoot(), 'launcher-'));
    const answer = await request(`${this.base}/session`, 'POST', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: CRASH_WRAPPER, args: [crashes, binary, ...args] } } },
    });
    return new Session(`${this.base}/session/${answer.sessionId}`, { binary, crashes });
  }

  async stop() {
    await stopProcess(this.process);
  }

  get log() {
    return this.process.stderrText;
  }
}

/**
 * Starts a launcher (`binary`) through the driver: sets the session's script timeout when one is given, waits for
 * the main page's start unless `shell` is false, and closes the first start's dialogs when `dialogs` is true.
 * Answers the session; one whose start fails leaves what a failed test leaves (see keepFailureEvidence) and is ended
 * before the error is passed on.
 */
export async function openSession(driver, { binary = LAUNCHER, scriptTimeout, shell = true, dialogs = false } = {}) {
  const session = await driver.session(binary);
  try {
    if (scriptTimeout !== undefined) await session.setTimeouts({ script: scriptTimeout });
    if (shell) await waitForShell(session);
    if (dialogs) await closeStartDialogs(session);
  } catch (error) {
    keepFailureEvidence();
    await session.end();
    throw error;
  }
  return session;
}

/**
 * Starts WebKitWebDriver in `env` and through it a launcher, as openSession does with `options`; answers
 * {driver, session}. A driver whose launcher fails to start is stopped before the error is passed on.
 */
export async function startLauncher(env, options = {}) {
  const driver = await Driver.start(env);
  try {
    return { driver, session: await openSession(driver, options) };
  } catch (error) {
    await driver.stop();
    throw error;
  }
}

/**
 * A launcher on a display of its own with a new temporary HOME: writes `settings` (when given) as its
 * launcher.toml, runs it with launcherEnv's `env` entries and starts it as startLauncher does with the other
 * options. Answers {display, home, driver, session}; what was started before a failure is ended again.
 */
export async function openLauncher({ settings, env = {}, ...options } = {}) {
  const display = await startDisplay();
  const home = temporaryHome();
  try {
    if (settings !== undefined) writeLauncherSettings(home.home, settings);
    return { display, home, ...(await startLauncher(launcherEnv(display.display, home.home, env), options)) };
  } catch (error) {
    await closeInOrder(display, home);
    throw error;
  }
}

/**
 * Ends each part in the order given and skips those never started: a session by end(), a process, display or
 * stand-in by stop(), a temporary HOME by remove(). An error ends the sequence.
 */
export async function closeInOrder(...parts) {
  for (const part of parts) {
    if (!part) continue;
    if (typeof part.end === 'function') await part.end();
    else if (typeof part.stop === 'function') await part.stop();
    else await part.remove();
  }
}

async function request(url, method = 'GET', body) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) {
    const error = new Error(`${method} ${url}: ${answer.value?.error}: ${answer.value?.message}`);
    error.webdriver = answer.value;
    throw error;
  }
  return answer.value;
}

export class Session {
  #base;
  constructor(base, launcher = {}) {
    this.#base = base;
    this.launcher = launcher;
    this.lost = null;
  }
  /** The session's address at the driver; for a session whose launcher did not start again, the reason. */
  get base() {
    if (this.lost) throw this.lost;
    return this.#base;
  }
  /**
   * Ends this session's launcher and starts the same binary again through `driver`, as openSession does with
   * `options`; this session then drives the new launcher, so every holder of it drives the new one. A start that
   * fails fails the caller, after one more start: the next test finds a launcher, not an ended session; should that
   * start fail as well, every request of this session says why.
   */
  async restart(driver, options = {}) {
    await this.end();
    const reopen = () => openSession(driver, { binary: this.launcher.binary, ...options });
    try {
      this.#adopt(await reopen());
    } catch (error) {
      try {
        this.#adopt(await reopen());
      } catch (again) {
        this.lost = new Error(`no launcher: it did not start again (${error.message}; once more: ${again.message})`);
      }
      throw error;
    }
  }
  #adopt(other) {
    this.#base = other.#base;
    this.launcher = other.launcher;
    this.lost = null;
  }
  /** Runs a function body in the page and answers its value. */
  execute(script, args = []) {
    return request(`${this.base}/execute/sync`, 'POST', { script, args });
  }
  /** Runs an async function body in the page: it calls arguments[arguments.length - 1] with its result. */
  executeAsync(script, args = []) {
    return request(`${this.base}/execute/async`, 'POST', { script, args });
  }
  /** Calls a command through the bridge; answers {ok, value}. */
  invoke(cmd, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__ORVAN__.core.invoke(arguments[0], arguments[1] ?? undefined).then(
         (value) => done({ ok: true, value: JSON.stringify(value) }),
         (value) => done({ ok: false, value: JSON.stringify(value) }));`,
      [cmd, args ?? null],
    );
  }
  setTimeouts(timeouts) {
    return request(`${this.base}/timeouts`, 'POST', timeouts);
  }
  windowHandles() {
    return request(`${this.base}/window/handles`);
  }
  switchTo(handle) {
    return request(`${this.base}/window`, 'POST', { handle });
  }
  url() {
    return request(`${this.base}/url`);
  }
  navigate(url) {
    return request(`${this.base}/url`, 'POST', { url });
  }
  findElement(css) {
    return request(`${this.base}/element`, 'POST', { using: 'css selector', value: css });
  }
  click(element) {
    return request(`${this.base}/element/${Object.values(element)[0]}/click`, 'POST', {});
  }
  /** A PNG of the page as the window shows it. */
  async screenshot() {
    return Buffer.from(await request(`${this.base}/screenshot`), 'base64');
  }
  /**
   * What the launcher of this session left when it crashed: the stacks of its threads, else null. With
   * `deathCounts`, a launcher gone without a core counts too (for callers whose launcher never ends by itself).
   */
  crashReport({ deathCounts = false } = {}) {
    return this.launcher.crashes ? crashReport(this.launcher.crashes, this.launcher.binary, deathCounts) : null;
  }
  async end() {
    const report = this.crashReport();
    if (report) process.stderr.write(`\n${crashSummary(report)}\n(all threads: ${path.join(this.launcher.crashes, 'stacks.txt')})\n`);
    try {
      await request(this.base, 'DELETE');
    } catch {}
    if (this.launcher.crashes && !report) rmSync(this.launcher.crashes, { recursive: true, force: true });
  }
}

// ---- what a failed test leaves

// A failed test leaves, in tests/e2e/artifacts/failures/, named after its file and its name: a picture of each
// display this file has open (every window on it, dialogs included) as the failure found it, and what each process
// started here printed on its standard error meanwhile (a launcher started through the driver prints into the
// driver's). A launcher whose start fails is ended before its test ends, so its start keeps them at once.
const FAILURES = path.join(ARTIFACTS, 'failures');
const FILE_NAME = path.basename(process.argv[1] ?? 'e2e', '.mjs');
const liveDisplays = new Set();
let testName = null;
let evidenceKept = [];
const stderrAtTestStart = new Map();

const artefactName = (text) => text.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 150);

// Only a file run by the test runner has tests (a benchmark or a loop imports this module too). What an earlier run
// left for the file would pass for this run's.
if (process.env.NODE_TEST_CONTEXT) {
  mkdirSync(FAILURES, { recursive: true });
  for (const name of readdirSync(FAILURES)) if (name.startsWith(`${FILE_NAME}--`)) rmSync(path.join(FAILURES, name), { force: true });

  beforeEach((context) => {
    testName = context.fullName ?? context.name;
    evidenceKept = [];
    for (const child of everStarted) stderrAtTestStart.set(child, child.stderrLength);
  });

  afterEach((context) => {
    if (context.passed === false) tellEvidence(keepFailureEvidence());
    else for (const file of evidenceKept) rmSync(file, { force: true });
    evidenceKept = [];
    testName = null;
  });
}

/** What `child` printed on its standard error since the current test began, as far as it is kept. */
function stderrOfThisTest(child) {
  const printed = child.stderrLength - (stderrAtTestStart.get(child) ?? 0);
  return printed > 0 ? child.stderrText.slice(-printed) : '';
}

/**
 * Keeps the pictures of the open displays and the standard error of this file's processes, named after the test under
 * way (or "start" outside a test), once a test. Answers the files written.
 */
export function keepFailureEvidence() {
  if (evidenceKept.length) return evidenceKept;
  mkdirSync(FAILURES, { recursive: true });
  const stem = path.join(FAILURES, artefactName(`${FILE_NAME}--${testName ?? 'start'}`));
  const files = [];
  const displays = [...liveDisplays];
  for (const shown of displays) {
    const file = displays.length === 1 ? `${stem}.png` : `${stem}--display${shown.display.slice(1)}.png`;
    try {
      writeFileSync(file, encodePng(windowImage(shown.display, 'root')));
      files.push(file);
    } catch (error) {
      process.stderr.write(`no picture of display ${shown.display}: ${error.message}\n`);
    }
  }
  const printed = everStarted
    .map((child) => [child, stderrOfThisTest(child)])
    .filter(([, text]) => text)
    .map(([child, text]) => {
      const state = child.exitCode !== null || child.signalCode !== null ? `ended: ${child.exitCode ?? child.signalCode}` : 'running';
      const cut = text.length === STDERR_KEPT ? ' (its last part)' : '';
      return `== ${child.description} (process ${child.pid}, ${state})${cut}\n${text}${text.endsWith('\n') ? '' : '\n'}`;
    });
  const stderr = `${stem}.stderr.txt`;
  writeFileSync(stderr, printed.join('\n') || 'No process started here printed anything on its standard error during the test.\n');
  files.push(stderr);
  evidenceKept = files;
  // Outside a test (a start in a before hook), no test's end will tell.
  if (testName === null) tellEvidence(files);
  return files;
}

const tellEvidence = (files) => process.stderr.write(`What the failure left: ${files.join(', ')}\n`);

// ---- what a launcher that died leaves behind

/** The folder under which each launcher gets its crash folder (cores and stacks of launchers that died). */
export function crashRoot() {
  const root = process.env.ORVAN_E2E_CRASH_ROOT ?? path.join(BUILD_DIR, 'test-tmp', 'crashes');
  mkdirSync(root, { recursive: true });
  return root;
}

// The report's head and the stack of the thread that crashed (gdb prints it last, as thread 1).
function crashSummary(report) {
  const lines = report.split('\n');
  const head = lines.filter((line) => /^(The launcher|Core was|Program terminated|#0 )/.test(line)).slice(0, 4);
  const crashed = report.lastIndexOf('\nThread 1 ');
  return [...head, crashed >= 0 ? report.slice(crashed + 1) : ''].join('\n');
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

/**
 * When the launcher whose crash folder is `folder` left a core: the stacks of every thread from it (read with gdb
 * against `binary`), kept in stacks.txt there. With `deathCounts`, a launcher gone without a core gives a line
 * saying so (a core pattern that hands cores to a collector, say). Null otherwise.
 */
export function crashReport(folder, binary, deathCounts = false) {
  const stacks = path.join(folder, 'stacks.txt');
  if (existsSync(stacks)) return readFileSync(stacks, 'utf8');
  let pid;
  try {
    pid = Number(readFileSync(path.join(folder, 'launcher.pid'), 'utf8'));
  } catch {
    return null;
  }
  // A core is whole once its process is gone.
  if (!pid || processAlive(pid)) return null;
  const cores = readdirSync(folder).filter((name) => /^core(\.\d+)?$/.test(name));
  if (!cores.length && !deathCounts) return null;
  let text = `The launcher (process ${pid}, ${binary}) died.`;
  for (const core of cores) {
    try {
      text += `\n${execFileSync('gdb', ['-batch', '-nx', '-ex', 'thread apply all bt',
        binary, path.join(folder, core)], { stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20 }).toString()}`;
    } catch (error) {
      text += `\ngdb could not read ${core}: ${error.message}`;
    }
    rmSync(path.join(folder, core), { force: true });
  }
  if (!cores.length) text += ' It left no core here (see /proc/sys/kernel/core_pattern).';
  writeFileSync(stacks, text);
  return text;
}

/** Runs xdotool with `args` on `display` (":N"); answers its output without the white space around it. */
export function xdotoolOn(display, args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
}

/**
 * The ids of the visible windows on `display` that xdotool's search `criteria` match (['--name', '^Orvan$'], say);
 * none when nothing matches (xdotool then exits 1).
 */
export function findVisibleWindows(display, criteria) {
  try {
    return xdotoolOn(display, ['search', '--onlyvisible', ...criteria]).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/**
 * Answers the real dialog `dialog` (a window id on `display`) by `act` (which sends it keys through xdotoolOn, and may
 * wait between them) until
 * `answered` holds or the dialog has closed. A dialog that has just mapped takes keys only once its widgets are
 * realised, and nothing outside shows when they are: keys sent before are lost and the dialog stays open. So `act`
 * runs again while the dialog is still open (at most `attempts` times); `what` names the answer in the error.
 */
export async function answerDialog(display, dialog, act, answered, what = 'the answer', attempts = 3) {
  const open = () => findVisibleWindows(display, ['--name', '']).includes(dialog);
  for (let attempt = 1; ; attempt++) {
    try {
      xdotoolOn(display, ['windowactivate', '--sync', dialog]);
    } catch {
      // the dialog has just closed
    }
    await act();
    const settled = await waitFor(async () => (await answered()) || !open(), 'the dialog to answer', 20000).then(() => true, () => false);
    if (!settled) keepDialogPicture(display, dialog, attempt);
    if (!open() || attempt === attempts) {
      if (!settled) throw new Error(`the dialog did not take ${what} (${popupsAndFocus(display)}; its pictures are in ${ARTIFACTS})`);
      return;
    }
  }
}

// Saves what the dialog `id` shows after an attempt that it did not take, for the failure to be read later.
function keepDialogPicture(display, id, attempt) {
  try {
    mkdirSync(ARTIFACTS, { recursive: true });
    const name = `dialog-${path.basename(process.argv[1] ?? 'e2e', '.test.mjs')}-${id}-attempt${attempt}.png`;
    writeFileSync(path.join(ARTIFACTS, name), encodePng(windowImage(display, id)));
  } catch {
    // the dialog has just closed
  }
}

// The windows shown on `display` that the window manager does not manage (a field's completion list, say), each as
// "id geometry"; the window manager's own 1x1 window, off screen, is left out.
function unmanagedWindows(display) {
  const xwininfo = (args) => execFileSync('xwininfo', args, { env: { ...process.env, DISPLAY: display } }).toString();
  return [...xwininfo(['-root', '-children']).matchAll(/^\s+(0x[0-9a-f]+)/gm)]
    .map(([, id]) => [id, xwininfo(['-id', id])])
    .filter(([, info]) => /Map State: IsViewable/.test(info) && /Override Redirect State: yes/.test(info))
    .map(([id, info]) => `${id} ${/-geometry (\S+)/.exec(info)?.[1]}`)
    .filter((window) => !window.endsWith(' 1x1+-100+-100'));
}

// What was shown and had the keyboard, for a dialog that did not take its answer.
function popupsAndFocus(display) {
  try {
    return `unmanaged windows shown: ${unmanagedWindows(display).join(', ') || 'none'}, the keyboard's window ${xdotoolOn(display, ['getwindowfocus'])}`;
  } catch (error) {
    return `no window list: ${error.message}`;
  }
}

// Waits until the window `id` on `display` shows the same picture in three reads in a row, or has closed.
async function windowSettled(display, id) {
  const env = { ...process.env, DISPLAY: display };
  const picture = () => {
    try {
      const dump = execFileSync('xwd', ['-silent', '-id', id], { env, stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 << 20 });
      return createHash('sha1').update(dump).digest('hex');
    } catch {
      return null;
    }
  };
  let last;
  let same = 0;
  await waitFor(() => {
    const now = picture();
    same = now === last ? same + 1 : 0;
    last = now;
    return now === null || same >= 2;
  }, 'the dialog to settle', 30000, 100);
}

/**
 * Answers the real file dialog `dialog` by typing `file` into its location field and pressing Return, until
 * `answered` holds (see answerDialog). The dialog focuses its location field (Ctrl+L) before that field takes keys.
 */
export function answerFileDialog(display, dialog, file, answered, attempts = 3) {
  return answerDialog(display, dialog, () => {
    xdotoolOn(display, ['key', 'ctrl+l']);
    xdotoolOn(display, ['key', 'ctrl+a']);
    xdotoolOn(display, ['type', '--delay', '2', file]);
    xdotoolOn(display, ['key', 'Return']);
  }, answered, file, attempts);
}

/**
 * Answers the real folder dialog `dialog` with `folder`, until `answered` holds (see answerDialog). A folder dialog's
 * Ctrl+L hides a location field it shows already: a typed "/" opens the field instead (or adds to it), the whole
 * field is then replaced by the path, and Return with the trailing separator chooses that folder. After the "/" the
 * dialog shows the root folder, and keys typed before it has settled are lost (a slow, sanitized launcher took
 * "/ork/…" for "/work/…"), so the path is typed once the dialog's picture holds still. The field then lists the
 * folder's content under it once it has read it, and a Return pressed while that list was coming up was lost in a
 * sanitized launcher (the dialog stayed open with the path typed and the list shown, unpainted): Return is pressed
 * once the dialog has settled again, list and all. `first` are keys pressed before, each time (the home folder's,
 * for a dialog that opens on Recent, where a typed place is not taken).
 */
export function answerFolderDialog(display, dialog, folder, answered, { first = [], attempts = 3 } = {}) {
  return answerDialog(display, dialog, async () => {
    for (const key of first) xdotoolOn(display, ['key', key]);
    xdotoolOn(display, ['type', '/']);
    await windowSettled(display, dialog);
    xdotoolOn(display, ['key', 'ctrl+a']);
    xdotoolOn(display, ['type', '--delay', '2', `${folder}/`]);
    await windowSettled(display, dialog);
    xdotoolOn(display, ['key', 'Return']);
  }, answered, folder, attempts);
}

// Asks the window manager to close one window, as its close button does, until `done` holds. A request
// sent before the window manager has taken a new window in is lost, so it is repeated a few times.
export async function closeThroughWindowManager(display, id, done, attempts = 5) {
  for (let attempt = 0; attempt < attempts; attempt++) {
    try {
      execFileSync('wmctrl', ['-i', '-c', id], { env: { ...process.env, DISPLAY: display } });
    } catch {
      // the window is already gone
    }
    if (await waitFor(done, 'the window to close', 3000).then(() => true, () => false)) return true;
  }
  return false;
}

/**
 * Closes what a first start opens over the window, the way a player does: the welcome dialog by choosing a local
 * account, then What's new (opened by itself while this version's notes are not recorded as read) by its "Got it"
 * button. Waits for What's new to open first.
 */
export async function closeStartDialogs(session) {
  await waitFor(() => session.execute(`
    const welcome = document.getElementById('welcome');
    if (welcome && !welcome.hidden) {
      document.querySelector('[data-welcome-go="local"]')?.click();
      document.querySelector('[data-step="local"] [type=submit]')?.click();
    }
    const notes = document.getElementById('release-notes');
    return Boolean(notes) && !notes.hidden;`), "What's new");
  await session.click(await session.findElement('#release-notes-dismiss'));
  await waitFor(() => session.execute('return document.getElementById("release-notes").hidden'), "What's new to close");
}

/**
 * Attaches a virtual controller of the controller library inside the test launcher, so presses go through the
 * launcher's real controller thread, and records in the page (`window.__pad`, emptied here) every `gamepad-input`
 * it gets, once however many controllers are attached.
 * The library samples a controller's state as it does a real one's, so each change waits until the page has
 * seen it: a press and its release set in one breath could fall between two samples.
 */
export async function attachController(session, { vendor, product, name }) {
  const attached = await waitFor(async () => {
    const answer = await session.invoke('test_gamepad_attach', { vendor, product, name });
    return answer.ok ? answer : null;
  }, 'the controller library');
  const handle = JSON.parse(attached.value);
  await session.execute(`window.__pad = [];
    if (!window.__padHeard) window.__padHeard = __ORVAN__.event.listen("gamepad-input", (e) => window.__pad.push(e.payload));`);
  const set = async (button, pressed) => {
    const before = await session.execute('return window.__pad.length');
    await session.invoke('test_gamepad_button', { handle, button, pressed });
    await waitFor(async () => (await session.execute('return window.__pad.length')) > before, `${button} ${pressed}`);
  };
  return {
    handle,
    set,
    /**
     * Presses and releases a button. The page asks for the release as soon as it has seen the press, without a
     * round of WebDriver in between: a release that came later than the repeat delay would move a held
     * direction twice on a loaded machine.
     */
    async tap(button) {
      const seen = await session.executeAsync(`const [handle, button, done] = arguments;
        const heard = window.__pad.length;
        const invoke = (pressed) => __ORVAN__.core.invoke('test_gamepad_button', { handle, button, pressed });
        const wait = (count) => new Promise((resolve) => {
          const check = () => (window.__pad.length >= count ? resolve() : setTimeout(check, 1));
          check();
        });
        invoke(true).then(() => wait(heard + 1)).then(() => invoke(false)).then(() => wait(heard + 2))
          .then(() => done(true), (error) => done(String(error)));`, [handle, button]);
      if (seen !== true) throw new Error(`${button} tap: ${seen}`);
    },
    /** Sets a button without waiting for the page (a release the running game keeps, say). */
    setUnseen: (button, pressed) => session.invoke('test_gamepad_button', { handle, button, pressed }),
    axis: (axis, value) => session.invoke('test_gamepad_axis', { handle, axis, value }),
  };
}
