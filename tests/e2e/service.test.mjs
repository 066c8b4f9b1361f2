// The account and the service's state in the real launcher, against the stand-in service on 127.0.0.1: the code
// step's error texts with their numbers, the account read again after a restart, each state the service can be in
// as the state line, the player light and the Play panel show it, a closed notice that stays closed, the Account
// section's actions, and a device removed on the service side leading back to the welcome dialog.
// The tests follow one player in order and share one launcher, restarted where the player restarts it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Driver, ENGLISH_SYSTEM, VERSION, answerFileDialog, closeInOrder, launcherEnv, openSession, startDisplay, temporaryHome, waitFor, waitForStoredLocally, writeLauncherSettings, xdotoolOn } from './harness.mjs';
import { serviceEnv, startStandin } from './support/standin.mjs';

const EMAIL = 'wren@example.test';
const NEW_EMAIL = 'wren.new@example.test';

let standin;
let display;
let home;
let other; // the HOME of the player's second device, driven through the developer tool
let driver;
let session;
let settingsFile;

const page = (body, args = []) => session.execute(body, args);
const click = async (css) => session.click(await session.findElement(css));
const xdotool = (args) => xdotoolOn(display.display, args);

const START = { scriptTimeout: 60000 };

const restart = () => session.restart(driver, START);

/** Sets a field's text as typing does: the value, then an input event. */
const type = (id, text) => page(`const input = document.getElementById(arguments[0]);
  input.value = arguments[1];
  input.dispatchEvent(new Event('input', { bubbles: true }));`, [id, text]);

const atStep = (step) => waitFor(() => page(`const welcome = document.getElementById('welcome');
  return !welcome.hidden && welcome.dataset.atStep === arguments[0];`, [step]), `the ${step} step`, 20000);
const stepError = (step) => waitFor(() => page(
  `return document.querySelector('[data-step="' + arguments[0] + '"] [data-step-error]').textContent;`, [step]), `the ${step} step's error`);
const toast = (text) => waitFor(() => page(`return document.getElementById('toast').textContent === arguments[0];`, [text]), `the toast "${text}"`);
const showView = (view) => click(`.nav-item[data-view="${view}"]`);
const accounts = () => standin.control('/control/accounts');
const savedSettings = () => (existsSync(settingsFile) ? readFileSync(settingsFile, 'utf8') : '');

/** Reads the service's state now, as the one-second tick does once the state is stale. */
const readService = () => session.executeAsync(`const done = arguments[arguments.length - 1];
  import('./servicePanel.js').then((service) => service.refreshService()).then(() => done(true), (error) => done(String(error)));`);

/** Signs this launcher in to the account from the welcome screen, with the development code the service sends. */
async function signInFromWelcome(email) {
  await atStep('choose');
  await click('[data-welcome-go="signin"]');
  await type('signin-email', email);
  await click('[data-step="signin"] [type=submit]');
  await atStep('done');
  assert.equal(await page(`return document.getElementById('done-title').textContent`), 'Device linked');
  await click('[data-step="done"] [data-welcome-close]');
  await waitFor(() => page(`return document.getElementById('account-badge').dataset.state === 'ok'`), 'connected');
}

before(async () => {
  standin = await startStandin();
  home = temporaryHome();
  other = temporaryHome();
  // What's new was read already, so a first start shows only the welcome dialog.
  settingsFile = writeLauncherSettings(home.home, `ui_language = "en"\nseen_release_notes = "${VERSION}"\n`);
  display = await startDisplay();
  driver = await Driver.start(launcherEnv(display.display, home.home, { ...serviceEnv(standin), ...ENGLISH_SYSTEM }));
  session = await openSession(driver, START);
});

after(() => closeInOrder(session, driver, display, standin, home, other));

test('the code step says how many attempts are left, asking again too soon how long to wait, and a spent code waits for a new one', async () => {
  await standin.control('/control/settings', { dev_codes: false, email_codes: true, resend_wait: 45 });
  await atStep('choose');
  await click('[data-welcome-go="create"]');
  await type('create-gamertag', 'Wren');
  await type('create-email', EMAIL);
  await click('#create-consent');
  await click('#create-submit');
  await atStep('code');
  const resend = /^Resend code \((\d+) s\)$/.exec(await page(`return document.getElementById('code-resend').textContent`));
  assert.ok(resend && Number(resend[1]) <= 45 && Number(resend[1]) > 30, `the countdown from 45 s: ${resend?.[0]}`);
  await type('code-input', '000000');
  assert.equal(await stepError('code'), 'The code is not right. 2 attempts left.');
  assert.equal(await page(`return document.getElementById('code-input').value`), '');

  await click('[data-step="code"] [data-welcome-back]');
  await atStep('create');
  await click('#create-submit');
  // The service answers the seconds left of its 45 s wait.
  const wait = /^Too many attempts\. Try again in (\d+) s\.$/.exec(await stepError('create'));
  assert.ok(wait && Number(wait[1]) <= 45 && Number(wait[1]) > 30, `the wait in the text: ${wait?.[0]}`);

  // Three wrong codes in a row: the last leaves no attempts, the boxes and Confirm take nothing more, and Resend
  // brings a new code that the boxes take again.
  await standin.control('/control/settings', { resend_wait: 0 });
  await click('#create-submit');
  await atStep('code');
  for (const left of ['2 attempts', '1 attempt']) {
    await type('code-input', '000000');
    assert.equal(await stepError('code'), `The code is not right. ${left} left.`);
  }
  await type('code-input', '000000');
  assert.equal(await stepError('code'), 'The code is not right and no attempts are left. Ask for a new code.');
  const locked = () => page(`return [document.getElementById('code-input').disabled, document.getElementById('code-confirm').disabled];`);
  assert.deepEqual(await locked(), [true, true]);
  await click('#code-resend');
  await waitFor(async () => (await locked()).join() === 'false,false', 'the boxes to take a new code');
  await click('[data-step="code"] [data-welcome-back]');
  await atStep('create');
});

test('an account made while codes are off reads connected after a restart, with its devices and the verify notice', async () => {
  await standin.control('/control/settings', { email_codes: false, resend_wait: 0 });
  await click('#create-submit');
  await atStep('done');
  const done = await page(`return [document.getElementById('done-name').textContent, document.getElementById('done-tag').textContent,
    document.getElementById('done-text').textContent]`);
  assert.equal(done[0], 'Wren');
  assert.match(done[1], /^#\d{4}$/);
  assert.match(done[2], /Your email is not verified/);
  await click('[data-step="done"] [data-welcome-close]');
  await waitFor(() => /^account = "tavrine"$/m.test(savedSettings()), 'the account choice to be saved');
  // The player links a second computer to the same account.
  assert.match(standin.invokeAs(other.home, 'tavrine_verify',
    { purpose: 'signin', email: EMAIL, code: null, gamertag: 'Wren', language: 'en' }), /^ok /);

  await restart();
  await waitFor(() => page(`return !document.getElementById('account-devices-panel').hidden`), 'the account to be read');
  const shown = await page(`return {
    welcome: document.getElementById('welcome').hidden,
    badge: document.getElementById('account-badge').dataset.state,
    text: document.getElementById('account-badge-text').textContent,
    name: document.getElementById('account-name').textContent + document.getElementById('account-tag').textContent,
    line: document.getElementById('player-line-text').textContent,
    verify: document.getElementById('play-verify').hidden ? null : document.getElementById('play-verify-text').textContent,
    devices: [...document.querySelectorAll('#account-devices li')].map((li) => li.textContent),
  }`);
  const [account] = await accounts();
  const name = `Wren#${account.tag}`;
  assert.equal(`Wren${done[1]}`, name);
  assert.deepEqual({ ...shown, verify: shown.verify?.replace(/before .*, or/, 'before …, or') }, {
    welcome: true,
    badge: 'ok',
    text: 'Connected to Tavrine',
    name,
    line: `${name} · Connected to Tavrine`,
    verify: 'Your Tavrine account is not verified. Verify your email before …, or it will be deleted.',
    devices: shown.devices,
  });
  assert.equal(shown.devices.length, 2);
  assert.match(shown.devices[0], /^Linux · Stonereach 3Since .*This device$/);
  assert.match(shown.devices[1], /^Linux · Stonereach 3Last used .*Remove$/);
});

test('each state of the service shows in the state line, the player light and the Play panel', async () => {
  await showView('play');
  const until = new Date(Date.now() + 3 * 3600_000).toISOString();
  const clock = await session.executeAsync(`const done = arguments[arguments.length - 1];
    import('./main.js').then((main) => done(main.formatClock(Date.parse(arguments[0]))));`, [until]);
  const observatory = { place: 'Star Observatory', art: 'world/mothrin.webp' };
  const cases = [
    ['online', {}, { light: 'ok', line: 'Online', panel: null }],
    ['outdated', { game: { online: false, min_launcher: '99.0.0' }, maintenance: true }, {
      light: 'warn', line: 'Update the launcher',
      panel: { place: 'Sunward Gate', art: 'world/welmo.webp', title: 'Update the launcher to play online',
        text: `Online play of Stonereach 3 needs launcher 99.0.0 or newer. This one is ${VERSION}.`, retry: false, update: false },
    }],
    ['online play off', { game: { online: false }, maintenance: true }, {
      light: 'warn', line: 'Online play off',
      panel: { ...observatory, title: 'Online play of Stonereach 3 is switched off', text: 'Its rooms are closed for now.', retry: false, update: false },
    }],
    ['maintenance with an end', { maintenance: true, maintenance_until: until }, {
      light: 'warn', line: `Maintenance until ${clock}`,
      panel: { ...observatory, title: 'Tavrine is in maintenance', text: `New rooms wait until ${clock}. Rooms already open go on.`, retry: false, update: false },
    }],
    ['maintenance without an end', { maintenance: true }, {
      light: 'warn', line: 'In maintenance',
      panel: { ...observatory, title: 'Tavrine is in maintenance', text: 'New rooms wait until it ends. Rooms already open go on.', retry: false, update: false },
    }],
    ['the game in maintenance', { game: { maintenance: true } }, {
      light: 'warn', line: 'In maintenance',
      panel: { ...observatory, title: 'Stonereach 3 online is in maintenance', text: 'New rooms wait until it ends. Rooms already open go on.', retry: false, update: false },
    }],
    ['down', 'fault', {
      light: 'off', line: "Can't reach Tavrine",
      panel: { ...observatory, title: 'Tavrine is taking a nap',
        text: "We can't reach Tavrine right now, so online rooms are paused. The Mothrin is keeping watch.", retry: true, update: false },
    }],
  ];
  const seen = () => page(`const $ = (id) => document.getElementById(id);
    const panel = $('service-panel');
    return {
      light: $('tavrine-state').hidden ? null : $('tavrine-state').dataset.state,
      player: $('player-line').dataset.state,
      line: $('tavrine-state-text').textContent,
      panel: panel.hidden ? null : {
        place: $('service-panel-place').textContent, art: $('service-panel-art').getAttribute('src'),
        title: $('service-panel-title').textContent, text: $('service-panel-text').textContent,
        retry: !$('service-panel-retry').hidden, update: !$('service-panel-update').hidden,
      },
      still: panel.hidden ? null : panel.textContent.includes('You can still play the campaign, Local and System Link.'),
    };`);
  for (const [name, status, expected] of cases) {
    if (status === 'fault') await standin.control('/control/fault', { path: '/v1/status', status: 503, body: '{"error":"unavailable"}' });
    else await standin.control('/control/status', { warnings: [], ...status });
    await readService();
    const shown = await seen();
    assert.deepEqual(shown, { ...expected, player: expected.light, still: expected.panel ? true : null }, name);
  }

  // Retry on the Play panel reads the state again.
  await standin.control('/control/status', {});
  await click('#service-panel-retry');
  await waitFor(async () => (await seen()).light === 'ok', 'the service to read online after Retry');
  assert.equal((await seen()).panel, null);
});

test('a closed notice stays closed after a restart, and a new one shows', async () => {
  const closed = '<b>Patch notes</b> are out';
  await standin.control('/control/status', { motd: closed });
  await readService();
  const body = () => page(`return document.getElementById('tavrine-notices').hidden ? null
    : [...document.querySelectorAll('#tavrine-notices .tavrine-notice')].map((item) => [
      item.querySelector('.tavrine-notice-label')?.textContent, item.querySelector('.tavrine-notice-body')?.textContent]);`);
  assert.deepEqual(await body(), [['Tavrine · for everyone', 'Patch notes are out']]);
  await click('#tavrine-notices .tavrine-notice-close');
  assert.equal(await body(), null);
  await waitForStoredLocally(session, home.home, 'orvan.dismissedNotices');

  await restart();
  await waitFor(() => page(`return !document.getElementById('tavrine-state').hidden`), 'the service state after the restart');
  assert.equal(await body(), null);
  await standin.control('/control/status', { game: { motd: 'Double <i>XP</i> weekend' } });
  await readService();
  assert.deepEqual(await body(), [['Tavrine · Stonereach 3', 'Double XP weekend']]);
});

test("the Account section: verify the e-mail, change it, remove the other device, approve a browser, download the data", async () => {
  await standin.control('/control/settings', { email_codes: true, dev_codes: true });
  await showView('account');
  await waitFor(() => page(`return !document.getElementById('account-verify-email').hidden`), 'the verify button');
  await click('#account-verify-email');
  await toast('Email verified.');
  await waitFor(() => page(`return document.getElementById('account-verify').hidden && document.getElementById('play-verify').hidden`),
    'the verify notices to go');
  assert.equal((await accounts())[0].email_verified, true);

  await click('#account-change-email');
  await atStep('email');
  await type('new-email', NEW_EMAIL);
  await click('[data-step="email"] [type=submit]');
  await toast('Email changed.');
  await waitFor(() => page(`return document.getElementById('account-email').value === arguments[0]`, [NEW_EMAIL]), 'the new e-mail');
  assert.equal((await accounts())[0].email, NEW_EMAIL);

  await click('#account-devices li:nth-child(2) button');
  await waitFor(() => page(`return document.querySelectorAll('#account-devices li').length === 1`), 'one device left');
  assert.equal((await accounts())[0].devices.length, 1);

  const site = new URL(JSON.parse((await session.invoke('tavrine_server')).value).site).hostname;
  await standin.control('/control/web-link', { code: 'K7PQ-M2XZ', browser: 'Firefox on Linux', place: 'Lyon, France' });
  await click('#account-approve-browser');
  await atStep('approve');
  await waitFor(() => page(`return document.getElementById('approve-text').textContent.includes(arguments[0])`, [site]), 'the site in the text');
  await type('approve-code', 'k7pq m2xz');
  assert.equal(await page(`return document.getElementById('approve-code').value`), 'K7PQ-M2XZ');
  await click('[data-step="approve"] [type=submit]');
  await atStep('approve-confirm');
  assert.equal(await page(`return document.getElementById('approve-who').textContent`), 'Firefox on Linux · Lyon, France · code K7PQ-M2XZ');
  assert.equal(await page(`return document.getElementById('approve-warning').textContent`),
    `Allow it only if you are signing in on ${site} right now. Nobody from Tavrine will ever ask you for a code.`);
  await click('[data-step="approve-confirm"] [type=submit]');
  await toast(`The browser is now signed in on ${site}.`);
  const answered = (await standin.control('/control/log')).filter((entry) => entry.path === '/v1/account/web-link/answer');
  assert.deepEqual(answered.map((entry) => [entry.body.code, entry.body.allow]), [['K7PQ-M2XZ', true]]);

  // Download my data: the real save dialog, answered with the keyboard.
  const target = path.join(home.home, 'my-tavrine-data.json');
  const visible = () => {
    try {
      return xdotool(['search', '--onlyvisible', '--name', '.']).split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const before = new Set(visible());
  await click('#account-export');
  const dialog = await waitFor(() => visible().find((id) => !before.has(id)), 'the save dialog', 30000);
  const savedToast = () => page(`return document.getElementById('toast').textContent === arguments[0];`, ['Data saved.']);
  await answerFileDialog(display.display, dialog, target, savedToast);
  await toast('Data saved.');
  const saved = JSON.parse(readFileSync(target, 'utf8'));
  assert.equal(saved.account.email, NEW_EMAIL);
  assert.equal(statSync(target).mode & 0o777, 0o600);
});

test('a device removed on the service side leads back to the welcome dialog at the next start', async () => {
  const code = JSON.parse(standin.invokeAs(other.home, 'tavrine_request_code',
    { purpose: 'signin', email: NEW_EMAIL, gamertag: null, language: 'en' }).replace(/^ok /, '')).devCode;
  assert.match(standin.invokeAs(other.home, 'tavrine_verify',
    { purpose: 'signin', email: NEW_EMAIL, code, gamertag: 'Wren', language: 'en' }), /^ok /);
  const [launcherKey] = (await accounts())[0].devices;
  assert.match(standin.invokeAs(other.home, 'tavrine_remove_device', { publicKey: launcherKey }), /^ok /);

  await restart();
  await atStep('choose');
  assert.equal(await stepError('choose'), 'This device is no longer linked to your account. Sign in again or choose another option.');
  assert.equal(await page(`return document.getElementById('tavrine-state').hidden`), true);
  await waitFor(() => !/^account = /m.test(savedSettings()), 'the account choice to be forgotten');
  await signInFromWelcome(NEW_EMAIL);
});

test('sign out removes this device, and deleting the account removes it from the service', async () => {
  await showView('account');
  const keysBefore = (await accounts())[0].devices;
  assert.equal(keysBefore.length, 2);
  await click('#account-sign-out');
  await toast('Signed out on this device.');
  await atStep('choose');
  const keysAfter = (await accounts())[0].devices;
  assert.deepEqual(keysAfter, keysBefore.slice(0, 1), "only the other computer's key is left");

  await signInFromWelcome(NEW_EMAIL);
  await showView('account');
  await waitFor(() => page(`return !document.getElementById('account-delete').disabled`), 'the account to be read');
  await click('#account-delete');
  await atStep('delete');
  assert.match(await page(`return document.getElementById('delete-text').textContent`), new RegExp(`We will send a code to ${NEW_EMAIL.replaceAll('.', '\\.')} to confirm\\.$`));
  await click('[data-step="delete"] [type=submit]');
  await toast('Account deleted.');
  await atStep('choose');
  assert.deepEqual(await accounts(), []);
});
