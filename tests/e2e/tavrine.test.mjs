// The online service's live events reach the real launcher's page: with the stand-in service on 127.0.0.1, the
// page starts the events channel, another player's friend request arrives as a tavrine-event, and after the page
// stops the channel its stream is closed.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { closeInOrder, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor } from './harness.mjs';
import { serviceEnv, startStandin } from './support/standin.mjs';

let standin;
let display;
let ann;
let bob;
let driver;
let session;

before(async () => {
  standin = await startStandin();
  await standin.control('/control/settings', { email_codes: false });
  ann = temporaryHome();
  bob = temporaryHome();
  for (const [home, name] of [[ann.home, 'ann'], [bob.home, 'bob']]) {
    const answer = standin.invokeAs(home, 'tavrine_verify', { purpose: 'create', email: `${name}@example.test`, code: null, gamertag: name, language: 'en' });
    assert.match(answer, /^ok /, `${name} could not create an account: ${answer}`);
  }
  display = await startDisplay();
  ({ driver, session } = await startLauncher(launcherEnv(display.display, ann.home, serviceEnv(standin))));
});

after(() => closeInOrder(session, driver, display, standin, ann, bob));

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
  const accounts = await standin.control('/control/accounts');
  const annTag = accounts.find((a) => a.gamertag === 'ann').tag;
  const bobTag = accounts.find((a) => a.gamertag === 'bob').tag;
  assert.equal(
    standin.invokeAs(bob.home, 'tavrine_friends', { path: '/v1/friends/request', body: { name: `ann#${annTag}` } }),
    'ok {"result":"requested"}',
  );
  const seen = await waitFor(
    () => session.execute('const e = window.__seenTavrine.find((e) => e.event === "tavrine-event"); return e && e.payload'),
    'the friend request in the page',
  );
  assert.deepEqual(seen, { event: 'friend_request', data: { id: 2, name: `bob#${bobTag}` } });

  await session.executeAsync(`__ORVAN__.core.invoke('tavrine_events_stop').then(arguments[arguments.length - 1])`);
  await waitFor(async () => (await standin.control('/control/streams')) === 0, 'the stopped stream to close');
});
