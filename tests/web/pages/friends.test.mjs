// The friends panel on the Play page against the stand-in bridge: what it draws from the lists, every action's
// request and short message, failures, joining a room idle and while the game runs, and the service's events
// announced in front, applied quietly behind, and held while the game runs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LINUX_SYSTEM, commandsSent, openPage, setAnswer, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const IDENTITY = { gamertag: 'Ann', tag: '0042', accountId: 'a1' };
const OK_CHECK = { status: 'ok', folder: '/games/sr3', titleId: '3E7B19C4', mediaId: '5A5A0001', versionId: 'world', versionName: 'World', languages: ['INT'] };
const INSTALLED = { installed: true, buildFound: true, updateAvailable: false, path: '/r/orvan.exe', source: 'build', updateKind: null };
const settings = (account) => ({
  gameFolder: '/games/sr3', userName: 'Ann', fullscreen: true, graphics: { renderResolution: 'auto' }, uiLanguage: 'en',
  gameLanguage: 'INT', gameLanguageChosen: true, achievementsView: 'list', seenReleaseNotes: '0.6.14', gpu: null,
  savesFolder: '/s', minimizeWhilePlaying: true, account, overlayKey: 'F1',
});
const STATUS = {
  emailCodes: true, maintenance: false, maintenanceUntil: null, motd: null, warnings: [],
  game: { online: true, maintenance: false, maintenanceUntil: null, motd: null, minLauncher: null },
};

const LISTS = {
  me: { availability: 'online' },
  friends: [
    { id: 11, name: 'Zed#1', favourite: false, presence: { status: 'playing', party: 'joinable' } },
    { id: 12, name: 'Amy#2', favourite: true, presence: { status: 'offline', last_seen: '2026-01-01T12:00:00Z' } },
    { id: 13, name: 'Bo#3', favourite: false, presence: { status: 'playing', party: 'invite_only', busy: true } },
    { id: 14, name: 'Cy#4', favourite: false, presence: { status: 'online' } },
    { id: 15, name: '<img src=x onerror="window.__ran=1">#5', favourite: false },
  ],
  incoming: [{ id: 21, name: 'Ivy#7' }],
  outgoing: [{ id: 31, name: 'Oli#8' }],
  invitations: [{ id: 41, from: { id: 11, name: 'Zed#1' } }],
};
const ONLY_FRIENDS = { me: { availability: 'online' }, friends: [LISTS.friends[3]], incoming: [], outgoing: [], invitations: [] };

// The page's visibility, switchable by the test (a headless page is always visible).
const VISIBILITY = () => {
  window.__visibility = 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', { get: () => window.__visibility, configurable: true });
  Object.defineProperty(Document.prototype, 'hidden', { get: () => window.__visibility === 'hidden', configurable: true });
};

async function open({ lists = LISTS, friends = {}, answers = {}, account = 'tavrine', status = { value: STATUS } } = {}) {
  const opened = await openPage(shared.browser, shared.server, {
    answers: {
      get_system_info: LINUX_SYSTEM,
      load_settings: { value: settings(account) },
      get_runtime_status: { value: INSTALLED },
      check_game_folder: { value: OK_CHECK },
      get_compiler_status: { value: { status: 'ready', version: 'clang 19.1.7' } },
      shader_storage_bytes: { value: 0 },
      check_for_update: { value: null },
      tavrine_sign_in: { value: IDENTITY },
      tavrine_account: { value: { ...IDENTITY, devices: [] } },
      tavrine_status: status,
      tavrine_friends: { byPath: { '/v1/friends': { value: lists }, ...friends }, otherwise: { value: {} } },
      ...answers,
    },
    beforeLoad: (page) => page.addInitScript(VISIBILITY),
  });
  const { page } = opened;
  await waitForCommand(page, 'end_update_check');
  await page.evaluate(() => import('./main.js').then((main) => main.ready));
  await page.evaluate(() => {
    window.__toasts = [];
    const toast = document.getElementById('toast');
    // Every message shown, also several in one task (the box then shows the last).
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.__toasts.push(node.textContent);
    }).observe(toast, { childList: true });
    window.dispatchEvent(new Event('focus'));
  });
  if (account === 'tavrine') await page.waitForFunction(() => !document.getElementById('friends-panel').hidden);
  return opened;
}

/** The panel's body as lines: "# heading", or "light|name|detail|controls" per row. */
const drawn = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#friends-body .friends-section, #friends-body .friend-row, #friends-body .friends-empty')].map((element) => {
      if (element.classList.contains('friends-section')) return `# ${element.textContent}`;
      if (element.classList.contains('friends-empty')) return `help ${element.textContent}`;
      const light = element.querySelector('.friend-avatar')?.dataset.light ?? '-';
      const controls = [...element.children].filter((child) => !child.matches('.friend-text, .friend-avatar')).map((child) => child.textContent || child.className);
      return [light, element.querySelector('b').textContent, element.querySelector('small').textContent, controls.join(',')].join('|');
    }),
  );

const friendsCalls = async (page) =>
  (await commandsSent(page)).filter((entry) => entry.cmd === 'tavrine_friends').map((entry) => entry.args);
const reads = async (page) => (await friendsCalls(page)).filter((args) => args.path === '/v1/friends').length;
const toasts = (page) => page.evaluate(() => window.__toasts.filter((text, i, all) => text !== '' && text !== all[i - 1]));
const emit = (page, event, payload) => page.evaluate(([name, value]) => window.__standIn.emit(name, value), [event, payload]);
const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
const rowButton = (page, name, label) =>
  page.locator('#friends-body .friend-row', { has: page.locator('b', { hasText: exactly(name) }) }).getByRole('button', { name: label, exact: true });
const setGame = (page, game) =>
  page.evaluate((value) => import('./main.js').then((main) => { main.state.game = value; main.renderPlay(); }), game);

describe('drawing the lists', () => {
  let page;
  let context;
  let consoleMessages;
  before(async () => {
    ({ page, context, consoleMessages } = await open());
  });
  after(() => context.close());

  test('sections in order, friends sorted, activity lines, lights, Join or Invite only, service texts as text', async () => {
    const lines = await drawn(page);
    const lastSeen = lines[7].split('|')[2];
    assert.match(lastSeen, /^Last seen .*2026/);
    assert.deepEqual(lines, [
      '# Invitations',
      '-|Zed#1 invites you to their room|Stonereach 3|Join,Not now',
      '# Requests',
      '-|Ivy#7|Wants to be your friend|Accept,Decline',
      '# Sent',
      '-|Oli#8|Pending|Cancel',
      '# Your friends',
      `off|★ Amy#2|${lastSeen}|⋯`,
      'busy|Bo#3|Busy · playing Stonereach 3|Invite only,⋯',
      'online|Zed#1|Playing Stonereach 3 · room open|Join,⋯',
      'online|Cy#4|Online|⋯',
      'off|<img src=x onerror="window.__ran=1">#5|Offline|⋯',
    ]);
    assert.equal(await page.textContent('#friends-count'), '3 online');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#friends-body img').length), 0);
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    const seal = await page.evaluate(() => [...document.querySelectorAll('#friends-body button')].map((b) => `${b.className}:${b.dataset.rune}`));
    assert.ok(seal.includes('btn btn-small btn-primary:rooms') && seal.includes('btn btn-small btn-primary:bond') && seal.includes('btn btn-small:back'));
    assert.equal(await page.$eval('#friends-availability', (select) => select.dataset.state), 'online');
    assert.deepEqual(await page.evaluate(() => window.__standIn.violations), []);
    assert.deepEqual(consoleMessages.filter((m) => m.type === 'pageerror'), []);
  });

  test('Invite shows only while the game runs, for friends who are not offline', async () => {
    await setGame(page, 'running');
    const lines = await drawn(page);
    assert.deepEqual(lines.slice(7), [
      lines[7],
      'busy|Bo#3|Busy · playing Stonereach 3|Invite only,Invite,⋯',
      'online|Zed#1|Playing Stonereach 3 · room open|Join,Invite,⋯',
      'online|Cy#4|Online|Invite,⋯',
      'off|<img src=x onerror="window.__ran=1">#5|Offline|Invite,⋯',
    ]);
    await setGame(page, 'idle');
  });

  test('the menu opens with its arrow, one at a time, and the report form keeps its text across drawings', async () => {
    await rowButton(page, 'Cy#4', '⋯').click();
    const menu = await page.evaluate(() => {
      const more = document.querySelector('.friend-more.is-open');
      return {
        expanded: more.getAttribute('aria-expanded'),
        text: more.textContent,
        arrow: more.querySelector('svg.fold-arrow path')?.getAttribute('d'),
        items: [...document.querySelectorAll('.friend-menu button')].map((b) => `${b.textContent}:${b.dataset.rune}`),
      };
    });
    assert.deepEqual(menu, {
      expanded: 'true', text: '', arrow: 'M3 10.5 8 5.5l5 5',
      items: ['Mark as favourite:star', 'Remove friend:hands', 'Block:block', 'Report…:shield'],
    });
    await rowButton(page, '★ Amy#2', '⋯').click();
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.friend-menu button')].map((b) => b.textContent)),
      ['Unmark as favourite', 'Remove friend', 'Block', 'Report…']);
    assert.equal(await page.locator('.friend-menu').count(), 1);
    await page.click('.friend-menu button:has-text("Report…")');
    assert.equal(await page.locator('.friend-menu').count(), 0);
    const options = await page.$$eval('.friend-report select option', (all) => all.map((o) => `${o.value}:${o.textContent}`));
    assert.deepEqual(options, ['cheating:Cheating', 'harassment:Harassment or abuse', 'gamertag:Offensive gamertag',
      'impersonation:Impersonation', 'other:Something else']);
    const before = (await friendsCalls(page)).length;
    await page.click('.friend-report button:has-text("Send report")');
    assert.equal(await page.evaluate(() => document.activeElement.localName), 'textarea');
    assert.equal((await friendsCalls(page)).length, before, 'nothing is sent without a text');
    await page.selectOption('.friend-report select', 'harassment');
    await page.fill('.friend-report textarea', '  rude words  ');
    await emit(page, 'tavrine-event', { event: 'presence', data: { id: 14, presence: { status: 'online', busy: true } } });
    assert.equal(await page.inputValue('.friend-report textarea'), '  rude words  ');
    await page.click('.friend-report button:has-text("Send report")');
    await page.waitForFunction(() => window.__toasts.includes('Report sent to Arvel'));
    assert.deepEqual((await friendsCalls(page)).find((args) => args.path === '/v1/reports'),
      { path: '/v1/reports', body: { gamertag: 'Amy#2', reason: 'harassment', text: 'rude words' } });
    assert.equal(await page.locator('.friend-report').count(), 0);
  });

  test('sections without rows leave no heading; friends alone stand without one; no friends shows the help', async () => {
    await setAnswer(page, 'tavrine_friends', { byPath: { '/v1/friends': { value: ONLY_FRIENDS } } });
    await emit(page, 'tavrine-event', { event: 'something_new', data: null });
    await page.waitForFunction(() => document.querySelectorAll('#friends-body .friend-row').length === 1);
    assert.deepEqual(await drawn(page), ['online|Cy#4|Online|⋯']);
    await setAnswer(page, 'tavrine_friends', { byPath: { '/v1/friends': { value: { incoming: [{ id: 1, name: 'Al#1' }] } } } });
    await emit(page, 'tavrine-events-state', { connected: true });
    await page.waitForFunction(() => document.querySelector('#friends-body .friends-empty'));
    assert.deepEqual(await drawn(page), ['# Requests', '-|Al#1|Wants to be your friend|Accept,Decline',
      'help Add your first friend with their Gamertag#tag.']);
    assert.equal(await page.textContent('#friends-count'), '0 online');
  });
});

describe('actions', () => {
  const cases = [
    ['Accept', (page) => rowButton(page, 'Ivy#7', 'Accept').click(), { path: '/v1/friends/accept', body: { id: 21 } }, 'Ivy#7 is your friend now'],
    ['Decline', (page) => rowButton(page, 'Ivy#7', 'Decline').click(), { path: '/v1/friends/decline', body: { id: 21 } }, null],
    ['Cancel a sent request', (page) => rowButton(page, 'Oli#8', 'Cancel').click(), { path: '/v1/friends/cancel', body: { id: 31 } }, null],
    ['Not now', (page) => rowButton(page, 'Zed#1 invites you to their room', 'Not now').click(), { path: '/v1/invitations/decline', body: { id: 41 } }, null],
    ['favourite', async (page) => { await rowButton(page, 'Cy#4', '⋯').click(); await page.click('.friend-menu >> text=Mark as favourite'); },
      { path: '/v1/friends/favourite', body: { id: 14, favourite: true } }, null],
    ['unfavourite', async (page) => { await rowButton(page, '★ Amy#2', '⋯').click(); await page.click('.friend-menu >> text=Unmark as favourite'); },
      { path: '/v1/friends/favourite', body: { id: 12, favourite: false } }, null],
    ['Remove', async (page) => { await rowButton(page, 'Cy#4', '⋯').click(); await page.click('.friend-menu >> text=Remove friend'); },
      { path: '/v1/friends/remove', body: { id: 14 } }, 'Cy#4 removed'],
    ['Block', async (page) => { await rowButton(page, 'Bo#3', '⋯').click(); await page.click('.friend-menu >> text=Block'); },
      { path: '/v1/friends/block', body: { id: 13 } }, 'Bo#3 blocked'],
    ['Invite while the game runs', async (page) => { await setGame(page, 'running'); await rowButton(page, 'Cy#4', 'Invite').click(); },
      { path: '/v1/invitations', body: { friend: 14 } }, 'Invitation sent to Cy#4'],
    ['availability', (page) => page.selectOption('#friends-availability', 'busy'),
      { path: '/v1/friends/availability', body: { availability: 'busy' } }, 'Friends see you busy; notices stay quiet'],
    ['Add a tidied name', async (page) => { await page.fill('#friends-add-name', '  Quartz  #0042 '); await page.press('#friends-add-name', 'Enter'); },
      { path: '/v1/friends/request', body: { name: 'Quartz#42' } }, 'Request sent to Quartz#42'],
  ];
  for (const [name, doIt, request, message] of cases) {
    test(`${name} sends its request, shows its message and reads the lists again`, async () => {
      const { page, context } = await open();
      const readsBefore = await reads(page);
      await doIt(page);
      await page.waitForFunction((before) => window.__standIn.log.filter((e) => e.cmd === 'tavrine_friends' && e.args.path === '/v1/friends').length > before, readsBefore);
      const sent = (await friendsCalls(page)).filter((args) => args.path !== '/v1/friends');
      assert.deepEqual(sent, [request]);
      if (message) assert.ok((await toasts(page)).includes(message), JSON.stringify(await toasts(page)));
      assert.equal(await page.locator('.friend-menu').count(), 0);
      if (name.startsWith('Add')) assert.equal(await page.inputValue('#friends-add-name'), '');
      await context.close();
    });
  }

  test('adding makes friends at once when they asked first; a bad name keeps the field and sends nothing', async () => {
    const { page, context } = await open({ friends: { '/v1/friends/request': { value: { result: 'friends' } } } });
    for (const typed of ['ABCDEFGHIJKLMNOP#1', 'Quartz#12345', 'Quartz', '   #12']) {
      await page.fill('#friends-add-name', typed);
      await page.click('#friends-add button[type=submit]');
      assert.equal(await page.inputValue('#friends-add-name'), typed);
    }
    assert.deepEqual((await toasts(page)).at(-1), 'Type their gamertag and tag, like Quartz#5172');
    assert.equal((await friendsCalls(page)).filter((args) => args.path === '/v1/friends/request').length, 0);
    await page.fill('#friends-add-name', 'ABCDEFGHIJKLMNO#9999');
    await page.click('#friends-add button[type=submit]');
    await page.waitForFunction(() => window.__toasts.includes('ABCDEFGHIJKLMNO#9999 is your friend now'));
    await context.close();
  });

  test('a refused action shows its failure text and does not read the lists again', async () => {
    const failures = [
      ['list_full', 'Your friends list or your sent requests are full'],
      ['invite_only', 'That room is no longer open'],
      ['room_not_found', 'That room is no longer open'],
      ['team_full', "Your friend's team has no place left"],
      ['match_starting', 'The match is starting, try again in a moment'],
      ['not_in_room', 'Start the game and open a room to invite friends'],
      ['something_else', 'Tavrine did not answer. Try again.'],
    ];
    const { page, context } = await open();
    for (const [error, text] of failures) {
      await setAnswer(page, 'tavrine_friends', { byPath: { '/v1/friends': { value: LISTS } }, otherwise: { error: { status: 409, error } } });
      const readsBefore = await reads(page);
      await rowButton(page, 'Ivy#7', 'Accept').click();
      await page.waitForFunction((expected) => document.getElementById('toast').textContent === expected, text);
      assert.equal(await reads(page), readsBefore, error);
    }
    await setAnswer(page, 'tavrine_friends', { byPath: { '/v1/friends': { value: LISTS } }, otherwise: { error: { status: 0, error: 'network', message: 'down' } } });
    await rowButton(page, 'Ivy#7', 'Decline').click();
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Tavrine did not answer. Try again.');
    await context.close();
  });
});

describe('joining a room', () => {
  test('idle: the game starts with the room code; running: the code is handed to the game', async () => {
    const { page, context } = await open({
      friends: { '/v1/friends/room': { value: { code: 'Room-1234' } }, '/v1/invitations/room': { value: { code: 'Invite-99' } } },
      answers: { launch_game: { value: null } },
    });
    await rowButton(page, 'Zed#1', 'Join').click();
    await waitForCommand(page, 'launch_game');
    const launch = (await commandsSent(page)).find((entry) => entry.cmd === 'launch_game');
    assert.deepEqual(launch.args, { joinCode: 'Room-1234', offline: false });
    assert.ok((await toasts(page)).includes("Joining Zed#1's room…"));
    await page.waitForFunction(() => import('./main.js').then((main) => main.state.game === 'running'));
    const readsBefore = await reads(page);
    await rowButton(page, 'Zed#1 invites you to their room', 'Join').click();
    await waitForCommand(page, 'join_room');
    assert.deepEqual((await commandsSent(page)).find((entry) => entry.cmd === 'join_room').args, { code: 'Invite-99' });
    assert.equal((await commandsSent(page)).filter((entry) => entry.cmd === 'launch_game').length, 1);
    await page.waitForFunction((before) => window.__standIn.log.filter((e) => e.args?.path === '/v1/friends').length > before, readsBefore);
    await context.close();
  });

  test('a refused hand-over shows its detail; a gone room shows its text and reads the lists again', async () => {
    const { page, context } = await open({
      friends: { '/v1/friends/room': { value: { code: 'Room-1234' } }, '/v1/invitations/room': { error: { status: 404, error: 'room_not_found' } } },
      answers: { join_room: { error: { kind: 'startFailed', detail: 'the game is not running' } } },
    });
    await setGame(page, 'starting');
    await rowButton(page, 'Zed#1', 'Join').click();
    await page.waitForFunction(() => window.__toasts.includes("Couldn't join: the game is not running"));
    const readsBefore = await reads(page);
    await rowButton(page, 'Zed#1 invites you to their room', 'Join').click();
    await page.waitForFunction(() => window.__toasts.at(-1) === 'That room is no longer open');
    await page.waitForFunction((before) => window.__standIn.log.filter((e) => e.args?.path === '/v1/friends').length > before, readsBefore);
    await context.close();
  });

  test('Join stays under maintenance and goes when the game is switched off', async () => {
    const joins = async (status) => {
      const { page, context } = await open({ status: { value: status } });
      const count = await rowButton(page, 'Zed#1', 'Join').count();
      await context.close();
      return count;
    };
    assert.equal(await joins({ ...STATUS, maintenance: true }), 1);
    assert.equal(await joins({ ...STATUS, game: { ...STATUS.game, online: false } }), 0);
  });
});

describe('events', () => {
  test('in front: a request, an invitation and a friend coming online are announced and change the lists', async () => {
    const { page, context } = await open();
    const readsBefore = await reads(page);
    await emit(page, 'tavrine-event', { event: 'friend_request', data: { id: 22, name: 'Kai#9' } });
    await emit(page, 'tavrine-event', { event: 'invitation', data: { id: 42, from: { id: 14, name: 'Cy#4' } } });
    await emit(page, 'tavrine-event', { event: 'presence', data: { id: 12, presence: { status: 'online' } } });
    assert.deepEqual((await toasts(page)).slice(-3), ['Kai#9 sent you a friend request', 'Cy#4 invites you to their room', 'Amy#2 is online']);
    assert.ok((await drawn(page)).includes('online|★ Amy#2|Online|⋯'));
    await page.waitForFunction((before) => window.__standIn.log.filter((e) => e.args?.path === '/v1/friends').length >= before + 2, readsBefore);
    await emit(page, 'tavrine-event', { event: 'invitation_gone', data: { id: 41 } });
    assert.equal((await drawn(page))[0], '# Requests');
    await context.close();
  });

  test('busy or invisible: no notice, but the lists still change', async () => {
    const { page, context } = await open({ lists: { ...LISTS, me: { availability: 'invisible' } } });
    assert.equal(await page.$eval('#friends-availability', (s) => s.dataset.state), 'invisible');
    await emit(page, 'tavrine-event', { event: 'presence', data: { id: 12, presence: { status: 'online' } } });
    await emit(page, 'tavrine-event', { event: 'friend_request', data: { id: 22, name: 'Kai#9' } });
    assert.ok((await drawn(page)).includes('online|★ Amy#2|Online|⋯'));
    assert.deepEqual(await toasts(page), []);
    await context.close();
  });

  test('behind with the game idle: a presence changes the row at once, and its notice never comes later', async () => {
    const { page, context } = await open();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await emit(page, 'tavrine-event', { event: 'presence', data: { id: 12, presence: { status: 'online' } } });
    assert.ok((await drawn(page)).includes('online|★ Amy#2|Online|⋯'));
    const readsBefore = await reads(page);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction((before) => window.__standIn.log.filter((e) => e.args?.path === '/v1/friends').length > before, readsBefore);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    assert.deepEqual(await toasts(page), []);
    await context.close();
  });

  test('while the game runs events wait; once in front only what still holds is announced', async () => {
    const { page, context } = await open();
    await setGame(page, 'running');
    const readsBefore = await reads(page);
    await emit(page, 'tavrine-event', { event: 'invitation', data: { id: 41, from: { id: 11, name: 'Zed#1' } } });
    await emit(page, 'tavrine-event', { event: 'invitation', data: { id: 43, from: { id: 13, name: 'Bo#3' } } });
    await emit(page, 'tavrine-event', { event: 'friend_request', data: { id: 21, name: 'Ivy#7' } });
    await emit(page, 'tavrine-event', { event: 'presence', data: { id: 12, presence: { status: 'online' } } });
    assert.deepEqual(await toasts(page), []);
    assert.equal(await reads(page), readsBefore, 'nothing is read while the game runs');
    assert.ok((await drawn(page)).some((line) => line.startsWith('off|★ Amy#2')), 'the presence waits too');
    // The game ends; the window is in front: one read, then the notices of the events still in the lists.
    await setGame(page, 'idle');
    await page.waitForFunction(() => window.__toasts.includes('Ivy#7 sent you a friend request'));
    assert.deepEqual(await toasts(page), ['Zed#1 invites you to their room', 'Ivy#7 sent you a friend request']);
    assert.equal(await reads(page), readsBefore + 1);
    await context.close();
  });
});

test('a local account shows no panel, starts no channel and reads nothing; leaving the service account stops it', async () => {
  const local = await open({ account: 'local' });
  assert.equal(await local.page.$eval('#friends-panel', (panel) => panel.hidden), true);
  const sent = (await commandsSent(local.page)).map((entry) => entry.cmd);
  assert.ok(!sent.includes('tavrine_events_start') && !sent.includes('tavrine_friends'));
  await local.context.close();

  const { page, context } = await open();
  assert.equal((await commandsSent(page)).filter((entry) => entry.cmd === 'tavrine_events_start').length, 1);
  await page.evaluate(() => import('./main.js').then((main) => { main.state.account = 'local'; main.renderPlay(); }));
  await waitForCommand(page, 'tavrine_events_stop');
  assert.equal(await page.$eval('#friends-panel', (panel) => panel.hidden), true);
  await context.close();
});
