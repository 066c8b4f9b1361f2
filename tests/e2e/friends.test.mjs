// The friends panel in the real launcher against the stand-in service on 127.0.0.1, with a developer build of the
// fake runtime as the game: friend requests accepted and declined, a friend added, Join while idle starts the game
// with the room's code, while the game runs Invite reaches the friend, Join writes the join file and a friend
// request waits until the launcher is in front again; report, remove and block.
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, TEST_LAUNCHER, closeInOrder, dataFolder, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor } from './harness.mjs';
import { controlStandin } from './support/standin.mjs';

const PROGRAMS = path.join(BUILD_DIR, 'test-programs');

let standin;
let base;
let display;
let ann; // the player in the launcher
let bob;
let cy;
let driver;
let session;
let runtime;
const tags = {};

function startStandin() {
  const child = spawn(path.join(PROGRAMS, 'test-tavrine-standin'), [], { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /^port (\d+)\n/.exec(text);
      if (match) resolve({ child, port: Number(match[1]) });
    });
    child.once('exit', () => reject(new Error(`the stand-in service ended: ${text}`)));
  });
}

const control = (route, body) => controlStandin(base, route, body);

// One command through the developer tool as the player of `home`; answers the parsed answer or throws.
function invokeAs(home, cmd, args) {
  const env = { ...process.env, HOME: home, TAVRINE_API_URL: base, NO_PROXY: '*' };
  for (const name of ['XDG_DATA_HOME', 'http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY']) delete env[name];
  const run = spawnSync(path.join(BUILD_DIR, 'orvan-invoke'), [cmd, JSON.stringify(args)], { env, encoding: 'utf8' });
  const line = run.stdout.trim().split('\n').at(-1) ?? '';
  if (!line.startsWith('ok ')) throw new Error(`${cmd} as ${home}: ${run.stdout}${run.stderr}`);
  return JSON.parse(line.slice(3));
}

const accountId = async (name) => (await control('/control/accounts')).find((a) => a.gamertag === name).id;
const full = (name) => `${name}#${tags[name]}`;
const inPage = (body, args) => session.execute(body, args);
const pageState = () => session.executeAsync('import("./main.js").then((main) => arguments[0](JSON.parse(JSON.stringify(main.state))))');
const toasts = () => inPage('return window.__toasts');
const rows = () => inPage(`return [...document.querySelectorAll('#friends-body .friends-section, #friends-body .friend-row')]
  .map((e) => e.classList.contains('friends-section') ? '# ' + e.textContent : e.querySelector('b').textContent + '|' + e.querySelector('small').textContent)`);

// Clicks, as the player does, the first element under `css` that `pick` (a function body given the candidates and
// the arguments) answers. The panel draws itself again whenever the lists change, so a click that finds its
// element replaced is tried again.
async function clickWhere(pick, args, what) {
  await waitFor(async () => {
    const id = await inPage(`const found = (() => { ${pick} })();
      if (!found) return null;
      found.id = found.id || 'e2e-target-' + Math.random().toString(36).slice(2);
      return found.id;`, args);
    if (!id) return false;
    try {
      await session.click(await session.findElement(`#${id}`));
      return true;
    } catch (error) {
      if (/no such element|stale/.test(error.message)) return false;
      throw error;
    }
  }, what);
}

const clickIn = (name, label) => clickWhere(`
  const row = [...document.querySelectorAll('#friends-body .friend-row')].find((r) => r.querySelector('b').textContent === arguments[0]);
  return row && [...row.querySelectorAll('button')].find((b) => b.textContent === arguments[1]);`, [name, label], `${label} in the row of ${name}`);

const clickText = (css, text) => clickWhere(`
  return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]);`, [css, text], text);

const waitForToast = (text, timeoutMs = 15000) => waitFor(async () => (await toasts()).includes(text), `the message "${text}"`, timeoutMs);
const runs = () =>
  existsSync(path.join(runtime, 'fake-runs.jsonl'))
    ? readFileSync(path.join(runtime, 'fake-runs.jsonl'), 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : [];

function findFile(folder, name) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const at = path.join(folder, entry.name);
    if (entry.isFile() && entry.name === name) return at;
    if (entry.isDirectory() && !entry.isSymbolicLink()) {
      const found = findFile(at, name);
      if (found) return found;
    }
  }
  return null;
}

before(async () => {
  const started = await startStandin();
  standin = started.child;
  base = `http://127.0.0.1:${started.port}`;
  await control('/control/settings', { email_codes: false });
  ann = temporaryHome();
  bob = temporaryHome();
  cy = temporaryHome();
  for (const [home, name] of [[ann.home, 'ann'], [bob.home, 'bob'], [cy.home, 'cy']]) {
    invokeAs(home, 'tavrine_verify', { purpose: 'create', email: `${name}@example.test`, code: null, gamertag: name, language: 'en' });
  }
  for (const account of await control('/control/accounts')) tags[account.gamertag] = account.tag;

  // Ann plays a developer build of the fake runtime, keeps the window open while playing, and uses her account.
  const build = path.join(ann.home, 'dev-build');
  mkdirSync(build, { recursive: true });
  copyFileSync(path.join(PROGRAMS, 'test-fake_runtime'), path.join(build, 'orvan.exe'));
  runtime = path.join(dataFolder(ann.home), 'runtime');
  mkdirSync(runtime, { recursive: true });
  writeFileSync(path.join(runtime, 'fake-scenario.json'), JSON.stringify({ runs: [[{ out: 'in the game' }, { until_file: 'end-game' }, { exit: 0 }]] }));
  const game = path.join(ann.home, 'game');
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['folder', game, '--edition', 'world', '--languages', 'INT']);
  const settings = invokeAs(ann.home, 'load_settings', {});
  invokeAs(ann.home, 'save_settings', { settings: { ...settings, gameFolder: game, userName: 'ann', account: 'tavrine', minimizeWhilePlaying: false } });

  display = await startDisplay();
  const env = launcherEnv(display.display, ann.home, { TAVRINE_API_URL: base, NO_PROXY: '*', ORVAN_RUNTIME_BUILD: build, ORVAN_KIT: undefined });
  ({ driver, session } = await startLauncher(env, { binary: TEST_LAUNCHER, dialogs: true }));
  await inPage(`window.__toasts = [];
    new MutationObserver((records) => { for (const r of records) for (const n of r.addedNodes) window.__toasts.push(n.textContent); })
      .observe(document.getElementById('toast'), { childList: true });`);
  await waitFor(() => inPage('return !document.getElementById("friends-panel").hidden'), 'the friends panel', 20000);
  await waitFor(async () => (await control('/control/streams')) === 1, 'the events stream');
  // The window must have the focus for the launcher to be in front.
  if (!(await inPage('return document.hasFocus()'))) await session.invoke('test_window', { label: 'main', op: 'focus' });
  await waitFor(() => inPage('return document.hasFocus() && document.visibilityState === "visible"'), 'the window in front');
});

after(async () => {
  try {
    writeFileSync(path.join(runtime, 'end-game'), '');
  } catch {}
  await closeInOrder(session, driver, display);
  try {
    process.kill(-standin.pid, 'SIGKILL');
  } catch {}
  for (const home of [ann, bob, cy]) home?.remove();
});

test('a friend request shows while the launcher is in front; Accept makes them friends, Decline refuses another', async () => {
  assert.deepEqual(await rows(), []);
  assert.equal(await inPage('return document.querySelector("#friends-body .friends-empty")?.textContent'), 'Add your first friend with their Gamertag#tag.');
  invokeAs(bob.home, 'tavrine_friends', { path: '/v1/friends/request', body: { name: full('ann') } });
  await waitForToast(`${full('bob')} sent you a friend request`);
  await waitFor(async () => (await rows()).includes(`${full('bob')}|Wants to be your friend`), 'the request row');
  await clickIn(full('bob'), 'Accept');
  await waitForToast(`${full('bob')} is your friend now`);
  await waitFor(async () => {
    const now = await rows();
    return now.length === 1 && now[0].startsWith(`${full('bob')}|Last seen `);
  }, 'bob among the friends');

  invokeAs(cy.home, 'tavrine_friends', { path: '/v1/friends/request', body: { name: full('ann') } });
  await waitFor(async () => (await rows()).includes(`${full('cy')}|Wants to be your friend`), "cy's request");
  await clickIn(full('cy'), 'Decline');
  await waitFor(async () => !(await rows()).some((line) => line.startsWith(full('cy'))), 'the declined request to go');
  const accounts = await control('/control/accounts');
  assert.deepEqual(accounts.find((a) => a.gamertag === 'ann').friends, [await accountId('bob')]);
});

test('adding a friend by Gamertag#tag sends the request; it shows as sent until they accept', async () => {
  await inPage(`const field = document.getElementById('friends-add-name'); field.focus();`);
  await session.execute(`document.getElementById('friends-add-name').value = arguments[0];`, [`  cy  #${tags.cy} `]);
  await session.click(await session.findElement('#friends-add button[type=submit]'));
  await waitForToast(`Request sent to ${full('cy')}`);
  await waitFor(async () => (await rows()).includes(`${full('cy')}|Pending`), 'the sent request');
  invokeAs(cy.home, 'tavrine_friends', { path: '/v1/friends/accept', body: { id: await accountId('ann') } });
  await waitFor(async () => (await rows()).some((line) => line.startsWith(`${full('cy')}|Last seen `)), 'cy among the friends');
});

test('Join while the game is idle starts the fake game with the room option', async () => {
  await control('/control/room', { gamertag: 'bob', code: 'BobRoom-01', joinable: true });
  await waitFor(async () => (await rows()).includes(`${full('bob')}|Playing Stonereach 3 · room open`), "bob's open room");
  const before = runs().length;
  await clickIn(full('bob'), 'Join');
  await waitForToast(`Joining ${full('bob')}'s room…`);
  await waitFor(() => runs().length > before, 'the game to start', 30000);
  assert.ok(runs()[before].args.includes('--tavrine_join_code=BobRoom-01'), JSON.stringify(runs()[before].args));
  await waitFor(async () => (await pageState()).game === 'running', 'the game running');
});

test('while the game runs: Invite reaches the friend, Join writes the join file, a friend request waits', async () => {
  // Invite: shown while the game runs; the service needs Ann's own room.
  await control('/control/room', { gamertag: 'ann', code: 'AnnRoom-02', joinable: true });
  await clickIn(full('bob'), 'Invite');
  await waitForToast(`Invitation sent to ${full('bob')}`);
  const invited = invokeAs(bob.home, 'tavrine_friends', { path: '/v1/friends', body: {} });
  assert.deepEqual(invited.invitations.map((inv) => inv.from.name), [full('ann')]);

  // Join while running: the code goes into the join file of the saves folder.
  await clickIn(full('bob'), 'Join');
  const file = await waitFor(() => findFile(ann.home, 'tavrine-join-request.txt'), 'the join file');
  assert.equal(readFileSync(file, 'utf8'), 'BobRoom-01');
  assert.equal(existsSync(`${file}.part`), false);

  // A request from a stranger waits while the game runs: no message.
  const dan = temporaryHome();
  try {
    invokeAs(dan.home, 'tavrine_verify', { purpose: 'create', email: 'dan@example.test', code: null, gamertag: 'dan', language: 'en' });
    tags.dan = (await control('/control/accounts')).find((a) => a.gamertag === 'dan').tag;
    const seen = (await toasts()).length;
    // The events the page gets from here on, seen after the page's own handler has taken each.
    await session.executeAsync(`const done = arguments[0];
      window.e2eEvents = [];
      __ORVAN__.event.listen('tavrine-event', (e) => e2eEvents.push(e.payload?.event)).then(() => done());`);
    invokeAs(dan.home, 'tavrine_friends', { path: '/v1/friends/request', body: { name: full('ann') } });
    await waitFor(() => session.execute('return e2eEvents.includes("friend_request")'), 'the request in the page');
    // (A read that an action started may already list the request; its message still waits.)
    assert.deepEqual((await toasts()).slice(seen), [], 'no message while the game runs');
    assert.equal((await pageState()).game, 'running');
    // The game ends; the launcher is in front again: the lists are read and the request still holds.
    writeFileSync(path.join(runtime, 'end-game'), '');
    await waitFor(async () => (await pageState()).game === 'idle', 'the game to end', 30000);
    if (!(await inPage('return document.hasFocus()'))) await session.invoke('test_window', { label: 'main', op: 'focus' });
    await waitForToast(`${full('dan')} sent you a friend request`, 20000);
    await waitFor(async () => (await rows()).includes(`${full('dan')}|Wants to be your friend`), "dan's request row");
  } finally {
    dan.remove();
  }
});

test('report, favourite, remove and block through the friend menu', async () => {
  await clickIn(full('cy'), '⋯');
  await clickText('.friend-menu button', 'Report…');
  await inPage(`const box = document.querySelector('.friend-report');
    box.querySelector('select').value = 'cheating';
    box.querySelector('select').dispatchEvent(new Event('change'));`);
  await session.execute(`const text = document.querySelector('.friend-report textarea'); text.value = arguments[0];
    text.dispatchEvent(new Event('input'));`, ['aimbot in every match']);
  await clickText('.friend-report button', 'Send report');
  await waitForToast('Report sent to Arvel');
  const reports = await control('/control/reports');
  assert.deepEqual(reports, [{ from: full('ann'), gamertag: full('cy'), reason: 'cheating', text: 'aimbot in every match' }]);

  await clickIn(full('bob'), '⋯');
  await clickText('.friend-menu button', 'Mark as favourite');
  await waitFor(async () => (await rows()).some((line) => line.startsWith(`★ ${full('bob')}|`)), 'bob as a favourite');

  await clickIn(full('cy'), '⋯');
  await clickText('.friend-menu button', 'Remove friend');
  await waitForToast(`${full('cy')} removed`);
  await waitFor(async () => !(await rows()).some((line) => line.startsWith(full('cy'))), 'cy to go');

  await clickIn(`★ ${full('bob')}`, '⋯');
  await clickText('.friend-menu button', 'Block');
  await waitForToast(`${full('bob')} blocked`);
  await waitFor(async () => !(await rows()).some((line) => line.includes(full('bob'))), 'bob to go');
  const annNow = (await control('/control/accounts')).find((a) => a.gamertag === 'ann');
  assert.deepEqual(annNow.friends, []);
});
