// Start-up: time from asking WebKitWebDriver for a session (the process starts) until the main window shows
// its loaded page, for the launcher and for WebKitGTK's MiniBrowser opening the same page (served from
// 127.0.0.1 with the same security policy). Both go through the same driver, so its overhead is shared.
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver, LAUNCHER, launcherEnv, startDisplay, temporaryHome, waitFor } from '../../tests/e2e/harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

const ROUNDS = Number(process.env.ORVAN_BENCH_ROUNDS ?? 7);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const FRONT_END = path.resolve(HERE, '../../src');
const CSP = JSON.parse(readFileSync(path.resolve(HERE, '../../core/app.json'), 'utf8')).app.security.csp;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
                '.woff2': 'font/woff2', '.webp': 'image/webp', '.png': 'image/png', '.svg': 'image/svg+xml' };

const LOADED = `return document.readyState === 'complete' && document.visibilityState === 'visible'`;

function serveFrontEnd() {
  const server = http.createServer((req, res) => {
    const file = path.join(FRONT_END, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(FRONT_END) || !existsSync(file)) return res.writeHead(404).end();
    const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
    res.writeHead(200, { 'content-type': type, ...(type === 'text/html' ? { 'content-security-policy': CSP } : {}) });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function timeLauncher(driver) {
  const start = performance.now();
  const session = await driver.session(LAUNCHER);
  await waitFor(() => session.execute(LOADED), 'the launcher page', 30000, 5);
  const ms = performance.now() - start;
  await session.end();
  return ms;
}

async function timeMiniBrowser(driver, url) {
  const start = performance.now();
  const session = await driver.session(MINIBROWSER, ['--automation']);
  await session.navigate(url);
  await waitFor(() => session.execute(LOADED), 'the MiniBrowser page', 30000, 5);
  const ms = performance.now() - start;
  await session.end();
  return ms;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const display = await startDisplay();
const home = temporaryHome();
const server = await serveFrontEnd();
const driver = await Driver.start(launcherEnv(display.display, home.home));
try {
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  await timeLauncher(driver); // warm the file cache for both
  await timeMiniBrowser(driver, url);
  const launcher = [], mini = [];
  for (let i = 0; i < ROUNDS; i++) {
    launcher.push(await timeLauncher(driver));
    mini.push(await timeMiniBrowser(driver, url));
  }
  const ratio = median(launcher) / median(mini);
  console.log(`start-up until the main page shows (median of ${ROUNDS}):`);
  console.log(`  orvan-launcher  ${median(launcher).toFixed(0)} ms   (runs: ${launcher.map((v) => v.toFixed(0)).join(' ')})`);
  console.log(`  MiniBrowser     ${median(mini).toFixed(0)} ms   (runs: ${mini.map((v) => v.toFixed(0)).join(' ')})`);
  console.log(`  ratio launcher/MiniBrowser: ${ratio.toFixed(2)} (goal: at most 1.2) ${ratio <= 1.2 ? 'met' : 'NOT met'}`);
} finally {
  await driver.stop();
  server.close();
  await display.stop();
  home.remove();
}
