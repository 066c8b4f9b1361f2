// Text in its box in the real launcher, against the stand-in service on 127.0.0.1: a notice of 3,000 characters
// without a break keeps its close button in the window and the player closes it; the saves folder field shows the
// end of a long path; Japanese titles and button labels break between phrases and the Saves view's buttons take
// one line; in German and Japanese at 1200x760 and 960x620. Screenshots go to tests/e2e/artifacts/text-*.png.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { BUILD_DIR, VERSION, closeInOrder, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, waitForViewDrawn, xdotoolOn } from './harness.mjs';
import { startStandin } from './support/standin.mjs';
import { LINE_STARTS_SOURCE } from '../web/support/lineStarts.mjs';

const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');
const SIZES = [[1200, 760], [960, 620]];
const LONG_NOTICE = 'x'.repeat(3000);
// The Saves view's buttons with short labels, which take one line (the Repair button broke into three).
const SHORT_BUTTONS = '#btn-repair-saves, #btn-backup-saves, #open-saves-dir, #pick-saves';

let standin;
let display;
let home;
let driver;
let session;

const page = (body, args = []) => session.execute(body, args);

// One command through the developer tool as this player; answers the parsed answer or throws.
function invoke(cmd, args) {
  const env = { ...process.env, HOME: home.home, TAVRINE_API_URL: standin.base, NO_PROXY: '*' };
  for (const name of ['XDG_DATA_HOME', 'http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY']) delete env[name];
  const run = spawnSync(path.join(BUILD_DIR, 'orvan-invoke'), [cmd, JSON.stringify(args)], { env, encoding: 'utf8' });
  const line = run.stdout.trim().split('\n').at(-1) ?? '';
  if (!line.startsWith('ok ')) throw new Error(`${cmd}: ${run.stdout}${run.stderr}`);
  return JSON.parse(line.slice(3));
}

async function resize(width, height) {
  const id = xdotoolOn(display.display, ['search', '--onlyvisible', '--name', '^Orvan Launcher$']).split('\n')[0];
  xdotoolOn(display.display, ['windowsize', id, String(width), String(height)]);
  await waitFor(async () => {
    const [w, h] = await page('return [innerWidth, innerHeight]');
    return w === width && h === height;
  }, `a window of ${width}x${height}`);
}

async function chooseLanguage(code) {
  await session.click(await session.findElement(`#ui-language option[value="${code}"]`));
  await waitFor(() => page('return document.documentElement.lang === arguments[0]', [code]), `the page in ${code}`);
}

async function showView(view) {
  await session.click(await session.findElement(`.nav-item[data-view="${view}"]`));
  await waitForViewDrawn(session);
}

async function screenshot(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(path.join(ARTIFACTS, `text-${name}.png`), await session.screenshot());
}

before(async () => {
  standin = await startStandin();
  await standin.control('/control/settings', { email_codes: false });
  await standin.control('/control/status', { motd: LONG_NOTICE, game: { motd: 'Double <b>XP</b> weekend' } });
  home = temporaryHome();
  invoke('tavrine_verify', { purpose: 'create', email: 'wren@example.test', code: null, gamertag: 'wren', language: 'en' });
  const settings = invoke('load_settings', {});
  invoke('save_settings', { settings: { ...settings, account: 'tavrine', uiLanguage: 'de', seenReleaseNotes: VERSION } });
  display = await startDisplay();
  const env = launcherEnv(display.display, home.home, { TAVRINE_API_URL: standin.base, NO_PROXY: '*' });
  ({ driver, session } = await startLauncher(env, { scriptTimeout: 60000 }));
  await waitFor(() => page('return document.querySelectorAll("#tavrine-notices .tavrine-notice").length === 2'), 'the notices', 20000);
});

after(() => closeInOrder(session, driver, display, standin, home));

test('a notice of 3,000 characters without a break keeps its close button in the window, and the player closes it', async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const seen = await page(`const content = document.getElementById('content');
      return {
        sideways: content.scrollWidth > content.clientWidth,
        notices: [...document.querySelectorAll('.tavrine-notice')].map((notice) => Math.round(notice.getBoundingClientRect().right) <= innerWidth),
        closes: [...document.querySelectorAll('.tavrine-notice-close')].map((button) => {
          const rect = button.getBoundingClientRect();
          return rect.left >= 0 && rect.right <= innerWidth;
        }),
      };`);
    assert.deepEqual(seen, { sideways: false, notices: [true, true], closes: [true, true] }, `${width}x${height}`);
    await screenshot(`notice-de-${width}x${height}`);
  }
  await session.click(await session.findElement('.tavrine-notice-close'));
  await waitFor(() => page('return !document.body.textContent.includes(arguments[0])', [LONG_NOTICE.slice(0, 200)]), 'the notice closed');
});

test('the saves folder field shows the end of a long path, the whole path on hover', async () => {
  // The default saves folder under the temporary HOME is longer than the field.
  const folder = invoke('load_settings', {}).savesFolder;
  assert.ok(folder.endsWith('Stonereach3-Orvan'), folder);
  for (const code of ['de', 'ja']) {
    await chooseLanguage(code);
    await showView('saves');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      const field = await waitFor(async () => {
        const seen = await page(`const input = document.getElementById('saves-path');
          return { value: input.value, title: input.title, longer: input.scrollWidth > input.clientWidth,
            atEnd: input.scrollLeft + input.clientWidth >= input.scrollWidth - 1 };`);
        return seen.atEnd ? seen : null;
      }, `the end of the path at ${width}x${height} in ${code}`);
      assert.deepEqual(field, { value: folder, title: folder, longer: true, atEnd: true });
      await screenshot(`saves-${code}-${width}x${height}`);
    }
  }
});

test('Japanese titles and button labels break between phrases, and the short Saves buttons take one line', async () => {
  await chooseLanguage('ja');
  const problems = [];
  for (const view of ['saves', 'install', 'play']) {
    await showView(view);
    for (const [width, height] of SIZES) {
      await resize(width, height);
      const found = await session.executeAsync(`const done = arguments[arguments.length - 1];
        import('./locale.js').then(({ phrases }) => {
          const problems = [];
          const lineStarts = ${LINE_STARTS_SOURCE};
          const SHORT_BUTTONS = arguments[0];
          const view = document.querySelector('section.view.is-active');
          for (const element of view.querySelectorAll('.page-title, .panel-title, button')) {
            if (!element.checkVisibility()) continue;
            const text = element.textContent;
            const bounds = [];
            let at = 0;
            for (const phrase of phrases(text, 'ja')) bounds.push((at += phrase.length));
            const starts = lineStarts(element);
            // A line may begin after a space or a phrase.
            for (const start of starts)
              if (!/\\s/.test(text[start - 1]) && !bounds.some((bound) => bound <= start && /^\\s*$/.test(text.slice(bound, start))))
                problems.push('"' + text.trim() + '" breaks as ' + text.slice(0, start) + '/' + text.slice(start));
            // The service's buttons sew their embroidery out of their ends on purpose.
            if (!element.closest('.is-tavrine') && element.scrollWidth > element.clientWidth + 1)
              problems.push('"' + text.trim() + '" is wider than its box');
            if (element.matches(SHORT_BUTTONS) && starts.length > 0)
              problems.push('the button "' + text.trim() + '" takes ' + (starts.length + 1) + ' lines');
          }
          done(problems);
        }, (error) => done([String(error)]));`, [SHORT_BUTTONS]);
      problems.push(...found.map((problem) => `${view} at ${width}x${height}: ${problem}`));
      await screenshot(`${view}-ja-${width}x${height}`);
    }
  }
  assert.deepEqual(problems, []);
});
