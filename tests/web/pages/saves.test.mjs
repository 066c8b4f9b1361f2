// The Saves view with the stand-in bridge: states of the status, the backups list, the confirmations with the
// focus on the safe answer, the operations' messages, and the folder move with its conflict row.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { answersHandled, commandsSent, openPage, setAnswer, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();
const FOLDER = '/home/p/Saves';
const SETTINGS = {
  gameFolder: null, userName: 'Ann', fullscreen: true, graphics: { renderResolution: null }, uiLanguage: 'en',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'list', seenReleaseNotes: '0.6.14', gpu: null,
  savesFolder: FOLDER, minimizeWhilePlaying: true, account: 'local', overlayKey: 'F1',
};
const BACKUPS = [
  { id: 'backup_1700000000_manual', createdMs: 1700000000000, kind: 'manual', sizeBytes: 2621440 },
  { id: 'backup_7_weekly', createdMs: 7000, kind: null, sizeBytes: 1023 },
  { id: 'holiday', createdMs: null, kind: null, sizeBytes: 0 },
];
const status = (over = {}) => ({
  hasSaves: true, checkpointCount: 1234, isCorrupted: false, status: 'ok',
  savePath: `${FOLDER}/B13EBABEBABEBABE/3E7B19C4`, lastSavedMs: 1700000000000, backups: BACKUPS, ...over,
});

let page;
let context;
const text = (id) => page.locator(`#${id}`).textContent();
const visible = (id) => page.locator(`#${id}`).isVisible();
const toastText = () => page.locator('.toast.is-visible').textContent();
const sent = async (cmd) => (await commandsSent(page)).filter((entry) => entry.cmd === cmd);
const inSaves = (body) => page.evaluate(`(async () => { const m = await import('./main.js'); ${body} })()`);

async function showSaves(answer) {
  await setAnswer(page, 'get_save_status', answer);
  const before = (await sent('get_save_status')).length;
  await page.locator('.nav-item[data-view="saves"]').click();
  await waitForCommand(page, 'get_save_status', before + 1);
  await answersHandled(page);
}

describe('the Saves view', () => {
before(async () => {
  ({ page, context } = await openPage(shared.browser, shared.server, {
    answers: { load_settings: { value: SETTINGS }, get_save_status: { value: status() } },
  }));
  await waitForCommand(page, 'get_save_status');
});
after(() => context.close());
beforeEach(async () => {
  await inSaves("m.state.savesPending = null; m.state.savesConflict = null; m.state.game = 'idle'; m.renderPlay();");
});

describe('status', () => {
  const cases = [
    { status: 'ok', badge: 'ok', text: 'Saves are fine', detail: 'The game will load your saves as they are.' },
    { status: 'corrupted', badge: 'warn', text: 'Broken checkpoints found', detail: /^Some checkpoints are incomplete/ },
    { status: 'empty', badge: '', text: 'No saves yet', detail: 'The game will start a new campaign.' },
    { status: 'strange', badge: '', text: 'No saves yet', detail: 'The game will start a new campaign.' },
  ];
  for (const c of cases) {
    test(`status ${c.status}`, async () => {
      await showSaves({ value: status({ status: c.status }) });
      assert.equal(await page.locator('#save-status-badge').getAttribute('data-state'), c.badge);
      assert.equal(await text('save-status-text'), c.text);
      if (c.detail instanceof RegExp) assert.match(await text('save-detail-msg'), c.detail);
      else assert.equal(await text('save-detail-msg'), c.detail);
    });
  }

  test('counts, dates, the path and the backups list', async () => {
    await showSaves({ value: status() });
    assert.equal(await text('save-checkpoints-count'), '1,234');
    assert.notEqual(await text('save-last-modified'), '—');
    assert.equal(await page.locator('#save-path').inputValue(), `${FOLDER}/B13EBABEBABEBABE/3E7B19C4`);
    assert.equal(await page.locator('#saves-path').inputValue(), FOLDER);
    const titles = await page.locator('.backup-item-title').allTextContents();
    assert.deepEqual(titles, ['Manual backup', 'Backup', 'Backup']);
    const metas = await page.locator('.backup-item-meta').allTextContents();
    assert.match(metas[0], / · 2\.5 MB$/);
    assert.match(metas[1], / · 1,023 bytes/);
    assert.equal(metas[2], 'holiday · 0 bytes');
    const ids = await page.locator('.btn-restore-backup').evaluateAll((b) => b.map((x) => x.dataset.id));
    assert.deepEqual(ids, BACKUPS.map((b) => b.id));

    await showSaves({ value: status({ lastSavedMs: null, backups: [] }) });
    assert.equal(await text('save-last-modified'), '—');
    assert.deepEqual(await page.locator('#backups-list p').allTextContents(), ['No backups yet.']);
  });

  test('a failed read changes nothing on screen', async () => {
    await showSaves({ value: status({ checkpointCount: 5 }) });
    await showSaves({ error: 'unknown path' });
    assert.equal(await text('save-checkpoints-count'), '5');
  });

  test('a backup id is shown as text, never as markup', async () => {
    const id = '<img src=x onerror="window.hacked=1">';
    await showSaves({ value: status({ backups: [{ id, createdMs: null, kind: 'manual', sizeBytes: 1 }] }) });
    assert.equal(await page.locator('#backups-list img').count(), 0);
    assert.match(await text('backups-list'), /<img src=x/);
  });
});

describe('operations', () => {
  const cases = [
    { button: 'btn-repair-saves', cmd: 'repair_saves', answer: { value: 0 }, toast: 'Nothing to repair: every checkpoint is complete' },
    { button: 'btn-repair-saves', cmd: 'repair_saves', answer: { value: 3 }, toast: 'Broken checkpoints removed: 3' },
    { button: 'btn-backup-saves', cmd: 'create_save_backup', answer: { value: BACKUPS[0] }, toast: 'Backup created' },
    { button: 'btn-backup-saves', cmd: 'create_save_backup', answer: { error: { kind: 'io', detail: 'disk full' } },
      toast: 'The operation failed: disk full' },
    { button: 'btn-repair-saves', cmd: 'repair_saves', answer: { error: { kind: 'io', detail: 'the game is running' } },
      toast: 'The operation failed: the game is running' },
  ];
  for (const c of cases) {
    test(`${c.cmd} answering ${JSON.stringify(c.answer)}`, async () => {
      await showSaves({ value: status() });
      await setAnswer(page, c.cmd, c.answer);
      const reads = (await sent('get_save_status')).length;
      await page.locator(`#${c.button}`).click();
      await waitForCommand(page, 'get_save_status', reads + 1);
      assert.equal(await toastText(), c.toast);
    });
  }

  test('reset asks first with the focus on Cancel; Cancel sends nothing, Reset sends once', async () => {
    await showSaves({ value: status() });
    await page.locator('#btn-reset-saves').click();
    assert.equal(await visible('saves-confirm'), true);
    assert.match(await text('saves-confirm-text'), /^Your saves will be backed up and cleared/);
    assert.equal(await text('saves-confirm-yes'), 'Reset');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'saves-confirm-no');
    await page.locator('#saves-confirm-no').click();
    assert.equal(await visible('saves-confirm'), false);
    assert.equal((await sent('reset_saves')).length, 0);

    await page.locator('#btn-reset-saves').click();
    await page.locator('#saves-confirm-yes').click();
    assert.equal(await visible('saves-confirm'), false);
    await waitForCommand(page, 'reset_saves');
    assert.equal(await toastText(), 'Saves cleared. A backup was made first.');
  });

  test('restoring a backup that vanished asks with its date, then says it no longer exists', async () => {
    await showSaves({ value: status() });
    await setAnswer(page, 'restore_save_backup', { error: { kind: 'backupMissing', detail: BACKUPS[0].id } });
    await page.locator('.btn-restore-backup').first().click();
    assert.match(await text('saves-confirm-text'), /^Your current saves will be replaced with the backup from .*2023/);
    assert.equal(await text('saves-confirm-yes'), 'Restore');
    await page.locator('#saves-confirm-yes').click();
    await waitForCommand(page, 'restore_save_backup');
    assert.deepEqual((await sent('restore_save_backup')).at(-1).args, { backupId: BACKUPS[0].id });
    await page.waitForFunction(() => document.querySelector('.toast.is-visible')?.textContent === 'That backup no longer exists.');

    await page.locator('.btn-restore-backup').nth(2).click();
    assert.equal(await text('saves-confirm-text'), 'Your current saves will be replaced with the backup from holiday. Continue?');
  });
});

describe('folder', () => {
  test('a folder holding saves asks; Replace moves with replacing and clears the row', async () => {
    await showSaves({ value: status() });
    await setAnswer(page, 'pick_saves_folder', { value: '/mnt/other' });
    await setAnswer(page, 'change_saves_folder', { error: { kind: 'destinationHasSaves', detail: '/mnt/other' } });
    await page.locator('#pick-saves').click();
    await page.waitForFunction(() => !document.getElementById('saves-conflict').hidden);
    assert.equal(await text('saves-conflict-text'), '/mnt/other already holds saved games. Replace them with your current saves?');
    assert.deepEqual((await sent('change_saves_folder')).at(-1).args, { folder: '/mnt/other', replace: false });

    await setAnswer(page, 'change_saves_folder', { value: '/mnt/other' });
    await page.locator('#saves-replace').click();
    await page.waitForFunction(() => document.getElementById('saves-conflict').hidden);
    assert.deepEqual((await sent('change_saves_folder')).at(-1).args, { folder: '/mnt/other', replace: true });
    assert.equal(await page.locator('#saves-path').inputValue(), '/mnt/other');
    assert.equal(await toastText(), 'Saved games moved.');
    await inSaves(`m.state.savesFolder = ${JSON.stringify(FOLDER)}; m.renderPlay();`);
  });

  test('Cancel hides the conflict; the game starting hides it and disables the button', async () => {
    await inSaves("m.state.savesConflict = '/mnt/x'; m.renderPlay();");
    assert.equal(await visible('saves-conflict'), true);
    await page.locator('#saves-cancel').click();
    assert.equal(await visible('saves-conflict'), false);

    await inSaves("m.state.savesConflict = '/mnt/x'; m.state.game = 'running'; m.renderPlay();");
    assert.equal(await visible('saves-conflict'), false);
    assert.equal(await page.locator('#pick-saves').isDisabled(), true);
    assert.equal(await page.locator('#pick-saves').getAttribute('title'), 'Close the game to move your saves');
  });

  const failures = [
    { error: { kind: 'nestedFolders' }, toast: 'Choose a folder that is not inside the current one (or the other way round).' },
    { error: { kind: 'io', detail: 'the game is running' }, toast: 'Moving the saved games failed: the game is running' },
  ];
  for (const f of failures) {
    test(`a move failing with ${f.error.kind}`, async () => {
      await setAnswer(page, 'pick_saves_folder', { value: '/mnt/nested' });
      await setAnswer(page, 'change_saves_folder', { error: f.error });
      const moves = (await sent('change_saves_folder')).length;
      await page.locator('#pick-saves').click();
      await waitForCommand(page, 'change_saves_folder', moves + 1);
      await page.waitForFunction((t) => document.querySelector('.toast.is-visible')?.textContent === t, f.toast);
      assert.equal(await visible('saves-conflict'), false);
    });
  }

  test('a cancelled picker or the folder already shown does nothing', async () => {
    const moves = (await sent('change_saves_folder')).length;
    for (const value of [null, FOLDER]) {
      await setAnswer(page, 'pick_saves_folder', { value });
      const picks = (await sent('pick_saves_folder')).length;
      await page.locator('#pick-saves').click();
      await waitForCommand(page, 'pick_saves_folder', picks + 1);
    }
    await answersHandled(page);
    assert.equal((await sent('change_saves_folder')).length, moves);
  });
});
});
