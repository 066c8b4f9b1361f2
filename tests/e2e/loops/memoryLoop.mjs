// Memory over a long session of use: the real launcher under Xvfb with a local player whose saves folder holds
// saves, driven round after round through every view, What's new, Report a problem, the language menu, a backup,
// a reset with its question, and the window resized between its two layout sizes. After each round it notes the
// resident memory of the launcher and of its web process (from /proc) and the number of elements in the page;
// the lines go to the standard output and, as JSON lines, to the file named by the second argument.
// Usage: node memoryLoop.mjs [MINUTES [OUT.jsonl]]
import { appendFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  VERSION, closeInOrder, dataFolder, findVisibleWindows, openLauncher, waitFor, xdotoolOn,
} from '../harness.mjs';

const minutes = Number(process.argv[2] ?? 60);
const out = process.argv[3] ?? null;
const SIZES = [[1200, 760], [960, 620]];
const VIEWS = ['play', 'install', 'graphics', 'saves', 'achievements', 'account'];
const LANGUAGES = ['de', 'ru', 'ja', 'en'];

/** The resident memory in MB of `pid` and of its descendants whose command name starts with `name`. */
function residentOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
  } catch {
    return 0;
  }
}
function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid) found.push(Number(entry));
    } catch {}
  }
  return found;
}
function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}
/** The launcher's process and its web process, found under the WebDriver's process. */
function processesUnder(root) {
  const all = [];
  const walk = (pid) => {
    for (const child of childrenOf(pid)) {
      all.push(child);
      walk(child);
    }
  };
  walk(root);
  const launcher = all.find((pid) => commandOf(pid).startsWith('orvan-launcher'));
  const web = all.filter((pid) => commandOf(pid).startsWith('WebKitWebProces'));
  return { launcher, web };
}

const launcher = await openLauncher({
  settings: `ui_language = "en"\naccount = "local"\nuser_name = "Wren"\nseen_release_notes = "${VERSION}"\n`,
  scriptTimeout: 60000,
});
const { session, display, home, driver } = launcher;
const page = (body, args) => session.execute(body, args);
const click = (selector) => page('document.querySelector(arguments[0]).click();', [selector]);
const shown = (id) => page('return !document.getElementById(arguments[0]).hidden;', [id]);
const showView = (name) => session.executeAsync(`const done = arguments[arguments.length - 1];
  import('./main.js').then((main) => {
    main.showView(arguments[0]);
    const view = document.querySelector('section.view.is-active');
    return Promise.all(view.getAnimations().map((animation) => animation.finished));
  }).then(() => done(true), () => done(false));`, [name]);

// Saves to back up and reset: a profile folder with checkpoints, written where the launcher keeps saves.
function writeSaves() {
  const folder = path.join(dataFolder(home.home), 'Saves', 'B13EBABEBABEBABE', '3E7B19C4');
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 4; i += 1) writeFileSync(path.join(folder, `checkpoint${i}.sav`), Buffer.alloc(64 * 1024, i));
}

let windowId = null;

/**
 * One round of use: every view, the window resized between them, then the language, dialogs and saves; with
 * MEMORY_LOOP_ONLY set to views, language, dialogs or saves, that part alone.
 */
async function useOnce(round) {
  const only = process.env.MEMORY_LOOP_ONLY;
  const part = (name) => !only || only === name;
  if (part('views')) await useViews(round);
  if (part('language')) await useLanguage(round);
  if (part('dialogs')) await useDialogs();
  if (part('saves')) await useSaves();
}

async function useViews(round) {
  for (const [index, view] of VIEWS.entries()) {
    if (index % 2 === round % 2) {
      const [width, height] = SIZES[(round + index) % 2];
      xdotoolOn(display.display, ['windowsize', windowId, String(width), String(height)]);
    }
    await showView(view);
  }
}

// The language through the page's menu.
async function useLanguage(round) {
  await showView('play');
  await session.click(await session.findElement('#ui-language'));
  const language = LANGUAGES[round % LANGUAGES.length];
  await waitFor(() => page('return document.querySelector(".select-menu") !== null;'), 'the language menu');
  await page(`[...document.querySelectorAll('.select-menu-item')][[...document.getElementById('ui-language').options].findIndex((o) => o.value === arguments[0])].click();`, [language]);
  await waitFor(() => page('return document.documentElement.lang === arguments[0];', [language]), `the page in ${language}`);
}

// What's new, opened from its link and dismissed; Report a problem, its plan, then cancelled.
async function useDialogs() {
  await waitFor(() => shown('release-notes-show'), "What's new's link");
  await click('#release-notes-show');
  await waitFor(() => shown('release-notes'), "What's new");
  await click('#release-notes-dismiss');
  await showView('install');
  await click('#diagnostic-open');
  await waitFor(async () => (await shown('diagnostic-plan')) || shown('diagnostic-result'), 'the report plan', 60000);
  await click('#diagnostic-cancel');
}

// A backup, then a reset with its question, of saves written anew.
async function useSaves() {
  writeSaves();
  await showView('saves');
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    import('./saves.js').then((saves) => saves.refreshAndRenderSaves()).then(() => done(true), () => done(false));`);
  await click('#btn-backup-saves');
  await waitFor(() => page('return !document.getElementById("btn-backup-saves").disabled;'), 'the backup');
  await click('#btn-reset-saves');
  await waitFor(() => shown('saves-confirm'), 'the reset question');
  await click('#saves-confirm-yes');
  await waitFor(async () => !(await shown('saves-confirm')), 'the reset');
}

try {
  windowId = await waitFor(() => findVisibleWindows(display.display, ['--name', '^Orvan Launcher$'])[0], 'the window');
  const driverPid = driver.process?.pid ?? driver.child?.pid;
  const began = Date.now();
  let round = 0;
  if (out) writeFileSync(out, '');
  while (Date.now() - began < minutes * 60000) {
    round += 1;
    if (process.env.MEMORY_LOOP_ONLY === 'resize') {
      // Only the window's size, as a player dragging its edge: a new size each time, the backdrop drawn for each.
      for (let step = 0; step < 10; step += 1) {
        const [width, height] = [960 + ((round * 37 + step * 53) % 640), 620 + ((round * 29 + step * 41) % 380)];
        xdotoolOn(display.display, ['windowsize', windowId, String(width), String(height)]);
        await waitFor(() => page(`return innerWidth === arguments[0] && innerHeight === arguments[1]
          && document.querySelector('#backdrop.is-baked canvas.veins-still')?.width === Math.round(innerWidth * devicePixelRatio);`,
        [width, height]), `the window at ${width}x${height} with its backdrop drawn`, 30000);
      }
    } else await useOnce(round);
    const { launcher: launcherPid, web } = processesUnder(driverPid);
    const elements = await page('return document.getElementsByTagName("*").length;');
    const floating = await page('return document.querySelectorAll(".select-menu, .toast").length;');
    const line = {
      minute: Number(((Date.now() - began) / 60000).toFixed(2)),
      round,
      launcherMb: Math.round(residentOf(launcherPid)),
      webMb: Math.round(web.reduce((sum, pid) => sum + residentOf(pid), 0)),
      elements,
      floating,
    };
    console.log(JSON.stringify(line));
    if (process.env.MEMORY_LOOP_PLACES) {
      const places = await page(`const counts = {};
        for (const element of document.getElementsByTagName('*')) {
          const holder = element.closest('[id]');
          const key = holder ? '#' + holder.id : element.localName;
          counts[key] = (counts[key] ?? 0) + 1;
        }
        return counts;`);
      console.log(JSON.stringify(Object.entries(places).sort((a, b) => b[1] - a[1]).slice(0, 12)));
    }
    if (out) appendFileSync(out, `${JSON.stringify(line)}\n`);
  }
} finally {
  await closeInOrder(session, driver, display, home);
}
