// Idle cost of the controller thread, no controller attached: the launcher process's CPU time over a quiet
// period with the thread running, against the same launcher with the thread off (ORVAN_TEST_NO_GAMEPAD=1), in
// one run. The window is minimised so the page's motion pauses and only the process's own work is left.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { TEST_LAUNCHER, launcherEnv, startDisplay, temporaryHome, waitFor } from '../../tests/e2e/harness.mjs';

const SECONDS = Number(process.env.ORVAN_BENCH_SECONDS ?? 60);
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

// User plus system time of one process (its threads included, its children not), in seconds.
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

async function measure(display, withThread) {
  const home = temporaryHome();
  const env = launcherEnv(display.display, home.home, withThread ? {} : { ORVAN_TEST_NO_GAMEPAD: '1' });
  const child = spawn(TEST_LAUNCHER, [], { env, stdio: 'ignore', detached: true });
  try {
    // The main window, not the update window of the start's check, which shows first (560 px wide) and closes
    // again: the first visible window of the process may be gone by the time it is minimised.
    const xdotool = (args) => execFileSync('xdotool', args, { env, stdio: 'pipe' }).toString().trim();
    const window = await waitFor(() => {
      try {
        const ids = xdotool(['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Orvan Launcher$']).split('\n');
        return ids.find((id) => Number(/Geometry: (\d+)x/.exec(xdotool(['getwindowgeometry', id]))?.[1]) >= 960) ?? null;
      } catch {
        return null;
      }
    }, 'the main window', 30000);
    await sleep(3000); // the start's own work settles
    execFileSync('xdotool', ['windowminimize', window], { env });
    await sleep(2000);
    const before = cpuSeconds(child.pid);
    await sleep(SECONDS * 1000);
    return (cpuSeconds(child.pid) - before) / SECONDS;
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
    home.remove();
  }
}

const display = await startDisplay();
try {
  const without = await measure(display, false);
  const withThread = await measure(display, true);
  const pct = (share) => `${(share * 100).toFixed(3)} %`;
  console.log(`launcher idle over ${SECONDS} s, window minimised: without the controller thread ${pct(without)} of a core, with it ${pct(withThread)}`);
  console.log(`difference ${pct(withThread - without)} of one core (goal ≤ 1 %)`);
} finally {
  await display.stop();
}
