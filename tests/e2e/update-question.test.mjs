// What a player does with updates and release notes in the real launcher window: What's new shows once and is
// dismissed, an update found while the launcher is open is asked for, Later keeps the game playable without
// online, and a failed install from the question shows the failure. The update host is a loopback HTTPS host with a
// certificate made here; the packages are signed here by the minisign CLI.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, ENGLISH_SYSTEM, NEXT_VERSION, TEST_LAUNCHER, VERSION, closeInOrder, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, writeLauncherSettings } from './harness.mjs';
import { makeUpdateSite, startUpdateHost, updateEnv } from './support/updateHost.mjs';

const PROGRAMS = path.join(BUILD_DIR, 'test-programs');
let display, home, driver, session;
let host;
let base;
let settingsFile;

function offer(version, packageName) {
  const www = path.join(home.home, 'www');
  const signature = readFileSync(path.join(www, 'next.minisig')).toString('base64');
  writeFileSync(path.join(www, 'latest.json'), JSON.stringify({
    version, notes: '- Faster starts', pub_date: '', platforms: { 'linux-x86_64': { url: `${base}/files/${packageName}`, signature } },
  }));
}

const shown = (id) => session.execute(`return !document.getElementById(${JSON.stringify(id)}).hidden`);
const text = (id) => session.execute(`return document.getElementById(${JSON.stringify(id)}).textContent`);
const click = async (id) => session.click(await session.findElement(`#${id}`));

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  settingsFile = writeLauncherSettings(home.home, 'ui_language = "en"\naccount = "local"\n');
  const www = makeUpdateSite(home.home);
  writeFileSync(path.join(www, 'next'), 'the next launcher');
  execFileSync('minisign', ['-S', '-s', path.join(home.home, 'release.key'), '-m', path.join(www, 'next'), '-t',
    `version:${NEXT_VERSION} platform:linux-x86_64`], { stdio: 'ignore' });
  writeFileSync(path.join(www, 'tampered'), 'the next launcher, changed');
  host = await startUpdateHost(home.home, www);
  base = `https://127.0.0.1:${host.port}`;
  offer(VERSION, 'next');
  // The install replaces a copy, never the test launcher itself.
  const target = path.join(home.home, 'target');
  copyFileSync(path.join(PROGRAMS, 'orvan-launcher-test'), target);
  const env = launcherEnv(display.display, home.home, {
    ...updateEnv(home.home, `${base}/launcher-updates/latest.json`),
    ...ENGLISH_SYSTEM,
    ORVAN_TEST_UPDATE_TARGET: target,
  });
  ({ driver, session } = await startLauncher(env, { binary: TEST_LAUNCHER, scriptTimeout: 60000 }));
  await waitFor(async () => (await session.invoke('update_state')).value === 'null', "the end of the start's check");
});

after(() => closeInOrder(session, driver, host, display, home));

test("What's new shows this version's notes once and is dismissed for good", async () => {
  await waitFor(() => shown('release-notes'), "What's new");
  assert.equal(await text('release-notes-title'), `What's new in ${VERSION}`);
  const items = await session.execute('return [...document.querySelectorAll("#release-notes-list li")].map((li) => li.textContent)');
  assert.ok(items.length > 0 && items.every((item) => item.length > 0), JSON.stringify(items));
  assert.equal(await session.execute('return document.activeElement.id'), 'release-notes-dismiss');
  await click('release-notes-dismiss');
  assert.equal(await shown('release-notes'), false);
  assert.equal(await shown('release-notes-show'), true);
  await waitFor(() => readFileSync(settingsFile, 'utf8').includes(`seen_release_notes = "${VERSION}"`), 'the dismissal saved');
});

test('an update found while open is asked for; Later keeps it waiting; a failed install shows the failure', async () => {
  assert.equal(await shown('update-button'), false, 'nothing newer at start');
  offer(NEXT_VERSION, 'tampered');
  await session.executeAsync('const done = arguments[0]; import("./updateFlow.js").then((m) => m.lookForUpdate()).then(() => done())');
  await waitFor(() => shown('update-confirm'), 'the update question');
  assert.equal(await text('update-confirm-title'), `Orvan ${NEXT_VERSION} is ready`);
  assert.equal(await text('update-confirm-from'), VERSION);
  assert.equal(await text('update-confirm-to'), NEXT_VERSION);
  await click('update-confirm-no');
  assert.equal(await shown('update-confirm'), false);
  assert.equal(await text('update-waiting'), `${NEXT_VERSION} · Online is off until you update`);
  assert.equal(await text('update-button'), `Update to ${NEXT_VERSION}`);

  await click('update-button');
  await waitFor(() => shown('update-confirm'), 'the question again');
  await click('update-confirm-yes');
  await waitFor(async () => (await text('toast')) === 'The update could not be installed. Try again later.', 'the failure toast', 30000);
  assert.equal(JSON.parse((await session.invoke('test_window', { label: 'main' })).value).visible, true);
  assert.equal(JSON.parse((await session.invoke('test_window', { label: 'update' })).value).exists, false);
  assert.deepEqual(await session.invoke('update_state'), { ok: true, value: 'null' });
  assert.equal(await text('update-button'), `Update to ${NEXT_VERSION}`);
  assert.equal(readFileSync(path.join(home.home, 'target')).equals(readFileSync(path.join(PROGRAMS, 'orvan-launcher-test'))), true);
});
