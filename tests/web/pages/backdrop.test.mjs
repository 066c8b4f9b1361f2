// The backdrop drawn once: after the start its still parts are one canvas and each hot vein layer a canvas as
// large as its glow, pulsing as the layer did; a change of size shows the vector layers at once and draws again
// once the window holds still, and the canvases of the old size give their pixels back; a drawing that fails leaves
// the vector layers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LINUX_SYSTEM, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

// The backdrop's pulse is motion: its tests draw with it unless one asks for reduced motion.
async function open(options = {}) {
  const opened = await openPage(shared.browser, shared.server,
    { answers: { get_system_info: LINUX }, reducedMotion: 'no-preference', ...options });
  await waitForCommand(opened.page, 'end_update_check');
  return opened;
}
const LINUX = LINUX_SYSTEM;

const drawn = (page) => page.waitForFunction(() => document.querySelector('#backdrop').classList.contains('is-baked'));

// What the backdrop shows: its shown children, the canvases' sizes and places, the body's own background.
const backdropLooks = (page) =>
  page.evaluate(() => {
    const veins = document.querySelector('#veins');
    const shown = [...veins.children].filter((element) => element.checkVisibility());
    return {
      drawn: document.querySelector('#backdrop').classList.contains('is-baked'),
      shown: shown.map((element) => `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}`),
      grainShown: document.querySelector('#grain').checkVisibility(),
      bodyImage: getComputedStyle(document.body).backgroundImage,
      window: [innerWidth, innerHeight, devicePixelRatio],
      canvases: shown
        .filter((element) => element instanceof HTMLCanvasElement)
        .map((canvas) => {
          const box = canvas.getBoundingClientRect();
          return { size: [canvas.width, canvas.height], box: [box.left, box.top, box.width, box.height] };
        }),
    };
  });

test('after the start the still parts are one canvas and the hot layers canvases as large as their glow', async () => {
  const { page, context, consoleMessages } = await open();
  await drawn(page);
  const looks = await backdropLooks(page);
  const [stillName, ...hotNames] = looks.shown;
  assert.equal(stillName, 'canvas.veins-still');
  // Each hot layer is drawn, in order, as one canvas or more (one for each cluster of its veins).
  const layers = hotNames.map((name) => /^canvas\.veins-layer\.veins-hot\.veins-hot-(\d)$/.exec(name)?.[1]);
  assert.deepEqual([...new Set(layers)], ['1', '2', '3'], hotNames.join(' '));
  assert.deepEqual(layers, [...layers].sort());
  assert.equal(looks.grainShown, false, 'the grain is part of the still canvas');
  assert.equal(looks.bodyImage, 'none', 'the body paints no gradient under the canvas that holds it');
  const [still, ...hot] = looks.canvases;
  assert.deepEqual(still, { size: [1200, 760], box: [0, 0, 1200, 760] });
  for (const { size, box } of hot) {
    assert.deepEqual([box[2], box[3]], size, 'one canvas pixel a window pixel');
    assert.ok(box[0] >= 0 && box[1] >= 0 && box[0] + box[2] <= 1200 && box[1] + box[3] <= 760, JSON.stringify(box));
  }
  const hotArea = hot.reduce((sum, { size }) => sum + size[0] * size[1], 0);
  assert.ok(hotArea < 1200 * 760 * 0.7, `the hot canvases cover only the glow: ${hotArea} pixels`);
  assert.deepEqual(consoleMessages.filter((message) => message.type === 'error' || message.type === 'pageerror'), []);
  await context.close();
});

test('the drawn hot layers pulse as the vector ones did, pause with the motion and rest at half when reduced', async () => {
  const { page, context } = await open();
  await drawn(page);
  const pulses = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('canvas.veins-hot')].map((canvas) => {
        const style = getComputedStyle(canvas);
        return [style.animationName, style.animationDelay, style.animationPlayState];
      }),
    );
  const distinct = (list) => [...new Set(list.map((entry) => JSON.stringify(entry)))].map((entry) => JSON.parse(entry));
  assert.deepEqual(distinct(await pulses()), [
    ['vein-pulse', '0s', 'running'],
    ['vein-pulse', '1.7s', 'running'],
    ['vein-pulse', '3.1s', 'running'],
  ]);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.deepEqual(distinct((await pulses()).map((pulse) => pulse[2])), ['paused']);
  await context.close();

  const reduced = await open({ reducedMotion: 'reduce' });
  await drawn(reduced.page);
  const resting = await reduced.page.evaluate(() =>
    [...document.querySelectorAll('canvas.veins-hot')].map((canvas) => [getComputedStyle(canvas).animationName, getComputedStyle(canvas).opacity]),
  );
  assert.ok(resting.length >= 3);
  assert.deepEqual(resting.filter(([name, opacity]) => name !== 'none' || opacity !== '0.5'), []);
  await reduced.context.close();
});

test('a drawn layer takes over its vector twin where it was in its pulse, and the twin takes it back', async () => {
  const { page, context } = await open();
  await drawn(page);
  const times = await page.evaluate(async () => {
    const backdrop = await import('./backdrop.js');
    // The third layer's veins lie apart, so it is drawn as more than one canvas: all of them pulse as one.
    const pieces = () => [...document.querySelectorAll('canvas.veins-hot-3')].map((canvas) => canvas.getAnimations()[0]);
    const twin = () => document.querySelector('svg.veins-hot-3').getAnimations()[0];
    for (const animation of document.getAnimations()) animation.pause();
    for (const piece of pieces()) piece.currentTime = 3900;
    backdrop.unbake();
    const vector = twin().currentTime;
    twin().currentTime = 1234;
    await backdrop.bakeBackdrop();
    return { vector, drawn: pieces().map((piece) => piece.currentTime) };
  });
  assert.equal(times.vector, 3900);
  assert.ok(times.drawn.length >= 2, `the third layer in ${times.drawn.length} canvases`);
  assert.deepEqual(new Set(times.drawn), new Set([1234]));
  await context.close();
});

test('a change of size shows the vector layers at once and draws the backdrop again at the new size', async () => {
  // The page's clock stands still from the change of size on, so the vector layers stay however slow the machine.
  const { page, context } = await open({ beforeLoad: (p) => p.clock.install() });
  await drawn(page);
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => !document.querySelector('#backdrop').classList.contains('is-baked'));
  const between = await backdropLooks(page);
  assert.equal(between.shown.filter((name) => name.startsWith('svg.')).length, 4);
  assert.equal(between.shown.filter((name) => name.startsWith('canvas.')).length, 0);
  assert.equal(between.grainShown, true);
  assert.match(between.bodyImage, /radial-gradient/);
  await page.clock.runFor(249);
  assert.equal((await backdropLooks(page)).drawn, false, 'still within the quiet time');
  await page.clock.runFor(1);
  await drawn(page);
  const after = await backdropLooks(page);
  assert.deepEqual(after.canvases[0], { size: [1000, 700], box: [0, 0, 1000, 700] });
  assert.ok(after.canvases.length >= 4);
  await context.close();
});

test('the canvases of a size left behind give their pixels back at once', async () => {
  const { page, context } = await open();
  await drawn(page);
  await page.evaluate(() => {
    window.oldCanvases = [...document.querySelectorAll('#backdrop canvas')];
  });
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => !document.querySelector('#backdrop').classList.contains('is-baked'));
  await drawn(page);
  const old = await page.evaluate(() => window.oldCanvases.map((canvas) => [canvas.isConnected, canvas.width, canvas.height]));
  assert.ok(old.length >= 4);
  assert.deepEqual(old, old.map(() => [false, 0, 0]));
  await context.close();
});

test('when the backdrop cannot be drawn the vector layers stay', async () => {
  const { page, context, consoleMessages } = await open({
    beforeLoad: (page) => page.addInitScript(() => {
      HTMLImageElement.prototype.decode = () => Promise.reject(new Error('no image'));
    }),
  });
  await page.waitForFunction(() => document.querySelector('#veins').children.length > 0);
  const outcome = await page.evaluate(async () => (await import('./backdrop.js')).bakeBackdrop());
  assert.equal(outcome, false);
  const looks = await backdropLooks(page);
  assert.equal(looks.drawn, false);
  assert.deepEqual(looks.shown, ['svg.veins-layer.veins-dim', 'svg.veins-layer.veins-hot.veins-hot-1', 'svg.veins-layer.veins-hot.veins-hot-2', 'svg.veins-layer.veins-hot.veins-hot-3']);
  assert.equal(looks.grainShown, true);
  assert.match(looks.bodyImage, /radial-gradient/);
  assert.ok(consoleMessages.some((message) => message.type === 'error' && message.text.includes('Drawing the backdrop failed')));
  await context.close();
});
