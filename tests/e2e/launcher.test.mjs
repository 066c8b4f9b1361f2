// The shipped launcher, started by WebKitWebDriver under Xvfb and driven through its own pages.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { LAUNCHER, VERSION, closeInOrder, closeThroughWindowManager, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, waitForStoredLocally, writeLauncherSettings, xdotoolOn } from './harness.mjs';
import { installFakeBrowser } from './support/fakeBrowser.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

const ARTIFACTS = path.join(HERE, 'artifacts');

let display, home, driver, session;
let opened; // the file the stand-in browser writes each address it is given to

function openedAddresses() {
  return existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
}

const xdotool = (args) => xdotoolOn(display.display, args);

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  opened = installFakeBrowser(home.home, ['http', 'https', 'mailto']);
  // This version's notes already read, so What's new does not cover the page the tests click in.
  writeLauncherSettings(home.home, `seen_release_notes = "${VERSION}"\n`);
  ({ driver, session } = await startLauncher(launcherEnv(display.display, home.home)));
});

after(() => closeInOrder(session, driver, display, home));

describe('start-up', () => {
  test('the main window shows its page with the bridge and nothing else of the host', async () => {
    const page = await session.execute(`return {
      url: location.href, title: document.title, visible: document.visibilityState,
      keys: Object.keys(window.__ORVAN__), frozen: Object.isFrozen(window.__ORVAN__) && Object.isFrozen(window.__ORVAN__.core),
      channels: [typeof __ORVAN__.core.invoke, typeof __ORVAN__.event.listen, typeof __ORVAN__.app.getVersion,
                 typeof __ORVAN__.webview.onDragDropEvent],
      emit: 'emit' in __ORVAN__.event,
    }`);
    assert.equal(page.url, 'orvan://localhost/index.html');
    assert.equal(page.visible, 'visible');
    assert.deepEqual(page.keys, ['core', 'event', 'app', 'webview']);
    assert.ok(page.frozen);
    assert.deepEqual(page.channels, ['function', 'function', 'function', 'function']);
    assert.equal(page.emit, false);
    const version = await session.executeAsync('window.__ORVAN__.app.getVersion().then(arguments[0])');
    assert.equal(version, VERSION);
    const replaced = await session.execute('try { window.__ORVAN__ = 1; } catch {} return window.__ORVAN__ !== 1');
    assert.ok(replaced);
  });

  test('a screenshot of the main window is kept', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const png = await session.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    writeFileSync(path.join(ARTIFACTS, 'main-window.png'), png);
  });
  test('the main window opens at 1200×760 and cannot be made smaller than 960×620', async () => {
    assert.deepEqual(await session.execute('return [innerWidth, innerHeight]'), [1200, 760]);
    const id = xdotool(['search', '--onlyvisible', '--name', '^Orvan Launcher$']).split('\n')[0];
    xdotool(['windowsize', id, '600', '400']);
    const size = await waitFor(async () => {
      const [w, h] = await session.execute('return [innerWidth, innerHeight]');
      return w !== 1200 || h !== 760 ? [w, h] : null;
    }, 'a resize', 3000).catch(() => session.execute('return [innerWidth, innerHeight]'));
    assert.ok(size[0] >= 960 && size[1] >= 620, `inner size ${size}`);
    xdotool(['windowsize', id, '1300', '800']);
    await waitFor(async () => (await session.execute('return innerWidth')) === 1300, 'growing again', 3000);
    xdotool(['windowsize', id, '1200', '760']);
  });

});

describe('commands through the bridge', () => {
  test('an answer reaches the page with its keys in the order the core wrote them', async () => {
    const answer = await session.invoke('tavrine_server');
    assert.equal(answer.ok, true);
    assert.equal(answer.value, '{"dev":false,"choice":"production","url":"https://api.tavrine.invalid","site":"https://tavrine.invalid"}');
  });

  test('refusals arrive as the raw error value', async () => {
    const cases = [
      ['not_a_command', undefined, '"Command not_a_command not found"'],
      ['test_emit', {}, '"Command test_emit not found"'],
      ['open_tavrine_blog', {}, '"invalid args `language` for command `open_tavrine_blog`: command open_tavrine_blog missing required key language"'],
      ['open_notice_link', { url: 'javascript:alert(1)' }, '"not an https or mailto link: javascript:alert(1)"'],
      ['tavrine_server_set', { choice: 'dev' }, '"only the development launcher chooses its Tavrine server"'],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await session.invoke(cmd, args), { ok: false, value: expected }, cmd);
  });

  test('a call that carries bytes instead of an object is refused by the dispatcher', async () => {
    const answer = await session.executeAsync(
      `window.__ORVAN__.core.invoke('open_tavrine_blog', new Uint8Array([1, 2])).then(
         (v) => arguments[0]({ ok: true, v }), (v) => arguments[0]({ ok: false, v }))`,
    );
    assert.equal(answer.ok, false);
    assert.match(answer.v, /expected a value for key language but the IPC call used a bytes payload/);
  });

  test('link commands and link clicks open the system handler, never the window', async () => {
    assert.deepEqual(await session.invoke('open_notice_link', { url: ' https://example.invalid/notice ' }), { ok: true, value: 'null' });
    // A first start shows the welcome dialog over the window; choosing a local account closes it.
    await session.execute(`
      if (!document.getElementById('welcome').hidden) {
        document.querySelector('[data-welcome-go="local"]').click();
        document.querySelector('[data-step="local"] [type=submit]').click();
      }`);
    await session.execute(`
      for (const [id, href, target] of [['blank', 'https://example.invalid/blank', '_blank'], ['plain', 'https://example.invalid/plain', ''],
                                        ['handled', 'https://example.invalid/handled', '_blank'], ['last', 'https://example.invalid/last', '_blank']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = target; a.textContent = id;
        document.body.append(a, document.createElement('br'));
      }
      document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());`);
    // A last link that opens, clicked after the others: once it has reached the browser, the others were decided.
    for (const id of ['blank', 'handled', 'plain', 'last']) await session.click(await session.findElement(`#${id}`));
    await waitFor(() => openedAddresses().includes('https://example.invalid/last'), 'the last link in the stand-in browser');
    assert.deepEqual(openedAddresses().filter((address) => !address.endsWith('/last')),
      ['https://example.invalid/notice', 'https://example.invalid/blank']);
    assert.equal(await session.execute('return location.href'), 'orvan://localhost/index.html');
  });
});

describe('the pages\' own origin', () => {
  test('files are served with their types, every answer with the security policy; unknown paths get 404', async () => {
    const answers = await session.executeAsync(`
      const done = arguments[0];
      Promise.all(['/index.html', '/', '/update.html', '/no-such-file.js', '/a%5Cb'].map(async (p) => {
        const r = await fetch(p);
        return [p, r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')];
      })).then(done, (e) => done(String(e)));`);
    const csp = "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self'";
    assert.deepEqual(answers, [
      ['/index.html', 200, 'text/html', csp],
      ['/', 200, 'text/html', csp],
      ['/update.html', 200, 'text/html', csp],
      ['/no-such-file.js', 404, 'text/plain', csp],
      ['/a%5Cb', 400, 'text/plain', csp],
    ]);
  });

  test('inline scripts and inline styles are blocked; styles set through the style object apply', async () => {
    const outcome = await session.executeAsync(`
      const done = arguments[0];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.inlineScriptRan = true;';
      document.body.append(script);
      const style = document.createElement('style');
      style.textContent = '#styled { width: 123px; }';
      document.head.append(style);
      const styled = document.createElement('div');
      styled.id = 'styled';
      styled.setAttribute('style', 'height: 77px');
      const direct = document.createElement('div');
      direct.style.width = '55px';
      document.body.append(styled, direct);
      // The policy's reports arrive as events after the fact: wait for both kinds (the session's script limit stops
      // a wait for a report that never comes).
      const finish = () => done({
        ran: window.inlineScriptRan === true,
        width: getComputedStyle(styled).width,
        height: getComputedStyle(styled).height,
        direct: getComputedStyle(direct).width,
        violations,
      });
      const seen = (kind) => violations.some((d) => d.startsWith(kind));
      const poll = () => (seen('script-src') && seen('style-src')) ? finish() : setTimeout(poll, 20);
      poll();`);
    assert.equal(outcome.ran, false);
    assert.notEqual(outcome.width, '123px');
    assert.notEqual(outcome.height, '77px');
    assert.equal(outcome.direct, '55px');
    assert.ok(outcome.violations.some((d) => d.startsWith('script-src')), outcome.violations.join());
    assert.ok(outcome.violations.some((d) => d.startsWith('style-src')), outcome.violations.join());
  });

  test('navigation to another origin and new windows are refused', async () => {
    let requests = 0;
    const server = http.createServer((req, res) => {
      requests += 1;
      res.end('<title>elsewhere</title>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const elsewhere = `http://127.0.0.1:${server.address().port}/`;
      // The navigation is asked first; the new window's answer comes back from the launcher after its decision on
      // the navigation, and a command's answer after both.
      const popup = await session.execute('location.href = arguments[0]; return window.open(arguments[0]) === null', [elsewhere]);
      assert.equal((await session.invoke('update_state')).ok, true);
      assert.equal(await session.execute('return location.href'), 'orvan://localhost/index.html');
      assert.equal((await session.windowHandles()).length, 1);
      assert.ok(popup);
      assert.equal(requests, 0);
    } finally {
      server.close();
    }
  });
});

describe('page data', () => {
  test('local storage is kept under the per-user folder across a restart', async () => {
    await session.execute('localStorage.setItem("orvan-e2e", "kept")');
    await waitForStoredLocally(session, home.home, 'orvan-e2e');
    await session.restart(driver, { shell: false });
    await waitFor(() => session.execute('return document.readyState === "complete"'), 'the main page');
    assert.equal(await session.execute('return localStorage.getItem("orvan-e2e")'), 'kept');
    const folder = path.join(home.home, '.local/share/com.stonereach3orvan.launcher/webview');
    assert.ok(existsSync(folder) && readdirSync(folder).length > 0, `${folder} holds the page data`);
  });
});

describe('process', () => {
  test('without a display the start fails with status 101 and the message', () => {
    const env = launcherEnv(display.display, home.home);
    delete env.DISPLAY;
    const run = spawnSyncText(LAUNCHER, env);
    assert.equal(run.status, 101);
    assert.match(run.stderr, /^error while running the Orvan launcher: /);
  });

  test('closing the main window ends the launcher with status 0', async () => {
    const env = launcherEnv(display.display, home.home);
    const launcher = spawn(LAUNCHER, [], { env, stdio: 'ignore' });
    const exited = new Promise((resolve) => launcher.once('exit', (code) => resolve(code)));
    try {
      const id = await waitFor(() => {
        try {
          return xdotool(['search', '--all', '--onlyvisible', '--pid', String(launcher.pid), '--name', '^Orvan Launcher$']);
        } catch {
          return null;
        }
        // The main window shows once the start's update check ends (up to 8 s); the limit only stops a hang: on
        // two loaded cores the first start took longer than a minute.
      }, 'the launcher window', 120000);
      let code = null;
      exited.then((value) => { code = value; });
      assert.ok(await closeThroughWindowManager(display.display, id.split('\n')[0], () => code !== null), 'the launcher ended');
      assert.equal(await exited, 0);
    } finally {
      launcher.kill('SIGKILL');
    }
  });
});

function spawnSyncText(command, env) {
  try {
    const stdout = execFileSync(command, [], { env, stdio: 'pipe', timeout: 20000 }).toString();
    return { status: 0, stdout, stderr: '' };
  } catch (error) {
    return { status: error.status, stdout: String(error.stdout), stderr: String(error.stderr) };
  }
}
