// The harness the other files stand on, against the real launcher: a view's entrance cut short counts as over, a
// restart whose start fails leaves the next test a launcher (or a session that says why), and a failed test leaves a
// picture of its display and what its processes printed, named after it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { LAUNCHER, LOCAL_PLAYER, closeInOrder, openLauncher, waitForViewDrawn } from './harness.mjs';
import { decodePng } from './support/png.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FAILURES = path.join(HERE, 'artifacts', 'failures');
// The module support/failsOnPurpose.mjs has GTK load, which does not exist.
const MISSING_MODULE = 'orvan-e2e-no-such-module';

let display, home, driver, session;

before(async () => {
  ({ display, home, driver, session } = await openLauncher({ settings: LOCAL_PLAYER, scriptTimeout: 60000 }));
});

after(() => closeInOrder(session, driver, display, home));

test('an entrance cut short by the welcome dialog, which hides the shell, counts as over', async () => {
  // As the wait takes the shown view's entrance in, another view starts its entrance and the welcome dialog opens
  // over it, as it does when the start hears that this device is no longer linked: the shell goes, and its entrance
  // with it.
  await session.execute(`
    const shown = document.querySelector('section.view.is-active');
    window.entranceCut = null;
    shown.getAnimations = () => {
      delete shown.getAnimations;
      document.querySelector('.nav-item[data-view="install"]').click();
      const entrance = document.querySelector('section.view[data-view="install"]').getAnimations();
      for (const animation of entrance) animation.finished.catch((error) => (window.entranceCut = error.name));
      document.getElementById('welcome').hidden = false;
      return entrance;
    };`);
  await waitForViewDrawn(session);
  assert.deepEqual(await session.execute(`
    const welcome = document.getElementById('welcome');
    const open = !welcome.hidden;
    welcome.hidden = true;
    return [open, window.entranceCut, document.querySelector('section.view.is-active').dataset.view];`), [true, 'AbortError', 'install']);
});

// A launcher whose start with `dialogs` fails `failures` times, then succeeds: the first starts find this version's
// notes read, so What's new never opens; the later ones start in a HOME of their own, where it does.
function launcherFailingAtFirst(failures) {
  const file = path.join(home.home, `launcher-failing-${failures}`);
  const fresh = mkdtempSync(path.join(home.home, 'fresh-'));
  writeFileSync(file, `#!/bin/sh
echo x >>'${file}.starts'
[ "$(wc -l <'${file}.starts')" -le ${failures} ] || export HOME='${fresh}'
exec '${LAUNCHER}' "$@"
`);
  chmodSync(file, 0o755);
  return file;
}

test('a restart whose start fails fails, and leaves the session on a launcher started once more', async () => {
  await assert.rejects(session.restart(driver, { binary: launcherFailingAtFirst(1), scriptTimeout: 60000, dialogs: true }),
    /timed out waiting for What's new/);
  assert.equal(await session.execute('return document.readyState === "complete" && location.href'), 'orvan://localhost/index.html');
});

test('a restart whose second start fails too leaves a session that says why, until a restart that starts', async () => {
  await assert.rejects(session.restart(driver, { binary: launcherFailingAtFirst(2), scriptTimeout: 60000, dialogs: true }),
    /timed out waiting for What's new/);
  assert.throws(() => session.execute('return 1'), /^Error: no launcher: it did not start again \(timed out waiting for What's new; once more: timed out waiting for What's new\)$/);
  await session.restart(driver, { binary: LAUNCHER, scriptTimeout: 60000 });
  assert.equal(await session.execute('return 1'), 1);
});

test('a failed test leaves a picture of its display and what the processes printed during it, named after it', async () => {
  const fixture = path.join(HERE, 'support', 'failsOnPurpose.mjs');
  // A test run of its own: the runner of this file would not run another file from inside it.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const run = spawn(process.execPath, ['--test', '--test-reporter=spec', fixture], { cwd: HERE, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  run.stdout.on('data', (chunk) => (output += chunk));
  run.stderr.on('data', (chunk) => (output += chunk));
  const status = await new Promise((resolve) => run.once('close', resolve));
  assert.notEqual(status, 0, output);
  assert.match(output, /failed on purpose/);

  const left = readdirSync(FAILURES).filter((name) => name.startsWith('failsOnPurpose--')).sort();
  assert.deepEqual(left, ['failsOnPurpose--a-test-that-fails-on-purpose.png', 'failsOnPurpose--a-test-that-fails-on-purpose.stderr.txt']);
  const picture = decodePng(readFileSync(path.join(FAILURES, left[0])));
  assert.deepEqual([picture.width, picture.height], [1600, 1000]);
  const colours = new Set();
  for (let at = 0; at < picture.pixels.length && colours.size < 10; at += 4) colours.add(picture.pixels.readUInt32BE(at));
  assert.ok(colours.size >= 10, 'the picture shows a window, not an empty screen');
  const stderr = readFileSync(path.join(FAILURES, left[1]), 'utf8');
  assert.match(stderr, new RegExp(`^== WebKitWebDriver .*\\n(.*\\n)*.*Failed to load module "${MISSING_MODULE}"`, 'm'), stderr);
  assert.match(stderr, /^== sh -c .*\n(.*\n)*said during the test$/m, stderr);
  assert.ok(!stderr.split('\n').includes('said before the test'), 'only what was printed during the test');
  assert.equal(existsSync(path.join(FAILURES, 'failsOnPurpose--a-test-that-passes.png')), false);
});
