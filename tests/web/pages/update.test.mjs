// The launcher update in the pages, with the stand-in bridge: the update window's steps, the main window's start
// check, forced and asked updates, Later, a failed install, the resumed update and What's new.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bridgeLog, commandsSent, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const SETTINGS = {
  gameFolder: null, userName: null, fullscreen: true, graphics: { renderResolution: null }, uiLanguage: 'en',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'list', seenReleaseNotes: '0.6.14', gpu: null,
  savesFolder: '/home/p/Saves', minimizeWhilePlaying: true, account: 'local', overlayKey: 'F1',
};
const UPDATE = { version: '0.6.15', currentVersion: '0.6.14', notes: '- <b>Bold</b>', items: ['<b>Bold</b>', 'Two'] };
const main = (answers) =>
  openPage(shared.browser, shared.server, {
    answers: { load_settings: { value: SETTINGS }, save_settings: { value: null }, check_for_update: { value: null }, ...answers },
  });
const errors = (messages) => messages.filter((m) => m.type === 'error' || m.type === 'pageerror');

test('the update window follows the install: versions, notes as text, steps and the bar', async () => {
  const { page, context, consoleMessages } = await openPage(shared.browser, shared.server, {
    page: 'update.html',
    viewport: { width: 560, height: 400 },
    answers: {
      load_settings: { value: SETTINGS },
      update_state: { value: { from: '0.6.14', to: '', notes: [], phase: 'check' } },
    },
  });
  await page.waitForFunction(() => window.__standIn.log.filter((e) => e.kind === 'listen').length >= 3);
  assert.equal(await page.isVisible('#update-to'), false, 'no target during the check');
  assert.equal(await page.getAttribute('#update-bar', 'class'), 'update-bar busy');

  // The check turns into an install: the page reads the status again.
  await page.evaluate((update) => {
    window.__standIn.setAnswer('update_state', { value: { from: '0.6.14', to: update.version, notes: update.items, phase: 'download' } });
    window.__standIn.emit('update-phase', 'download');
  }, UPDATE);
  await page.waitForFunction(() => document.querySelector('#update-to').textContent === '0.6.15');
  assert.equal(await page.textContent('#update-title'), 'Updating');
  assert.deepEqual(await page.$$eval('#update-notes-list li', (items) => items.map((li) => [li.textContent, li.children.length])), [
    ['<b>Bold</b>', 0],
    ['Two', 0],
  ]);
  assert.equal(await page.textContent('#update-notes-title'), "What's new in 0.6.15");

  const bar = async () => [await page.getAttribute('#update-bar', 'aria-valuenow'), await page.getAttribute('#update-bar', 'class')];
  await page.evaluate(() => window.__standIn.emit('update-progress', { downloaded: 50, total: 100 }));
  assert.deepEqual(await bar(), ['10', 'update-bar']);
  await page.evaluate(() => window.__standIn.emit('update-progress', { downloaded: 50, total: null }));
  assert.deepEqual(await bar(), [null, 'update-bar busy']);
  await page.evaluate(() => window.__standIn.emit('update-phase', 'verify'));
  assert.deepEqual(await bar(), ['40', 'update-bar']);
  assert.equal(await page.textContent('#update-step-now'), 'Checking the signature…');
  assert.deepEqual(await page.$$eval('#update-steps li', (items) => items.map((li) => [li.textContent, li.className])), [
    ['Download', 'done'], ['Signature', 'now'], ['Install', ''], ['Restart', ''], ['Game', ''],
  ]);
  await page.evaluate(() => {
    window.__standIn.emit('update-phase', 'game');
    window.__standIn.emit('runtime-build-progress', { phase: 'compile', done: 1, total: 4 });
  });
  assert.deepEqual(await bar(), ['85', 'update-bar']);
  assert.deepEqual(errors(consoleMessages), []);
  await context.close();
});

test('the start check ends no sooner than 0.7 s after the look began, when nothing is found', async () => {
  const { page, context } = await main({});
  await waitForCommand(page, 'end_update_check');
  const log = await bridgeLog(page);
  const looked = log.find((e) => e.cmd === 'check_for_update').at;
  const ended = log.find((e) => e.cmd === 'end_update_check').at;
  assert.ok(ended - looked >= 690, `ended after ${ended - looked} ms`);
  assert.equal(await page.isHidden('#update-button'), true);
  assert.equal((await commandsSent(page)).filter((e) => e.cmd === 'install_update').length, 0);
  await context.close();
});

test('an update found at start installs without asking; a failure shows the toast and the waiting line', async () => {
  const { page, context, consoleMessages } = await main({
    check_for_update: { value: UPDATE },
    install_update: { error: 'the download failed: stalled', delayMs: 100 },
  });
  await waitForCommand(page, 'install_update');
  assert.equal(await page.isHidden('#update-confirm'), true, 'not asked');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.length > 0);
  assert.equal(await page.textContent('#toast'), 'The update could not be installed. Try again later.');
  assert.equal(await page.textContent('#update-button'), 'Update to 0.6.15');
  assert.equal(await page.isVisible('#update-waiting'), true);
  assert.equal(await page.textContent('#update-waiting'), '0.6.15 · Online is off until you update');
  assert.equal(await page.$eval('#update-waiting strong', (el) => el.textContent), '0.6.15');
  assert.ok(consoleMessages.some((m) => m.type === 'error' && m.text.startsWith('Installing the update failed:')));
  assert.equal((await commandsSent(page)).filter((e) => e.cmd === 'end_update_check').length, 0, 'the install window stands');
  await context.close();
});

test('an update found while open asks; Escape answers Later and the game may start offline', async () => {
  const { page, context } = await main({});
  await waitForCommand(page, 'end_update_check');
  await page.evaluate((update) => window.__standIn.setAnswer('check_for_update', { value: update }), UPDATE);
  await page.evaluate(async () => (await import('./updateFlow.js')).lookForUpdate());
  assert.equal(await page.isVisible('#update-confirm'), true);
  assert.equal(await page.textContent('#update-confirm-title'), 'Orvan 0.6.15 is ready');
  assert.equal(await page.textContent('#update-confirm-from'), '0.6.14');
  assert.deepEqual(await page.$$eval('#update-confirm-list li', (items) => items.map((li) => li.textContent)), ['<b>Bold</b>', 'Two']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'update-confirm-no');
  assert.equal(await page.evaluate(async () => (await import('./updateFlow.js')).playDecision()), 'ask');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#update-confirm'), true);
  assert.equal(await page.isVisible('#update-waiting'), true);
  assert.equal(await page.evaluate(async () => (await import('./updateFlow.js')).playDecision()), 'offline');
  assert.equal(await page.evaluate(async () => (await import('./updateFlow.js')).playDecision(true)), 'ask', 'joining needs online');
  await page.click('#update-confirm-no');
  await page.click('#update-button');
  assert.equal(await page.isVisible('#update-confirm'), true, 'the button asks again');
  await context.close();
});

test('a resumed update finishes and says which version was installed', async () => {
  const { page, context } = await main({
    update_state: { value: { from: '0.6.14', to: '0.6.15', notes: [], phase: 'game' } },
    finish_update: { value: { from: '0.6.14', to: '0.6.15', notes: [], phase: 'game' } },
  });
  await waitForCommand(page, 'finish_update');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.length > 0);
  assert.equal(await page.textContent('#toast'), 'Orvan 0.6.15 installed. The game is ready.');
  await context.close();
});

test("What's new opens once per version, dismisses into the rail link and opens again from it", async () => {
  const { page, context } = await main({
    load_settings: { value: { ...SETTINGS, seenReleaseNotes: '0.6.13' } },
    get_release_notes: { value: { version: '0.6.14', items: ['<img src=x onerror=alert(1)>', 'Second'] } },
  });
  await page.waitForFunction(() => !document.querySelector('#release-notes').hidden);
  assert.equal(await page.textContent('#release-notes-title'), "What's new in 0.6.14");
  assert.deepEqual(await page.$$eval('#release-notes-list li', (items) => items.map((li) => [li.textContent, li.children.length])), [
    ['<img src=x onerror=alert(1)>', 0],
    ['Second', 0],
  ]);
  assert.equal(await page.isHidden('#release-notes-show'), true);
  await page.click('#release-notes-dismiss');
  assert.equal(await page.isHidden('#release-notes'), true);
  assert.equal(await page.isVisible('#release-notes-show'), true);
  await waitForCommand(page, 'save_settings');
  const saved = (await commandsSent(page)).filter((e) => e.cmd === 'save_settings').at(-1);
  assert.equal(saved.args.settings.seenReleaseNotes, '0.6.14');
  await page.click('#release-notes-show');
  assert.equal(await page.isVisible('#release-notes'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#release-notes'), true);
  await context.close();
});

test("What's new keeps a readable measure in a large window", async () => {
  const long = 'The saves view shows the time of each checkpoint, the size of each backup and the folder it lives in, '.repeat(3);
  const { page, context } = await openPage(shared.browser, shared.server, {
    viewport: { width: 1600, height: 1000 },
    answers: {
      load_settings: { value: { ...SETTINGS, seenReleaseNotes: '0.6.13' } }, save_settings: { value: null }, check_for_update: { value: null },
      get_release_notes: { value: { version: '0.6.14', items: [long, 'Faster starts'] } },
    },
  });
  await page.waitForFunction(() => !document.querySelector('#release-notes').hidden);
  const seen = await page.evaluate(() => {
    const item = document.querySelector('#release-notes-list li');
    const style = getComputedStyle(item);
    const canvas = document.createElement('canvas').getContext('2d');
    canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    // Characters a line holds: the line's width over the width of an average character of the text.
    const perCharacter = canvas.measureText(item.textContent).width / item.textContent.length;
    return { panel: document.querySelector('#release-notes > .panel').getBoundingClientRect().width, characters: item.clientWidth / perCharacter };
  });
  assert.ok(seen.panel <= 760, `the panel is ${seen.panel} px wide`);
  assert.ok(seen.characters <= 90, `a line holds ${Math.round(seen.characters)} characters`);
  await context.close();
});
