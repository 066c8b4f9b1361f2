// Against a sanitized build (scripts/test-sanitized): the launcher ends with _exit, past the sanitizer's own
// leak check at exit, so it runs that check itself just before. A block the test launcher drops on purpose
// must then be reported, with the frame that dropped it. Skipped against a plain build.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LOCAL_PLAYER, TEST_LAUNCHER, closeInOrder, openLauncher, sanitizerReports, waitFor } from './harness.mjs';

const reports = sanitizerReports();

test('a block the launcher loses is reported when it ends', { skip: !reports && 'not a sanitized build' }, async () => {
  const before = new Set(readdirSync(reports));
  const { display, home, driver, session } = await openLauncher({ settings: LOCAL_PLAYER, binary: TEST_LAUNCHER });
  try {
    assert.equal((await session.invoke('test_leak', { bytes: 4321 })).ok, true);
    // Closing the main window ends the launcher.
    await session.invoke('test_window', { label: 'main', op: 'close' }).catch(() => {});
    const report = await waitFor(() => readdirSync(reports).find((name) => !before.has(name)), 'the leak report', 120000);
    const path_ = path.join(reports, report);
    // The report is whole once the launcher has written its summary line.
    const text = await waitFor(() => {
      const written = readFileSync(path_, 'utf8');
      return /^SUMMARY: /m.test(written) ? written : null;
    }, 'the whole report', 60000);
    assert.match(text, /LeakSanitizer: detected memory leaks/);
    assert.match(text, /Direct leak of 4321 byte\(s\) in 1 object\(s\)/);
    assert.match(text, /orvan_launcher_test\.cpp/);
    // The report was the point of this test: it does not fail the file.
    rmSync(path_);
  } finally {
    await closeInOrder(session, driver, display, home).catch(() => {});
  }
});
