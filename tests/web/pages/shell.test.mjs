// The shell of the main window: settings saving, short messages, sections, dropped paths, languages, the motion
// pause, taking settings back on focus, the field rules and mirrored selects, and the security policy.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { LAUNCHER_VERSION, commandsSent, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

// A German file made from the English one, so a change of language shows.
const english = JSON.parse(readFileSync(new URL('../../../src/locales/en.json', import.meta.url), 'utf8'));
const mark = (node) =>
  typeof node === 'string' ? `DE ${node}` : Object.fromEntries(Object.entries(node).map(([k, v]) => [k, mark(v)]));

// French is left out, to show what a language file that cannot be loaded does.
const shared = useBrowser({ overrides: { '/locales/de.json': JSON.stringify(mark(english)) }, missing: ['/locales/fr.json'] });

const STORED = {
  gameFolder: null, userName: 'Ann', fullscreen: true, graphics: { renderResolution: '2560x1440' }, uiLanguage: 'auto',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'badges', seenReleaseNotes: '0.6.13', gpu: null,
  savesFolder: '/home/p/Saves', minimizeWhilePlaying: false, account: 'local', overlayKey: 'F2',
};
const count = async (page, cmd) => (await commandsSent(page)).filter((entry) => entry.cmd === cmd).length;
// Runs `body` in the page with the shell module as `main` (an expression the test writes, not page input).
const inMain = (page, body) => page.evaluate(`(async () => { const main = await import('./main.js'); ${body} })()`);

describe('with a fake clock', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await openPage(shared.browser, shared.server, {
      answers: { load_settings: { value: STORED }, save_settings: { value: null } },
      beforeLoad: (p) => p.clock.install(),
    }));
    await waitForCommand(page, 'get_release_notes');
    // From here on the page's time moves only when a test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10_000);
  });
  after(() => context.close());

  test('three changes within 300 ms write the settings once, 300 ms after the last, as they are then', async () => {
    await inMain(page, "main.state.userName = 'Al'; main.persist();");
    await page.clock.runFor(100);
    await inMain(page, "main.state.fullscreen = false; main.persist();");
    await page.clock.runFor(150);
    await inMain(page, "main.state.userName = 'Bea  '; main.persist();");
    await page.clock.runFor(299);
    assert.equal(await count(page, 'save_settings'), 0);
    await page.clock.runFor(1);
    await waitForCommand(page, 'save_settings');
    const saves = (await commandsSent(page)).filter((entry) => entry.cmd === 'save_settings');
    assert.equal(saves.length, 1);
    const saved = saves[0].args.settings;
    assert.deepEqual(Object.keys(saved), [
      'gameFolder', 'userName', 'fullscreen', 'graphics', 'uiLanguage', 'gameLanguage', 'gameLanguageChosen',
      'achievementsView', 'seenReleaseNotes', 'gpu', 'savesFolder', 'minimizeWhilePlaying', 'account', 'overlayKey',
    ]);
    assert.deepEqual(saved, {
      ...STORED, userName: 'Bea', fullscreen: false, graphics: { renderResolution: '2560x1440' },
    });
  });

  test('an empty name is saved as null', async () => {
    await inMain(page, "main.state.userName = '   '; main.persist();");
    await page.clock.runFor(300);
    await waitForCommand(page, 'save_settings', 2);
    const saves = (await commandsSent(page)).filter((entry) => entry.cmd === 'save_settings');
    assert.equal(saves.at(-1).args.settings.userName, null);
  });

  test('a failed save shows its text in a short message', async () => {
    await page.evaluate(() => window.__standIn.setAnswer('save_settings', { error: '/r/orvan.toml is not valid TOML: bad key' }));
    await inMain(page, 'main.persist();');
    await page.clock.runFor(300);
    await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('Settings could not be saved'));
    assert.equal(await page.textContent('#toast'), 'Settings could not be saved: /r/orvan.toml is not valid TOML: bad key');
    await page.evaluate(() => window.__standIn.setAnswer('save_settings', { value: null }));
  });

  test('a second short message replaces the first at once and stays its own 2.6 s', async () => {
    const visible = () => page.$eval('#toast', (el) => el.classList.contains('is-visible'));
    await inMain(page, "main.toast('First <b>message</b>');");
    assert.equal(await page.textContent('#toast'), 'First <b>message</b>');
    assert.equal(await page.$$eval('#toast *', (els) => els.length), 0, 'shown as text');
    await page.clock.runFor(1000);
    await inMain(page, "main.toast('Second');");
    assert.equal(await page.textContent('#toast'), 'Second');
    await page.clock.runFor(2599);
    assert.equal(await visible(), true);
    await page.clock.runFor(1);
    assert.equal(await visible(), false);
  });

  test('a focus while a save waits reads the runtime status but not the settings', async () => {
    const runtimeReads = await count(page, 'get_runtime_status');
    const settingsReads = await count(page, 'load_settings');
    await inMain(page, 'main.persist();');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitForCommand(page, 'get_runtime_status', runtimeReads + 1);
    await page.clock.runFor(50);
    assert.equal(await count(page, 'load_settings'), settingsReads);
    await page.clock.runFor(300);
  });
});

describe('on a page with the real clock', () => {
  let page;
  let context;
  let consoleMessages;
  before(async () => {
    // With motion: one of these tests pauses and resumes the page's animations.
    ({ page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
      answers: { load_settings: { value: STORED } },
      reducedMotion: 'no-preference',
    }));
    await waitForCommand(page, 'end_update_check');
  });
  after(() => context.close());

  test('stored settings are taken with their rules', async () => {
    const state = await inMain(page, 'return JSON.parse(JSON.stringify(main.state));');
    assert.equal(state.renderResolution, '2560x1440');
    assert.equal(state.minimizeWhilePlaying, false);
    assert.equal(state.overlayKey, 'F2');
    assert.equal(state.achievementsView, 'badges');
    assert.equal(state.savesFolder, '/home/p/Saves');
  });

  test('the rail shows one section at a time; Saves and Achievements read again, even when shown', async () => {
    const saves = await count(page, 'get_save_status');
    await page.click('.nav-item[data-view="saves"]');
    await page.click('.nav-item[data-view="saves"]');
    await waitForCommand(page, 'get_save_status', saves + 2);
    const active = () => page.$$eval('.is-active', (els) => els.map((el) => `${el.tagName}:${el.dataset.view}`));
    assert.deepEqual(await active(), ['BUTTON:saves', 'SECTION:saves']);
    assert.equal(await page.isVisible('#saves-title'), true);
    assert.equal(await page.isVisible('#play-title'), false);
    const achievements = await count(page, 'get_achievements');
    await page.click('#nav-achievements');
    await waitForCommand(page, 'get_achievements', achievements + 1);
    assert.deepEqual(await active(), ['BUTTON:achievements', 'SECTION:achievements']);
  });

  test('a dropped path is checked only while Installation is shown, and only one at a time', async () => {
    await page.click('.nav-item[data-view="play"]');
    await page.evaluate(() => window.__standIn.drop({ type: 'drop', paths: ['/games/a'] }));
    await page.click('.nav-item[data-view="install"]');
    await page.evaluate(() => window.__standIn.drop({ type: 'drop', paths: ['/games/b', '/games/c'] }));
    await page.evaluate(() => window.__standIn.drop({ type: 'drop', paths: ['/games/Stonereach 3'] }));
    await waitForCommand(page, 'check_game_folder');
    const checks = (await commandsSent(page)).filter((entry) => entry.cmd === 'check_game_folder');
    assert.deepEqual(checks.map((entry) => entry.args), [{ path: '/games/Stonereach 3' }]);
  });

  test('motion pauses while the game starts or runs, or the window is unfocused or hidden', async () => {
    const setVisibility = (visible) =>
      page.evaluate((v) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (v ? 'visible' : 'hidden') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, visible);
    const setFocus = (focused) => page.evaluate((f) => window.dispatchEvent(new Event(f ? 'focus' : 'blur')), focused);
    const setGame = (running) =>
      page.evaluate((r) => (r ? window.__standIn.emit('game-restart', null) : window.__standIn.emit('game-exit', { code: 0, success: true })), running);
    const paused = () => page.evaluate(() => document.documentElement.classList.contains('motion-paused'));
    for (const running of [false, true]) {
      for (const focused of [true, false]) {
        for (const visible of [true, false]) {
          await setGame(running);
          await setFocus(focused);
          await setVisibility(visible);
          assert.equal(await paused(), running || !focused || !visible, JSON.stringify({ running, focused, visible }));
        }
      }
    }
    await setGame(false);
    await setFocus(false);
    await setVisibility(true);
    await page.click('.nav-item[data-view="graphics"]');
    const states = await page.evaluate(() => ({
      vein: getComputedStyle(document.querySelector('.veins-hot-1')).animationPlayState,
      spore: getComputedStyle(document.querySelector('.spore')).animationPlayState,
      view: getComputedStyle(document.querySelector('section.view.is-active')).animationPlayState,
      shown: getComputedStyle(document.querySelector('section.view.is-active')).display,
    }));
    assert.deepEqual(states, { vein: 'paused', spore: 'paused', view: 'running', shown: 'block' });
    await setFocus(true);
    assert.equal(await paused(), false);
  });

  test('a focus takes the graphics values and the name back, and nothing else', async () => {
    await page.evaluate((stored) => window.__standIn.setAnswer('load_settings', { value: {
      ...stored, fullscreen: false, userName: ' 9Bob  Ray', overlayKey: 'F5', graphics: { renderResolution: '1234x567' },
      uiLanguage: 'de', account: 'tavrine', achievementsView: 'acts', minimizeWhilePlaying: null,
    } }), STORED);
    const loads = await count(page, 'load_settings');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitForCommand(page, 'load_settings', loads + 1);
    await page.waitForFunction(async () => (await import('./main.js')).state.userName === 'Bob Ray');
    const state = await inMain(page, 'return JSON.parse(JSON.stringify(main.state));');
    assert.equal(state.fullscreen, false);
    assert.equal(state.overlayKey, 'F5');
    assert.equal(state.renderResolution, 'auto');
    assert.equal(state.minimizeWhilePlaying, true);
    assert.equal(state.account, 'local');
    assert.equal(state.achievementsView, 'badges');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');

    await page.evaluate(() => window.__standIn.setAnswer('load_settings', { value: null }));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitForCommand(page, 'load_settings', loads + 2);
    assert.equal((await inMain(page, 'return main.state.userName;')), 'Bob Ray');
  });

  test('a style attribute that a script inserts has no effect; a width set through the style object does', async () => {
    const widths = await page.evaluate(() => {
      const blocked = document.createElement('div');
      blocked.setAttribute('style', 'width: 77px');
      const allowed = document.createElement('div');
      allowed.style.width = '66px';
      document.body.append(blocked, allowed);
      const result = [getComputedStyle(blocked).width, getComputedStyle(allowed).width];
      blocked.remove();
      allowed.remove();
      return result;
    });
    assert.notEqual(widths[0], '77px');
    assert.equal(widths[1], '66px');
    assert.ok((await page.evaluate(() => window.__standIn.violations)).some((v) => v.directive.startsWith('style-src')));
    assert.ok(!consoleMessages.some((m) => m.type === 'pageerror'));
  });
});

test('a change of language redraws the window, is saved, and reads the achievements in it', async () => {
  const { page, context, consoleMessages } = await openPage(shared.browser, shared.server, { answers: { load_settings: { value: STORED } } });
  await waitForCommand(page, 'end_update_check');
  const achievements = await count(page, 'get_achievements');
  await page.selectOption('#ui-language', 'de');
  await waitForCommand(page, 'save_settings');
  await waitForCommand(page, 'get_achievements', achievements + 1);
  assert.equal(await page.getAttribute('html', 'lang'), 'de');
  assert.equal(await page.title(), 'DE Orvan Launcher');
  assert.equal(await page.textContent('.nav-item[data-view="play"] span'), 'DE Play');
  assert.equal(await page.textContent('#launcher-version'), `DE Launcher ${LAUNCHER_VERSION}`);
  assert.equal(await page.textContent('#ui-language option[value="auto"]'), 'DE System (English)');
  assert.equal(await page.$eval('#welcome-title', (el) => el.innerHTML), 'DE Set up your <em>DE player</em>');
  assert.equal(await page.getAttribute('#rail', 'aria-label'), 'DE Sections');
  const sent = await commandsSent(page);
  assert.equal(sent.find((e) => e.cmd === 'save_settings').args.settings.uiLanguage, 'de');
  assert.equal(sent.filter((e) => e.cmd === 'get_achievements').at(-1).args.uiLocale, 'de');

  // A language whose file is missing leaves the whole window English, while the choice stays.
  await page.selectOption('#ui-language', 'fr');
  await waitForCommand(page, 'save_settings', 2);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.textContent('.nav-item[data-view="play"] span'), 'Play');
  assert.equal(await page.$eval('#welcome-title', (el) => el.innerHTML), 'Set up your <em>player</em>');
  assert.equal(await page.inputValue('#ui-language'), 'fr');
  const last = (await commandsSent(page)).filter((e) => e.cmd === 'save_settings').at(-1);
  assert.equal(last.args.settings.uiLanguage, 'fr');
  assert.ok(consoleMessages.some((m) => m.type === 'error' && m.text.includes('Cannot load locale "fr": HTTP 404')));
  await context.close();
});

test('a stored language that is no supported code counts as "auto"; a supported one is applied at start', async () => {
  for (const [stored, select, lang] of [['FR', 'auto', 'en'], ['zh-TW', 'auto', 'en'], ['de', 'de', 'de']]) {
    const { page, context } = await openPage(shared.browser, shared.server, { answers: { load_settings: { value: { ...STORED, uiLanguage: stored } } } });
    await waitForCommand(page, 'end_update_check');
    assert.equal(await page.inputValue('#ui-language'), select, stored);
    assert.equal(await page.getAttribute('html', 'lang'), lang, stored);
    await context.close();
  }
});

test('the system language decides "auto"', async () => {
  const { page, context } = await openPage(shared.browser, shared.server, { locale: 'de-AT' });
  await waitForCommand(page, 'end_update_check');
  assert.equal(await page.getAttribute('html', 'lang'), 'de');
  assert.equal(await page.textContent('#ui-language option[value="auto"]'), 'DE System (Deutsch)');
  assert.equal(await page.inputValue('#ui-language'), 'auto');
  await context.close();
});

describe('field rules and mirrored selects in the page', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await openPage(shared.browser, shared.server));
    await waitForCommand(page, 'end_update_check');
  });
  after(() => context.close());

  test('every ruled field carries its rule and the matching maxlength', async () => {
    const fields = await page.$$eval('[data-text-rule]', (els) => els.map((el) => [el.id, el.dataset.textRule, el.maxLength]));
    assert.deepEqual(Object.fromEntries(fields.map(([id, rule, max]) => [id, [rule, max]])), {
      'account-gamertag': ['gamertag', 15], 'local-gamertag': ['gamertag', 15], 'create-gamertag': ['gamertag', 15],
      'create-email': ['email', 254], 'signin-email': ['email', 254], 'welcome-local-gamertag': ['gamertag', 15],
      'new-email': ['email', 254], 'code-input': ['code', 6],
    });
  });

  test('a select is mirrored once, as buttons that act like the select', async () => {
    const result = await page.evaluate(async () => {
      const { mirrorSelects, syncMirrors } = await import('./selectMirror.js');
      const host = document.createElement('div');
      const select = document.createElement('select');
      select.setAttribute('data-mirror', 'segmented');
      select.setAttribute('aria-label', 'Display mode');
      for (const [value, text, disabled] of [['w', 'Windowed'], ['f', 'Full screen'], ['x', 'Other', true]]) {
        const option = new Option(text, value);
        option.disabled = Boolean(disabled);
        select.append(option);
      }
      const list = document.createElement('select');
      list.setAttribute('data-mirror', 'list');
      list.append(new Option('Auto', 'auto'));
      host.append(select, list);
      document.body.append(host);
      let changes = 0;
      select.addEventListener('change', () => (changes += 1));
      mirrorSelects(host);
      mirrorSelects(host);
      const box = select.nextElementSibling;
      const buttons = () => [...box.querySelectorAll('button')].map((b) => [b.textContent, b.classList.contains('is-on'), b.getAttribute('aria-pressed'), b.disabled]);
      const out = { boxes: host.querySelectorAll('[role="group"]').length, kind: [box.className, list.nextElementSibling.className, list.nextElementSibling.firstChild.classList.contains('pick')], label: box.getAttribute('aria-label') };
      out.start = buttons();
      box.querySelectorAll('button')[0].click();
      out.changesAfterChosen = changes;
      box.querySelectorAll('button')[1].click();
      out.changesAfterOther = changes;
      out.value = select.value;
      out.afterClick = buttons();
      select.replaceChildren(new Option('One', '1'), new Option('Two', '2'));
      await new Promise((resolve) => setTimeout(resolve, 0));
      out.afterReplace = buttons();
      select.value = '2';
      out.beforeSync = buttons();
      syncMirrors();
      out.afterSync = buttons();
      host.remove();
      return out;
    });
    assert.equal(result.boxes, 2);
    assert.deepEqual(result.kind, ['segmented', 'pick-list', true]);
    assert.equal(result.label, 'Display mode');
    assert.deepEqual(result.start, [['Windowed', true, 'true', false], ['Full screen', false, 'false', false], ['Other', false, 'false', true]]);
    assert.equal(result.changesAfterChosen, 0);
    assert.equal(result.changesAfterOther, 1);
    assert.equal(result.value, 'f');
    assert.deepEqual(result.afterClick.map((b) => b[1]), [false, true, false]);
    assert.deepEqual(result.afterReplace, [['One', true, 'true', false], ['Two', false, 'false', false]]);
    assert.deepEqual(result.beforeSync.map((b) => b[1]), [true, false]);
    assert.deepEqual(result.afterSync.map((b) => b[1]), [false, true]);
  });
});

test('the update window loads under the policy in the launcher\'s language', async () => {
  const { page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
    page: 'update.html',
    viewport: { width: 560, height: 400 },
    answers: {
      load_settings: { value: { ...STORED, uiLanguage: 'de' } },
      update_state: { value: { from: '0.6.14', to: '', notes: [], phase: 'check' } },
    },
  });
  await page.waitForFunction(() => document.documentElement.lang === 'de');
  await page.waitForFunction(() => document.querySelector('#update-main').classList.contains('checking'));
  assert.equal(await page.textContent('#update-title'), 'DE Checking for updates');
  assert.equal(await page.title(), 'DE Orvan Launcher');
  assert.deepEqual((await commandsSent(page)).map((e) => e.cmd), ['load_settings', 'update_state']);
  assert.deepEqual(await page.evaluate(() => window.__standIn.violations), []);
  assert.deepEqual(consoleMessages.filter((m) => m.type === 'error' || m.type === 'pageerror'), []);
  await page.screenshot({ path: new URL('../artifacts/update-560x400.png', import.meta.url).pathname });
  await context.close();
});
