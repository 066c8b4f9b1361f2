// Controller navigation in the page with the stand-in bridge: `gamepad-input` events move the focus by
// position, step selects, switch sections, press Play, trap the focus in dialogs, type with the on-screen
// keyboard and show the hint bar in the controller family's pictures.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const press = (page, action, family = 'xbox') =>
  page.evaluate(([a, f]) => {
    window.__standIn.emit('gamepad-input', { action: a, pressed: true, family: f });
    window.__standIn.emit('gamepad-input', { action: a, pressed: false, family: f });
  }, [action, family]);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute('data-vk') || document.activeElement?.getAttribute('data-view') || document.activeElement?.tagName);

// Replaces the visible section's content with fixture controls placed at fixed positions (through the style
// object: the policy forbids style attributes). Each entry: [id, tag, left, top, width, height, extra].
async function layout(page, controls, view = 'play') {
  await page.evaluate(([items, name]) => {
    const section = document.querySelector(`.view[data-view="${name}"]`);
    const box = document.createElement('div');
    box.id = 'fixture';
    box.style.position = 'relative';
    box.style.height = '900px';
    for (const [id, tag, left, top, width, height, extra = {}] of items) {
      let element;
      if (tag === 'field') {
        element = document.createElement('label');
        element.className = 'field';
        const title = document.createElement('span');
        title.textContent = extra.title ?? 'Field';
        const input = document.createElement('input');
        input.id = id;
        input.type = 'text';
        for (const [k, v] of Object.entries(extra.attributes ?? {})) input.setAttribute(k, v);
        input.addEventListener('input', () => { window.__inputs = (window.__inputs ?? 0) + 1; });
        element.append(title, input);
      } else {
        element = document.createElement(tag);
        element.id = id;
        if (tag === 'button') { element.type = 'button'; element.textContent = id; }
        if (tag === 'select') {
          for (const [value, disabled] of extra.options) {
            const option = new Option(value, value);
            option.disabled = disabled;
            element.append(option);
          }
        }
      }
      Object.assign(element.style, { position: 'absolute', left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` });
      box.append(element);
    }
    section.replaceChildren(box);
  }, [controls, view]);
}

describe('controller navigation', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await openPage(shared.browser, shared.server));
    await waitForCommand(page, 'get_release_notes');
  });
  after(() => context.close());
  beforeEach(async () => {
    await page.evaluate(async () => {
      const main = await import('./main.js');
      main.state.game = 'idle';
      document.querySelector('.rail .nav-item[data-view="play"]').click();
      document.activeElement?.blur();
    });
  });

  test('a press enters controller mode with the family\'s pictures; a 3 px move keeps it, 5 px ends it', async () => {
    await layout(page, [['a', 'button', 0, 0, 100, 40]]);
    await press(page, 'down', 'playstation');
    assert.equal(await page.evaluate(() => document.body.classList.contains('pad-mode')), true);
    const hints = await page.evaluate(() => ({
      hidden: document.getElementById('pad-hints').hidden,
      labels: [...document.querySelectorAll('#pad-hints .pad-hint > span:last-child')].map((h) => h.textContent),
      glyphs: document.querySelectorAll('#pad-hints .pad-glyphs svg').length,
      cross: document.querySelectorAll('#pad-hints .pad-hint:first-child line').length,
    }));
    assert.deepEqual(hints, { hidden: false, labels: ['Select', 'Back', 'Section', 'Play'], glyphs: 5, cross: 2 });
    await press(page, 'down', 'xbox');
    assert.equal(await page.locator('#pad-hints .pad-hint:first-child text').textContent(), 'A');
    await page.mouse.move(600, 400);
    await page.mouse.move(603, 400);
    assert.equal(await page.evaluate(() => document.body.classList.contains('pad-mode')), true);
    await page.mouse.move(608, 400);
    assert.equal(await page.evaluate(() => document.body.classList.contains('pad-mode')), false);
    assert.equal(await page.evaluate(() => document.getElementById('pad-hints').hidden), true);
  });

  test('directions move by position, leave to the rail and come back', async () => {
    await layout(page, [
      ['a', 'button', 0, 0, 100, 40], ['b', 'button', 140, 0, 100, 40],
      ['c', 'button', 0, 80, 100, 40], ['side', 'button', 300, 60, 100, 40],
    ]);
    const steps = [
      ['down', 'a'],        // nothing focused: the first control
      ['right', 'b'],
      ['right', 'side'],    // nothing more in the row: a column starting lower down
      ['left', 'c'],        // side shares c's row
      ['up', 'a'],
      ['left', 'play'],     // the rail entry of the visible section
      ['right', 'a'],       // back to the control focused before
    ];
    for (const [action, expected] of steps) {
      await press(page, action);
      assert.equal(await focusedId(page), expected, `after ${action}`);
    }
  });

  test('left and right step a select without going round; confirm goes round', async () => {
    await layout(page, [['s', 'select', 0, 0, 200, 40, { options: [['x', false], ['y', true], ['z', false]] }]]);
    await page.evaluate(() => {
      window.__changes = [];
      const s = document.getElementById('s');
      s.addEventListener('input', () => window.__changes.push('input'));
      s.addEventListener('change', () => window.__changes.push('change'));
    });
    await press(page, 'down');
    const value = () => page.evaluate(() => document.getElementById('s').value);
    await press(page, 'left');
    assert.equal(await value(), 'x');
    await press(page, 'right');
    assert.equal(await value(), 'z');
    await press(page, 'right');
    assert.equal(await value(), 'z');
    assert.equal(await focusedId(page), 's');
    await press(page, 'confirm');
    assert.equal(await value(), 'x');
    assert.deepEqual(await page.evaluate(() => window.__changes), ['input', 'change', 'input', 'change']);
  });

  test('shoulders switch sections within the rail; back and start go to Play', async () => {
    await layout(page, [['launch', 'button', 0, 0, 100, 40]]);
    await page.evaluate(() => {
      window.__played = 0;
      document.getElementById('launch').addEventListener('click', () => { window.__played += 1; });
    });
    const visible = () => page.evaluate(() => document.querySelector('.view.is-active').dataset.view);
    await press(page, 'previous');
    assert.equal(await visible(), 'play');
    await press(page, 'next');
    assert.equal(await visible(), 'install');
    await press(page, 'back');
    assert.equal(await visible(), 'play');
    assert.equal(await focusedId(page), 'launch');
    await press(page, 'next');
    await press(page, 'next');
    await press(page, 'start');
    assert.equal(await visible(), 'play');
    assert.equal(await page.evaluate(() => window.__played), 1);
  });

  test('while the game is not idle presses do nothing', async () => {
    await layout(page, [['a', 'button', 0, 0, 100, 40]]);
    await page.evaluate(async () => { (await import('./main.js')).state.game = 'running'; });
    await press(page, 'next');
    await press(page, 'down');
    assert.equal(await page.evaluate(() => document.querySelector('.view.is-active').dataset.view), 'play');
    assert.notEqual(await focusedId(page), 'a');
  });

  test('an open dialog keeps the focus; back presses its safe answer, else nothing', async () => {
    await layout(page, [['a', 'button', 0, 0, 100, 40]]);
    await page.evaluate(() => {
      document.getElementById('release-notes').hidden = false;
      window.__dismissed = 0;
      document.getElementById('release-notes-dismiss').addEventListener('click', () => { window.__dismissed += 1; });
    });
    await press(page, 'down');
    assert.equal(await focusedId(page), 'release-notes-dismiss');
    for (const action of ['up', 'left', 'right', 'down', 'next', 'start']) await press(page, action);
    assert.equal(await focusedId(page), 'release-notes-dismiss');
    assert.equal(await page.evaluate(() => document.querySelector('.view.is-active').dataset.view), 'play');
    await press(page, 'back');
    assert.equal(await page.evaluate(() => window.__dismissed), 1);
    await page.evaluate(() => { document.getElementById('release-notes').hidden = true; });
  });

  test("with the welcome screen over What's new, the controller moves in the welcome's step only", async () => {
    await layout(page, [['a', 'button', 0, 0, 100, 40]]);
    const open = await page.evaluate(async () => {
      const welcome = document.getElementById('welcome');
      welcome.querySelector('[data-step="choose"]').hidden = false;
      welcome.dataset.atStep = 'choose';
      welcome.hidden = false;
      // What's new redraws once it sees the welcome open; it is opened below it after that, as on a first start.
      await new Promise((resolve) => setTimeout(resolve));
      document.getElementById('release-notes').hidden = false;
      return !welcome.hidden && !document.getElementById('release-notes').hidden;
    });
    assert.equal(open, true);
    const choice = () => page.evaluate(() => document.activeElement?.closest('#welcome [data-step="choose"]') ? document.activeElement.dataset.welcomeGo : null);
    const seen = [];
    for (const action of ['down', 'down', 'down', 'up', 'back', 'next', 'start']) {
      await press(page, action);
      seen.push(await choice());
    }
    assert.deepEqual(seen, ['create', 'signin', 'local', 'signin', 'signin', 'signin', 'signin']);
    await page.evaluate(() => {
      const welcome = document.getElementById('welcome');
      welcome.hidden = true;
      welcome.querySelector('[data-step="choose"]').hidden = true;
      delete welcome.dataset.atStep;
      document.getElementById('release-notes').hidden = true;
    });
  });
});

describe('on-screen keyboard', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await openPage(shared.browser, shared.server));
    await waitForCommand(page, 'get_release_notes');
  });
  after(() => context.close());

  const keyboard = () => page.evaluate(() => {
    const layer = document.querySelector('.vkbd');
    if (!layer) return null;
    const key = (vk) => layer.querySelector(`[data-vk="${CSS.escape(vk)}"]`);
    return {
      title: layer.querySelector('.vkbd-title').textContent,
      display: layer.querySelector('.vkbd-display').textContent,
      count: layer.querySelector('.vkbd-display').getAttribute('data-count'),
      focus: document.activeElement.getAttribute('data-vk'),
      shiftOn: key('shift').classList.contains('is-on'),
      disabled: ['symbols', 'accents', 'space', '1', 'q'].filter((vk) => key(vk)?.disabled),
    };
  });

  test('a gamertag field: letters only to start, no symbols or accents, 15 characters', async () => {
    await layout(page, [['tag', 'field', 0, 0, 200, 40, { title: 'Gamertag', attributes: { 'data-text-rule': 'gamertag', maxlength: '15' } }]]);
    await page.evaluate(() => { window.__inputs = 0; });
    await press(page, 'down');
    await press(page, 'confirm');
    assert.deepEqual(await keyboard(), { title: 'Gamertag', display: '', count: '0/15', focus: 'q', shiftOn: true, disabled: ['symbols', 'accents'] });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#pad-hints .pad-hint > span:last-child')].map((h) => h.textContent)),
      ['Type', 'Delete', 'Space', 'Page', 'Cancel', 'Done']);
    await page.evaluate(() => document.querySelector('.vkbd [data-vk="1"]').focus());
    await press(page, 'confirm'); // a gamertag starts with a letter
    await page.evaluate(() => document.querySelector('.vkbd [data-vk="q"]').focus());
    await press(page, 'confirm');
    await press(page, 'confirm');
    assert.equal((await keyboard()).display, 'QQ'); // shift stays on until pressed again
    await press(page, 'north');
    await press(page, 'west');
    await press(page, 'west');
    for (let i = 0; i < 20; i += 1) await press(page, 'confirm');
    assert.equal((await keyboard()).count, '15/15');
    await press(page, 'back'); // cancel: the field keeps its value
    assert.equal(await keyboard(), null);
    assert.equal(await focusedId(page), 'tag');
    assert.equal(await page.evaluate(() => document.getElementById('tag').value), '');
    assert.equal(await page.evaluate(() => window.__inputs), 0);

    await press(page, 'confirm');
    await press(page, 'confirm');
    await press(page, 'start'); // done
    assert.equal(await page.evaluate(() => document.getElementById('tag').value), 'Q');
    assert.equal(await page.evaluate(() => window.__inputs), 1);
    await press(page, 'confirm');
    await press(page, 'start'); // done without a change sends no input event
    assert.equal(await page.evaluate(() => window.__inputs), 1);
  });

  test('a code field: only digits, the focus on Shift, no space', async () => {
    await layout(page, [['code', 'field', 0, 0, 200, 40, { attributes: { 'data-text-rule': 'code', maxlength: '6' } }]]);
    await press(page, 'down');
    await press(page, 'confirm');
    const shown = await keyboard();
    assert.equal(shown.focus, 'shift');
    assert.deepEqual(shown.disabled, ['symbols', 'accents', 'space', 'q']);
    await press(page, 'next'); // only the letters page has keys: the page stays
    assert.equal(await page.evaluate(() => document.querySelector('.vkbd [data-vk="q"]') !== null), true);
    await page.keyboard.press('Escape');
    assert.equal(await keyboard(), null);
  });

  test('pages turn with the shoulders and keep the focus in place; shift types upper-case accents', async () => {
    await layout(page, [['free', 'field', 0, 0, 200, 40]]);
    await press(page, 'down');
    await press(page, 'confirm');
    assert.equal((await keyboard()).count, '0/64');
    await press(page, 'right'); // q -> w
    await press(page, 'next'); // symbols
    assert.equal((await keyboard()).focus, '_');
    await press(page, 'next'); // accents
    assert.equal((await keyboard()).focus, 'ê'); // the same position: the twelfth key
    await press(page, 'confirm');
    assert.equal((await keyboard()).display, 'Ê');
    await press(page, 'next'); // round to letters
    assert.equal((await keyboard()).focus, 'w');
    await press(page, 'back');
  });
});
