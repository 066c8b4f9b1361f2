// A private D-Bus session bus for one test file, and a stand-in file manager on it that logs what it is asked
// to show. Both are ended by stop().
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProcess, stopProcess, waitFor } from '../harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

// Collects a child's standard output as text.
function collectOutput(child) {
  child.stdoutText = '';
  child.stdout.on('data', (chunk) => {
    child.stdoutText += chunk;
  });
}

/** Starts dbus-daemon with the session configuration; answers {address, stop}. */
export async function startSessionBus() {
  const daemon = startProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  collectOutput(daemon);
  const address = await waitFor(() => daemon.stdoutText.split('\n').find((line) => line.startsWith('unix:')), 'the session bus');
  return { address: address.trim(), stop: () => stopProcess(daemon) };
}

/**
 * Starts the stand-in file manager on the bus at `address`, logging to `logFile`; answers {calls, stop} once it
 * owns its name. calls() reads the logged calls.
 */
export async function startFakeFileManager(address, logFile) {
  const child = startProcess('/usr/bin/python3', [path.join(HERE, 'fake_file_manager.py'), logFile], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
  });
  collectOutput(child);
  await waitFor(() => child.stdoutText.includes('ready'), 'the stand-in file manager');
  const calls = () => {
    try {
      return readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    } catch {
      return [];
    }
  };
  return { calls, stop: () => stopProcess(child) };
}
