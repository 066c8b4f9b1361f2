// The online service's live events reach the real launcher's page: with the stand-in service on 127.0.0.1, the
// page starts the events channel, another player's friend request arrives as a tavrine-event, and after the page
// stops the channel its stream is closed.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, Driver, LAUNCHER, launcherEnv, startDisplay, temporaryHome, waitFor, waitForShell } from './harness.mjs';

let standin;
let base;
let display;
let ann;
let bob;
let driver;
let session;

function startStandin() {
  const child = spawn(path.join(BUILD_DIR, 'test-programs', 'test-tavrine-standin'), [], {
    detached: true,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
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

// A test control of the stand-in: a POST with a body, or a GET without one.
async function control(route, body) {
  const options = body === undefined ? { method: 'GET' } : { method: 'POST', body: JSON.stringify(body) };
  const answer = await fetch(`${base}${route}`, options);
  return answer.json();
}

// One command through the developer tool as the player of `home` (the same folders the launcher uses).
function invokeAs(home, cmd, args) {
  const env = { ...process.env, HOME: home, TAVRINE_API_URL: base, NO_PROXY: '*' };
  for (const name of ['XDG_DATA_HOME', 'http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY']) delete env[name];
  const run = spawnSync(path.join(BUILD_DIR, 'orvan-invoke'), [cmd, JSON.stringify(args)], { env, encoding: 'utf8' });
  return run.stdout.trim();
}

before(async () => {
  const started = await startStandin();
  standin = started.child;
  base = `http://127.0.0.1:${started.port}`;
  await control('/control/settings', { email_codes: false });
  ann = temporaryHome();
  bob = temporaryHome();
  for (const [home, name] of [[ann.home, 'ann'], [bob.home, 'bob']]) {
    const answer = invokeAs(home, 'tavrine_verify', { purpose: 'create', email: `${name}@example.test`, code: null, gamertag: name, language: 'en' });
    assert.match(answer, /^ok /, `${name} could not create an account: ${answer}`);
  }
  display = await startDisplay();
  driver = await Driver.start(launcherEnv(display.display, ann.home, { TAVRINE_API_URL: base, NO_PROXY: '*' }));
  session = await driver.session(LAUNCHER);
  await waitForShell(session);
});

after(async () => {
  await session?.end();
  await driver?.stop();
  await display?.stop();
  try {
    process.kill(-standin.pid, 'SIGKILL');
  } catch {}
  ann?.remove();
  bob?.remove();
});

test("another player's friend request reaches the page as a tavrine-event", async () => {
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__seenTavrine = [];
    const keep = ({ event, payload }) => window.__seenTavrine.push({ event, payload });
    Promise.all([__ORVAN__.event.listen('tavrine-event', keep), __ORVAN__.event.listen('tavrine-events-state', keep)])
      .then(() => __ORVAN__.core.invoke('tavrine_events_start'))
      .then(done, (error) => done(String(error)));`);
  await waitFor(
    () => session.execute('return window.__seenTavrine.some((e) => e.event === "tavrine-events-state" && e.payload.connected)'),
    'the events stream to open',
  );
  const accounts = await control('/control/accounts');
  const annTag = accounts.find((a) => a.gamertag === 'ann').tag;
  const bobTag = accounts.find((a) => a.gamertag === 'bob').tag;
  assert.equal(
    invokeAs(bob.home, 'tavrine_friends', { path: '/v1/friends/request', body: { name: `ann#${annTag}` } }),
    'ok {"result":"requested"}',
  );
  const seen = await waitFor(
    () => session.execute('const e = window.__seenTavrine.find((e) => e.event === "tavrine-event"); return e && e.payload'),
    'the friend request in the page',
  );
  assert.deepEqual(seen, { event: 'friend_request', data: { id: 2, name: `bob#${bobTag}` } });

  await session.executeAsync(`__ORVAN__.core.invoke('tavrine_events_stop').then(arguments[arguments.length - 1])`);
  await waitFor(async () => (await control('/control/streams')) === 0, 'the stopped stream to close');
});
