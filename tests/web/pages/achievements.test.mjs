// The Achievements section against the stand-in bridge: the locked page for each status, the three views, the
// filters, the badge card's timing and placement, the completion card and banner, artwork that cannot be decoded,
// and the folding of reads asked for while one is in flight.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { commandsSent, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const BROKEN = 'data:image/png;base64,AAAA';
const DAY = Date.UTC(2023, 10, 14, 12);

const achievement = (id, extra = {}) => ({
  id, name: `Name ${id}`, description: `Text ${id}`, gamerscore: 10, hidden: false, unlocked: false, unlockedAt: null, icon: null,
  ...extra,
});
const secret = (id) => ({ id, name: null, description: null, gamerscore: null, hidden: true, unlocked: false, unlockedAt: null, icon: null });

const LIST = [
  achievement(1, { unlocked: true, unlockedAt: DAY, icon: PNG, name: '<b>bold</b>' }),
  achievement(2, { icon: BROKEN }),
  achievement(3, { unlocked: true, unlockedAt: 0 }),
  secret(19),
  achievement(20),
  achievement(56, { unlocked: true, unlockedAt: null }),
  achievement(70),
];
const OK = {
  status: 'ok', achievements: LIST, unlockedCount: 3, earnedGamerscore: 30, totalGamerscore: 60, completedAt: null,
};
const SETTINGS = {
  gameFolder: '/games/world', userName: null, fullscreen: true, graphics: { renderResolution: null }, uiLanguage: 'auto',
  gameLanguage: 'INT', gameLanguageChosen: true, achievementsView: 'grid', seenReleaseNotes: null, gpu: null,
  savesFolder: '/home/p/Saves', minimizeWhilePlaying: true, account: 'local', overlayKey: 'F1',
};
const CHECK = { status: 'ok', folder: '/games/world', titleId: '3E7B19C4', mediaId: '5A5A0001', versionId: 'world',
  versionName: 'World', languages: ['INT'] };

const inMain = (page, body) => page.evaluate(`(async () => { const main = await import('./main.js'); ${body} })()`);
const inSection = (page, body) =>
  page.evaluate(`(async () => { const section = await import('./achievementsPage.js'); ${body} })()`);
const show = (page) => page.click('#nav-achievements');
const texts = (page, selector) => page.$$eval(selector, (elements) => elements.map((element) => element.textContent));
const count = async (page, cmd) => (await commandsSent(page)).filter((entry) => entry.cmd === cmd).length;

async function open(answers) {
  const opened = await openPage(shared.browser, shared.server, {
    answers: { load_settings: { value: SETTINGS }, check_game_folder: { value: CHECK }, save_settings: { value: null }, ...answers },
  });
  await inMain(opened.page, 'await main.ready;');
  return opened;
}

describe('the locked page', () => {
  const cases = [
    ['noGame', { value: { status: 'noGame' } }, 'Achievements locked', 'Install the game to see your achievements and your progress towards the Sollan Star.', true, null],
    ['noRuntime', { value: { status: 'noRuntime' } }, 'Achievements locked', 'Install or update the runtime to read the achievements from your copy of the game.', true, null],
    ['unavailable', { value: { status: 'unavailable', detail: 'the runtime wrote no achievements' } }, 'Achievements locked',
      'The achievements could not be read from the game.', false, 'the runtime wrote no achievements'],
    ['rejected', { error: 'unknown path' }, 'Achievements locked', 'The achievements could not be read from the game.', false, 'unknown path'],
    ['loading', { pending: true }, 'Reading the achievements', 'Reading the achievements from your copy of the game…', false, null],
  ];
  for (const [name, answer, title, text, button, detail] of cases) {
    test(`${name}: its title, text, detail and button; the rail entry carries the padlock`, async () => {
      const { page, context, consoleMessages } = await open({ get_achievements: answer });
      try {
        await show(page);
        await page.waitForSelector(`.locked-card`);
        await page.waitForFunction((t) => document.querySelector('.locked-title')?.textContent === t, title);
        assert.equal(await page.textContent('.locked-text'), text);
        assert.equal(await page.$$eval('.ghost-row', (rows) => rows.length), 6);
        assert.deepEqual(
          await page.$$eval('.ghost-name', (lines) => lines.map((line) => line.style.width)),
          ['60%', '55%', '50%', '45%', '40%', '35%'],
        );
        assert.deepEqual(
          await page.$$eval('.ghost-description', (lines) => lines.map((line) => line.style.width)),
          ['30%', '37%', '44%', '31%', '38%', '45%'],
        );
        assert.equal(await page.evaluate(() => document.querySelector('.locked-detail')?.textContent ?? null), detail);
        assert.equal(await page.$('.locked-install') !== null, button);
        assert.equal(await page.getAttribute('#nav-achievements', 'class').then((c) => c.includes('is-locked')), true);
        assert.equal(await page.isVisible('#nav-achievements .nav-lock'), true);
        assert.equal(await page.isVisible('#achievements-views'), false);
        assert.equal(await page.textContent('#achievements-eyebrow'), 'Locked');
        if (button) {
          await page.click('.locked-install');
          assert.equal(await page.getAttribute('section.view[data-view="install"]', 'class').then((c) => c.includes('is-active')), true);
        }
        if (name === 'rejected')
          assert.ok(consoleMessages.some((m) => m.type === 'error' && m.text.startsWith('Reading the achievements failed:')));
      } finally {
        await context.close();
      }
    });
  }
});

describe('with achievements', () => {
  let page;
  let context;
  before(async () => {
    ({ page, context } = await open({ get_achievements: { value: OK } }));
    await show(page);
    await page.waitForSelector('.achievement-row');
  });
  after(() => context.close());

  test('a stored view that is none of the three starts in the list; the rail entry loses its padlock', async () => {
    assert.equal(await texts(page, '#achievements-eyebrow').then((t) => t[0]), 'List');
    assert.equal(await page.isVisible('#achievements-views'), true);
    assert.deepEqual(await page.$$eval('#achievements-views button', (b) => b.map((x) => x.getAttribute('aria-pressed'))), ['true', 'false', 'false']);
    assert.equal(await page.isVisible('#nav-achievements .nav-lock'), false);
    const asked = (await commandsSent(page)).filter((entry) => entry.cmd === 'get_achievements').at(-1).args;
    assert.deepEqual(asked, { gameFolder: '/games/world', gameLanguage: 'INT', uiLocale: 'en' });
  });

  test('rows: game texts as text, the secret one hidden, dates only for known times, artwork or drawings', async () => {
    assert.deepEqual(await texts(page, '.achievement-row .achievement-name'),
      ['<b>bold</b>', 'Name 2', 'Name 3', 'Hidden achievement', 'Name 20', 'Name 56', 'Name 70']);
    assert.equal(await page.$('.achievement-row b'), null);
    assert.equal(await page.textContent('.achievement-row[data-id="19"] .achievement-description'),
      'This achievement will be revealed when you unlock it.');
    assert.equal(await page.textContent('.achievement-row[data-id="19"] .gamerscore'), '?G');
    assert.equal(await page.textContent('.achievement-row[data-id="19"] .medal-question'), '?');
    assert.equal(await page.textContent('.achievement-row[data-id="1"] .achievement-when'), 'UnlockedNov 14, 2023');
    assert.equal(await page.$('.achievement-row[data-id="3"] .achievement-when'), null, 'unlockedAt 0 shows no date');
    // The icon loads under the security policy; artwork that cannot be decoded becomes the generic medal.
    await page.waitForFunction(() => document.querySelector('.achievement-row[data-id="1"] img')?.naturalWidth === 1);
    await page.waitForSelector('.achievement-row[data-id="2"] .medal .medal-star');
    assert.equal(await page.$('.achievement-row[data-id="2"] img'), null);
    assert.deepEqual(await page.evaluate(() => window.__standIn.violations), []);
    assert.deepEqual(await page.$$eval('.achievement-row', (rows) => rows.map((r) => r.tabIndex)), [0, 0, 0, 0, 0, 0, 0]);
  });

  test('the completion card: not earned, the sums, the bar at the share, the count', async () => {
    assert.equal(await page.textContent('.completion-title'), 'Sollan Star');
    assert.equal(await page.textContent('.completion-sums'), '30 / 60G');
    assert.equal(await page.getAttribute('.completion-bar', 'data-percent'), '50');
    assert.equal(await page.textContent('.completion-count'), '3 of 7 achievements');
    assert.equal(await page.textContent('#achievements-banner'), '');
  });

  test('filters: counts, the chosen one pressed, kept across a view change; an empty result says so', async () => {
    assert.deepEqual(await texts(page, '.achievement-filter'), ['All7', 'Unlocked3', 'Locked3', 'Hidden1']);
    await page.click('.achievement-filter[data-filter="hidden"]');
    assert.deepEqual(await page.$$eval('.achievement-row', (rows) => rows.map((r) => r.dataset.id)), ['19']);
    assert.equal(await page.getAttribute('.achievement-filter[data-filter="hidden"]', 'aria-pressed'), 'true');
    await page.click('#achievements-views button[data-mode="badges"]');
    assert.deepEqual(await page.$$eval('.achievement-tile', (tiles) => tiles.map((t) => t.dataset.id)), ['19']);
    assert.equal(await page.textContent('.achievement-tile .tile-gamerscore'), '? G');
    await inMain(page, "main.state.achievements = { ...main.state.achievements, achievements: main.state.achievements.achievements.filter((a) => !a.hidden) }; main.renderAll();");
    assert.equal(await page.textContent('.achievements-empty'), 'No achievements here.');
    await inMain(page, `main.state.achievements = ${JSON.stringify(OK)}; main.state.achievementsFilter = 'all'; main.renderAll();`);
  });

  test('choosing a view renders it and saves the settings with it', async () => {
    await page.click('#achievements-views button[data-mode="badges"]');
    assert.equal(await page.textContent('#achievements-eyebrow'), 'Badges');
    await waitForCommand(page, 'save_settings');
    const saved = (await commandsSent(page)).filter((entry) => entry.cmd === 'save_settings').at(-1);
    assert.equal(saved.args.settings.achievementsView, 'badges');
    assert.equal(await page.$$eval('.achievement-tile', (tiles) => tiles.length), 7);
  });

  test('the badge card shows 150 ms after hovering, centred over the tile, and hides on leaving', async () => {
    await page.click('#achievements-views button[data-mode="badges"]');
    const tile = page.locator('.achievement-tile[data-id="1"]');
    // The page notes when the pointer entered the tile (the event's own time, before any handler ran) and when the
    // card appeared: the delay is read in the page, whatever the test's own round trips cost on a busy machine.
    await page.evaluate(() => {
      window.cardTimes = {};
      document.querySelector('.achievement-tile[data-id="1"]').addEventListener('mouseenter', (e) => (cardTimes.entered ??= e.timeStamp));
      // The card is made the first time it shows.
      new MutationObserver(() => {
        const card = document.getElementById('achievement-card');
        if (card && !card.hidden) cardTimes.shown ??= performance.now();
      }).observe(document.body, { attributes: true, childList: true, subtree: true });
    });
    await tile.hover();
    await page.waitForSelector('#achievement-card:not([hidden])');
    const { entered, shown, delay } = await page.evaluate(() =>
      import('./achievementsPage.js').then((module) => ({ ...cardTimes, delay: module.TOOLTIP_DELAY_MS })));
    assert.equal(delay, 150);
    assert.ok(shown - entered >= delay - 1, `${shown - entered} ms`);
    const place = await page.evaluate(() => {
      const card = document.getElementById('achievement-card').getBoundingClientRect();
      const tileBox = document.querySelector('.achievement-tile[data-id="1"]').getBoundingClientRect();
      const arrow = document.querySelector('.achievement-card-arrow').getBoundingClientRect();
      return { width: card.width, cardCentre: card.left + card.width / 2, tileCentre: tileBox.left + tileBox.width / 2,
        gap: tileBox.top - card.bottom, arrowCentre: arrow.left + arrow.width / 2, parent: document.getElementById('achievement-card').parentElement.tagName,
        describedBy: document.querySelector('.achievement-tile[data-id="1"]').getAttribute('aria-describedby') };
    });
    assert.equal(place.width, 270);
    assert.equal(place.parent, 'BODY');
    assert.equal(place.describedBy, 'achievement-card');
    assert.ok(Math.abs(place.arrowCentre - place.tileCentre) < 1.5, JSON.stringify(place));
    assert.ok(Math.abs(place.gap - 10) < 1.5 || place.gap < 0, JSON.stringify(place));
    assert.deepEqual(await texts(page, '#achievement-card p'), ['<b>bold</b>', 'Text 1', 'Unlocked Nov 14, 2023']);
    await page.mouse.move(5, 5);
    await page.waitForSelector('#achievement-card[hidden]', { state: 'attached' });
    // Focus shows it too; scrolling the content area hides it.
    await page.focus('.achievement-tile[data-id="2"]');
    await page.waitForSelector('#achievement-card:not([hidden])');
    assert.deepEqual(await texts(page, '#achievement-card p'), ['Name 2', 'Text 2', 'Locked']);
    await page.evaluate(() => document.getElementById('content').dispatchEvent(new Event('scroll')));
    await page.waitForSelector('#achievement-card[hidden]', { state: 'attached' });
    assert.equal(await page.getAttribute('.achievement-tile[data-id="2"]', 'aria-describedby'), null);
  });

  test('a badge near the window top gets its card below, the arrow still at its centre; edges keep 8 px', async () => {
    const place = await page.evaluate(async () => {
      const { placeCard } = await import('./achievementsPage.js');
      const tile = document.createElement('div');
      tile.style.setProperty('position', 'fixed');
      tile.style.setProperty('left', '2px');
      tile.style.setProperty('top', '4px');
      tile.style.setProperty('width', '40px');
      tile.style.setProperty('height', '40px');
      document.body.append(tile);
      const card = document.getElementById('achievement-card');
      card.hidden = false;
      placeCard(card, tile);
      const box = card.getBoundingClientRect();
      const arrow = card.querySelector('.achievement-card-arrow').getBoundingClientRect();
      tile.remove();
      card.hidden = true;
      return { left: box.left, top: box.top, below: card.classList.contains('is-below'), arrowCentre: arrow.left + arrow.width / 2 };
    });
    assert.deepEqual({ left: place.left, top: place.top, below: place.below }, { left: 8, top: 54, below: true });
    assert.ok(Math.abs(place.arrowCentre - 22) < 1.5, JSON.stringify(place));
  });

  test('the view by acts: sections with chapters and counts, unnamed ids at the end of the last, and the Next panel', async () => {
    await page.click('#achievements-views button[data-mode="acts"]');
    assert.deepEqual(await texts(page, '.act-title'), ['Prologue', 'Act I', 'Act IV', 'Campaign', 'Dusk Warden', 'Versus, Siegeline and Clawrun']);
    assert.deepEqual(await texts(page, '.act-card[data-section="act1"] .act-chapters'), ['Chapters 1 to 6']);
    assert.deepEqual(await texts(page, '.act-card[data-section="modes"] .act-count'), ['0 / 1']);
    assert.deepEqual(await page.$$eval('.act-card[data-section="modes"] .achievement-row', (rows) => rows.map((r) => r.dataset.id)), ['70']);
    assert.deepEqual(await page.$$eval('.next-panel .achievement-row', (rows) => rows.map((r) => r.dataset.id)), ['2']);
    assert.equal(await page.$('.next-panel .achievement-when'), null);
  });

  test('every achievement unlocked without times: the card is earned, no banner; with a time, the banner', async () => {
    const all = LIST.map((a) => ({ ...a, unlocked: true, unlockedAt: null }));
    await inMain(page, `main.state.achievements = ${JSON.stringify({ ...OK, achievements: all, unlockedCount: 7, completedAt: null })}; main.renderAll();`);
    assert.equal(await page.textContent('.completion-title'), 'Sollan Star earned');
    assert.equal(await page.getAttribute('.completion-bar', 'data-percent'), '100');
    assert.equal(await page.textContent('#achievements-banner'), '');
    await inMain(page, `main.state.achievements = ${JSON.stringify({ ...OK, achievements: all, unlockedCount: 7, completedAt: DAY })}; main.renderAll();`);
    assert.equal(await page.textContent('#achievements-banner'), 'Sollan Star earned! Unlocked on Nov 14, 2023 · 7 of 7 achievements · 60 G');
    assert.equal(await page.getAttribute('section.view[data-view="achievements"]', 'class').then((c) => c.includes('is-earned')), true);
    await inMain(page, `main.state.achievements = ${JSON.stringify(OK)}; main.renderAll();`);
  });
});

test('three reads asked for during one read give exactly one more call of the command', async () => {
  const { page, context } = await open({ get_achievements: { value: OK, delayMs: 300 } });
  try {
    await show(page);
    await page.waitForSelector('.achievement-row');
    // Let the reads of the start and of showing the section finish first.
    await inSection(page, 'await section.refreshAchievements();');
    const before = await count(page, 'get_achievements');
    await inSection(page, `
      const first = section.refreshAchievements();
      const again = [section.refreshAchievements(), section.refreshAchievements(), section.refreshAchievements()];
      if (again.some((p) => p !== first)) throw new Error('a read in flight answers its own promise');
      await first;`);
    assert.equal(await count(page, 'get_achievements'), before + 2);
    // An "ok" answer stays on screen while it is read again: no loading card.
    assert.equal(await page.$('.locked-card'), null);
  } finally {
    await context.close();
  }
});
