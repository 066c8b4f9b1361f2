// Crash loops: three sequences of the real launcher, each run many times, counting the rounds whose launcher
// died and keeping the stacks of its threads (from its core, read with gdb) in the round's folder.
//   (a) first start: the welcome flow makes a local account, Installation → "Choose disc image…" in the real
//       file dialog, a fixture image chosen by typing its path, then screenshots of the Installation view;
//   (b) a start whose update check hangs (the update host accepts and never answers): the update window closes
//       at its limit, the main window shows, and commands, clicks and screenshots follow at once;
//   (c) the focus moved with Tab through the X server, then virtual controllers attached and their buttons pressed.
// Usage: node crashLoops.mjs [ROUNDS [JOBS [SEQUENCES]]]; ROUNDS is the total over the sequences (300 by default),
// JOBS the rounds run at once (2), SEQUENCES which to run ("abc"). Runs from bench/crash-loops/run.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  BUILD_DIR, LOCAL_PLAYER, TEST_LAUNCHER, answerFileDialog, attachController, closeInOrder, crashRoot, findVisibleWindows, launcherEnv,
  startDisplay, startLauncher, temporaryHome, waitFor, writeLauncherSettings, xdotoolOn,
} from '../harness.mjs';
import { makeUpdateSite, updateEnv } from '../support/updateHost.mjs';

const [rounds = 300, jobs = 2] = process.argv.slice(2, 4).map(Number);
const sequences = [...(process.argv[4] ?? 'abc')];
const PROGRAMS = path.join(BUILD_DIR, 'test-programs');

const click = async (session, css) => session.click(await session.findElement(css));

// (a) The first start of a new player who picks a disc image in the real dialog.
async function firstStartImage(display) {
  const home = temporaryHome();
  const image = path.join(home.home, 'copies', 'stonereach.iso');
  mkdirSync(path.dirname(image), { recursive: true });
  execFileSync(path.join(PROGRAMS, 'test-game_fixture'), ['image', image, '--edition', 'world', '--languages', 'INT']);
  const env = launcherEnv(display.display, home.home, { ORVAN_KIT: undefined, ORVAN_RUNTIME_BUILD: undefined });
  return {
    home,
    env,
    options: { binary: TEST_LAUNCHER, dialogs: true },
    async run(session) {
      await click(session, '.nav-item[data-view="install"]');
      const before = new Set(findVisibleWindows(display.display, ['--name', '']));
      await click(session, '#pick-game-image');
      const dialog = await waitFor(() => findVisibleWindows(display.display, ['--name', '']).find((id) => !before.has(id)), 'the file dialog');
      const chosen = async () => (await session.execute('return document.getElementById("game-folder-path")?.textContent')) === image;
      await answerFileDialog(display.display, dialog, image, chosen);
      await waitFor(chosen, 'the chosen image', 20000);
      await session.screenshot();
    },
  };
}

// A host that accepts connections and never answers.
async function silentHost() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    stop: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}

// (b) A start whose update check hangs until its limit.
async function hangingCheck(display) {
  const home = temporaryHome();
  writeLauncherSettings(home.home, LOCAL_PLAYER);
  makeUpdateSite(home.home);
  const host = await silentHost();
  const env = launcherEnv(display.display, home.home, updateEnv(home.home, `https://127.0.0.1:${host.port}/latest.json`));
  return {
    home,
    env,
    parts: [host],
    options: { binary: TEST_LAUNCHER, shell: false },
    async run(session) {
      await waitFor(() => findVisibleWindows(display.display, ['--name', '^Orvan Launcher$']).length === 1, 'the main window', 30000, 20);
      for (let i = 0; i < 3; i++) {
        await session.execute('return document.readyState');
        await session.screenshot();
        for (const view of ['install', 'graphics', 'play']) await click(session, `.nav-item[data-view="${view}"]`);
        await session.invoke('get_launcher_settings');
      }
    },
  };
}

// (c) Tab through the X server, then controllers attached and pressed.
async function tabThenControllers(display) {
  const home = temporaryHome();
  writeLauncherSettings(home.home, LOCAL_PLAYER);
  const env = launcherEnv(display.display, home.home);
  return {
    home,
    env,
    options: { binary: TEST_LAUNCHER, scriptTimeout: 60000 },
    async run(session) {
      const xdotool = (args) => xdotoolOn(display.display, args);
      const id = findVisibleWindows(display.display, ['--name', '^Orvan Launcher$'])[0];
      xdotool(['windowactivate', '--sync', id]);
      for (let i = 0; i < 8; i++) xdotool(['key', '--delay', '10', 'Tab']);
      await session.invoke('test_window', { label: 'main', op: 'focus' });
      const pads = [
        await attachController(session, { vendor: 0x054c, product: 0x0ce6, name: 'Wireless Controller' }),
        await attachController(session, { vendor: 0x045e, product: 0x028e, name: 'Xbox 360 Controller' }),
      ];
      for (const pad of pads) for (const button of ['rightShoulder', 'leftShoulder', 'dpadDown', 'south', 'east']) await pad.tap(button);
      xdotool(['key', 'Tab']);
      await session.screenshot();
    },
  };
}

const SEQUENCES = { a: firstStartImage, b: hangingCheck, c: tabThenControllers };

// One round: the launcher runs the sequence; answers 'ok', 'crash' (with its stacks kept) or 'failed'
// (the sequence failed with the launcher still alive: a fault of the round, not a crash).
async function round(display, name, number, folder) {
  const setup = await SEQUENCES[name](display);
  let driver, session, outcome = 'ok', detail = '';
  try {
    ({ driver, session } = await startLauncher(setup.env, setup.options));
    await setup.run(session);
  } catch (error) {
    outcome = 'failed';
    detail = error.stack ?? String(error);
  }
  // The launcher's death shows a moment after the driver's error.
  let report = session?.crashReport({ deathCounts: true });
  if (!report && outcome === 'failed') {
    await sleep(1000);
    report = session?.crashReport({ deathCounts: true });
  }
  if (report) {
    outcome = 'crash';
    writeFileSync(path.join(folder, `${name}-${number}.txt`), `${detail}\n\n${report}\n\ndriver log:\n${driver?.log ?? ''}`);
  } else if (outcome === 'failed') {
    writeFileSync(path.join(folder, `${name}-${number}-failed.txt`), `${detail}\n\ndriver log:\n${driver?.log ?? ''}`);
  }
  await closeInOrder(session, driver, ...(setup.parts ?? []), setup.home).catch(() => {});
  // The toolkit's complaints (a CRITICAL) are counted and kept with the launcher's output, whatever the outcome.
  const critical = /-CRITICAL \*\*/.test(driver?.log ?? '');
  if (critical && outcome === 'ok') writeFileSync(path.join(folder, `${name}-${number}-critical.txt`), `driver log:\n${driver.log}`);
  return { outcome, critical };
}

const folder = path.join(crashRoot(), `loops-${Date.now()}`);
mkdirSync(folder, { recursive: true });
const plan = Array.from({ length: rounds }, (_, i) => sequences[i % sequences.length]);
const counts = Object.fromEntries(sequences.map((name) => [name, { rounds: 0, crash: 0, failed: 0, critical: 0 }]));
let next = 0;

async function worker() {
  const display = await startDisplay();
  try {
    while (next < plan.length) {
      const number = next++;
      const name = plan[number];
      const { outcome, critical } = await round(display, name, number, folder);
      counts[name].rounds += 1;
      if (outcome !== 'ok') counts[name][outcome] += 1;
      if (critical) counts[name].critical += 1;
      process.stdout.write(`  round ${number} (${name}): ${outcome}${critical ? ' (a toolkit CRITICAL)' : ''}\n`);
    }
  } finally {
    await display.stop();
  }
}

await Promise.all(Array.from({ length: jobs }, worker));
for (const [name, count] of Object.entries(counts))
  console.log(`crash-loops (${name}): ${count.rounds} rounds, ${count.crash} crashes, ${count.failed} failed without a crash, ${count.critical} with a toolkit CRITICAL`);
console.log(`crash-loops: stacks and failures kept in ${folder}`);
process.exit(Object.values(counts).some((count) => count.crash > 0) ? 1 : 0);
