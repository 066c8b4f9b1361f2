// Text in its box, against the pages with the stand-in bridge: text from outside (notices, gamertags, friend and device
// names, e-mail addresses, paths) of any length wraps inside its box and every control stays in the window; path
// fields show the end of a long path; Japanese and Chinese titles and buttons break between phrases only; the
// friends panel's count and placeholder in German; text on the service's glass keeps 4.5:1 without the blur; and the
// smaller texts (the graphics card tile, Automatic without a card, the achievements' detail, sizes in bytes).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage, settle, useBrowser, waitForCommand } from '../support/browser.mjs';
import { LINE_STARTS_SOURCE } from '../support/lineStarts.mjs';
import { SUPPORTED_LOCALES } from '../../../src/locale.js';

const shared = useBrowser();

const SIZES = [{ width: 1200, height: 760 }, { width: 960, height: 620 }];
const IDENTITY = { gamertag: 'Ann', tag: '0042', accountId: 'a1' };
const LONG_RUN = 'x'.repeat(3000);
const LONG_PATH = `/home/${'p'.repeat(160)}/.local/share/com.stonereach3orvan.launcher/Saves-of-the-second-disc`;
const NO_GPU_SYSTEM = { value: { chip: 'Some CPU', gpus: [], memoryGb: 16, arch: 'x86_64', os: 'linux' } };

const status = (motd, gameMotd = null) => ({
  emailCodes: true, maintenance: false, maintenanceUntil: null, motd, warnings: [],
  game: { online: true, maintenance: false, maintenanceUntil: null, motd: gameMotd, minLauncher: null },
});
const friendsLists = (friends) => ({ me: { availability: 'online' }, friends, incoming: [], outgoing: [], invitations: [] });

/** A service account's page with `over` answers, at `viewport`, in `uiLanguage`. */
async function openService({ viewport, uiLanguage = 'en', motd = null, gameMotd = null, friends = [], account = {}, over = {} }) {
  const opened = await openPage(shared.browser, shared.server, {
    viewport,
    answers: {
      get_system_info: NO_GPU_SYSTEM,
      load_settings: { value: { uiLanguage, account: 'tavrine', seenReleaseNotes: '0.6.14', savesFolder: LONG_PATH } },
      tavrine_sign_in: { value: IDENTITY },
      tavrine_account: { value: { ...IDENTITY, devices: [], ...account } },
      tavrine_status: { value: status(motd, gameMotd) },
      tavrine_friends: { byPath: { '/v1/friends': { value: friendsLists(friends) } }, otherwise: { value: {} } },
      check_for_update: { value: null },
      ...over,
    },
  });
  await waitForCommand(opened.page, 'tavrine_status');
  await opened.page.waitForFunction(() => window.__standIn.log.some((e) => e.cmd === 'end_update_check'));
  return opened;
}

// Runs in the page: every shown element that reaches past the window's right or left edge, and a content column or
// page that scrolls sideways.
function outsideTheWindow() {
  const problems = [];
  const content = document.getElementById('content');
  if (content.scrollWidth > content.clientWidth + 1) problems.push(`the content scrolls sideways (${content.scrollWidth})`);
  if (document.documentElement.scrollWidth > window.innerWidth + 1) problems.push('the page scrolls sideways');
  for (const element of document.querySelectorAll('#shell *')) {
    if (!element.checkVisibility() || element.closest('.visually-hidden')) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0) continue;
    if (rect.right > window.innerWidth + 0.5 || rect.left < -0.5)
      problems.push(`${element.id || element.className || element.tagName} spans ${Math.round(rect.left)}..${Math.round(rect.right)}`);
  }
  return problems.slice(0, 10);
}

describe('text from outside wraps inside its box', () => {
  for (const viewport of SIZES) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`a notice of 3,000 characters without a break keeps every notice and its close button in the window at ${size}`, async () => {
      const { page, context } = await openService({ viewport, motd: LONG_RUN, gameMotd: `<pre>${'y'.repeat(400)}</pre>` });
      await page.waitForSelector('#tavrine-notices .tavrine-notice-close');
      assert.deepEqual(await page.evaluate(outsideTheWindow), []);
      // Each close button lies inside the window's width and, scrolled to, is what a click there hits.
      const closes = await page.$$eval('.tavrine-notice-close', (buttons) =>
        buttons.map((button) => {
          button.scrollIntoView({ block: 'center' });
          const rect = button.getBoundingClientRect();
          return rect.right <= window.innerWidth && rect.left >= 0 && document.elementFromPoint(rect.x + rect.width / 2, rect.y + rect.height / 2) === button;
        }));
      assert.deepEqual(closes, [true, true]);
      await page.click('.tavrine-notice-close');
      await page.waitForFunction(() => document.querySelectorAll('.tavrine-notice').length === 1);
      await context.close();
    });

    test(`long gamertags, friend and device names, an e-mail address and paths stay in the window at ${size}`, async () => {
      const name = `${'W'.repeat(15)}${'#1'.repeat(60)}`;
      const { page, context } = await openService({
        viewport,
        friends: [{ id: 14, name, favourite: false, presence: { status: 'online' } }],
        account: {
          email: `${'wren'.repeat(60)}@example.test`,
          devices: [{ id: 'd1', platform: 'P'.repeat(300), title_id: '3E7B19C4', created_at: '2026-01-01T00:00:00Z', last_seen_at: '2026-01-02T00:00:00Z' }],
        },
        over: { check_game_folder: { value: { status: 'notFound', folder: LONG_PATH } } },
      });
      await page.waitForSelector('.friend-row');
      const problems = [];
      for (const view of ['play', 'install', 'saves', 'account']) {
        await page.click(`.nav-item[data-view="${view}"]`);
        await settle(page);
        if (view === 'saves') {
          // The folder the player picked holds saves already: the question names both folders in full.
          await page.evaluate((folder) => import('./main.js').then((main) => {
            main.state.savesConflict = folder;
            return import('./saves.js').then((saves) => saves.renderSavesFolder());
          }), LONG_PATH);
        }
        for (const problem of await page.evaluate(outsideTheWindow)) problems.push(`${view}: ${problem}`);
      }
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe('a path field shows the end of a long path', () => {
  for (const viewport of SIZES) {
    test(`the saves folder and the save's own folder at ${viewport.width}x${viewport.height}`, async () => {
      const savePath = `${LONG_PATH}/B13EBABEBABEBABE/3E7B19C4`;
      const { page, context } = await openPage(shared.browser, shared.server, {
        viewport,
        answers: {
          load_settings: { value: { savesFolder: LONG_PATH, seenReleaseNotes: '0.6.14' } },
          get_save_status: { value: { hasSaves: true, checkpointCount: 1, isCorrupted: false, status: 'ok', savePath, lastSavedMs: 0, backups: [] } },
        },
      });
      await page.click('.nav-item[data-view="saves"]');
      await settle(page);
      await page.waitForFunction(() => document.getElementById('save-path').value !== '');
      const fields = await page.$$eval('#saves-path, #save-path', (inputs) =>
        inputs.map((input) => ({
          id: input.id,
          value: input.value,
          title: input.title,
          longer: input.scrollWidth > input.clientWidth,
          atEnd: input.scrollLeft + input.clientWidth >= input.scrollWidth - 1,
        })));
      assert.deepEqual(fields, [
        { id: 'save-path', value: savePath, title: savePath, longer: true, atEnd: true },
        { id: 'saves-path', value: LONG_PATH, title: LONG_PATH, longer: true, atEnd: true },
      ]);
      // A smaller window shows the end still.
      await page.setViewportSize({ width: 960, height: 620 });
      await page.waitForFunction(() => {
        const input = document.getElementById('saves-path');
        return input.scrollLeft > 0 && input.scrollLeft + input.clientWidth >= input.scrollWidth - 1;
      });
      await context.close();
    });
  }
});

// Runs in the page with `lineStarts` (sent as its source): the titles, button labels and the locked Achievements
// card's text of the shown view whose lines
// break inside a phrase (as the page's own phrase rule finds them), and the buttons of the Saves view that take more
// than one line.
async function phraseBreaks(code, lineStarts) {
  const { phrases } = await import('./locale.js');
  const problems = [];
  const view = document.querySelector('section.view.is-active');
  for (const element of view.querySelectorAll('.page-title, .panel-title, .eyebrow, button, .locked-title, .locked-text')) {
    if (!element.checkVisibility()) continue;
    const text = element.textContent;
    const bounds = new Set();
    let at = 0;
    for (const phrase of phrases(text, code)) bounds.add((at += phrase.length));
    for (const start of lineStarts(element)) {
      // A line may begin after a space or a phrase.
      const boundary = /\s/.test(text[start - 1]) || [...bounds].some((bound) => bound <= start && /^\s*$/.test(text.slice(bound, start)));
      if (!boundary) problems.push(`"${text.trim()}" breaks inside a phrase: "${text.slice(0, start)}/${text.slice(start)}"`);
    }
    if (element.matches('#btn-repair-saves, #btn-backup-saves, #open-saves-dir, #pick-saves') && lineStarts(element).length > 0)
      problems.push(`the button "${text.trim()}" takes ${lineStarts(element).length + 1} lines`);
  }
  return problems;
}

describe('Japanese and Chinese titles and buttons break between phrases', () => {
  for (const code of ['ja', 'zh-Hant']) {
    for (const viewport of SIZES) {
      test(`${code} at ${viewport.width}x${viewport.height}`, async () => {
        const { page, context } = await openPage(shared.browser, shared.server, {
          viewport,
          answers: { load_settings: { value: { uiLanguage: code, savesFolder: LONG_PATH, seenReleaseNotes: '0.6.14' } } },
        });
        await waitForCommand(page, 'end_update_check');
        const check = `(${phraseBreaks})(${JSON.stringify(code)}, ${LINE_STARTS_SOURCE})`;
        const problems = [];
        for (const view of ['play', 'install', 'graphics', 'saves', 'account', 'achievements']) {
          await page.click(`.nav-item[data-view="${view}"]`);
          await settle(page);
          for (const problem of await page.evaluate(check)) problems.push(`${view}: ${problem}`);
        }
        assert.deepEqual(problems, []);
        if (code === 'ja')
          await page.screenshot({ path: new URL(`../artifacts/saves-ja-${viewport.width}x${viewport.height}.png`, import.meta.url).pathname });
        await context.close();
      });
    }
  }
});

describe('the friends panel in German', () => {
  for (const viewport of SIZES) {
    test(`keeps its count on one line and shows the whole placeholder at ${viewport.width}x${viewport.height}`, async () => {
      const { page, context } = await openService({
        viewport, uiLanguage: 'de', friends: [{ id: 14, name: 'Cy#4', favourite: false, presence: { status: 'online' } }],
      });
      await page.waitForSelector('.friend-row');
      const seen = await page.evaluate(() => {
        const count = document.getElementById('friends-count');
        const rects = [...count.getClientRects()];
        const input = document.getElementById('friends-add-name');
        const style = getComputedStyle(input);
        const canvas = document.createElement('canvas').getContext('2d');
        canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { count: count.textContent, lines: rects.length, placeholder: input.placeholder, fits: canvas.measureText(input.placeholder).width <= room };
      });
      assert.deepEqual(seen, { count: '1 online', lines: 1, placeholder: 'Gamertag#Tag', fits: true });
      await context.close();
    });
  }
});

// Runs in the page: the texts on the service's glass below 4.5:1 against the glass as drawn without its blur, over
// the darkest painting (black). Each text's colour is laid over the translucent fills between it and the glass.
function glassContrast() {
  const parse = (value) => {
    const numbers = value.match(/[\d.]+/g)?.map(Number) ?? [0, 0, 0, 0];
    return { rgb: numbers.slice(0, 3), alpha: numbers.length > 3 ? numbers[3] : 1 };
  };
  const over = (top, alpha, bottom) => top.map((c, i) => c * alpha + bottom[i] * (1 - alpha));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  const problems = [];
  for (const panel of document.querySelectorAll('.panel.is-tavrine')) {
    if (!panel.checkVisibility()) continue;
    // The glass: its gradient's least opaque stop over black.
    const glassFill = getComputedStyle(panel, '::after').backgroundImage.match(/rgba?\([^)]*\)/g) ?? [];
    const alphas = glassFill.map((fill) => parse(fill)).filter((fill) => fill.rgb.every((c) => c === 255)).map((fill) => fill.alpha);
    if (alphas.length === 0) problems.push('the glass has no white fill');
    const glass = over([255, 255, 255], Math.min(...alphas), [0, 0, 0]);
    const walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!node.data.trim() || !element.checkVisibility()) continue;
      // Buttons, fields and menus draw their own opaque fills: the glass is not behind their text.
      if (element.closest('button, input, select, textarea, option, .tav-place, .visually-hidden')) continue;
      const chain = [];
      for (let at = element; at && at !== panel; at = at.parentElement) chain.unshift(at);
      let behind = glass;
      for (const layer of chain) {
        const fill = parse(getComputedStyle(layer).backgroundColor);
        if (fill.alpha > 0) behind = over(fill.rgb, fill.alpha, behind);
      }
      const style = getComputedStyle(element);
      const ink = parse(style.color);
      const ratio = contrast(over(ink.rgb, ink.alpha, behind), behind);
      // Large text (24 px, or 18.66 px bold) needs 3:1, the rest 4.5:1.
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5)) problems.push(`${element.className || element.tagName} "${node.data.trim().slice(0, 30)}": ${ratio.toFixed(2)}`);
    }
  }
  return problems;
}

describe('text on the glass stays readable without the blur', () => {
  test('the friends panel, the service panel and the welcome dialog', async () => {
    const { page, context } = await openService({
      viewport: SIZES[0],
      friends: [
        { id: 14, name: 'Cy#4', favourite: false, presence: { status: 'online' } },
        { id: 15, name: 'Di#5', favourite: false, presence: { status: 'offline', last_seen: '2026-01-01T12:00:00Z' } },
      ],
      over: { tavrine_status: { error: { error: 'network' } } },
    });
    await page.waitForSelector('.friend-row');
    await page.waitForFunction(() => !document.getElementById('service-panel').hidden);
    const problems = await page.evaluate(glassContrast);
    await context.close();

    const welcome = await openPage(shared.browser, shared.server, {
      viewport: SIZES[0],
      answers: { load_settings: { value: { uiLanguage: 'en', account: null, seenReleaseNotes: '0.6.14' } }, check_for_update: { value: null } },
    });
    await welcome.page.waitForFunction(() => !document.getElementById('welcome').hidden);
    await settle(welcome.page);
    problems.push(...(await welcome.page.evaluate(glassContrast)).map((problem) => `welcome: ${problem}`));
    await welcome.context.close();

    assert.deepEqual(problems, []);
  });
});

describe('smaller texts', () => {
  test('a machine without a graphics card shows the card tile as a warning and offers a plain Automatic', async () => {
    const { page, context } = await openPage(shared.browser, shared.server, {
      answers: { get_system_info: NO_GPU_SYSTEM, list_gpus: { value: { devices: [], automatic: null } } },
    });
    await page.waitForFunction(() => document.getElementById('status-gpu-detail').textContent !== '');
    assert.equal(await page.textContent('#status-gpu-detail'), 'Not detected · Vulkan');
    assert.equal(await page.getAttribute('#status-gpu', 'data-state'), 'warn');
    await page.click('.nav-item[data-view="graphics"]');
    const options = await page.$$eval('#gpu-choice option', (all) => all.map((option) => option.textContent));
    assert.deepEqual(options, ['Automatic']);
    await context.close();
  });

  for (const [code, shown] of [['en', true], ['ja', false], ['de', false]]) {
    test(`the core's English detail of unavailable achievements ${shown ? 'shows' : 'stays in the console'} on a page in ${code}`, async () => {
      const detail = 'the runtime wrote no achievements';
      const { page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
        answers: {
          load_settings: { value: { uiLanguage: code, gameFolder: '/games/sr3', seenReleaseNotes: '0.6.14' } },
          check_game_folder: { value: { status: 'ok', folder: '/games/sr3', titleId: '3E7B19C4', mediaId: '5A5A0001', versionId: 'world', versionName: 'World', languages: ['INT'] } },
          get_runtime_status: { value: { installed: true, buildFound: true, updateAvailable: false, path: '/r/orvan.exe', source: 'build', updateKind: null } },
          get_achievements: { value: { status: 'unavailable', detail } },
        },
      });
      await page.click('.nav-item[data-view="achievements"]');
      await page.waitForSelector('.locked-card[data-status="unavailable"]');
      assert.equal(await page.locator('.locked-detail').count(), shown ? 1 : 0);
      if (shown) assert.equal(await page.textContent('.locked-detail'), detail);
      assert.ok(await page.evaluate((text) => !document.body.textContent.includes(text) || document.documentElement.lang === 'en', detail));
      assert.ok(consoleMessages.some((message) => message.text.includes(detail)), JSON.stringify(consoleMessages));
      await context.close();
    });
  }
});

// Runs in the page: each backup row whose Restore button is narrower than its label, or whose name and date take
// more than a line each.
function crampedBackupRows() {
  const lines = (element) => Math.round(element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight));
  return [...document.querySelectorAll('.backup-item')].flatMap((row) => {
    const button = row.querySelector('.btn-restore-backup');
    const problems = [];
    if (button.scrollWidth > button.clientWidth + 1) problems.push(`"${button.textContent}" is ${button.scrollWidth} px in a ${button.clientWidth} px button`);
    for (const part of row.querySelectorAll('.backup-item-title, .backup-item-meta'))
      if (lines(part) > 1) problems.push(`"${part.textContent}" takes ${lines(part)} lines`);
    return problems;
  });
}

test('a backup row holds its Restore label, its name and its date on their lines, in every language at both sizes', async () => {
  const backups = [
    { id: 'backup_1700000000_manual', createdMs: 1700000000000, kind: 'manual', sizeBytes: 2621440 },
    { id: 'backup_1700000500_beforeRestore', createdMs: 1700000500000, kind: 'beforeReplace', sizeBytes: 734003200 },
  ];
  const { page, context } = await openPage(shared.browser, shared.server, {
    viewport: SIZES[0],
    answers: {
      load_settings: { value: { seenReleaseNotes: '0.6.14' } },
      get_save_status: { value: { hasSaves: true, checkpointCount: 12, isCorrupted: false, status: 'ok', savePath: '/home/p/Saves', lastSavedMs: 0, backups } },
    },
  });
  await waitForCommand(page, 'end_update_check');
  await page.click('.nav-item[data-view="saves"]');
  await page.waitForSelector('.backup-item');
  const problems = [];
  for (const { code } of SUPPORTED_LOCALES) {
    await page.selectOption('#ui-language', code);
    await page.waitForFunction((c) => document.documentElement.lang === c, code);
    for (const viewport of SIZES) {
      await page.setViewportSize(viewport);
      await settle(page);
      const size = `${viewport.width}x${viewport.height}`;
      for (const problem of await page.evaluate(crampedBackupRows)) problems.push(`${code} at ${size}: ${problem}`);
      if (['de', 'ru'].includes(code)) {
        await page.evaluate(() => document.getElementById('backups-list').scrollIntoView({ block: 'center' }));
        await page.screenshot({ path: new URL(`../artifacts/saves-backups-${code}-${size}.png`, import.meta.url).pathname });
      }
    }
  }
  assert.deepEqual(problems, []);
  await context.close();
});
