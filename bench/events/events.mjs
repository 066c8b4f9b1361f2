// A burst of 100,000 game-output-sized events from a worker thread to one page listener, while the page keeps
// calling a command: events per second, and the longest time a command waited for its answer meanwhile. The
// events are named test-event: the host drops the older game-output lines of a page that falls behind, and
// the Play view would draw them.
import { Driver, TEST_LAUNCHER, launcherEnv, startDisplay, temporaryHome, waitFor } from '../../tests/e2e/harness.mjs';

const COUNT = 100000;
const ROUNDS = Number(process.env.ORVAN_BENCH_ROUNDS ?? 3);

const BURST = `
  const [count, done] = [arguments[0], arguments[arguments.length - 1]];
  const payload = { stream: 'stdout', line: '[render] frame 000123 presented in 16.6 ms, 2048 draws, 96 MiB in flight ok' };
  let received = 0, longestWait = 0, commands = 0, finished = false, start, unlisten;
  const finish = () => {
    finished = true;
    unlisten();
    const ms = performance.now() - start;
    done({ ms, rate: (count / ms) * 1000, longestWait, commands });
  };
  __ORVAN__.event.listen('test-event', (e) => { if (e.payload.line.length && ++received === count) finish(); }).then((stop) => {
    unlisten = stop;
    start = performance.now();
    __ORVAN__.core.invoke('test_emit', { event: 'test-event', payload, count });
    (async () => {
      while (!finished) {
        const asked = performance.now();
        await __ORVAN__.core.invoke('tavrine_server');
        longestWait = Math.max(longestWait, performance.now() - asked);
        commands++;
      }
    })();
  });`;

const display = await startDisplay();
const home = temporaryHome();
const driver = await Driver.start(launcherEnv(display.display, home.home));
try {
  const session = await driver.session(TEST_LAUNCHER);
  await session.setTimeouts({ script: 120000 });
  await waitFor(() => session.execute('return document.readyState === "complete"'), 'the page');
  await session.executeAsync(BURST, [10000]); // warm-up
  const runs = [];
  for (let i = 0; i < ROUNDS; i++) runs.push(await session.executeAsync(BURST, [COUNT]));
  const rate = Math.min(...runs.map((r) => r.rate));
  const wait = Math.max(...runs.map((r) => r.longestWait));
  console.log(`event burst of ${COUNT} game-output-sized events from a worker thread (${ROUNDS} runs):`);
  for (const r of runs)
    console.log(`  ${r.ms.toFixed(0)} ms, ${Math.round(r.rate)} events/s, ${r.commands} commands answered, longest wait ${r.longestWait.toFixed(1)} ms`);
  console.log(`  slowest run: ${Math.round(rate)} events/s; ratio to the goal of 100000/s: ${(rate / 100000).toFixed(2)} ${rate >= 100000 ? 'met' : 'NOT met'}`);
  console.log(`  longest command wait: ${wait.toFixed(1)} ms; ratio to the goal of 50 ms: ${(wait / 50).toFixed(2)} ${wait <= 50 ? 'met' : 'NOT met'}`);
  await session.end();
} finally {
  await driver.stop();
  await display.stop();
  home.remove();
}
