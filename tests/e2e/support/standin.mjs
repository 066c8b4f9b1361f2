// The stand-in online service for the end-to-end tests: started on 127.0.0.1, driven through its /control paths,
// and the developer tool run as a player of a given HOME against it.
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { BUILD_DIR, startProcess, stopProcess } from '../harness.mjs';

/**
 * Starts the stand-in service and answers {base, control, invokeAs, stop}. `control(route, body)` POSTs the body
 * as JSON, or GETs without one, and answers the parsed reply; `invokeAs(home, cmd, args)` runs one command through
 * orvan-invoke with that HOME and answers its answer line ("ok …" or "err …").
 */
export async function startStandin() {
  const child = startProcess(path.join(BUILD_DIR, 'test-programs', 'test-tavrine-standin'), [], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /^port (\d+)\n/.exec(text);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', () => reject(new Error(`the stand-in service ended: ${text}`)));
  });
  const base = `http://127.0.0.1:${port}`;

  const control = (route, body) => controlStandin(base, route, body);

  function invokeAs(home, cmd, args) {
    const env = { ...process.env, HOME: home, TAVRINE_API_URL: base, NO_PROXY: '*' };
    for (const name of ['XDG_DATA_HOME', 'http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY']) delete env[name];
    const run = spawnSync(path.join(BUILD_DIR, 'orvan-invoke'), [cmd, JSON.stringify(args ?? {})], { env, encoding: 'utf8' });
    return run.stdout.trim().split('\n').at(-1);
  }

  return { base, control, invokeAs, stop: () => stopProcess(child) };
}

/**
 * One request to the stand-in's /control paths on a connection of its own: POSTs `body` as JSON, or GETs without
 * one, and answers the parsed reply. A kept-alive connection would be closed by the stand-in once idle for a few
 * seconds, and a loaded machine could send the next request down it just as it closes.
 */
export function controlStandin(base, route, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(`${base}${route}`, { method: body === undefined ? 'GET' : 'POST', agent: false }, (answer) => {
      let text = '';
      answer.setEncoding('utf8');
      answer.on('data', (chunk) => { text += chunk; });
      answer.on('end', () => {
        try {
          resolve(JSON.parse(text));
        } catch (error) {
          reject(new Error(`the stand-in answered ${answer.statusCode} ${text}: ${error.message}`));
        }
      });
      answer.on('error', reject);
    });
    request.on('error', reject);
    request.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/** The environment entries that point a launcher at the stand-in service. */
export const serviceEnv = (standin) => ({ TAVRINE_API_URL: standin.base, NO_PROXY: '*' });
