// The Report a problem panel with the stand-in bridge: the list and its ticks, the save's outcomes and their
// texts, the states while saving, where the focus goes, and the game output that goes with a save.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { commandsSent, openPage, setAnswer, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const PLAN = [
  { name: 'summary.txt', kind: 'summary', bytes: 2048, included: true },
  { name: 'system.txt', kind: 'system', bytes: 1024, included: true },
  { name: 'logs/orvan_A.log', kind: 'gameLog', bytes: 1572864, included: true },
  { name: 'launcher/game-output.txt', kind: 'gameOutput', bytes: 0, included: true },
  { name: 'crash/windows-application-errors.txt', kind: 'crashReport', bytes: 0, included: false },
];
const FILE = { path: '/home/p/orvan-diagnostic-1.zip', bytes: 5242880, files: ['summary.txt'] };

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');
const visible = (page, id) => page.$eval(`#${id}`, (el) => !el.hidden);
const sends = async (page, cmd) => (await commandsSent(page)).filter((entry) => entry.cmd === cmd);
const rows = (page) =>
  page.$$eval('#diagnostic-list li', (items) =>
    items.map((item) => ({
      name: item.querySelector('.diagnostic-name').textContent,
      detail: item.querySelector('.diagnostic-detail').textContent,
      checked: item.querySelector('input').checked,
    })),
  );
const result = (page) => page.$eval('#diagnostic-result', (el) => ({ text: el.textContent, state: el.dataset.state, hidden: el.hidden }));

async function openList(page) {
  await page.click('#diagnostic-open');
  await page.waitForSelector('#diagnostic-plan:not([hidden])');
}

describe('the panel', () => {
  let page;
  let context;
  let consoleMessages;
  beforeEach(async () => {
    await context?.close();
    ({ page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
      answers: { diagnostic_plan: { value: PLAN }, create_diagnostic: { value: FILE } },
    }));
    await page.click('.nav-item[data-view="install"]');
    await page.waitForSelector('#diagnostic-open:visible');
  });
  after(() => context?.close());

  test('the list shows every planned file with its kind and size, the crash report unticked', async () => {
    assert.equal(await visible(page, 'diagnostic-plan'), false);
    await openList(page);
    assert.equal(await visible(page, 'diagnostic-open'), false);
    const sizeOf = (bytes) => page.evaluate(async (b) => (await import('./main.js')).formatSize(b), bytes);
    assert.deepEqual(await rows(page), [
      { name: 'summary.txt', detail: `Summary · ${await sizeOf(2048)}`, checked: true },
      { name: 'system.txt', detail: `System · ${await sizeOf(1024)}`, checked: true },
      { name: 'logs/orvan_A.log', detail: `Game log · ${await sizeOf(1572864)}`, checked: true },
      { name: 'launcher/game-output.txt', detail: 'Game output in the launcher', checked: true },
      { name: 'crash/windows-application-errors.txt', detail: 'System crash report', checked: false },
    ]);
    assert.equal(await page.textContent('#diagnostic-save'), 'Save…');
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#diagnostic-list input')), true);
    assert.equal(await page.$eval('#diagnostic-cancel', (el) => el.hasAttribute('data-pad-back')), true);
    const height = await page.$eval('#diagnostic-list', (el) => getComputedStyle(el).maxHeight);
    assert.equal(height, '260px');
  });

  test('unticking every file disables Save; ticking one enables it', async () => {
    await openList(page);
    for (let row = 1; row <= PLAN.length; row += 1) await page.uncheck(`#diagnostic-list li:nth-child(${row}) input`);
    assert.equal(await page.$eval('#diagnostic-save', (el) => el.disabled), true);
    // The redraw keeps the focus on the box just unticked (the fourth; the fifth was unticked already).
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#diagnostic-list li:nth-child(4) input')), true);
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#diagnostic-save', (el) => el.disabled), false);
  });

  test('a saved file closes the list, reads "Saved:" with path and size, and Show in folder takes the focus', async () => {
    await openList(page);
    await page.uncheck('#diagnostic-list li:nth-child(2) input');
    await page.click('#diagnostic-save');
    await page.waitForSelector('#diagnostic-show:not([hidden])');
    const [sent] = await sends(page, 'create_diagnostic');
    assert.deepEqual(sent.args, { leftOut: ['system.txt', 'crash/windows-application-errors.txt'], gameOutput: [] });
    const size = await page.evaluate(async () => (await import('./main.js')).formatSize(5242880));
    assert.deepEqual(await result(page), { text: `Saved: /home/p/orvan-diagnostic-1.zip (${size})`, state: 'ok', hidden: false });
    assert.equal(await visible(page, 'diagnostic-plan'), false);
    assert.equal(await visible(page, 'diagnostic-open'), true);
    assert.equal(await focusedId(page), 'diagnostic-show');
    await page.click('#diagnostic-show');
    await waitForCommand(page, 'show_diagnostic');
  });

  test('a failed Show is only written to the console', async () => {
    await setAnswer(page, 'show_diagnostic', { error: 'no diagnostic file written' });
    await openList(page);
    await page.click('#diagnostic-save');
    await page.waitForSelector('#diagnostic-show:not([hidden])');
    await page.click('#diagnostic-show');
    await waitForCommand(page, 'show_diagnostic');
    const written = () => consoleMessages.some((m) => m.type === 'error' && m.text.startsWith('Showing the diagnostic file failed:'));
    while (!written()) await page.waitForEvent('console');
    assert.equal((await result(page)).state, 'ok');
  });

  test('a cancelled save dialog leaves the list open with the ticks and the earlier line', async () => {
    await openList(page);
    await page.click('#diagnostic-save');
    await page.waitForSelector('#diagnostic-show:not([hidden])');
    await setAnswer(page, 'create_diagnostic', { value: null });
    await openList(page);
    assert.equal((await result(page)).hidden, true, 'opening the list clears the line');
    await page.uncheck('#diagnostic-list li:first-child input');
    await page.click('#diagnostic-save');
    await waitForCommand(page, 'create_diagnostic', 2);
    await page.waitForFunction(() => !document.querySelector('#diagnostic-save').disabled);
    assert.equal(await visible(page, 'diagnostic-plan'), true);
    assert.equal((await rows(page))[0].checked, false);
    assert.equal(await focusedId(page), 'diagnostic-save');
  });

  test('each failure shows its own text and keeps the list open', async () => {
    const cases = [
      [{ kind: 'diskFull' }, 'The disk is full: free some space or choose another place.'],
      [{ kind: 'unwritable', detail: 'Read-only file system (os error 30)' }, 'That place cannot be written to: choose another one.'],
      [{ kind: 'nothingChosen' }, 'Tick at least one file.'],
      [{ kind: 'io', detail: 'Input/output error (os error 5)' }, 'The diagnostic file could not be written: Input/output error (os error 5)'],
      [{ kind: 'strange', detail: 'odd' }, 'The diagnostic file could not be written: odd'],
      ['<b>plain</b> text', 'The diagnostic file could not be written: <b>plain</b> text'],
    ];
    await openList(page);
    let times = 0;
    for (const [error, text] of cases) {
      await setAnswer(page, 'create_diagnostic', { error });
      await page.click('#diagnostic-save');
      times += 1;
      await waitForCommand(page, 'create_diagnostic', times);
      await page.waitForFunction((t) => document.querySelector('#diagnostic-result').textContent === t, text);
      assert.deepEqual(await result(page), { text, state: 'error', hidden: false });
      assert.equal(await visible(page, 'diagnostic-plan'), true);
      assert.equal(await visible(page, 'diagnostic-show'), false);
      assert.equal(await focusedId(page), 'diagnostic-save');
      assert.equal(await page.$$eval('#diagnostic-result *', (children) => children.length), 0);
    }
  });

  test('while saving everything is disabled and Save reads "Saving…"', async () => {
    await setAnswer(page, 'create_diagnostic', { pending: true });
    await openList(page);
    await page.click('#diagnostic-save');
    await waitForCommand(page, 'create_diagnostic');
    assert.equal(await page.textContent('#diagnostic-save'), 'Saving…');
    assert.deepEqual(
      await page.$$eval('#diagnostic-plan button, #diagnostic-list input', (els) => els.map((el) => el.disabled)),
      [true, true, true, true, true, true, true],
    );
  });

  test('a failed plan shows the io text with the core message and keeps the list closed', async () => {
    await setAnswer(page, 'diagnostic_plan', { error: 'no per-user folder' });
    await page.click('#diagnostic-open');
    await page.waitForSelector('#diagnostic-result:not([hidden])');
    assert.deepEqual(await result(page), { text: 'The diagnostic file could not be written: no per-user folder', state: 'error', hidden: false });
    assert.equal(await visible(page, 'diagnostic-plan'), false);
    assert.equal(await visible(page, 'diagnostic-open'), true);
    assert.ok(consoleMessages.some((m) => m.type === 'error' && m.text.startsWith('The diagnostic plan failed:')));
  });

  test('Cancel closes the list, keeps the result line and gives Create the focus', async () => {
    await setAnswer(page, 'create_diagnostic', { error: { kind: 'diskFull' } });
    await openList(page);
    await page.click('#diagnostic-save');
    await page.waitForSelector('#diagnostic-result:not([hidden])');
    await page.click('#diagnostic-cancel');
    assert.equal(await visible(page, 'diagnostic-plan'), false);
    assert.equal((await result(page)).text, 'The disk is full: free some space or choose another place.');
    assert.equal(await focusedId(page), 'diagnostic-open');
  });

  test('the game output sent is the lines the Play view received, oldest first', async () => {
    await page.evaluate(() => {
      window.__standIn.emit('game-output', { stream: 'stdout', line: 'first line' });
      window.__standIn.emit('game-output', { stream: 'stderr', line: 'second <line>' });
    });
    await openList(page);
    await page.click('#diagnostic-save');
    await waitForCommand(page, 'create_diagnostic');
    const [sent] = await sends(page, 'create_diagnostic');
    assert.deepEqual(sent.args.gameOutput, ['first line', 'second <line>']);
  });
});
