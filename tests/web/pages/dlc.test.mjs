// The downloadable-content rows of the Installation view against the stand-in bridge: rows by status, the
// other-packages row, adding a package (its row while it installs, the messages), cancelling, removing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { answersHandled, commandsSent, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const entries = (statuses) =>
  ['duskWarden', 'ironwatchPack', 'emberTide', 'wildReach', 'rivalSurge'].map((id, i) => ({ id, status: statuses[i] }));
const STATE = {
  entries: entries(['needsRuntime', 'installed', 'notInstalled', 'notInstalled', 'installed']),
  otherPackages: 3,
  packages: [],
  duskWarden: true,
  duskWardenPlayable: false,
};

// The rows as the player sees them: name, status line, light state, whether a Remove button is there.
const rows = (page) =>
  page.$$eval('#dlc-list > .status', (items) =>
    items.map((row) => ({
      name: row.querySelector('strong').textContent,
      detail: row.querySelector('.status-detail').textContent,
      state: row.dataset.state,
      light: row.querySelector('.dot') !== null,
      remove: row.querySelector('button')?.textContent ?? null,
    })),
  );
const toastText = (page) => page.$eval('#toast', (toast) => toast.textContent);

async function open(answers) {
  const opened = await openPage(shared.browser, shared.server, { answers: { dlc_state: { value: STATE }, ...answers } });
  await waitForCommand(opened.page, 'dlc_state');
  await opened.page.click('.nav-item[data-view="install"]');
  return opened;
}

describe('content rows', () => {
  test('one row per known content with its light and status, Remove on every installed one, then the others', async () => {
    const { page, context } = await open();
    await page.waitForSelector('#dlc-list > .status');
    assert.deepEqual(await rows(page), [
      { name: 'Dusk Warden', detail: 'Installed · ready once the runtime is updated', state: 'pending', light: true, remove: 'Remove' },
      { name: 'Ironwatch Pack', detail: 'Installed · its maps come with multiplayer', state: 'ok', light: true, remove: 'Remove' },
      { name: 'Ember Tide', detail: 'Not installed', state: 'warn', light: true, remove: null },
      { name: 'Wild Reach', detail: 'Not installed', state: 'warn', light: true, remove: null },
      { name: 'Rival Surge Map Pack', detail: 'Installed · its maps come with multiplayer', state: 'ok', light: true, remove: 'Remove' },
      { name: 'Other installed content', detail: '3 packages', state: 'ok', light: true, remove: null },
    ]);
    assert.equal(await page.$eval('#dlc-list', (list) => list.hidden), false);
    assert.equal(await page.$eval('#dlc-list', (list) => list.getAttribute('aria-live')), 'polite');
    await context.close();
  });

  test('the other statuses, and no list at all when the state cannot be read', async () => {
    const { page, context } = await open({
      dlc_state: { value: { ...STATE, entries: entries(['ready', 'notInstalled', 'notInstalled', 'notInstalled', 'notInstalled']), otherPackages: 0 } },
    });
    await page.waitForSelector('#dlc-list > .status');
    const drawn = await rows(page);
    assert.equal(drawn.length, 5);
    assert.deepEqual(drawn[0], { name: 'Dusk Warden', detail: 'Installed · choose it in Campaign', state: 'ok', light: true, remove: 'Remove' });
    await context.close();

    const failing = await open({ dlc_state: { error: 'cannot resolve the saves folder' } });
    await failing.page.waitForFunction(() => document.getElementById('dlc-list').hidden === true);
    assert.equal(await failing.page.$$eval('#dlc-list > *', (items) => items.length), 0);
    await failing.context.close();
  });

  test('unsupported campaign content shows in crimson with Remove', async () => {
    const { page, context } = await open({
      dlc_state: { value: { ...STATE, entries: entries(['unsupported', 'notInstalled', 'notInstalled', 'notInstalled', 'notInstalled']), otherPackages: 0 } },
    });
    await page.waitForSelector('#dlc-list > .status');
    assert.deepEqual((await rows(page))[0], {
      name: 'Dusk Warden', detail: 'Installed, but it could not be prepared with these game files', state: 'warn', light: true, remove: 'Remove',
    });
    await context.close();
  });
});

describe('adding and removing', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await open({
      pick_dlc_package: { value: 'C:\\Downloads\\xbox/<img src=x onerror=alert(1)>.con' },
      install_dlc: { value: 'Ironwatch <b>Pack</b>', held: true },
    }));
    await page.waitForSelector('#dlc-list > .status');
  });
  after(() => context.close());

  test('the chosen file installs with its own row meanwhile, then the state is read again', async () => {
    const before = (await commandsSent(page)).filter((entry) => entry.cmd === 'dlc_state').length;
    await page.click('#add-dlc');
    await waitForCommand(page, 'install_dlc');
    const installing = (await rows(page))[0];
    assert.deepEqual(installing, {
      name: '<img src=x onerror=alert(1)>.con', detail: 'Installing… (it takes a minute)', state: 'progress', light: true, remove: null,
    });
    assert.equal(await page.$eval('#add-dlc', (button) => button.disabled), true);
    assert.equal(await page.$$eval('#dlc-list button', (buttons) => buttons.every((b) => b.disabled)), true);
    assert.equal(await page.$$eval('#dlc-list img', (images) => images.length), 0);
    const sent = (await commandsSent(page)).find((entry) => entry.cmd === 'install_dlc');
    assert.deepEqual(sent.args, { package: 'C:\\Downloads\\xbox/<img src=x onerror=alert(1)>.con' });
    await page.evaluate(() => window.__standIn.release('install_dlc'));

    await waitForCommand(page, 'dlc_state', before + 1);
    await page.waitForFunction(() => document.getElementById('add-dlc').disabled === false);
    assert.equal(await toastText(page), 'Ironwatch <b>Pack</b> installed.');
    assert.equal((await rows(page))[0].name, 'Dusk Warden');
  });

  test('a failed install says why; a cancelled choice installs nothing', async () => {
    await page.evaluate(() => window.__standIn.setAnswer('install_dlc', { error: 'it is not content for Stonereach 3' }));
    await page.click('#add-dlc');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('The package could not'));
    assert.equal(await toastText(page), 'The package could not be installed: it is not content for Stonereach 3');

    const installs = (await commandsSent(page)).filter((entry) => entry.cmd === 'install_dlc').length;
    await page.evaluate(() => window.__standIn.setAnswer('pick_dlc_package', { value: null }));
    await page.click('#add-dlc');
    await waitForCommand(page, 'pick_dlc_package', 3);
    await answersHandled(page);
    assert.equal((await commandsSent(page)).filter((entry) => entry.cmd === 'install_dlc').length, installs);
  });

  test('Remove removes without asking and reads the state again; a failure says why', async () => {
    const states = (await commandsSent(page)).filter((entry) => entry.cmd === 'dlc_state').length;
    await page.click('#dlc-list > .status:nth-child(2) button');
    await waitForCommand(page, 'remove_dlc');
    assert.deepEqual((await commandsSent(page)).find((entry) => entry.cmd === 'remove_dlc').args, { id: 'ironwatchPack' });
    await waitForCommand(page, 'dlc_state', states + 1);
    assert.equal(await toastText(page), 'Ironwatch Pack removed.');

    await page.evaluate(() => window.__standIn.setAnswer('remove_dlc', { error: 'it is not installed' }));
    await page.click('#dlc-list > .status:nth-child(1) button');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('The content could not'));
    assert.equal(await toastText(page), 'The content could not be removed: it is not installed');
  });
});
