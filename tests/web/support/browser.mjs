// Debian's Chromium through playwright-core, and a page of the launcher with the stand-in bridge.
import { readFileSync } from 'node:fs';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const STAND_IN = readFileSync(new URL('./standIn.js', import.meta.url), 'utf8');

/** The launcher's version, as core/app.json gives it: the stand-in bridge answers it unless a test names another. */
export const LAUNCHER_VERSION = JSON.parse(readFileSync(new URL('../../../core/app.json', import.meta.url), 'utf8')).version;

/** The stand-in's answer to get_system_info on a Linux machine, so the Play view names Linux. */
export const LINUX_SYSTEM = { value: { chip: 'AMD Ryzen 7 7840U', gpus: ['AMD Radeon 780M'], memoryGb: 32, arch: 'x86_64', os: 'linux' } };

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// A page opens as a player who made the first start's account choice long ago (a local account), so the welcome
// dialog covers no view under test; settings that name `account` themselves (null opens the welcome) keep theirs.
function withAccountChosen(answers) {
  const stored = answers.load_settings;
  if (stored && (Object.hasOwn(stored, 'error') || stored.pending)) return answers;
  const value = stored?.value;
  if (value && typeof value === 'object' && Object.hasOwn(value, 'account')) return answers;
  return { ...answers, load_settings: { ...stored, value: { ...(value ?? {}), account: 'local' } } };
}

/**
 * Opens `page` (index.html by default) in a fresh context with the stand-in bridge configured by `answers`.
 * `beforeLoad(page)` runs before navigation (to install a fake clock, say). Console messages are collected.
 * Pages are drawn as for a player who asked for reduced motion, unless `reducedMotion` says otherwise: the
 * backdrop's endless pulses otherwise kept the browser compositing frames through every test, a quarter of the
 * suite's time on two cores. The tests of motion ask for it; the end-to-end tests see the real window's motion.
 */
export async function openPage(browser, server, options = {}) {
  const { answers = {}, version = LAUNCHER_VERSION, page: path = 'index.html', viewport = { width: 1200, height: 760 }, locale = 'en-US' } =
    options;
  const context = await browser.newContext({ viewport, locale, reducedMotion: options.reducedMotion ?? 'reduce' });
  const page = await context.newPage();
  const consoleMessages = [];
  page.on('console', (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => consoleMessages.push({ type: 'pageerror', text: String(error) }));
  await page.addInitScript(`(${STAND_IN})(${JSON.stringify({ answers: withAccountChosen(answers), version })})`);
  if (options.beforeLoad) await options.beforeLoad(page);
  if (options.navigate !== false) await page.goto(server.url + path);
  return { page, context, consoleMessages };
}

/** The stand-in's log of calls and subscriptions so far. */
export const bridgeLog = (page) => page.evaluate(() => window.__standIn.log.map((entry) => ({ ...entry })));

/** Sets the stand-in's answer to `cmd` from now on: { value } or { error } or any form the stand-in takes. */
export function setAnswer(page, cmd, spec) {
  return page.evaluate(([name, answer]) => window.__standIn.setAnswer(name, answer), [cmd, spec]);
}

/** The commands called so far, in order. */
export async function commandsSent(page) {
  return (await bridgeLog(page)).filter((entry) => entry.kind === 'invoke');
}

/** Waits until the command `cmd` has been sent `times` times. */
export function waitForCommand(page, cmd, times = 1) {
  return page.waitForFunction(
    ([name, count]) => window.__standIn.log.filter((entry) => entry.kind === 'invoke' && entry.cmd === name).length >= count,
    [cmd, times],
  );
}

/**
 * Waits until the page has run everything the answers already given set off. The stand-in settles an answer as a
 * microtask, so one task of the page's event loop comes after all of them: a test that shows that something did
 * not happen waits for this rather than for a time.
 */
export function answersHandled(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

/**
 * Waits until the page looks as it will stay: its fonts loaded and the active view's entrance over, so a screenshot
 * or a measure shows the finished layout.
 */
export function settle(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const view = document.querySelector('section.view.is-active');
    await Promise.all((view?.getAnimations() ?? []).map((animation) => animation.finished));
  });
}

/**
 * Starts the page server and the browser before the file's tests and stops both after them. The returned object's
 * `server` and `browser` are set once the tests run.
 */
export function useBrowser(serverOptions) {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await startServer(serverOptions);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}
