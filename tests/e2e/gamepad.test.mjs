// Game controllers in the real launcher: a virtual controller of the controller library, attached inside the
// test launcher, goes through the same thread as a real one; the presses of a controller of each family drive
// the page (controller mode, the family's button pictures, sections, the directional pad), and the launcher
// still ends at once on SIGTERM with the thread running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { LOCAL_PLAYER, TEST_LAUNCHER, attachController, closeInOrder, findVisibleWindows, launcherEnv, openLauncher, temporaryHome, waitFor } from './harness.mjs';
import { serviceEnv, startStandin } from './support/standin.mjs';

// The controllers of each family a player may hold, by the ids their makers give them.
const FAMILIES = [
  { family: 'playstation', vendor: 0x054c, product: 0x0ce6, name: 'Wireless Controller', face: { lines: 2, text: '' }, bars: ['L1', 'R1'] },
  { family: 'xbox', vendor: 0x045e, product: 0x028e, name: 'Xbox 360 Controller', face: { lines: 0, text: 'A' }, bars: ['LB', 'RB'] },
  { family: 'nintendo', vendor: 0x057e, product: 0x2009, name: 'Pro Controller', face: { lines: 0, text: 'B' }, bars: ['L', 'R'] },
];

let display, home, driver, session;
let pads;

before(async () => {
  ({ display, home, driver, session } = await openLauncher({ settings: LOCAL_PLAYER, binary: TEST_LAUNCHER, scriptTimeout: 60000 }));
  await session.invoke('test_window', { label: 'main', op: 'focus' });
  // The thread starts the library at start-up; attaching works once it has.
  pads = [];
  for (const { vendor, product, name } of FAMILIES) pads.push(await attachController(session, { vendor, product, name }));
});

after(() => closeInOrder(session, driver, display, home));

const visibleView = () => session.execute('return document.querySelector(".view.is-active").dataset.view');

for (const [index, { family, face, bars }] of FAMILIES.entries()) {
  test(`a controller of the ${family} family drives the page: controller mode, its pictures, sections by the shoulders`, async () => {
    const pad = pads[index];
    await session.execute('window.__pad = [];');
    await pad.tap('rightShoulder');
    await waitFor(async () => (await visibleView()) === 'install', 'the next section');
    const seen = await session.execute('return window.__pad');
    assert.deepEqual(seen, [
      { action: 'next', pressed: true, family },
      { action: 'next', pressed: false, family },
    ]);
    const mode = await session.execute(`const first = document.querySelector('#pad-hints .pad-hint:first-child .pad-glyphs');
      return {
        padMode: document.body.classList.contains('pad-mode'),
        hints: !document.getElementById('pad-hints').hidden,
        face: { lines: first.querySelectorAll('line').length, text: first.querySelector('text')?.textContent ?? '' },
        bars: [...document.querySelectorAll('#pad-hints svg[viewBox="0 0 34 20"] text')].map((t) => t.textContent),
      }`);
    assert.deepEqual(mode, { padMode: true, hints: true, face, bars });
    await pad.tap('rightShoulder');
    await waitFor(async () => (await visibleView()) === 'graphics', 'the Graphics view');
    await pad.tap('leftShoulder');
    await waitFor(async () => (await visibleView()) === 'install', 'the section before');
    await pad.tap('east');
    await waitFor(async () => (await visibleView()) === 'play', 'back to Play');
    // The directional pad moves the focus: each direction reaches the page as itself.
    await session.execute('window.__pad = [];');
    for (const button of ['dpadDown', 'dpadUp', 'dpadRight', 'dpadLeft']) await pad.tap(button);
    assert.deepEqual((await session.execute('return window.__pad')).map((a) => `${a.action}:${a.pressed}:${a.family}`),
      ['down', 'up', 'right', 'left'].flatMap((action) => [`${action}:true:${family}`, `${action}:false:${family}`]));
  });
}

test("on a first start the controller moves in the welcome's choices, not on What's new waiting below it", async () => {
  const standin = await startStandin();
  let first;
  try {
    first = await openLauncher({ settings: 'ui_language = "en"\n', binary: TEST_LAUNCHER, env: serviceEnv(standin), scriptTimeout: 60000 });
    const page = (body) => first.session.execute(body);
    await waitFor(() => page(`return document.getElementById('welcome').dataset.atStep === 'choose'
      && !document.getElementById('release-notes').hidden;`), "the welcome screen over What's new");
    await first.session.invoke('test_window', { label: 'main', op: 'focus' });
    const { vendor, product, name } = FAMILIES[1];
    const pad = await attachController(first.session, { vendor, product, name });
    const focused = () => page(`const focused = document.activeElement;
      return focused.closest('#welcome [data-step="choose"]') ? focused.dataset.welcomeGo : focused.id || focused.localName;`);
    const seen = [];
    for (const button of ['dpadUp', 'dpadUp', 'dpadDown', 'dpadDown', 'east', 'rightShoulder', 'start']) {
      await pad.tap(button);
      seen.push(await focused());
    }
    assert.deepEqual(seen.slice(1), ['create', 'signin', 'local', 'local', 'local', 'local']);
    assert.deepEqual(await page(`return { welcome: !document.getElementById('welcome').hidden,
      view: document.querySelector('.view.is-active').dataset.view };`), { welcome: true, view: 'play' });
  } finally {
    await closeInOrder(first?.session, first?.driver, first?.display, first?.home, standin);
  }
});

test('the left stick moves like the directional pad, with the vertical axis up positive', async () => {
  await session.execute('window.__pad = [];');
  // Each value is held until the page has seen the library sample it. The band value sends nothing: a press of
  // North (which does nothing outside the on-screen keyboard) is sampled with it or after it.
  const heard = () => session.execute('return window.__pad.length');
  for (const value of [0.9, 0.5, 0.1, -0.9, 0]) {
    const before = await heard();
    await pads[0].axis('leftY', value);
    if (value === 0.5) await pads[0].tap('north');
    else await waitFor(async () => (await heard()) > before, `the stick at ${value}`);
  }
  assert.deepEqual((await session.execute('return window.__pad')).filter((a) => a.action !== 'north').map((a) => `${a.action}:${a.pressed}`),
    ['up:true', 'up:false', 'down:true', 'down:false']);
});

// A launcher that did not end on SIGTERM is stopped by the test's limit.
test('the launcher ends on SIGTERM with the controller thread running', { timeout: 120000 }, async () => {
  const other = temporaryHome();
  let child;
  try {
    child = spawn(TEST_LAUNCHER, [], { env: launcherEnv(display.display, other.home), stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => (errors += chunk));
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    // The main window shows once the start is over, the controller thread started before it.
    await waitFor(() => findVisibleWindows(display.display, ['--pid', String(child.pid)]).length > 0, 'the launcher window', 60000);
    child.kill('SIGTERM');
    await exited;
    assert.doesNotMatch(errors, /Controllers are not available/);
  } finally {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    other.remove();
  }
});
