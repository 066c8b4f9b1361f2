// The loopback HTTPS update host of the update tests: a certificate for 127.0.0.1 made by openssl, a release key
// made by the minisign CLI, and the test update host serving a folder with that certificate.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, waitFor } from '../harness.mjs';

/**
 * Makes in `folder` what the update host serves from: an empty www folder, the host's certificate and key for
 * 127.0.0.1 (host.crt, host.key; good for two days) and a release key pair without a password (release.key,
 * release.pub). Answers the www folder.
 */
export function makeUpdateSite(folder) {
  const www = path.join(folder, 'www');
  mkdirSync(www, { recursive: true });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', path.join(folder, 'host.key'),
    '-out', path.join(folder, 'host.crt')], { stdio: 'ignore' });
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(folder, 'release.pub'), '-s', path.join(folder, 'release.key')],
    { stdio: 'ignore' });
  return www;
}

/**
 * Starts the test update host with the certificate makeUpdateSite made in `folder`, serving `www`. Answers
 * {port, stop}; stop kills the host's process group at once. A host that never names its port is killed before
 * the error is passed on.
 */
export async function startUpdateHost(folder, www) {
  const host = spawn(path.join(BUILD_DIR, 'test-programs', 'test-update_host'),
    [path.join(folder, 'host.crt'), path.join(folder, 'host.key'), www], { detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  const stop = () => {
    try {
      process.kill(-host.pid, 'SIGKILL');
    } catch {}
  };
  let output = '';
  host.stdout.on('data', (chunk) => (output += chunk));
  try {
    const port = await waitFor(() => /^\d+\n/.test(output) && output.split('\n')[0], 'the update host');
    return { port, stop };
  } catch (error) {
    stop();
    throw error;
  }
}

/**
 * The environment entries that point a launcher's update check at `endpoint` on the loopback host, trusting the
 * certificate and the release key made in `folder`.
 */
export const updateEnv = (folder, endpoint) => ({
  no_proxy: '127.0.0.1',
  ORVAN_TEST_UPDATE_ENDPOINT: endpoint,
  ORVAN_TEST_UPDATE_KEY: readFileSync(path.join(folder, 'release.pub')).toString('base64'),
  ORVAN_TEST_UPDATE_CA: path.join(folder, 'host.crt'),
});
