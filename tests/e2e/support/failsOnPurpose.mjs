// Run by harness.test.mjs through the test runner, to see what a failed test leaves: a launcher whose module list
// names a module that does not exist (GTK says so on standard error at each start), a process that speaks on standard
// error when told to, a test that passes and one that fails after a restart of the launcher.
import { after, before, test } from 'node:test';
import { LOCAL_PLAYER, closeInOrder, openLauncher, startProcess, stopProcess, waitFor } from '../harness.mjs';

const MISSING_MODULE = 'orvan-e2e-no-such-module';

let launcher;
let talker;

before(async () => {
  launcher = await openLauncher({ settings: LOCAL_PLAYER, env: { GTK_MODULES: MISSING_MODULE }, shell: false });
  talker = startProcess('sh', ['-c', `trap 'echo "said during the test" >&2' USR1; echo "said before the test" >&2; while :; do sleep 1 & wait $!; done`]);
  await waitFor(() => talker.stderrText.includes('before'), 'the talker to start');
});

after(async () => {
  await stopProcess(talker);
  await closeInOrder(launcher.session, launcher.driver, launcher.display, launcher.home);
});

test('a test that passes', () => {});

test('a test that fails on purpose', async () => {
  await launcher.session.restart(launcher.driver, { shell: false });
  process.kill(talker.pid, 'SIGUSR1');
  await waitFor(() => talker.stderrText.includes('during'), 'the talker to speak');
  throw new Error('failed on purpose');
});
