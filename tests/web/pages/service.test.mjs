// The online service's state in the main window, against the pages with the launcher's security policy and a
// stand-in bridge: one status read shared by every caller, the state line, the Play panel for every block, the
// notices strip with hostile notices, links handed to the launcher, closed notices remembered, and countdowns.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LAUNCHER_VERSION, commandsSent, openPage, setAnswer, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const IDENTITY = { gamertag: 'Ann', tag: '0042', accountId: 'a1' };
const settings = (account) => ({
  gameFolder: null, userName: 'Ann', fullscreen: true, graphics: { renderResolution: null }, uiLanguage: 'en',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'list', seenReleaseNotes: '0.6.14', gpu: null,
  savesFolder: '/home/p/Saves', minimizeWhilePlaying: true, account, overlayKey: 'F1',
});
const status = (over = {}, game = {}) => ({
  emailCodes: true, maintenance: false, maintenanceUntil: null, motd: null, warnings: [],
  game: { online: true, maintenance: false, maintenanceUntil: null, motd: null, minLauncher: null, ...game }, ...over,
});

async function open(statusAnswer, account = 'tavrine') {
  const opened = await openPage(shared.browser, shared.server, {
    answers: {
      load_settings: { value: settings(account) },
      tavrine_sign_in: { value: IDENTITY },
      tavrine_account: { value: { ...IDENTITY, devices: [] } },
      tavrine_status: statusAnswer,
      check_for_update: { value: null },
    },
  });
  if (account === 'tavrine') await waitForCommand(opened.page, 'tavrine_status');
  await opened.page.waitForFunction(() => window.__standIn.log.some((e) => e.cmd === 'end_update_check'));
  return opened;
}

const shown = (page) =>
  page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      stateHidden: document.getElementById('tavrine-state').hidden,
      state: document.getElementById('tavrine-state').dataset.state,
      stateText: text('tavrine-state-text'),
      player: document.getElementById('player-line').dataset.state,
      panelHidden: document.getElementById('service-panel').hidden,
      title: text('service-panel-title'),
      text: text('service-panel-text'),
      art: document.getElementById('service-panel-art').getAttribute('src'),
      retry: !document.getElementById('service-panel-retry').hidden,
      update: !document.getElementById('service-panel-update').hidden,
    };
  });

describe('the state line and the Play panel follow the block', () => {
  const inAnHour = new Date(Date.now() + 3_600_000).toISOString();
  const cases = [
    ['online', { value: status() }, { state: 'ok', stateText: 'Online', panelHidden: true }],
    ['a failed read is down, with Retry', { error: { error: 'network' } },
      { state: 'off', stateText: "Can't reach Tavrine", panelHidden: false, title: 'Tavrine is taking a nap', art: 'world/mothrin.webp', retry: true }],
    ['outdated', { value: status({}, { minLauncher: '9.0.0' }) },
      { state: 'warn', stateText: 'Update the launcher', title: 'Update the launcher to play online',
        text: `Online play of Stonereach 3 needs launcher 9.0.0 or newer. This one is ${LAUNCHER_VERSION}.`, art: 'world/welmo.webp', retry: false }],
    ['online play off', { value: status({ maintenance: true }, { online: false }) },
      { state: 'warn', stateText: 'Online play off', title: 'Online play of Stonereach 3 is switched off', text: 'Its rooms are closed for now.' }],
    ['service maintenance without an end', { value: status({ maintenance: true }) },
      { state: 'warn', stateText: 'In maintenance', title: 'Tavrine is in maintenance', text: 'New rooms wait until it ends. Rooms already open go on.' }],
    ['game maintenance with an end', { value: status({}, { maintenance: true, maintenanceUntil: inAnHour }) },
      { state: 'warn', title: 'Stonereach 3 online is in maintenance' }],
  ];
  for (const [name, answer, expected] of cases) {
    test(name, async () => {
      const { page, consoleMessages } = await open(answer);
      const seen = await shown(page);
      for (const [key, value] of Object.entries(expected)) assert.equal(seen[key], value, `${key} in ${JSON.stringify(seen)}`);
      assert.equal(seen.stateHidden, false);
      assert.equal(seen.player, seen.state);
      if (name === 'game maintenance with an end') {
        assert.match(seen.stateText, /^Maintenance until \d/);
        assert.match(seen.text, /^New rooms wait until \d.*Rooms already open go on\.$/);
      }
      assert.deepEqual(consoleMessages.filter((m) => m.type === 'pageerror'), []);
      await page.context().close();
    });
  }

  test('Retry reads the state again and a success hides the panel', async () => {
    const { page } = await open({ error: { error: 'network' } });
    await page.evaluate((value) => window.__standIn.setAnswer('tavrine_status', { value }), status());
    await page.click('#service-panel-retry');
    await page.waitForFunction(() => document.getElementById('service-panel').hidden);
    assert.equal((await shown(page)).stateText, 'Online');
    await page.context().close();
  });
});

test('one status read in flight is shared by every caller; a local account reads nothing and shows nothing', async () => {
  const { page } = await open({ value: status(), delayMs: 3000 });
  await page.evaluate(async () => {
    const service = await import('./servicePanel.js');
    await Promise.all([service.refreshService(), service.refreshService(), service.refreshService()]);
  });
  const reads = (await commandsSent(page)).filter((entry) => entry.cmd === 'tavrine_status');
  assert.equal(reads.length, 1);
  assert.deepEqual(reads[0].args, { titleId: '3E7B19C4' });
  await page.context().close();

  const local = await open({ value: status() }, 'local');
  assert.equal((await commandsSent(local.page)).some((entry) => entry.cmd === 'tavrine_status'), false);
  const seen = await shown(local.page);
  assert.equal(seen.stateHidden, true);
  assert.equal(seen.panelHidden, true);
  assert.equal(await local.page.evaluate(() => document.getElementById('tavrine-notices').hidden), true);
  await local.page.context().close();
});

describe('the notices strip', () => {
  const HOSTILE =
    '<b onclick="window.__ran=1">Big</b> news<script>window.__ran=2</script><img src=x onerror="window.__ran=3">' +
    '<span style="color:#ff8800">gold</span><span style="color:red;background:url(https://e.example/x)">plain</span>' +
    '<a href="javascript:window.__ran=4">bad</a> <a href="https://tavrine.example/news?a=1&amp;b=2">read</a>' +
    '<iframe src="https://e.example/"></iframe><style>body{background:url(https://e.example/y)}</style>&lt;b&gt;';

  test('a hostile notice runs nothing, loads nothing and keeps its allowed formatting', async () => {
    const { page } = await open({ value: status({ motd: HOSTILE }, { motd: '<i>For the game</i>' }) });
    await page.waitForSelector('#tavrine-notices .tavrine-notice');
    await page.hover('#tavrine-notices b');
    await page.click('#tavrine-notices b');
    const seen = await page.evaluate(() => {
      const items = [...document.querySelectorAll('#tavrine-notices .tavrine-notice')];
      const body = items[0].querySelector('.tavrine-notice-body');
      return {
        ran: window.__ran ?? null,
        labels: items.map((item) => item.querySelector('.tavrine-notice-label').textContent),
        tags: [...body.querySelectorAll('*')].map((el) => el.localName),
        text: body.textContent,
        gold: body.querySelector('span').style.color,
        plainStyle: body.querySelectorAll('span')[1].getAttribute('style'),
        links: [...body.querySelectorAll('a')].map((a) => a.getAttribute('href')),
        handlers: [...body.querySelectorAll('*')].some((el) => [...el.attributes].some((a) => a.name.startsWith('on'))),
        violations: window.__standIn.violations,
      };
    });
    assert.equal(seen.ran, null);
    assert.deepEqual(seen.labels, ['Tavrine · for everyone', 'Tavrine · Stonereach 3']);
    assert.deepEqual(seen.tags, ['b', 'span', 'span', 'a', 'a']);
    assert.equal(seen.text, 'Big newsgoldplainbad read<b>');
    assert.equal(seen.gold, 'rgb(255, 136, 0)');
    assert.equal(seen.plainStyle, null);
    assert.deepEqual(seen.links, [null, 'https://tavrine.example/news?a=1&b=2']);
    assert.equal(seen.handlers, false);
    assert.deepEqual(seen.violations, []);

    const before = page.url();
    await page.click('#tavrine-notices a[href]');
    await waitForCommand(page, 'open_notice_link');
    const sent = (await commandsSent(page)).filter((entry) => entry.cmd === 'open_notice_link');
    assert.deepEqual(sent.map((entry) => entry.args), [{ url: 'https://tavrine.example/news?a=1&b=2' }]);
    assert.equal(page.url(), before);
    await page.context().close();
  });

  test('a closed notice stays closed after a reload until its text changes', async () => {
    const { page } = await open({ value: status({ motd: 'Welcome, travellers' }, { motd: 'Season two' }) });
    await page.waitForSelector('#tavrine-notices .tavrine-notice');
    await page.click('#tavrine-notices [data-scope="all"] .tavrine-notice-close');
    const labels = () => page.evaluate(() => [...document.querySelectorAll('#tavrine-notices .tavrine-notice-body')].map((b) => b.textContent));
    assert.deepEqual(await labels(), ['Season two']);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('orvan.dismissedNotices'))), ['all:Welcome, travellers']);
    await page.reload();
    await waitForCommand(page, 'tavrine_status');
    await page.waitForSelector('#tavrine-notices .tavrine-notice');
    assert.deepEqual(await labels(), ['Season two']);
    await page.evaluate((value) => window.__standIn.setAnswer('tavrine_status', { value }), status({ motd: 'Welcome, travellers!' }));
    await page.evaluate(async () => (await import('./servicePanel.js')).refreshService());
    assert.deepEqual(await labels(), ['Welcome, travellers!']);
    await page.context().close();
  });

  test('a warning shows its head, countdown and then-text; a past or unknown one shows nothing', async () => {
    const at = new Date(Date.now() + 5 * 60_000 - 1000).toISOString();
    const warnings = [
      { action: 'close_rooms', scope: 'game', at },
      { action: 'restart', scope: 'game', at },
      { action: 'maint_on', scope: 'all', at: new Date(Date.now() - 60_000).toISOString() },
    ];
    const { page } = await open({ value: status({ warnings }) });
    await page.waitForSelector('#tavrine-notices .is-warning');
    const seen = await page.evaluate(() => [...document.querySelectorAll('#tavrine-notices .tavrine-notice')].map((item) => ({
      warning: item.classList.contains('is-warning'),
      head: item.querySelector('.tavrine-notice-head').textContent,
      then: item.querySelector('.tavrine-notice-then').textContent,
    })));
    assert.equal(seen.length, 1);
    assert.equal(seen[0].head, '◷Stonereach 3 rooms close in 5 min');
    assert.match(seen[0].then, /^At \d.* Finish your match before then\.$/);
    await page.context().close();
  });
});

test('a link that cannot be opened is told to the player, wherever it was clicked', async () => {
  const { page } = await open({ value: status({ motd: '<a href="https://tavrine.example/news">Read</a>' }) });
  const clickIn = (view, selector) => async () => {
    await page.click(`.nav-item[data-view="${view}"]`);
    await page.click(selector);
  };
  const cases = [
    ["the rail's Tavrine chip", 'open_tavrine_site', () => page.click('[data-tavrine-site]')],
    ["a notice's link", 'open_notice_link', clickIn('play', '#tavrine-notices a[href]')],
    ['the blog', 'open_tavrine_blog', clickIn('account', '[data-tavrine-blog]')],
    ['the community', 'open_tavrine_discord', clickIn('account', '[data-tavrine-discord]')],
    ["an unsupported edition's report page", 'open_tavrine_site', async () => {
      await page.evaluate(() => import('./main.js').then((main) => main.applyGameCheck({
        status: 'unsupportedVersion', folder: '/games/sr3', titleId: '3E7B19C4', mediaId: '1234ABCD', languages: [],
      })));
      await clickIn('install', '#edition-report-open')();
    }],
  ];
  for (const [where, cmd, click] of cases) {
    const detail = `no program opens links (${where})`;
    await setAnswer(page, cmd, { error: detail });
    await click();
    await page.waitForFunction(
      (text) => document.querySelector('.toast.is-visible')?.textContent === text,
      `The link could not be opened: ${detail}`,
    );
  }
  await page.context().close();
});
