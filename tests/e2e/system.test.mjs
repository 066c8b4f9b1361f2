// The machine description in the real launcher: the Play view names this platform from get_system_info, and
// the build-log command refuses a path outside the per-user build folder.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { ENGLISH_SYSTEM, LOCAL_PLAYER, closeInOrder, openLauncher } from './harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const english = JSON.parse(readFileSync(path.join(ROOT, 'src/locales/en.json'), 'utf8'));

let display, home, driver, session;

before(async () => {
  ({ display, home, driver, session } = await openLauncher({ settings: LOCAL_PLAYER, env: ENGLISH_SYSTEM, scriptTimeout: 60000 }));
});

after(() => closeInOrder(session, driver, display, home));

const invoke = (cmd, args) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__ORVAN__.core.invoke(arguments[0], arguments[1]).then(
       (value) => done({ value, keys: value && Object.keys(value) }),
       (error) => done({ error }),
     );`,
    [cmd, args],
  );

test('the Play view names Linux from the system description', async () => {
  const eyebrow = await session.execute(`return document.getElementById('play-eyebrow').textContent`);
  assert.equal(eyebrow, english.play.eyebrow.replace('{platform}', 'Linux'));
  assert.equal(eyebrow, 'Native Linux port · Stonereach 3');
});

test('get_system_info answers this machine in the fixed key order', async () => {
  // The keys as the page sees them (the driver's own transfer of the value does not keep their order).
  const { value, keys, error } = await invoke('get_system_info', {});
  assert.equal(error, undefined);
  assert.deepEqual(keys, ['chip', 'gpus', 'memoryGb', 'arch', 'os']);
  assert.equal(value.os, 'linux');
  assert.equal(value.arch, os.machine());
  assert.equal(value.memoryGb, Math.floor(os.totalmem() / 2 ** 30));
  assert.ok(Array.isArray(value.gpus));
});

test('show_build_log refuses a build.log outside the build folder', async () => {
  const data = path.join(home.home, '.local/share/com.stonereach3orvan.launcher');
  mkdirSync(path.join(data, 'build/1.0'), { recursive: true });
  const outside = path.join(home.home, 'build.log');
  writeFileSync(outside, 'log\n');
  const { error } = await invoke('show_build_log', { path: outside });
  assert.equal(error, `not a build log: ${outside}`);
});
