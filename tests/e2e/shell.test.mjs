// The main window's shell in the real launcher: the rail, the Play view, the backdrop and the embedded fonts as
// WebKitGTK draws them, switching sections by clicking the rail, a link that cannot be opened, a language chosen in the rail that the core
// writes to launcher.toml and the next start shows again, and the language and overlay-key lists opening the page's
// own menu inside the smallest window, by pointer and by keyboard. Screenshots of the window go to
// tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import {
  ENGLISH_SYSTEM, VERSION, closeInOrder, findVisibleWindows, launcherSettingsPath, openLauncher, waitFor, waitForShell, xdotoolOn,
} from './harness.mjs';
import { installBrokenBrowser } from './support/fakeBrowser.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.join(HERE, 'artifacts');
const ROOT = path.resolve(HERE, '../..');
const messages = (code) => JSON.parse(readFileSync(path.join(ROOT, 'src/locales', `${code}.json`), 'utf8'));
const VIEWS = ['play', 'install', 'graphics', 'saves', 'achievements', 'account'];
const CHOSEN = 'ja';

// A player who chose a local account and has read this version's notes, so that neither the welcome page nor
// What's new covers the shell once those pages open themselves.
const STORED = `ui_language = "auto"\naccount = "local"\nseen_release_notes = "${VERSION}"\n`;

let display, home, driver, session;
let settingsFile;

before(async () => {
  ({ display, home, driver, session } = await openLauncher({ settings: STORED, env: ENGLISH_SYSTEM, scriptTimeout: 60000, shell: false }));
  settingsFile = launcherSettingsPath(home.home);
  // Web addresses go to a handler that cannot run, so that opening one fails as on a desktop without a browser.
  installBrokenBrowser(home.home);
});

after(() => closeInOrder(session, driver, display, home));

async function screenshot(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const png = await session.screenshot();
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  writeFileSync(path.join(ARTIFACTS, name), png);
}

// What of the shell the window shows: each rail entry's text, the shown section, the backdrop's parts, and the
// embedded faces in use.
const SHELL = `
  const style = (element) => getComputedStyle(element);
  const shown = (selector) => [...document.querySelectorAll(selector)].filter((element) => element.checkVisibility());
  const backdrop = document.querySelector('#backdrop').getBoundingClientRect();
  return {
    rail: [...document.querySelectorAll('#rail .nav-item')].map((item) => [item.dataset.view, item.textContent.trim(), item.checkVisibility()]),
    activeItems: shown('.nav-item.is-active').map((item) => item.dataset.view),
    views: shown('section.view').map((view) => view.dataset.view),
    title: shown('section.view .page-title').map((title) => title.textContent),
    backdrop: {
      fixed: style(document.querySelector('#backdrop')).position,
      covers: backdrop.left <= 0 && backdrop.top <= 0 && backdrop.right >= innerWidth && backdrop.bottom >= innerHeight,
      // The dim and three hot layers, drawn (the dim one with the grain, a hot one in a canvas per cluster of veins)
      // or as vectors.
      veinLayers: new Set(shown('#veins > *').map((layer) => [...layer.classList].find((name) => /^veins-(dim|still|hot-[0-9])$/.test(name)))).size,
      spores: document.querySelectorAll('#spores .spore').length,
      grain: style(document.querySelector('#grain')).backgroundImage.startsWith('url("data:image/svg+xml'),
    },
    shellAbove: Number(style(document.querySelector('#shell')).zIndex) > Number(style(document.querySelector('#backdrop')).zIndex),
    railFont: style(document.querySelector('.nav-item')).fontFamily,
    fontsChecked: document.fonts.check('600 19px "Barlow Condensed"', 'PLAY') && document.fonts.check('600 88px Teko', 'PLAY'),
    facesLoaded: [...new Set([...document.fonts].filter((face) => face.status === 'loaded').map((face) => face.family.replace(/"/g, '')))].sort(),
    lang: document.documentElement.lang,
    documentTitle: document.title,
  };`;

test('the main window shows the shell: the rail, the Play view, the backdrop and the embedded fonts', async () => {
  assert.equal(await waitForShell(session), 'en');
  const english = messages('en');
  const shell = await session.execute(SHELL);
  assert.deepEqual(shell.rail, VIEWS.map((view) => [view, english.nav[view], true]));
  assert.deepEqual(shell.activeItems, ['play']);
  assert.deepEqual(shell.views, ['play']);
  assert.deepEqual(shell.title, [english.nav.play]);
  assert.deepEqual(shell.backdrop, { fixed: 'fixed', covers: true, veinLayers: 4, spores: 26, grain: true });
  assert.ok(shell.shellAbove, 'the shell lies above the backdrop');
  assert.match(shell.railFont, /^"Barlow Condensed"/);
  assert.ok(shell.fontsChecked, 'the interface and display faces are loaded');
  for (const family of ['Barlow', 'Barlow Condensed', 'Saira Stencil One', 'Teko']) assert.ok(shell.facesLoaded.includes(family), `${family} in ${shell.facesLoaded}`);
  assert.equal(shell.documentTitle, english.meta.title);
  await screenshot('shell-1200x760.png');
});

test('clicking the rail entries switches the shown section', async () => {
  const english = messages('en');
  for (const view of [...VIEWS.slice(1), 'play']) {
    await session.click(await session.findElement(`.nav-item[data-view="${view}"]`));
    const shell = await session.execute(SHELL);
    assert.deepEqual(shell.activeItems, [view], view);
    assert.deepEqual(shell.views, [view], view);
    const title = view === 'play' ? english.nav.play : english[view].title;
    assert.deepEqual(shell.title, [title], view);
  }
});

test('a link that cannot be opened is told to the player in a short message', async () => {
  await session.click(await session.findElement('[data-tavrine-site]'));
  const prefix = messages('en').toast.linkFailed.replace('{detail}', '');
  await waitFor(async () => {
    const text = await session.execute('return document.querySelector("#toast.is-visible")?.textContent ?? ""');
    return text.startsWith(prefix) && text.length > prefix.length;
  }, 'the short message about the link');
});

test('a language chosen in the rail is written to launcher.toml and shown again after a restart', async () => {
  await session.click(await session.findElement(`#ui-language option[value="${CHOSEN}"]`));
  const chosen = messages(CHOSEN);
  await waitFor(() => session.execute('return document.documentElement.lang === arguments[0]', [CHOSEN]), 'the chosen language');
  await waitFor(() => readFileSync(settingsFile, 'utf8').includes(`ui_language = "${CHOSEN}"`), 'the settings to be saved');
  const saved = readFileSync(settingsFile, 'utf8');
  assert.match(saved, /^account = "local"$/m, saved);
  assert.match(saved, new RegExp(`^seen_release_notes = "${VERSION.replaceAll('.', '\\.')}"$`, 'm'), saved);
  assert.doesNotMatch(saved, /^ui_language = "auto"$/m, saved);

  await session.restart(driver, { scriptTimeout: 60000, shell: false });
  assert.equal(await waitForShell(session), CHOSEN);
  const shell = await session.execute(SHELL);
  assert.deepEqual(shell.rail, VIEWS.map((view) => [view, chosen.nav[view], true]));
  assert.deepEqual(shell.views, ['play']);
  assert.equal(shell.documentTitle, chosen.meta.title);
  assert.equal(await session.execute('return document.querySelector("#ui-language").value'), CHOSEN);
  assert.match(readFileSync(settingsFile, 'utf8'), new RegExp(`^ui_language = "${CHOSEN}"$`, 'm'));
  await screenshot(`shell-${CHOSEN}-1200x760.png`);
});

test("the language and overlay-key lists open the page's own menu inside the smallest window, by pointer and by keyboard", async () => {
  const windowId = await waitFor(() => findVisibleWindows(display.display, ['--name', '^Orvan Launcher$'])[0], 'the window');
  xdotoolOn(display.display, ['windowsize', windowId, '960', '620']);
  await waitFor(() => session.execute('return innerWidth === 960 && innerHeight === 620'), 'the window at 960x620');
  xdotoolOn(display.display, ['windowactivate', '--sync', windowId]);
  // A real click in the window, at the middle of the element `selector` shows.
  const clickOn = async (selector) => {
    const [x, y] = await session.execute(`const box = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`, [selector]);
    xdotoolOn(display.display, ['mousemove', '--window', windowId, String(x), String(y), 'click', '1']);
  };
  const menu = () => session.execute(`const menu = document.querySelector('.select-menu');
    if (!menu) return null;
    const box = menu.getBoundingClientRect();
    return { inside: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
      items: menu.querySelectorAll('.select-menu-item').length, chosen: menu.querySelector('.is-on')?.textContent ?? null };`);

  await clickOn('#ui-language');
  const opened = await waitFor(menu, 'the language menu');
  assert.deepEqual(opened, { inside: true, items: 14, chosen: '日本語' });
  await screenshot('language-menu-ja-960x620.png');
  await clickOn('.select-menu-item:nth-child(13)');
  const russian = await session.execute('return document.getElementById("ui-language").options[12].value');
  assert.equal(russian, 'ru');
  await waitFor(() => session.execute('return document.documentElement.lang === arguments[0]', [russian]), 'the language chosen in the menu');
  await waitFor(async () => (await menu()) === null, 'the menu to close');

  // By keyboard: Enter opens the menu on the focused list, Escape closes it and leaves the choice.
  await session.execute('document.getElementById("ui-language").focus();');
  xdotoolOn(display.display, ['key', 'Return']);
  assert.equal((await waitFor(menu, 'the language menu from the keyboard')).inside, true);
  xdotoolOn(display.display, ['key', 'Escape']);
  await waitFor(async () => (await menu()) === null, 'the menu to close on Escape');
  assert.equal(await session.execute('return [document.activeElement.id, document.documentElement.lang].join()'), `ui-language,${russian}`);

  // The overlay key, low in the Graphics view.
  await session.click(await session.findElement('.nav-item[data-view="graphics"]'));
  await session.execute('document.getElementById("overlay-key").scrollIntoView({ block: "end" });');
  await clickOn('#overlay-key');
  assert.equal((await waitFor(menu, 'the overlay-key menu')).inside, true);
  await screenshot('overlay-key-menu-ru-960x620.png');
  await clickOn('.select-menu-item:nth-child(3)');
  const chosenKey = await session.execute('return document.getElementById("overlay-key").options[2].value');
  await waitFor(() => session.execute('return document.getElementById("overlay-key").value === arguments[0] && !document.querySelector(".select-menu");', [chosenKey]), 'the overlay key chosen');
});
