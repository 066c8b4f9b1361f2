// The look: layout at the window sizes the launcher allows, reduced motion, the letter spacing of Japanese,
// Korean and Chinese, the runes of the Tavrine buttons, and the hidden attribute. Screenshots of the main window
// at its minimum, breakpoint and default sizes, as it opens, go to tests/web/artifacts/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LINUX_SYSTEM as LINUX, openPage, settle, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();


async function shell(viewport, options = {}) {
  const opened = await openPage(shared.browser, shared.server, {
    viewport, answers: { get_system_info: LINUX, load_settings: { value: { account: 'local' } } }, ...options,
  });
  await waitForCommand(opened.page, 'end_update_check');
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

// Adds a two-card grid and a Tavrine panel with buttons to the Play section, as feature pages will.
const addSamples = (page) =>
  page.evaluate(() => {
    const play = document.querySelector('section.view[data-view="play"]');
    const columns = document.createElement('div');
    columns.className = 'columns';
    columns.id = 'sample-columns';
    for (const title of ['Game files', 'Runtime']) {
      const card = document.createElement('div');
      card.className = 'panel';
      const heading = document.createElement('h2');
      heading.className = 'panel-title';
      heading.textContent = title;
      card.append(heading);
      columns.append(card);
    }
    const tavrine = document.createElement('div');
    tavrine.className = 'panel is-tavrine place-arrival';
    tavrine.id = 'sample-tavrine';
    const label = document.createElement('p');
    label.className = 'tav-place';
    label.textContent = 'Arrival Meadow';
    tavrine.append(label);
    for (const [kind, rune, text] of [['btn btn-primary', 'door', 'Join'], ['btn', 'back', 'Not now'], ['btn btn-danger', 'door', 'Block'], ['btn', null, 'Ring']]) {
      const button = document.createElement('button');
      button.className = kind;
      if (rune) button.dataset.rune = rune;
      button.textContent = text;
      tavrine.append(button);
    }
    play.append(columns, tavrine);
  });

for (const [width, height] of [[960, 620], [1100, 700], [1240, 760], [1200, 760]]) {
  test(`the shell at ${width} x ${height}`, async () => {
    const { page, context } = await shell({ width, height });
    // The screenshot shows the shell as the player sees it, before the sample cards are added for the measures.
    await settle(page);
    await page.screenshot({ path: new URL(`../artifacts/main-${width}x${height}.png`, import.meta.url).pathname });
    await addSamples(page);
    const measures = await page.evaluate(() => {
      const rail = document.querySelector('#rail');
      const content = document.querySelector('#content');
      return {
        rail: rail.getBoundingClientRect().width,
        railScrolls: rail.scrollHeight > rail.clientHeight + 1,
        contentScrollsSideways: content.scrollWidth > content.clientWidth + 1,
        bodyScrolls: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
        columns: getComputedStyle(document.querySelector('#sample-columns')).gridTemplateColumns.split(' ').length,
      };
    });
    assert.equal(measures.rail, width <= 1240 ? 204 : 232);
    assert.equal(measures.railScrolls, false, 'the rail foot fits without scrolling');
    assert.equal(measures.contentScrollsSideways, false);
    assert.equal(measures.bodyScrolls, false);
    assert.equal(measures.columns, width <= 1100 ? 1 : 2);
    await context.close();
  });
}

test('the breakpoints fall between 1241 and 1240, and 1101 and 1100', async () => {
  const { page, context } = await shell({ width: 1241, height: 760 });
  await addSamples(page);
  const measure = () =>
    page.evaluate(() => [
      document.querySelector('#rail').getBoundingClientRect().width,
      getComputedStyle(document.querySelector('#sample-columns')).gridTemplateColumns.split(' ').length,
    ]);
  assert.deepEqual(await measure(), [232, 2]);
  await page.setViewportSize({ width: 1240, height: 760 });
  assert.deepEqual(await measure(), [204, 2]);
  await page.setViewportSize({ width: 1101, height: 760 });
  assert.deepEqual(await measure(), [204, 2]);
  await page.setViewportSize({ width: 1100, height: 760 });
  assert.deepEqual(await measure(), [204, 1]);
  await context.close();
});

test('with reduced motion nothing moves, no spore shows and the hot veins rest at half', async () => {
  const { page, context } = await shell({ width: 1200, height: 760 }, { reducedMotion: 'reduce' });
  const looks = await page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      spores: style('#spores').display,
      vein: [style('.veins-hot-2').animationName, style('.veins-hot-2').opacity],
      view: style('section.view.is-active').animationName,
      wheel: style('.brand-wheel').animationName,
    };
  });
  assert.deepEqual(looks, { spores: 'none', vein: ['none', '0.5'], view: 'none', wheel: 'none' });
  await context.close();
});

test('Japanese, Korean and Chinese pages space letters at 0.02em, except the brand name', async () => {
  const { page, context } = await shell({ width: 1200, height: 760 });
  for (const lang of ['ja', 'ko', 'zh-Hant', 'en']) {
    const spacing = await page.evaluate((l) => {
      document.documentElement.lang = l;
      const item = getComputedStyle(document.querySelector('.nav-item'));
      const brand = getComputedStyle(document.querySelector('.brand-name'));
      const cjk = getComputedStyle(document.documentElement).getPropertyValue('--font-cjk').trim();
      return [parseFloat(item.letterSpacing) / parseFloat(item.fontSize), parseFloat(brand.letterSpacing) / parseFloat(brand.fontSize), cjk.split(',')[0]];
    }, lang);
    const cjk = lang !== 'en';
    assert.ok(Math.abs(spacing[0] - (cjk ? 0.02 : 0.08)) < 0.001, `${lang}: ${spacing[0]}`);
    assert.ok(Math.abs(spacing[1] - 0.06) < 0.001, `${lang} brand: ${spacing[1]}`);
    assert.equal(spacing[2], { ja: '"Hiragino Sans"', ko: '"Apple SD Gothic Neo"', 'zh-Hant': '"PingFang TC"', en: '"Hiragino Sans"' }[lang]);
  }
  await context.close();
});

test('a Tavrine button shows its rune in the colourway of its kind; without one, the ring', async () => {
  const { page, context } = await shell({ width: 1200, height: 760 });
  await addSamples(page);
  const runes = await page.$$eval('#sample-tavrine button', (buttons) =>
    buttons.map((button) => getComputedStyle(button).getPropertyValue('--seal-rune')),
  );
  const [warmDoor, lightBack, roseDoor, ring] = runes;
  assert.match(warmDoor, /fff4c2/);
  assert.match(warmDoor, /M9 27V9/);
  assert.match(lightBack, /d9f1ff/);
  assert.match(lightBack, /M19 8 11 16/);
  assert.match(roseDoor, /ffe3e6/);
  assert.match(roseDoor, /M9 27V9/);
  assert.match(ring, /d9f1ff/);
  assert.match(ring, /circle cx='16' cy='16' r='10'/);
  await page.locator('#sample-tavrine').scrollIntoViewIfNeeded();
  await page.screenshot({ path: new URL('../artifacts/tavrine-panel.png', import.meta.url).pathname });
  await context.close();
});

test('an element with the hidden attribute is never displayed, whatever its class says', async () => {
  const { page, context } = await shell({ width: 1200, height: 760 });
  const displays = await page.evaluate(() =>
    ['btn', 'btn-launch', 'panel', 'toast', 'columns', 'segmented'].map((name) => {
      const element = document.createElement('div');
      element.className = name;
      element.hidden = true;
      element.textContent = 'x';
      document.body.append(element);
      return getComputedStyle(element).display;
    }),
  );
  assert.deepEqual([...new Set(displays)], ['none']);
  await context.close();
});

test('the welcome page, when open, hides the shell', async () => {
  const { page, context } = await shell({ width: 1200, height: 760 });
  await page.evaluate(() => (document.querySelector('#welcome').hidden = false));
  assert.equal(await page.$eval('#shell', (el) => getComputedStyle(el).display), 'none');
  await page.evaluate(() => (document.querySelector('#welcome').hidden = true));
  assert.equal(await page.$eval('#shell', (el) => getComputedStyle(el).display), 'grid');
  await context.close();
});

test('the gold fill is opaque throughout: its middle stop is the accent placed at 60 %', async () => {
  const { page, context } = await shell({ width: 1200, height: 760 });
  const fill = await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.background = 'var(--gold-fill)';
    document.body.append(probe);
    const image = getComputedStyle(probe).backgroundImage;
    probe.remove();
    return image;
  });
  assert.match(fill, /^linear-gradient\((180deg, )?rgb\(255, 210, 90\), rgb\(255, 184, 28\) 60%, rgb\(217, 117, 10\)\)$/, fill);
  await context.close();
});
