// Idle cost: the launcher focused on the Play view with its decorative motion running, then MiniBrowser with a
// still page of the same size, each measured as the CPU time its whole process tree (UI, web and network
// processes) used over the same span. Also prints the frames per second the launcher's page drew, and the same
// figures for the launcher with its backdrop's vector layers shown instead of the drawn backdrop (as before it
// was drawn once), so that the gain shows in the same run.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, LAUNCHER, launcherEnv, startDisplay, temporaryHome, waitFor, waitForShell } from '../../tests/e2e/harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SECONDS = Number(process.env.ORVAN_IDLE_SECONDS ?? 30);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const VERSION = JSON.parse(readFileSync(path.resolve(HERE, '../../core/app.json'), 'utf8')).version;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

// CPU seconds used so far by `root` and every process below it.
function treeSeconds(root) {
  const children = new Map();
  const used = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(fields[1]);
    used.set(Number(name), (Number(fields[11]) + Number(fields[12])) / TICKS);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  let total = 0;
  const pending = [root];
  while (pending.length) {
    const pid = pending.pop();
    total += used.get(pid) ?? 0;
    pending.push(...(children.get(pid) ?? []));
  }
  return total;
}

function pidOf(display, name) {
  const env = { ...process.env, DISPLAY: display.display };
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', name], { env }).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowactivate', '--sync', id], { env });
  return { id, pid: Number(execFileSync('xdotool', ['getwindowpid', id], { env }).toString().trim()) };
}

// CPU cores the launcher's tree used, and the frames a second its page drew, over the same span.
async function launcherOver(session, pid) {
  await session.execute(`const count = { frames: 0, counting: true };
    window.__idleCount = count;
    const tick = () => { if (count.counting) { count.frames += 1; requestAnimationFrame(tick); } };
    requestAnimationFrame(tick);`);
  const start = performance.now();
  const cores = await coresOver(pid);
  const frames = await session.execute(`window.__idleCount.counting = false; return window.__idleCount.frames;`);
  return { cores, fps: frames / ((performance.now() - start) / 1000) };
}

async function coresOver(pid) {
  const before = treeSeconds(pid);
  const start = performance.now();
  await sleep(SECONDS * 1000);
  return (treeSeconds(pid) - before) / ((performance.now() - start) / 1000);
}

const display = await startDisplay();
const home = temporaryHome();
const settings = path.join(home.home, '.local/share/com.stonereach3orvan.launcher/launcher.toml');
mkdirSync(path.dirname(settings), { recursive: true });
writeFileSync(settings, `ui_language = "en"\naccount = "local"\nseen_release_notes = "${VERSION}"\n`);
const still = http.createServer((req, res) =>
  res.writeHead(200, { 'content-type': 'text/html' }).end(
    '<!doctype html><title>Still</title><body style="margin:0;background:#0a0b0c;color:#eee;font:20px sans-serif">' +
      '<h1 style="margin:40px">A still page</h1><p style="margin:40px">Nothing moves here.</p>'));
await new Promise((resolve) => still.listen(0, '127.0.0.1', resolve));
const driver = await Driver.start(launcherEnv(display.display, home.home, { LANGUAGE: 'en_US', LANG: 'C.UTF-8' }));
try {
  const session = await driver.session(LAUNCHER);
  await session.setTimeouts({ script: 60000 });
  await waitForShell(session);
  const launcher = pidOf(display, '^Orvan Launcher$');
  await sleep(1000);
  const drawn = await session.execute(`return document.querySelector('#backdrop').classList.contains('is-baked')`);
  const motion = await session.execute(
    `return !document.documentElement.classList.contains('motion-paused') && document.getAnimations().filter((a) => a.playState === 'running').length`);
  const shipped = await launcherOver(session, launcher.pid);
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    import('./backdrop.js').then((backdrop) => done(backdrop.unbake()));`);
  await sleep(1000);
  const vector = await launcherOver(session, launcher.pid);
  await session.end();

  const mini = await driver.session(MINIBROWSER, ['--automation']);
  await mini.navigate(`http://127.0.0.1:${still.address().port}/`);
  await waitFor(() => mini.execute('return document.readyState === "complete"'), 'the still page');
  const browser = pidOf(display, 'Still');
  execFileSync('xdotool', ['windowsize', browser.id, '1200', '760'], { env: { ...process.env, DISPLAY: display.display } });
  await sleep(1000);
  const miniCores = await coresOver(browser.pid);
  await mini.end();

  console.log(`idle: CPU of the whole process tree over ${SECONDS} s, focused, 1200x760 under Xvfb`);
  const line = ({ cores, fps }) => `${cores.toFixed(2)} cores at ${fps.toFixed(0)} fps (${((cores / fps) * 1000).toFixed(1)} ms of CPU a frame)`;
  console.log(`  orvan-launcher, Play view, ${motion} animations running: ${line(shipped)}${drawn ? '' : ' -- the backdrop was NOT drawn'}`);
  console.log(`  the same with the backdrop's vector layers:  ${line(vector)}`);
  console.log(`  MiniBrowser, a still page:                  ${miniCores.toFixed(2)} cores`);
  console.log(`  goal: the launcher at most 1 core: ${shipped.cores <= 1 ? 'met' : 'NOT met'}`);
} finally {
  await driver.stop();
  still.close();
  await display.stop();
  home.remove();
}
