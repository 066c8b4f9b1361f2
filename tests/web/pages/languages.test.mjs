// The interface in every language, with the real language files: each of the 12 other languages replaces every
// text of the shell (no key names, no English left over), no label of the shell overflows or wraps at the window's
// opening size and at the smallest window, and Japanese, Russian and Traditional Chinese are drawn in faces that hold their glyphs. Screenshots of
// those three at 960 x 620 go to tests/web/artifacts/.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { SUPPORTED_LOCALES, flattenKeys } from '../../../src/locale.js';
import { LINUX_SYSTEM as LINUX, openPage, settle, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const english = JSON.parse(readFileSync(new URL('../../../src/locales/en.json', import.meta.url), 'utf8'));
const ENGLISH_KEYS = new Set(flattenKeys(english));
const CODES = SUPPORTED_LOCALES.map((locale) => locale.code);
const OTHER_CODES = CODES.filter((code) => code !== 'en');
const SMALLEST = { width: 960, height: 620 };
const VIEWS = ['play', 'install', 'graphics', 'saves', 'achievements', 'account'];

// Words that stay as they are in every language: the names of the launcher, the service, the runtime, the game and
// the system, the zip format, and the system language's own name in the "System (…)" choice.
const NAMES = new Set(['orvan', 'tavrine', 'corvex', 'stonereach', 'linux', 'english',
  // file, product and interface names: the game's file default.xex, disc images (.iso), the console, the compiler,
  // the graphics interface, and the processor and graphics names of the system description the page is given
  'default', 'xex', 'iso', 'xbox', 'clang', 'vulkan', 'cpu', 'gpu', 'amd', 'ryzen', 'radeon', 'zip',
  // "System Link" is the name of the game's network mode.
  'system', 'link']);

// Words of the English shell that a language shares on purpose: loanwords its software uses (Launcher, Runtime,
// Gamertag, Account, Shader, Cache, Logs), words spelt the same in it (Installation, Sections, Plaza, Port, Problem,
// Name, diagnostic, versions, file, Status, Invisible, the tag of Gamertag#tag), and "User", the default
// gamertag of the languages whose own word for a player cannot be a gamertag (gamertags are plain ASCII).
// A word that no longer shows in the language's shell must leave its list.
const SHARED_WORDS = {
  cs: ['launcher', 'port', 'server', 'user', 'data', 'blog', 'internet', 'let', 'online', 'tag'],
  de: ['launcher', 'runtime', 'installation', 'port', 'checkpoints', 'gamertag', 'code', 'build', 'compiler', 'computer', 'disc', 'edition', 'image', 'overlay', 'start', 'starts', 'problem', 'name', 'shader', 'cache', 'update', 'blog', 'browser', 'codes', 'community', 'internet', 'online', 'tag', 'website', 'computers', 'status'],
  es: ['launcher', 'runtime', 'port', 'gamertag', 'shaders', 'local', 'blog', 'internet', 'invisible'],
  fr: ['launcher', 'runtime', 'installation', 'gamertag', 'sections', 'code', 'build', 'image', 'page', 'shaders', 'dump', 'mode', 'overlay', 'copies', 'diagnostic', 'versions', 'cache', 'local', 'blog', 'internet', 'tag', 'codes', 'possible', 'invisible'],
  hu: ['launcher', 'port', 'user', 'add', 'overlay', 'shader', 'blog', 'online', 'internet', 'most'],
  it: ['launcher', 'runtime', 'port', 'server', 'account', 'gamertag', 'email', 'build', 'computer', 'overlay', 'dump', 'backup', 'file', 'shader', 'cache', 'blog', 'browser', 'community', 'internet', 'online', 'password', 'tag'],
  ja: ['user'],
  ko: ['user'],
  pl: ['launcher', 'port', 'gamertag', 'folder', 'problem', 'blog', 'internet', 'online', 'status', 'tag'],
  pt: ['launcher', 'runtime', 'port', 'checkpoints', 'gamertag', 'dump', 'log', 'shaders', 'backup', 'backups', 'logs', 'cache', 'local', 'blog', 'internet', 'online', 'tag', 'download', 'remove', 'status'],
  ru: ['user'],
  'zh-Hant': ['user'],
};

// Words of three letters or more, in lower case; shorter ones ("a", "to", "s") are words of several languages.
const words = (text) => (text.toLowerCase().match(/\p{L}+/gu) ?? []).filter((word) => word.length >= 3);
const looksLikeKey = (text) => ENGLISH_KEYS.has(text) || /^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$/.test(text);

// Runs in the page. Every text the shell shows, or shows once a dialog or section opens, as [where, text]: the
// marked elements of the whole page with their translated attributes, the visible texts the shell draws itself,
// the document's title, the "System (…)" choice of the language select and the approval texts of the dialog.
function shellTexts() {
  const texts = [['meta.title', document.title]];
  for (const element of document.querySelectorAll('[data-i18n]')) texts.push([element.dataset.i18n, element.textContent]);
  for (const element of document.querySelectorAll('[data-i18n-attr]')) {
    for (const pair of element.dataset.i18nAttr.split(',')) {
      const [attribute, key] = pair.split(':').map((part) => part.trim());
      texts.push([`${attribute}:${key}`, element.getAttribute(attribute) ?? '']);
    }
  }
  const walker = document.createTreeWalker(document.querySelector('#shell'), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (parent.closest('[data-i18n], select') || !parent.checkVisibility()) continue;
    texts.push([`#${parent.closest('[id]').id}`, node.textContent]);
  }
  texts.push(['rail.systemLanguage', document.querySelector('#ui-language option[value="auto"]').textContent]);
  // The approval texts carry the site's host, so the page draws them rather than the marked elements.
  for (const id of ['approve-text', 'approve-warning']) texts.push([`#${id}`, document.getElementById(id).textContent]);
  return texts.map(([where, text]) => [where, text.trim()]).filter(([, text]) => text !== '');
}

test('each of the 12 other languages leaves no key name and no English in the shell', async () => {
  const { page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
    answers: { get_system_info: LINUX, load_settings: { value: { account: 'local' } } },
  });
  await waitForCommand(page, 'end_update_check');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  const englishTexts = await page.evaluate(shellTexts);
  const englishWords = new Set(englishTexts.flatMap(([, text]) => words(text)));
  assert.ok(['play', 'achievements', 'sections', 'runtime', 'linux'].every((word) => englishWords.has(word)), 'the English shell is read');

  const problems = [];
  for (const code of OTHER_CODES) {
    await page.selectOption('#ui-language', code);
    await page.waitForFunction((c) => document.documentElement.lang === c, code);
    const texts = await page.evaluate(shellTexts);
    assert.equal(texts.length, englishTexts.length, `${code}: the same texts as in English`);
    const allowed = new Set(SHARED_WORDS[code]);
    const allowedSeen = new Set();
    for (const [where, text] of texts) {
      if (looksLikeKey(text)) problems.push(`${code} ${where} shows a key: "${text}"`);
      for (const word of words(text)) {
        if (!englishWords.has(word) || NAMES.has(word)) continue;
        if (allowed.has(word)) allowedSeen.add(word);
        else problems.push(`${code} ${where} keeps the English word "${word}": "${text}"`);
      }
    }
    for (const word of allowed) if (!allowedSeen.has(word)) problems.push(`${code}: "${word}" no longer shows; take it off the list`);
  }
  assert.deepEqual(problems, []);
  const complaints = consoleMessages.filter((m) => ['error', 'warning', 'pageerror'].includes(m.type));
  assert.deepEqual(complaints, []);
  await context.close();
});

// Runs in the page. What of the shell overflows, wraps, is broken inside a word or runs into its neighbour in the view
// shown now.
function layoutProblems() {
  const problems = [];
  const name = (element) => `${element.className || element.tagName.toLowerCase()} "${element.textContent.trim().slice(0, 40)}"`;
  const shown = (element) => element.checkVisibility();
  // The lines that an element's text takes: a rectangle that starts below the lines so far starts a new one.
  const lineCount = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0).sort((a, b) => a.top - b.top);
    let lines = 0;
    let bottom = -Infinity;
    for (const rect of rects) {
      if (rect.top >= bottom - 2) lines += 1;
      bottom = Math.max(bottom, rect.bottom);
    }
    return lines;
  };
  const innerRight = (element) => {
    const rect = element.getBoundingClientRect();
    return rect.left + element.clientLeft + element.clientWidth - parseFloat(getComputedStyle(element).paddingRight);
  };
  const innerLeft = (element) =>
    element.getBoundingClientRect().left + element.clientLeft + parseFloat(getComputedStyle(element).paddingLeft);
  const within = (element, container, what) => {
    const rect = element.getBoundingClientRect();
    if (rect.right > innerRight(container) + 0.5 || rect.left < innerLeft(container) - 0.5)
      problems.push(`${name(element)} sticks out of ${what}`);
  };
  const fits = (element) => {
    if (element.scrollWidth > element.clientWidth + 1) problems.push(`${name(element)} is wider than its box`);
  };

  const rail = document.querySelector('#rail');
  if (rail.scrollHeight > rail.clientHeight + 1) problems.push('the rail scrolls');
  if (rail.scrollWidth > rail.clientWidth + 1) problems.push('the rail is wider than its column');
  const content = document.querySelector('#content');
  if (content.scrollWidth > content.clientWidth + 1) problems.push('the content scrolls sideways');

  for (const element of rail.querySelectorAll('.brand, .tav-chip, .nav-item, .rail-language, #ui-language, .version-line'))
    if (shown(element)) within(element, rail, 'the rail');
  for (const label of rail.querySelectorAll('.nav-item > span')) within(label, label.parentElement, 'its rail entry');
  for (const element of rail.querySelectorAll('.nav-item > span, .tav-chip > span, .field-label, .version-line, .update-button'))
    if (shown(element) && lineCount(element) > 1) problems.push(`${name(element)} wraps`);
  for (const button of document.querySelectorAll('#shell button')) if (shown(button)) fits(button);

  // Where the glyphs of an element's first or last line reach above or below the page: its baseline (the foot of an
  // empty inline block placed there) and the text's own height in its font.
  const inkEdge = (element, edge) => {
    const marker = document.createElement('span');
    marker.style.display = 'inline-block';
    if (edge === 'top') element.prepend(marker);
    else element.append(marker);
    const baseline = marker.getBoundingClientRect().bottom;
    marker.remove();
    const style = getComputedStyle(element);
    const context = document.createElement('canvas').getContext('2d');
    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const text = style.textTransform === 'uppercase' ? element.textContent.toLocaleUpperCase() : element.textContent;
    const metrics = context.measureText(text.trim());
    return edge === 'top' ? baseline - metrics.actualBoundingBoxAscent : baseline + metrics.actualBoundingBoxDescent;
  };

  const view = document.querySelector('section.view.is-active');
  const eyebrow = view.querySelector('.view-head .eyebrow');
  const title = view.querySelector('.view-head .page-title');
  // The accents of Latin capitals may reach the eyebrow's baseline, as the title's tight line is drawn for them; the
  // bodies of the glyphs must stay clear of it.
  if (eyebrow.textContent.trim() && shown(eyebrow) && inkEdge(title, 'top') < inkEdge(eyebrow, 'bottom') - 3)
    problems.push(`${name(title)} runs into the eyebrow above it`);
  for (const heading of view.querySelectorAll('.eyebrow, .page-title, .lede, .panel-title, .field-label')) {
    if (!shown(heading)) continue;
    within(heading, view, 'its view');
    fits(heading);
    // Titles may break anywhere rather than overflow; a word that fits only when broken is an overflow all the same.
    const unbroken = heading.cloneNode(true);
    unbroken.style.overflowWrap = 'normal';
    unbroken.style.wordBreak = 'normal';
    heading.after(unbroken);
    if (unbroken.scrollWidth > unbroken.clientWidth + 1) problems.push(`${name(heading)} fits only broken inside a word`);
    unbroken.remove();
  }
  return problems;
}

for (const size of [{ width: 1200, height: 760 }, SMALLEST])
test(`at ${size.width} x ${size.height} no label of the shell overflows, wraps or collides, in any language and any view`, async () => {
  const problems = new Map(); // "code: problem" → the views it shows in
  for (const code of CODES) {
    const { page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
      viewport: size,
      answers: { get_system_info: LINUX, load_settings: { value: { uiLanguage: code, account: 'local' } } },
    });
    await waitForCommand(page, 'end_update_check');
    assert.equal(await page.getAttribute('html', 'lang'), code);
    for (const view of VIEWS) {
      await page.click(`.nav-item[data-view="${view}"]`);
      await settle(page);
      for (const problem of await page.evaluate(layoutProblems)) {
        const key = `${code}: ${problem}`;
        problems.set(key, [...(problems.get(key) ?? []), view]);
      }
    }
    assert.deepEqual(consoleMessages.filter((m) => m.type === 'pageerror'), [], code);
    await context.close();
  }
  assert.deepEqual([...problems].map(([problem, views]) => `${problem} (${views.join(', ')})`), []);
});

// The faces that draw each language's own script at the smallest window: Japanese and Traditional Chinese in the
// regional forms of the system's CJK fonts (the page's language picks them), Russian in the embedded faces that
// hold both alphabets. Latin text beside them stays in the embedded faces.
const SCRIPTS = [
  { code: 'ja', script: /[\u3040-\u30ff\u3400-\u9fff]/u, face: (font) => font.familyName === 'Noto Sans CJK JP' },
  { code: 'ru', script: /\p{Script=Cyrillic}/u, face: (font) => font.isCustomFont && /^(Oswald|Fira Sans)/.test(font.familyName) },
  { code: 'zh-Hant', script: /[\u3400-\u9fff]/u, face: (font) => font.familyName === 'Noto Sans CJK TC' },
];
const SCRIPT_ELEMENTS = [
  '.nav-item[data-view="play"] > span', '.nav-item[data-view="install"] > span', '.nav-item[data-view="graphics"] > span',
  '.nav-item[data-view="saves"] > span', '.nav-item[data-view="achievements"] > span', '.nav-item[data-view="account"] > span',
  '.rail-language .field-label', '#runtime-version', '#play-eyebrow', '#play-title',
];

for (const { code, script, face } of SCRIPTS) {
  test(`${code} at 960 x 620 is drawn in the faces that hold its glyphs`, async () => {
    const { page, context } = await openPage(shared.browser, shared.server, {
      viewport: SMALLEST,
      answers: { get_system_info: LINUX, load_settings: { value: { uiLanguage: code, account: 'local' } } },
    });
    await waitForCommand(page, 'end_update_check');
    await settle(page);
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const problems = [];
    for (const selector of SCRIPT_ELEMENTS) {
      const text = await page.textContent(selector);
      if (!script.test(text)) problems.push(`${selector} holds no ${code} text: "${text}"`);
      // A Japanese or Chinese text is drawn as phrases (i18n.js): its faces are those of its phrases.
      const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: `${selector}, ${selector} .phrase` });
      const fonts = [];
      for (const nodeId of nodeIds) fonts.push(...(await cdp.send('CSS.getPlatformFontsForNode', { nodeId })).fonts);
      const faces = fonts.map((font) => `${font.familyName}${font.isCustomFont ? ' (embedded)' : ''}`).join(', ');
      if (!fonts.some(face)) problems.push(`${selector} "${text}" is drawn without the expected face: ${faces}`);
      if (!fonts.every((font) => face(font) || font.isCustomFont)) problems.push(`${selector} "${text}" falls back to ${faces}`);
    }
    assert.deepEqual(problems, []);
    await page.screenshot({ path: new URL(`../artifacts/shell-${code}-960x620.png`, import.meta.url).pathname });
    await context.close();
  });
}

// Runs in the page: a selector for each drawn element of the active view and the rail whose text holds Russian,
// and whether the first face its style names is one of the page's embedded faces (the service's panels name the
// system's rounded faces first).
function russianLines() {
  const found = [];
  const embedded = new Set([...document.fonts].map((face) => face.family.replace(/^"|"$/g, '')));
  let mark = 0;
  for (const element of document.querySelectorAll('[data-russian-line]')) delete element.dataset.russianLine;
  for (const element of document.querySelectorAll('.rail *, section.view.is-active *')) {
    const own = [...element.childNodes].filter((node) => node.nodeType === 3).map((node) => node.data).join('');
    // The faces of an element are those of all its text: one holding a name in code type is left out.
    const inner = [...element.children].some((child) => /\S/.test(child.textContent));
    if (inner || !/\p{Script=Cyrillic}/u.test(own) || !element.checkVisibility() || element.closest('select, option')) continue;
    element.dataset.russianLine = String((mark += 1));
    const first = getComputedStyle(element).fontFamily.split(',')[0].trim().replace(/^"|"$/g, '');
    found.push({ selector: `[data-russian-line="${mark}"]`, text: own.trim().slice(0, 60), embedded: embedded.has(first) });
  }
  return found;
}

test('each line of Russian in the rail and every view is drawn in one embedded typeface', async () => {
  const { page, context } = await openPage(shared.browser, shared.server, {
    viewport: SMALLEST,
    answers: { get_system_info: LINUX, load_settings: { value: { uiLanguage: 'ru', account: 'local' } } },
  });
  await waitForCommand(page, 'end_update_check');
  const cdp = await context.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const problems = [];
  let lines = 0;
  for (const view of VIEWS) {
    await page.evaluate((name) => document.querySelector(`.nav-item[data-view="${name}"]`).click(), view);
    await settle(page);
    const found = await page.evaluate(russianLines);
    lines += found.length;
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    for (const { selector, text, embedded } of found) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      const families = [...new Set(fonts.map((font) => `${font.familyName}${font.isCustomFont ? '' : ' (system)'}`))];
      if (families.length !== 1 || (embedded && !fonts[0].isCustomFont)) problems.push(`${view}: "${text}" is drawn in ${families.join(' + ')}`);
    }
  }
  assert.ok(lines > 40, `only ${lines} lines of Russian found`);
  assert.deepEqual([...new Set(problems)], []);
  await context.close();
});
