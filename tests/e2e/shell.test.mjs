// The main window's shell in the real launcher: the rail, the Play view, the backdrop and the embedded fonts as
// WebKitGTK draws them, switching sections by clicking the rail, a link that cannot be opened, and a language chosen in the rail that the core
// writes to launcher.toml and the next start shows again. Screenshots of the window go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { ENGLISH_SYSTEM, VERSION, closeInOrder, launcherSettingsPath, openLauncher, waitFor, waitForShell } from './harness.mjs';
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
