// The real launcher against what a page script or a player could do to it: hostile scripts that replace the
// functions the bridge would use, a sandboxed frame posting to the host, documents of the origin that are
// not pages, a right click, and the window's colour before the page has painted.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { LAUNCHER, closeInOrder, findVisibleWindows, launcherEnv, openLauncher, temporaryHome, waitFor, waitForShell } from './harness.mjs';

let display, home, driver, session;

function x11(tool, args) {
  return execFileSync(tool, args, { env: { ...process.env, DISPLAY: display.display }, maxBuffer: 64 << 20 });
}
const xdotool = (args) => x11('xdotool', args).toString().trim();
const visibleWindows = () => findVisibleWindows(display.display, ['--class', '.']).sort();

// The colours of the window `id` at a few points across it, as [r, g, b], read from an XWD dump.
function windowColours(id, points = [[0.5, 0.5], [0.1, 0.9], [0.9, 0.1], [0.75, 0.75]]) {
  const dump = x11('xwd', ['-silent', '-id', id]);
  const field = (index) => dump.readUInt32BE(index * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, ncolors] = [
    field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  const bytesPerPixel = bitsPerPixel / 8;
  assert.ok(bytesPerPixel === 3 || bytesPerPixel === 4, `${bitsPerPixel} bits per pixel`);
  const pixels = headerSize + ncolors * 12;
  const colours = [];
  for (const [fx, fy] of points) {
    const at = pixels + Math.floor(height * fy) * bytesPerLine + Math.floor(width * fx) * bytesPerPixel;
    const value = byteOrder === 0 ? dump.readUIntLE(at, bytesPerPixel) : dump.readUIntBE(at, bytesPerPixel);
    colours.push([(value >> 16) & 255, (value >> 8) & 255, value & 255]);
  }
  return colours;
}

before(async () => {
  ({ display, home, driver, session } = await openLauncher({ scriptTimeout: 20000 }));
});

after(() => closeInOrder(session, driver, display, home));

describe('the bridge against hostile page scripts', () => {
  test('replacing Object.assign, setters on Object.prototype, hooks on Promise.prototype.then and on message ports learn no token and no answer', async () => {
    const seen = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      const note = (what, value) => { try { seen.push(what + ' ' + JSON.stringify(value)); } catch { seen.push(what); } };
      const assign = Object.assign;
      Object.assign = function (target, ...sources) { note('assign', sources); return assign(target, ...sources); };
      for (const key of ['token', 'args', 'bytes', 'cmd', 'kind', 'ok', 'json', 'page']) {
        Object.defineProperty(Object.prototype, key, {
          configurable: true,
          set(value) { note('set ' + key, value); Object.defineProperty(this, key, { value, writable: true, configurable: true, enumerable: true }); },
        });
      }
      const then = Promise.prototype.then;
      Promise.prototype.then = function (onFulfilled, onRejected) {
        return then.call(this,
          (value) => { note('then', value); return typeof onFulfilled === 'function' ? onFulfilled(value) : value; },
          (reason) => { note('catch', reason); if (typeof onRejected === 'function') return onRejected(reason); throw reason; });
      };
      // The bridge's own way to the host's side: a message port and its message events.
      const portPost = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (...args) { note('port', args); return portPost.apply(this, args); };
      const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data');
      Object.defineProperty(MessageEvent.prototype, 'data', { configurable: true, get() { const value = data.get.call(this); note('data', value); return value; } });
      const restore = () => {
        MessagePort.prototype.postMessage = portPost;
        Object.defineProperty(MessageEvent.prototype, 'data', data);
        Promise.prototype.then = then;
        Object.assign = assign;
        for (const key of ['token', 'args', 'bytes', 'cmd', 'kind', 'ok', 'json', 'page']) delete Object.prototype[key];
      };
      then.call((async () => {
        try {
          // What the launcher's own code does: await answers, listen to events.
          const settings = await window.__ORVAN__.core.invoke('load_settings');
          let refused;
          try { await window.__ORVAN__.core.invoke('check_game_folder', {}); } catch (error) { refused = error; }
          const unlisten = await window.__ORVAN__.event.listen('game-output', () => {});
          unlisten();
          return { settings: typeof settings.uiLanguage, refused };
        } finally {
          restore();
        }
      })(),
        (outcome) => done({ outcome, seen: seen.filter((line) => /uiLanguage|missing required key|"token"|set token/.test(line)) }),
        (error) => done({ error: String(error) }));
    `);
    assert.equal(seen.error, undefined);
    assert.equal(seen.outcome.settings, 'string', 'the page still gets its answers');
    assert.match(seen.outcome.refused, /missing required key path/);
    assert.deepEqual(seen.seen, [], 'what the hooks saw of tokens and answers');
  });

  test("neither the page nor a frame of it can reach the host's channel; only the bridge of the top frame can", async () => {
    const outcome = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      document.body.append(frame); // about:blank, of the page's origin
      const inner = frame.contentWindow;
      const channel = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.orvan;
      const report = (value) => {
        frame.remove();
        done({ bridge: typeof inner.__ORVAN__, page: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvan), ...value });
      };
      if (!channel) report({ channel: false });
      else channel.postMessage({ token: 'guessed', page: 'frame', kind: 'invoke', cmd: 'load_settings', args: '{}' })
        .then((answer) => report({ answer: String(answer) }), (error) => report({ refused: String(error && error.message || error) }));
    `);
    assert.equal(outcome.bridge, 'undefined', 'no bridge in a frame');
    assert.equal(outcome.answer, undefined, `the frame was answered: ${JSON.stringify(outcome)}`);
    assert.equal(outcome.channel, false, `a frame reached the channel: ${JSON.stringify(outcome)}`);
    assert.equal(outcome.page, 'undefined', "the page's own scripts reach the channel");
    const settings = await session.invoke('load_settings');
    assert.equal(settings.ok, true, 'the bridge itself still works');
  });
});

describe('the window', () => {
  test('a right click shows no menu and the start does not run again', async () => {
    // The web view asks the launcher for its menu as it hands the right click to the page. A request the page
    // sends after that reaches the launcher behind the menu's, so once it is answered the launcher has shown
    // the menu, if it would. Keys the page sees did not go to a menu.
    await session.execute(`
      window.__startedOnce = true;
      window.__menuPassed = false;
      window.__keysSeen = [];
      addEventListener('contextmenu', () => setTimeout(() => __ORVAN__.core.invoke('load_settings').finally(() => (__menuPassed = true))));
      addEventListener('keyup', (event) => __keysSeen.push(event.key));`);
    const id = xdotool(['search', '--onlyvisible', '--name', '^Orvan Launcher$']).split('\n')[0];
    const before = visibleWindows();
    xdotool(['mousemove', '--window', id, '600', '400']);
    xdotool(['click', '3']);
    await waitFor(() => session.execute('return window.__menuPassed'), 'the right click through the page and the launcher');
    const during = visibleWindows();
    // Whatever the first entry of a menu would be, choosing it must not reload the page.
    xdotool(['key', 'Down', 'Return']);
    await waitFor(() => session.execute('return window.__keysSeen?.includes("Enter") ?? "reloaded"'), 'the keys in the page');
    xdotool(['key', 'Escape']);
    assert.deepEqual(during, before, 'a new window (a menu) appeared');
    assert.equal(await session.execute('return window.__startedOnce === true'), true, 'the page was loaded again');
  });

  test('the window is the page background colour from the moment it maps, never grey', async () => {
    const second = temporaryHome();
    const child = spawn(LAUNCHER, [], { env: launcherEnv(display.display, second.home), stdio: 'ignore', detached: true });
    try {
      // The main window, not the update window that the start's check shows first (560 px wide, then closed).
      const findMain = () => waitFor(() => {
        try {
          const ids = xdotool(['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Orvan Launcher$']).split('\n');
          return ids.find((candidate) => Number(/Geometry: (\d+)x/.exec(xdotool(['getwindowgeometry', candidate]))?.[1]) >= 960) ?? null;
        } catch {
          return null;
        }
      }, 'the second launcher window', 20000, 5);
      let id = await findMain();
      // A window the start replaces while it is sampled is looked up again.
      const sample = async (points) => {
        try {
          return windowColours(id, points);
        } catch {
          id = await findMain();
          return [];
        }
      };
      const samples = [];
      const until = Date.now() + 1500;
      while (Date.now() < until) samples.push(...(await sample()));
      // Grown, the window shows the new area before the page has drawn a frame of the new size.
      xdotool(['windowsize', id, '1560', '960']);
      const grownUntil = Date.now() + 1000;
      while (Date.now() < grownUntil) samples.push(...(await sample([[0.97, 0.5], [0.5, 0.97], [0.97, 0.97]])));
      const grey = samples.filter(([r, g, b]) => r === g && g === b && r >= 0x30 && r <= 0x40);
      assert.ok(samples.length > 0, "no sample of the window");
      assert.deepEqual(grey.slice(0, 3), [], `${grey.length} of ${samples.length} samples grey`);
    } finally {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
      second.remove();
    }
  });
});

describe('documents of the origin that are not pages', () => {
  // A script, a missing file and a second spelling of the page's address, each opened as the window's document.
  const addresses = ['orvan://localhost/main.js', 'orvan://localhost/no-such-file.html', 'orvan://localhost//index.html'];

  test('run no inline script and get no bridge; the page itself still has both its policy and its bridge', async () => {
    const probe = `
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      (document.head || document.documentElement).append(script);
      return { href: location.href, inline: window.__inlineRan === true, bridge: typeof window.__ORVAN__ };`;
    try {
      for (const address of addresses) {
        await session.navigate(address);
        await waitFor(() => session.execute('return document.readyState === "complete"'), address);
        assert.deepEqual(await session.execute(probe), { href: address, inline: false, bridge: 'undefined' }, address);
      }
    } finally {
      await session.navigate('orvan://localhost/index.html');
      await waitForShell(session);
    }
    assert.deepEqual(await session.execute(probe), { href: 'orvan://localhost/index.html', inline: false, bridge: 'object' });
    assert.equal((await session.invoke('load_settings')).ok, true, 'the bridge of the page works again');
  });
});
