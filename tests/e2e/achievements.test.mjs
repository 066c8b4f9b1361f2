// The Achievements section in the real launcher: a fixture game (recognised through the fixture registry built into
// orvan-launcher-fixtures), an export already in the per-user folder with its icon, and the unlock file the game
// keeps in the saves folder. The player opens the section, sees the list with the icon loaded under the security
// policy, focuses a badge for its card, filters, and the chosen view is written to launcher.toml.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { BUILD_DIR, ENGLISH_SYSTEM, VERSION, closeInOrder, dataFolder, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, waitForShell, writeLauncherSettings } from './harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.join(HERE, 'artifacts');
const LAUNCHER = path.join(BUILD_DIR, 'test-programs', 'orvan-launcher-fixtures');
const MAKE_GAME = path.join(BUILD_DIR, 'test-programs', 'test-game_fixture');
// A 1×1 PNG.
const ICON = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const EXPORT = {
  titleId: '3E7B19C4',
  languages: ['en', 'fr'],
  achievements: [
    { id: 1, gamerscore: 10, flags: 8, imageId: 3, label: { en: 'First Steps', fr: 'Premiers pas' },
      description: { en: 'Left the camp' }, unachieved: { en: 'Leave the camp' } },
    { id: 2, gamerscore: 20, flags: 8, imageId: 0, label: { en: '<img src=x onerror=alert(1)>' },
      description: { en: 'Done' }, unachieved: { en: 'Not yet' } },
    { id: 19, gamerscore: 50, flags: 0, imageId: 3, label: { en: 'The Secret' },
      description: { en: 'Found it' }, unachieved: { en: 'Hidden' } },
  ],
};

let display, home, driver, session;
let settingsFile;

before(async () => {
  display = await startDisplay();
  home = temporaryHome();
  const data = dataFolder(home.home);
  const game = path.join(home.home, 'games/world');
  execFileSync(MAKE_GAME, ['folder', game, '--languages', 'INT,FRA']);
  mkdirSync(path.join(data, 'runtime'), { recursive: true });
  writeFileSync(path.join(data, 'runtime/orvan.toml'), `game_data_root = ${JSON.stringify(game)}\n`);
  settingsFile = writeLauncherSettings(home.home, `ui_language = "auto"\naccount = "local"\nseen_release_notes = "${VERSION}"\n`);
  const exported = path.join(data, 'achievements/world');
  mkdirSync(path.join(exported, 'icons'), { recursive: true });
  writeFileSync(path.join(exported, 'achievements.json'), JSON.stringify(EXPORT));
  writeFileSync(path.join(exported, 'icons/3.png'), ICON);
  const unlocks = path.join(home.home, 'Documents/Games Saves/Stonereach3-Orvan/achievements');
  mkdirSync(unlocks, { recursive: true });
  // Achievement 1 unlocked on 2023-11-14 12:00 UTC.
  writeFileSync(path.join(unlocks, '3E7B19C4.toml'), '[unlocked]\n1 = { filetime = 133444368000000000 }\n');

  ({ driver, session } = await startLauncher(launcherEnv(display.display, home.home, ENGLISH_SYSTEM),
    { binary: LAUNCHER, scriptTimeout: 60000, shell: false }));
});

after(() => closeInOrder(session, driver, display, home));

const PAGE = `
  const rows = [...document.querySelectorAll('#achievements-body .achievement-row')];
  return {
    ids: rows.map((row) => row.dataset.id),
    names: rows.map((row) => row.querySelector('.achievement-name').textContent),
    injected: document.querySelectorAll('#achievements-body .achievement-name img').length,
    icon: document.querySelector('.achievement-row[data-id="1"] img')?.naturalWidth ?? null,
    date: document.querySelector('.achievement-row[data-id="1"] .achievement-date')?.textContent ?? null,
    count: document.querySelector('.completion-count')?.textContent ?? null,
    sums: document.querySelector('.completion-sums')?.textContent ?? null,
    railLocked: document.getElementById('nav-achievements').classList.contains('is-locked'),
    eyebrow: document.getElementById('achievements-eyebrow').textContent,
    violations: window.__violations ?? [],
  };`;

test('the player sees the exported achievements, focuses a badge, filters, and the view is saved', async () => {
  await waitForShell(session);
  await session.execute(`window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(event.violatedDirective));`);
  await session.click(await session.findElement('#nav-achievements'));
  await waitFor(() => session.execute('return document.querySelectorAll(".achievement-row").length === 3'), 'the list');
  await waitFor(() => session.execute('return document.querySelector(".achievement-row img")?.complete === true'), 'the icon');
  const shown = await session.execute(PAGE);
  assert.deepEqual(shown, {
    ids: ['1', '2', '19'],
    names: ['First Steps', '<img src=x onerror=alert(1)>', 'Hidden achievement'],
    injected: 0,
    icon: 1,
    date: 'Nov 14, 2023',
    count: '1 of 3 achievements',
    sums: '10 / 80G',
    railLocked: false,
    eyebrow: 'List',
    violations: [],
  });

  await session.click(await session.findElement('#achievements-views button[data-mode="badges"]'));
  await waitFor(() => session.execute('return document.querySelectorAll(".achievement-tile").length === 3'), 'the badges');
  await session.execute('document.querySelector(\'.achievement-tile[data-id="1"]\').focus();');
  const card = await waitFor(
    () => session.execute(`const card = document.getElementById('achievement-card');
      return card && !card.hidden ? [...card.querySelectorAll('p')].map((p) => p.textContent) : null;`),
    'the badge card',
  );
  assert.deepEqual(card, ['First Steps', 'Left the camp', 'Unlocked Nov 14, 2023']);
  await waitFor(() => /^achievements_view = "badges"$/m.test(readFileSync(settingsFile, 'utf8')), 'the view to be saved');

  await session.click(await session.findElement('.achievement-filter[data-filter="hidden"]'));
  const hidden = await session.execute('return [...document.querySelectorAll(".achievement-tile")].map((tile) => tile.dataset.id)');
  assert.deepEqual(hidden, ['19']);
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(path.join(ARTIFACTS, 'achievements-badges.png'), await session.screenshot());
});
