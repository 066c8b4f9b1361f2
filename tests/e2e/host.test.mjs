// The host layer through a launcher built with a few extra test commands: events from worker threads,
// rejections, the update window, window operations and file dialogs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { TEST_LAUNCHER, answerDialog, closeInOrder, closeThroughWindowManager, openLauncher, waitFor, xdotoolOn } from './harness.mjs';

let display, home, driver, session;
let mainHandle;

// How long a file dialog may take to show and to answer (the page waits for its answer as long) before it counts
// as hung.
const DIALOG_LIMIT = 60000;

const xdotool = (args) => xdotoolOn(display.display, args);

before(async () => {
  ({ display, home, driver, session } = await openLauncher({ binary: TEST_LAUNCHER, scriptTimeout: DIALOG_LIMIT, shell: false }));
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'the main page');
  // The start's update check holds the update window until the page ends it (this build has no update key).
  await waitFor(async () => (await session.invoke('update_state')).value === 'null', 'the end of the start\'s check');
  await waitFor(async () => !JSON.parse((await session.invoke('test_window', { label: 'update' })).value).exists,
    'the check window to close');
  mainHandle = (await session.windowHandles())[0];
});

after(() => closeInOrder(session, driver, display, home));

// Listens to an event in the current page, asks for `count` numbered events from a worker, and answers
// what each listener saw.
const COLLECT = `
  const [count, payload, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const first = [], second = [];
  let unlisten;
  Promise.all([
    __ORVAN__.event.listen('test-event', (e) => first.push(e)),
    __ORVAN__.event.listen('test-event', (e) => { second.push(e.payload.n); if (second.length === count) finish(); }),
  ]).then(([a]) => { unlisten = a; return __ORVAN__.core.invoke('test_emit', { event: 'test-event', payload, count, numbered: true }); });
  function finish() {
    unlisten();
    done({ names: [...new Set(first.map((e) => e.event))], order: first.map((e) => e.payload.n),
           payloads: [...new Set(first.map((e) => JSON.stringify(e.payload.payload)))], second });
  }`;

describe('events', () => {
  test('events emitted from a worker thread reach every listener, in order, payload keys in order', async () => {
    const payload = { stream: 'stdout', line: 'a line of the game with "quotes" and ünïcode' };
    const seen = await session.executeAsync(COLLECT, [3000, payload]);
    assert.deepEqual(seen.names, ['test-event']);
    assert.deepEqual(seen.order, Array.from({ length: 3000 }, (_, i) => i));
    assert.deepEqual(seen.payloads, [JSON.stringify(payload)]);
    assert.deepEqual(seen.second, seen.order);
  });

  test('a page behind a flood of game output gets its newest 2000 lines in order, and every other event', async () => {
    const seen = await session.executeAsync(`
      const done = arguments[0];
      const lines = [], others = [];
      // Once the last line and the other event are in, one more event through the same queue: a copy of either
      // would come before it.
      let finishing = false;
      const finishOnceAllCame = () => {
        if (finishing || lines.at(-1) !== 19999 || others.length === 0) return;
        finishing = true;
        __ORVAN__.event.listen('test-event', () => done({ lines, others }))
          .then(() => __ORVAN__.core.invoke('test_emit', { event: 'test-event', count: 1 }));
      };
      Promise.all([
        __ORVAN__.event.listen('game-output', (e) => {
          // The first line holds the page up for a moment, so that the rest of the flood waits in the host.
          if (lines.length === 0) { const until = performance.now() + 500; while (performance.now() < until); }
          lines.push(e.payload.n);
          finishOnceAllCame();
        }),
        __ORVAN__.event.listen('gpu-missing', () => { others.push(lines.length); finishOnceAllCame(); }),
      ]).then(() => {
        __ORVAN__.core.invoke('test_emit', { event: 'game-output', payload: { stream: 'stdout' }, count: 20000, numbered: true });
        __ORVAN__.core.invoke('test_emit', { event: 'gpu-missing', count: 1 });
      });`);
    assert.ok(seen.lines.length >= 2000 && seen.lines.length < 20000, `${seen.lines.length} lines`);
    assert.deepEqual(seen.lines.slice(-2000), Array.from({ length: 2000 }, (_, i) => 18000 + i));
    assert.ok(seen.lines.every((n, i) => i === 0 || n > seen.lines[i - 1]), 'in order');
    assert.equal(seen.others.length, 1);
  });

  test('an unlistened handler gets nothing more; events nobody listens to are dropped', async () => {
    const outcome = await session.executeAsync(`
      const done = arguments[0];
      const got = { kept: 0, dropped: 0 };
      Promise.all([__ORVAN__.event.listen('tavrine-event', () => got.dropped++),
                   __ORVAN__.event.listen('gpu-missing', (e) => { got.kept++; got.payload = e.payload; })])
        .then(([stop]) => {
          stop();
          // The kept event goes out after the five from the same worker, so it comes after any of them that
          // reached the page.
          const poll = () => (got.kept > 0 ? done(got) : setTimeout(poll, 20));
          poll();
          return __ORVAN__.core.invoke('test_emit', { event: 'tavrine-event', count: 5, then: 'gpu-missing' });
        });`);
    assert.deepEqual(outcome, { kept: 1, dropped: 0, payload: null });
  });
});

describe('rejections', () => {
  test('an object rejection arrives as the same object, keys in order', async () => {
    const value = { kind: 'alreadyRunning', detail: { zeta: 1, alpha: [true, null] } };
    assert.deepEqual(await session.invoke('test_reject', { value }), { ok: false, value: JSON.stringify(value) });
    assert.deepEqual(await session.invoke('test_reject', { value: 'plain text' }), { ok: false, value: '"plain text"' });
  });
});

describe('windows', () => {
  test('the update window opens centred at 560×400, stays that size, and gets the bridge and events', async () => {
    const state = await session.invoke('test_window', { label: 'update', op: 'open' });
    assert.deepEqual(JSON.parse(state.value), { exists: true, visible: true, minimized: false, focused: false });
    await waitFor(async () => JSON.parse((await session.invoke('test_window', { label: 'update' })).value).focused, 'focus');
    const handles = await waitFor(async () => {
      const all = await session.windowHandles();
      return all.length === 2 ? all : null;
    }, 'the update window in the driver');
    await session.switchTo(handles.find((h) => h !== mainHandle));
    try {
      await waitFor(() => session.execute('return document.readyState === "complete"'), 'the update page');
      assert.equal(await session.execute('return location.href'), 'orvan://localhost/update.html');
      assert.deepEqual(await session.execute('return [innerWidth, innerHeight]'), [560, 400]);
      const id = xdotool(['search', '--onlyvisible', '--name', '^Orvan$']).split('\n')[0];
      const geometry = xdotool(['getwindowgeometry', id]);
      const [, x, y] = geometry.match(/Position: (\d+),(\d+)/).map(Number);
      assert.ok(Math.abs(x + 280 - 800) < 40 && Math.abs(y + 200 - 500) < 60, `centred: ${geometry}`);
      // A resize asked of the window manager, then a move: the move's arrival says it has answered the resize.
      xdotool(['windowsize', id, '900', '700']);
      xdotool(['windowmove', id, String(x + 40), String(y + 30)]);
      const moved = await waitFor(() => {
        const now = xdotool(['getwindowgeometry', id]);
        return /Position: (\d+),(\d+)/.exec(now).slice(1).map(Number).some((at, i) => at !== [x, y][i]) && now;
      }, 'the window moved');
      assert.match(moved, /Geometry: 560x400/);
      assert.deepEqual(await session.execute('return [innerWidth, innerHeight]'), [560, 400]);
      const seen = await session.executeAsync(COLLECT, [10, 'update']);
      assert.deepEqual(seen.order, [...Array(10).keys()]);
    } finally {
      await session.switchTo(mainHandle);
    }
    const closed = await session.invoke('test_window', { label: 'update', op: 'close' });
    await waitFor(async () => (await session.windowHandles()).length === 1, 'the update window to close');
    assert.equal(JSON.parse((await session.invoke('test_window', { label: 'update' })).value).exists, false);
    assert.equal(closed.ok, true);
  });

  test('the player closing the update window runs its close hook, and the window goes', async () => {
    await session.invoke('test_close_hook', { label: 'update' });
    await session.executeAsync(`const done = arguments[0];
      __ORVAN__.event.listen('window-close-requested', (e) => { window.closeRequests = [...(window.closeRequests ?? []), e.payload]; })
        .then(() => done());`);
    await session.invoke('test_window', { label: 'update', op: 'open' });
    const id = await waitFor(() => {
      try {
        return xdotool(['search', '--onlyvisible', '--name', '^Orvan$']).split('\n')[0];
      } catch {
        return null;
      }
    }, 'the update window');
    const asked = await closeThroughWindowManager(display.display, id,
      () => session.execute('return (window.closeRequests?.length ?? 0) > 0'));
    assert.ok(asked, 'the close hook ran');
    const requests = await session.execute('return window.closeRequests');
    assert.ok(requests.length >= 1 && requests.every((label) => label === 'update'), JSON.stringify(requests));
    await waitFor(async () => !JSON.parse((await session.invoke('test_window', { label: 'update' })).value).exists, 'the close');
    assert.equal(JSON.parse((await session.invoke('test_window', { label: 'main' })).value).exists, true);
  });

  test('a close asked again before the window went, and an open right after a close, leave one window and a living launcher', async () => {
    const state = async () => JSON.parse((await session.invoke('test_window', { label: 'update' })).value);
    for (let round = 0; round < 5; round++) {
      await session.invoke('test_window', { label: 'update', op: 'open' });
      await waitFor(async () => (await state()).visible, 'the update window');
      // Two closes in one breath, as the start's check end and the player's close can ask.
      const closed = await session.invoke('test_window', { label: 'update', ops: ['close', 'close'] });
      assert.equal(closed.ok, true);
      await waitFor(async () => !(await state()).exists, 'the close');
    }
    // An open right after a close keeps the window.
    await session.invoke('test_window', { label: 'update', op: 'open' });
    await waitFor(async () => (await state()).visible, 'the update window');
    const kept = await session.invoke('test_window', { label: 'update', ops: ['close', 'open'] });
    assert.equal(JSON.parse(kept.value).exists, true);
    await waitFor(async () => (await session.windowHandles()).length === 2, 'both windows in the driver');
    assert.equal((await state()).exists, true, 'the reopened window stays');
    await session.invoke('test_window', { label: 'update', op: 'close' });
    await waitFor(async () => !(await state()).exists, 'the last close');
    assert.equal(await session.execute('return document.readyState'), 'complete');
    assert.equal(session.crashReport({ deathCounts: true }), null, 'the launcher lives');
  });

  test('window operations change what the window state reports', async () => {
    const op = async (label, name) => JSON.parse((await session.invoke('test_window', { label, op: name })).value);
    assert.equal((await op('main', 'hide')).visible, false);
    assert.equal((await op('main', 'show')).visible, true);
    await op('main', 'minimize');
    await waitFor(async () => (await op('main', '')).minimized, 'minimised');
    await op('main', 'restore');
    await waitFor(async () => !(await op('main', '')).minimized, 'restored');
    await op('main', 'focus');
    await waitFor(async () => (await op('main', '')).focused, 'focused');
    assert.deepEqual(await session.invoke('test_window', { label: 'nowhere', op: 'show' }), {
      ok: false,
      value: '"the window nowhere is not open"',
    });
    assert.deepEqual(await session.invoke('test_window', { label: 'nowhere', op: 'open' }), {
      ok: false,
      value: '"no window is configured with the label nowhere"',
    });
  });
});

describe('file dialogs', () => {
  // Starts a dialog from a worker, presses `key` in it until it answers, and answers its result. Building a file
  // dialog takes the launcher's main thread a good part of a second of its own, and on two cores shared with another
  // file's launcher and compiler one took more than 15 s to show: the limits only stop a hang. The answer is always
  // waited for, so that a failed wait leaves no request running after the test.
  async function withDialog(args, key) {
    let settled = false;
    const answer = session.invoke('test_dialog', args).then(
      (value) => ({ value }),
      (error) => ({ error }),
    ).finally(() => (settled = true));
    try {
      const id = await waitFor(() => {
        try {
          return xdotool(['search', '--onlyvisible', '--name', `^${args.title}$`]).split('\n')[0];
        } catch {
          return null;
        }
      }, `the dialog ${args.title}`, DIALOG_LIMIT);
      await answerDialog(display.display, id, () => xdotool(['key', key]), () => settled, key);
    } catch (error) {
      const early = settled ? await answer : null;
      throw new Error(`${error.message} (the command ${early ? `answered ${JSON.stringify(early.value ?? String(early.error))}` : 'had not answered'})`);
    }
    const { value, error } = await answer;
    if (error) throw error;
    return value;
  }

  test('a cancelled dialog answers null; a save dialog answers the proposed name in the chosen folder', async () => {
    const cancelled = await withDialog({ kind: 'open', title: 'Pick nothing', extensions: ['iso'] }, 'Escape');
    assert.deepEqual(cancelled, { ok: true, value: 'null' });

    const saved = await withDialog(
      { kind: 'save', title: 'Save the report', proposedName: 'orvan-diagnostic-1.zip', extensions: ['zip'] },
      'Return',
    );
    assert.equal(saved.ok, true);
    assert.match(JSON.parse(saved.value), /^\/.*\/orvan-diagnostic-1\.zip$/);
  });
});
