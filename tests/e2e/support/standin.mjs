// The stand-in online service for the end-to-end tests: started on 127.0.0.1, driven through its /control paths,
// and the developer tool run as a player of a given HOME against it.
import { spawnSync } from 'node:child_process';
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

  async function control(route, body) {
    const options = body === undefined ? { method: 'GET' } : { method: 'POST', body: JSON.stringify(body) };
    const answer = await fetch(`${base}${route}`, options);
    return answer.json();
  }

  function invokeAs(home, cmd, args) {
    const env = { ...process.env, HOME: home, TAVRINE_API_URL: base, NO_PROXY: '*' };
    for (const name of ['XDG_DATA_HOME', 'http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY']) delete env[name];
    const run = spawnSync(path.join(BUILD_DIR, 'orvan-invoke'), [cmd, JSON.stringify(args ?? {})], { env, encoding: 'utf8' });
    return run.stdout.trim().split('\n').at(-1);
  }

  return { base, control, invokeAs, stop: () => stopProcess(child) };
}

/** The environment entries that point a launcher at the stand-in service. */
export const serviceEnv = (standin) => ({ TAVRINE_API_URL: standin.base, NO_PROXY: '*' });
