// The drawn backdrop in the real launcher: WebKitGTK draws the canvases that replace the vector layers so that the
// window looks as before (screenshots at three points of the pulse, drawn and vector, go to tests/e2e/artifacts/),
// and a window made smaller gets its backdrop drawn again at its new size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { ENGLISH_SYSTEM, LOCAL_PLAYER, closeInOrder, openLauncher, waitFor } from './harness.mjs';
import { decodePng } from './support/png.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.join(HERE, 'artifacts');

let display, home, driver, session;

before(async () => {
  ({ display, home, driver, session } = await openLauncher({ settings: LOCAL_PLAYER, env: ENGLISH_SYSTEM, scriptTimeout: 60000 }));
});

after(() => closeInOrder(session, driver, display, home));

const isDrawn = () => session.execute(`return document.querySelector('#backdrop').classList.contains('is-baked')`);

// Holds every animation but the brand wheel's at `time` (ms) and hides the spores, which start at random. The
// wheel keeps turning so that the web view has a frame to draw for the screenshot; answers its box.
const hold = (time) =>
  session.execute(
    `const sheet = new CSSStyleSheet();
     sheet.replaceSync('.spores { visibility: hidden; }');
     document.adoptedStyleSheets = [sheet];
     for (const animation of document.getAnimations()) {
       if (animation.animationName === 'brand-turn') continue;
       animation.pause();
       animation.currentTime = animation.animationName === 'vein-pulse' ? arguments[0] : 0;
     }
     const box = document.querySelector('.brand-wheel').getBoundingClientRect();
     return [box.left, box.top, box.right, box.bottom];`,
    [time],
  );

const backdropCall = (call) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
     import('./backdrop.js').then((backdrop) => backdrop[arguments[0]]()).then((value) => done(value ?? null), (error) => done(String(error)));`,
    [call],
  );

async function shot(name) {
  const png = await session.screenshot();
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(path.join(ARTIFACTS, name), png);
  return decodePng(png);
}

// The largest and the mean difference of any colour channel, leaving out the box [left, top, right, bottom].
function difference(a, b, [left, top, right, bottom]) {
  assert.deepEqual([a.width, a.height], [b.width, b.height]);
  let largest = 0;
  let sum = 0;
  let count = 0;
  for (let y = 0; y < a.height; y += 1)
    for (let x = 0; x < a.width; x += 1) {
      if (x >= left - 2 && x <= right + 2 && y >= top - 2 && y <= bottom + 2) continue;
      for (let c = 0; c < 3; c += 1) {
        const i = (y * a.width + x) * 4 + c;
        const d = Math.abs(a.pixels[i] - b.pixels[i]);
        largest = Math.max(largest, d);
        sum += d;
        count += 1;
      }
    }
  return { largest, mean: sum / count };
}

test('the drawn backdrop looks like the vector layers it replaces, at three points of the pulse', async () => {
  await waitFor(isDrawn, 'the drawn backdrop');
  // The hot layers at their brightest one after the other: 2.5 s, 1.7 + 2.5 s and 3.1 + 2.5 s.
  for (const time of [2500, 4200, 5600]) {
    assert.equal(await backdropCall('bakeBackdrop'), true);
    const wheel = await hold(time);
    const drawn = await shot(`backdrop-drawn-${time}.png`);
    await backdropCall('unbake');
    await hold(time);
    const vector = await shot(`backdrop-vector-${time}.png`);
    // The grain lies under the hot layers in the drawing and over them in the vector layers: on the brightest vein
    // pixels that moves a channel by a few levels, nowhere else.
    const { largest, mean } = difference(drawn, vector, wheel);
    assert.ok(largest <= 8, `at ${time} ms a channel differs by ${largest}`);
    assert.ok(mean <= 1, `at ${time} ms the channels differ by ${mean.toFixed(3)} on average`);
  }
  assert.equal(await backdropCall('bakeBackdrop'), true);
});

test('a window made smaller shows its backdrop drawn again at its new size', async () => {
  await waitFor(isDrawn, 'the drawn backdrop');
  const env = { ...process.env, DISPLAY: display.display };
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Orvan Launcher$'], { env }).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowsize', id, '1000', '680'], { env });
  const fits = `const still = document.querySelector('canvas.veins-still');
    return innerWidth === 1000 && innerHeight === 680 && document.querySelector('#backdrop').classList.contains('is-baked')
      && still?.width === Math.round(innerWidth * devicePixelRatio) && still?.height === Math.round(innerHeight * devicePixelRatio);`;
  await waitFor(() => session.execute(fits), 'the backdrop drawn at 1000 x 680');
  const hot = await session.execute(
    `return [...document.querySelectorAll('canvas.veins-hot')].map((canvas) => canvas.getBoundingClientRect())
       .every((box) => box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight);`,
  );
  assert.equal(hot, true, 'every hot canvas lies within the smaller window');
});
