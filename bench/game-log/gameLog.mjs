// The game log under a flood. The fake runtime, installed as a developer build, writes LINES lines of 80 bytes as
// fast as it can; the player presses Play in the real launcher and the Play view draws the output. Timed from the
// press to the moment the log's header reads "The game closed normally.", against the same runtime piped into
// `cat >/dev/null` (best of ROUNDS each). Also printed: the longest stall of the page's main thread during the
// flood (the largest gap between two 4 ms timer ticks, less 4 ms), the lines drawn, and the memory of the
// launcher's processes before, right after and two seconds after the flood.
// Goals: ratio <= 3, no stall over 50 ms, memory flat after the flood.
import { execFileSync, execSync } from 'node:child_process';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BUILD_DIR, Driver, TEST_LAUNCHER, launcherEnv, startDisplay, temporaryHome, waitForShell } from '../../tests/e2e/harness.mjs';

const LINES = Number(process.env.LINES_TOTAL ?? 1_000_000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const PROGRAMS = path.join(BUILD_DIR, 'test-programs');

// Runs in the page: presses Play and answers when the header shows the normal end, with the longest timer gap.
const PLAY = `
  const done = arguments[arguments.length - 1];
  const header = document.getElementById('game-log-state');
  let last = performance.now(), longest = 0, ticking = true;
  const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last - 4); last = now; if (ticking) setTimeout(tick, 4); };
  setTimeout(tick, 4);
  const start = performance.now();
  const observer = new MutationObserver(() => {
    if (header.textContent !== 'The game closed normally.') return;
    observer.disconnect();
    const ms = performance.now() - start;
    ticking = false;
    requestAnimationFrame(() => requestAnimationFrame(() => done({
      ms, longest, drawn: document.getElementById('game-log-body').childElementCount,
      last: document.getElementById('game-log-body').lastElementChild?.textContent.length,
    })));
  });
  observer.observe(header, { childList: true, characterData: true, subtree: true });
  document.getElementById('launch').click();`;

// Resident memory (KiB) of a process and all its descendants.
function treeRss(root) {
  const rows = execSync('ps -e -o pid=,ppid=,rss=').toString().trim().split('\n').map((line) => line.trim().split(/\s+/).map(Number));
  const children = new Map();
  for (const [pid, ppid] of rows) children.set(ppid, [...(children.get(ppid) ?? []), pid]);
  const rss = new Map(rows.map(([pid, , kib]) => [pid, kib]));
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    total += rss.get(pid) ?? 0;
    stack.push(...(children.get(pid) ?? []));
  }
  return total;
}

const peerSeconds = (exe) => {
  const start = process.hrtime.bigint();
  execFileSync('sh', ['-c', `"${exe}" | cat >/dev/null`]);
  return Number(process.hrtime.bigint() - start) / 1e9;
};

const display = await startDisplay();
const home = temporaryHome();
try {
  const build = path.join(home.home, 'dev-build');
  mkdirSync(build, { recursive: true });
  copyFileSync(path.join(PROGRAMS, 'test-fake_runtime'), path.join(build, 'orvan.exe'));
  const runtime = path.join(home.home, '.local/share/com.stonereach3orvan.launcher/runtime');
  mkdirSync(runtime, { recursive: true });
  writeFileSync(path.join(runtime, 'fake-scenario.json'),
    JSON.stringify({ runs: [[{ flood: { lines: LINES, bytes: 80, stream: 'out' } }, { exit: 0 }]] }));
  const game = path.join(home.home, 'game');
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['folder', game, '--edition', 'world']);
  const env = launcherEnv(display.display, home.home, { ORVAN_RUNTIME_BUILD: build });
  delete env.ORVAN_KIT;
  const driver = await Driver.start(env);
  try {
    const session = await driver.session(TEST_LAUNCHER);
    await session.setTimeouts({ script: 600000 });
    await waitForShell(session);
    // The game files as a drop gives them; the launcher stays in front so the log is drawn every frame.
    const check = await session.invoke('check_game_folder', { path: game });
    await session.executeAsync(
      `import('./main.js').then((main) => {
         main.applyGameCheck(JSON.parse(arguments[0]));
         main.state.minimizeWhilePlaying = false;
         arguments[1]();
       })`,
      [check.value],
    );
    await session.executeAsync('import("./main.js").then((m) => m.runRuntimeInstall()).then(() => arguments[0]())');
    await sleep(500); // the settings save (minimise off) lands before the first start
    const ours = [];
    const memory = [];
    for (let round = 0; round < ROUNDS; round++) {
      const before = treeRss(driver.process.pid);
      ours.push(await session.executeAsync(PLAY));
      const right = treeRss(driver.process.pid);
      await sleep(2000);
      memory.push([before, right, treeRss(driver.process.pid)]);
    }
    const peer = [];
    for (let round = 0; round < ROUNDS; round++) peer.push(peerSeconds(path.join(runtime, 'orvan.exe')));
    const best = ours.reduce((a, b) => (b.ms < a.ms ? b : a));
    const bestPeer = Math.min(...peer);
    const stall = Math.max(...ours.map((run) => run.longest));
    console.log(`launcher Play view ${(best.ms / 1000).toFixed(3)} s, fake | cat ${bestPeer.toFixed(3)} s (${LINES} lines of 80 bytes, best of ${ROUNDS})`);
    console.log(`ratio ${(best.ms / 1000 / bestPeer).toFixed(2)} (goal <= 3)`);
    console.log(`longest main-thread stall ${stall.toFixed(1)} ms (goal <= 50); lines drawn ${best.drawn}`);
    for (const [i, [before, right, later]] of memory.entries())
      console.log(`round ${i + 1}: launcher processes ${(before / 1024).toFixed(0)} MiB before, ${(right / 1024).toFixed(0)} MiB after, ${(later / 1024).toFixed(0)} MiB 2 s later`);
  } finally {
    await driver.stop();
  }
} finally {
  await display.stop();
  home.remove();
}
