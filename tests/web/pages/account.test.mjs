// The welcome dialog and the Account section against the pages with a stand-in bridge: the first start's
// account creation with a development code, the error texts with their placeholders, the resend countdown,
// the local choice, the Account section's identity and devices, and a sign-out that cannot read the account.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { commandsSent, openPage, useBrowser, waitForCommand } from '../support/browser.mjs';

const shared = useBrowser();

const IDENTITY = { gamertag: 'Ann', tag: '0042', emailVerified: true, verifyBy: null };
const ACCOUNT = {
  email: 'ann@example.test', email_verified: true, verify_by: null,
  devices: [
    { public_key: 'k1', title_id: '3E7B19C4', platform: 'Linux', created_at: '2026-12-01T10:00:00Z', last_seen_at: '2026-12-17T07:00:00Z', current: true },
    { public_key: 'k2', title_id: 'ABCD0001', platform: 'Windows', created_at: '2026-11-01T10:00:00Z', last_seen_at: '2026-12-10T07:00:00Z', current: false },
  ],
};
const settings = (account) => ({
  gameFolder: null, userName: account ? 'Ann' : '', fullscreen: true, graphics: { renderResolution: null }, uiLanguage: 'en',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'list', seenReleaseNotes: '0.6.14', gpu: null,
  savesFolder: '/home/p/Saves', minimizeWhilePlaying: true, account, overlayKey: 'F1',
});

async function open(answers, account = null, { language = 'en', viewport } = {}) {
  const opened = await openPage(shared.browser, shared.server, {
    viewport,
    answers: {
      load_settings: { value: { ...settings(account), uiLanguage: language } },
      tavrine_status: { value: { emailCodes: true, maintenance: false, maintenanceUntil: null, motd: null, game: null, warnings: [] } },
      tavrine_sign_in: { value: IDENTITY },
      tavrine_account: { value: ACCOUNT },
      check_for_update: { value: null },
      ...answers,
    },
  });
  await opened.page.waitForFunction(() => window.__standIn.log.some((e) => e.cmd === 'end_update_check'));
  return opened;
}

const visibleStep = (page) => page.evaluate(() => {
  const dialog = document.getElementById('welcome');
  return dialog.hidden ? null : dialog.querySelector('.welcome-step:not([hidden])')?.dataset.step ?? null;
});
const stepError = (page, step) => page.evaluate((s) => document.querySelector(`[data-step="${s}"] [data-step-error]`).textContent, step);

async function fillCreate(page, { consent = true } = {}) {
  await page.click('[data-welcome-go="create"]');
  await page.fill('#create-gamertag', 'Ann');
  await page.fill('#create-email', 'ann@example.test');
  if (consent) await page.check('#create-consent');
  await page.click('#create-submit');
}

test('a first start creates an account with a development code and reaches the done step', async () => {
  const { page } = await open({
    tavrine_request_code: { value: { expiresIn: 600, resendIn: 60, codeNeeded: true, devCode: '123456' } },
    tavrine_verify: { value: IDENTITY },
  });
  assert.equal(await visibleStep(page), 'choose');
  await fillCreate(page);
  await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'done');
  const seen = await page.evaluate(() => ({
    title: document.getElementById('done-title').textContent,
    name: document.getElementById('done-name').textContent,
    tag: document.getElementById('done-tag').textContent,
  }));
  assert.deepEqual(seen, { title: 'Account created', name: 'Ann', tag: '#0042' });
  const sent = await commandsSent(page);
  assert.deepEqual(sent.find((e) => e.cmd === 'tavrine_request_code').args,
    { purpose: 'create', email: 'ann@example.test', gamertag: 'Ann', language: 'en' });
  assert.deepEqual(sent.find((e) => e.cmd === 'tavrine_verify').args,
    { purpose: 'create', email: 'ann@example.test', code: '123456', gamertag: 'Ann', language: 'en' });
  await page.waitForFunction(() =>
    window.__standIn.log.some((e) => e.cmd === 'save_settings' && e.args.settings.account === 'tavrine' && e.args.settings.userName === 'Ann'));
  await page.click('[data-step="done"] [data-welcome-close]');
  assert.equal(await visibleStep(page), null);
  assert.equal(await page.textContent('#player-line-text'), 'Ann#0042 · Connected to Tavrine');
  await page.context().close();
});

describe('error texts on the steps', () => {
  const cases = [
    ['bad code without attempts left asks for a new code', { error: 'bad_code', attemptsLeft: null }, 'The code is not right and no attempts are left. Ask for a new code.'],
    ['bad code with no attempts left asks for a new code', { error: 'bad_code', attemptsLeft: 0 }, 'The code is not right and no attempts are left. Ask for a new code.'],
    ['bad code with one attempt left', { error: 'bad_code', attemptsLeft: 1 }, 'The code is not right. 1 attempt left.'],
    ['bad code with attempts', { error: 'bad_code', attemptsLeft: 2 }, 'The code is not right. 2 attempts left.'],
    ['too many requests with its wait', { error: 'too_many_requests', retryIn: 12 }, 'Too many attempts. Try again in 12 s.'],
    ['too many requests without a wait', { error: 'too_many_requests' }, 'Too many attempts. Try again in 60 s.'],
    ['an unknown code is generic with the code', { error: 'solar_flare' }, 'Something went wrong (solar_flare). Try again.'],
    ['a plain text refusal is generic with ?', 'refused', 'Something went wrong (?). Try again.'],
  ];
  for (const [name, error, text] of cases) {
    test(name, async () => {
      const { page } = await open({
        tavrine_request_code: { value: { expiresIn: 600, resendIn: 30, codeNeeded: true } },
        tavrine_verify: { error },
      });
      const asked = Date.now();
      await fillCreate(page);
      await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'code');
      // The wait counts down from the service's 30 s in real time: a slow machine may read it seconds later.
      const shown = (await page.textContent('#code-resend')).match(/^Resend code \((\d+) s\)$/);
      assert.ok(shown, 'the resend button counts down');
      const passed = Math.ceil((Date.now() - asked) / 1000);
      assert.ok(Number(shown[1]) <= 30 && Number(shown[1]) >= 30 - passed, `${shown[1]} s after ${passed} s`);
      await page.fill('#code-input', '654321');
      await page.waitForFunction(() => document.querySelector('[data-step="code"] [data-step-error]').textContent !== '');
      assert.equal(await stepError(page, 'code'), text);
      assert.equal(await page.inputValue('#code-input'), '');
      await page.context().close();
    });
  }

  test('consent, a short code and an empty field have their own texts', async () => {
    const { page } = await open({ tavrine_request_code: { value: { expiresIn: 600, resendIn: 60, codeNeeded: true } } });
    await fillCreate(page, { consent: false });
    assert.match(await stepError(page, 'create'), /^To create the account, confirm you are 18/);
    await page.fill('#create-email', '');
    await page.click('#create-submit');
    assert.equal(await stepError(page, 'create'), 'Check the gamertag and the email.');
    await page.fill('#create-email', 'ann@example.test');
    await page.check('#create-consent');
    await page.click('#create-submit');
    await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'code');
    await page.fill('#code-input', '12345');
    await page.click('#code-confirm');
    assert.equal(await stepError(page, 'code'), 'The code has 6 digits.');
    await page.context().close();
  });
});

test('a wrong code with no attempts left locks the boxes and Confirm and offers Resend, which brings a fresh code step', async () => {
  const { page } = await open({
    tavrine_request_code: { value: { expiresIn: 600, resendIn: 0, codeNeeded: true } },
    tavrine_verify: { error: { error: 'bad_code', attemptsLeft: 1 } },
  });
  await fillCreate(page);
  await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'code');
  await page.fill('#code-input', '111111');
  await page.waitForFunction(() => document.querySelector('[data-step="code"] [data-step-error]').textContent !== '');
  assert.equal(await stepError(page, 'code'), 'The code is not right. 1 attempt left.');
  assert.equal(await page.isEnabled('#code-input'), true);
  await page.evaluate(() => window.__standIn.setAnswer('tavrine_verify', { error: { error: 'bad_code', attemptsLeft: 0 } }));
  await page.fill('#code-input', '222222');
  await page.waitForFunction(() => document.querySelector('[data-step="code"] [data-step-error]').textContent.includes('no attempts'));
  const locked = await page.evaluate(() => ({
    input: document.getElementById('code-input').disabled,
    confirm: document.getElementById('code-confirm').disabled,
    resend: document.getElementById('code-resend').disabled,
    focus: document.activeElement.id,
  }));
  assert.deepEqual(locked, { input: true, confirm: true, resend: false, focus: 'code-resend' });
  const verifies = (await commandsSent(page)).filter((e) => e.cmd === 'tavrine_verify').length;
  await page.click('#code-resend');
  await page.waitForFunction(() => !document.getElementById('code-input').disabled);
  assert.equal(await stepError(page, 'code'), '');
  assert.equal(await page.isEnabled('#code-confirm'), true);
  assert.equal((await commandsSent(page)).filter((e) => e.cmd === 'tavrine_request_code').length, 2);
  assert.equal((await commandsSent(page)).filter((e) => e.cmd === 'tavrine_verify').length, verifies);
  await page.context().close();
});

test('a code answer that needs no code goes straight to done with code null', async () => {
  const { page } = await open({
    tavrine_request_code: { value: { expiresIn: 0, resendIn: 0, codeNeeded: false } },
    tavrine_verify: { value: { ...IDENTITY, emailVerified: false } },
  });
  await fillCreate(page);
  await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'done');
  assert.equal((await commandsSent(page)).find((e) => e.cmd === 'tavrine_verify').args.code, null);
  assert.match(await page.textContent('#done-text'), /Your email is not verified/);
  await page.context().close();
});

describe('Escape and a controller\'s Back', () => {
  const escapeCloses = async (page, open, step) => {
    await page.click(open);
    await page.waitForFunction((s) => document.getElementById('welcome').dataset.atStep === s, step);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => {
      const welcome = document.getElementById('welcome');
      return welcome.hidden && !welcome.contains(document.activeElement) && document.activeElement !== document.body;
    });
    return page.evaluate(() => document.activeElement.id || document.activeElement.dataset.accountOpen || document.activeElement.localName);
  };

  test('Escape closes each of the account\'s dialogs and gives the focus back to the button that opened it', async () => {
    const { page } = await open({}, 'tavrine');
    await page.waitForFunction(() => !document.getElementById('account-delete').disabled);
    await page.evaluate(() => document.querySelector('[data-view="account"].nav-item').click());
    const cases = [['#account-change-email', 'email'], ['#account-delete', 'delete'], ['#account-approve-browser', 'approve']];
    for (const [button, step] of cases) assert.equal(await escapeCloses(page, button, step), button.slice(1), step);
    await page.context().close();
  });

  test('Escape closes Create account and Sign in opened from a local account; a controller\'s Back closes them too', async () => {
    const { page } = await open({}, 'local');
    await page.evaluate(() => document.querySelector('[data-view="account"].nav-item').click());
    assert.equal(await escapeCloses(page, '[data-account-open="create"]', 'create'), 'create');
    assert.equal(await escapeCloses(page, '[data-account-open="signin"]', 'signin'), 'signin');
    await page.click('[data-account-open="create"]');
    await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'create');
    await page.evaluate(() => {
      window.__standIn.emit('gamepad-input', { action: 'back', pressed: true, family: 'xbox' });
      window.__standIn.emit('gamepad-input', { action: 'back', pressed: false, family: 'xbox' });
    });
    await page.waitForFunction(() => document.getElementById('welcome').hidden);
    await page.context().close();
  });

  test('on a first start Escape takes a step back to the choice and never closes the welcome', async () => {
    const { page } = await open({});
    await page.click('[data-welcome-go="create"]');
    await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'create');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'choose');
    await page.keyboard.press('Escape');
    assert.equal(await visibleStep(page), 'choose');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#welcome') !== null), true);
    await page.context().close();
  });
});

test('the local choice keeps the gamertag trimmed and closes the welcome', async () => {
  const { page } = await open({});
  await page.click('[data-welcome-go="local"]');
  await page.fill('#welcome-local-gamertag', 'Bo b ');
  await page.click('[data-step="local"] [type=submit]');
  assert.equal(await visibleStep(page), null);
  assert.equal(await page.textContent('#player-line-text'), 'Bo b · Local account');
  await page.context().close();
});

describe('the Account section with a service account', () => {
  test('shows gamertag#tag, the devices with This device, and removes another device', async () => {
    const { page } = await open({}, 'tavrine');
    await page.waitForFunction(() => !document.getElementById('account-devices-panel').hidden);
    const seen = await page.evaluate(() => ({
      badge: document.getElementById('account-badge').dataset.state,
      name: document.getElementById('account-name').textContent,
      tag: document.getElementById('account-tag').textContent,
      email: document.getElementById('account-email').value,
      rows: [...document.querySelectorAll('#account-devices li')].map((li) => li.textContent),
    }));
    assert.equal(seen.badge, 'ok');
    assert.equal(`${seen.name}${seen.tag}`, 'Ann#0042');
    assert.equal(seen.email, 'ann@example.test');
    assert.match(seen.rows[0], /^Linux · Stonereach 3Since .*This device$/);
    assert.match(seen.rows[1], /^Windows · ABCD0001Last used .*Remove$/);
    await page.evaluate(() => document.querySelector('[data-view="account"].nav-item').click());
    await page.click('#account-devices li:nth-child(2) button');
    await waitForCommand(page, 'tavrine_remove_device');
    assert.deepEqual((await commandsSent(page)).find((e) => e.cmd === 'tavrine_remove_device').args, { publicKey: 'k2' });
    await page.context().close();
  });

  test('a sign-in answering no_account leads back to the welcome with the unlinked text', async () => {
    const { page } = await open({ tavrine_sign_in: { error: { error: 'no_account' } } }, 'tavrine');
    await page.waitForFunction(() => !document.getElementById('welcome').hidden);
    assert.equal(await visibleStep(page), 'choose');
    assert.match(await stepError(page, 'choose'), /^This device is no longer linked/);
    await page.context().close();
  });

  test('offline shows Retry and the offline detail', async () => {
    const { page } = await open({ tavrine_sign_in: { error: { error: 'network' } } }, 'tavrine');
    await page.waitForFunction(() => !document.getElementById('account-retry').hidden);
    assert.equal(await page.textContent('#account-badge-text'), 'Offline');
    assert.match(await page.textContent('#account-detail'), /^Tavrine cannot be reached/);
    await page.context().close();
  });

  test('sign out whose account read fails keeps the player signed in; a good one removes this device', async () => {
    const { page } = await open({}, 'tavrine');
    await page.waitForFunction(() => !document.getElementById('account-sign-out').disabled);
    await page.evaluate(() => window.__standIn.setAnswer('tavrine_account', { error: { error: 'network' } }));
    await page.evaluate(() => document.querySelector('[data-view="account"].nav-item').click());
    await page.click('#account-sign-out');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('cannot be reached'));
    assert.equal(await page.evaluate(async () => (await import('./main.js')).state.account), 'tavrine');
    assert.equal((await commandsSent(page)).some((e) => e.cmd === 'tavrine_remove_device'), false);
    await page.evaluate((value) => window.__standIn.setAnswer('tavrine_account', { value }), ACCOUNT);
    await page.click('#account-sign-out');
    await page.waitForFunction(() => !document.getElementById('welcome').hidden);
    assert.deepEqual((await commandsSent(page)).find((e) => e.cmd === 'tavrine_remove_device').args, { publicKey: 'k1' });
    await page.context().close();
  });

  test('approving a browser names the configured site by its host, in the texts and the toast', async () => {
    const { page } = await open({
      tavrine_server: { value: { dev: false, choice: 'production', url: 'https://api.play.example.test', site: 'https://play.example.test:8443' } },
      tavrine_web_link: { value: { browser: 'Firefox on Linux', place: null } },
      tavrine_web_link_answer: { value: null },
    }, 'tavrine');
    await page.waitForFunction(() => !document.getElementById('account-approve-browser').disabled);
    await page.evaluate(() => document.querySelector('[data-view="account"].nav-item').click());
    await page.click('#account-approve-browser');
    await page.waitForFunction(() => document.getElementById('approve-text').textContent.includes('play.example.test'));
    assert.equal(await page.textContent('#approve-text'),
      'Signing in on play.example.test shows a code of 8 letters and digits. Type it here to let that browser in.');
    await page.fill('#approve-code', 'abcd efgh');
    assert.equal(await page.inputValue('#approve-code'), 'ABCD-EFGH');
    await page.click('[data-step="approve"] [type=submit]');
    await page.waitForFunction(() => document.getElementById('welcome').dataset.atStep === 'approve-confirm');
    assert.equal(await page.textContent('#approve-who'), 'Firefox on Linux · unknown place · code ABCD-EFGH');
    assert.equal(await page.textContent('#approve-warning'),
      'Allow it only if you are signing in on play.example.test right now. Nobody from Tavrine will ever ask you for a code.');
    await page.click('[data-step="approve-confirm"] [type=submit]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'The browser is now signed in on play.example.test.');
    assert.deepEqual((await commandsSent(page)).find((e) => e.cmd === 'tavrine_web_link_answer').args, { code: 'ABCD-EFGH', allow: true });
    await page.context().close();
  });
});

// Runs in the page: the places in the Account view where two things touch. Within each panel, and within its rows of
// buttons, each thing keeps a gap from the one before it (beside it on the same line, or above it); a field's label
// keeps one from its field; the status light keeps one from its text.
function accountCrowding() {
  const GAP = 6;
  const faults = [];
  const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility === 'visible';
  const label = (element) => element.id || element.className || element.localName;
  const apart = (a, b, where) => {
    const [x, y] = [a.getBoundingClientRect(), b.getBoundingClientRect()];
    const sameLine = y.top < x.bottom - 1 && x.top < y.bottom - 1;
    const gap = sameLine ? Math.max(y.left - x.right, x.left - y.right) : y.top - x.bottom;
    if (gap < GAP - 0.5) faults.push(`${where}: ${label(a)} and ${label(b)} ${Math.round(gap)} px apart`);
  };
  const inOrder = (parent, where) => {
    const children = [...parent.children].filter(shown);
    for (let i = 1; i < children.length; i += 1) apart(children[i - 1], children[i], where);
  };
  const view = document.querySelector('section.view[data-view="account"]');
  for (const holder of view.querySelectorAll('#account-tavrine, #account-local')) if (shown(holder)) inOrder(holder, 'panels');
  for (const panel of view.querySelectorAll('.panel')) {
    if (!shown(panel)) continue;
    inOrder(panel, `panel ${panel.querySelector('.panel-title').textContent}`);
    for (const row of panel.querySelectorAll('.account-row, .account-verify, .account-devices')) if (shown(row)) inOrder(row, 'row');
    for (const field of panel.querySelectorAll('.field')) if (shown(field)) inOrder(field, 'field');
  }
  const badge = document.getElementById('account-badge');
  if (shown(badge)) {
    const dot = badge.querySelector('.dot').getBoundingClientRect();
    const text = document.getElementById('account-badge-text').getBoundingClientRect();
    if (text.left - dot.right < 6) faults.push(`the status light ${Math.round(text.left - dot.right)} px from its text`);
  }
  const list = document.getElementById('account-devices');
  if (shown(list) && getComputedStyle(list).listStyleType !== 'none') faults.push('the devices are a bulleted list');
  for (const row of list.children) if (parseFloat(getComputedStyle(row).borderTopWidth) === 0) faults.push('a device row without its frame');
  return faults;
}

describe('the look of the account\'s pages', () => {
  for (const language of ['en', 'de', 'ru']) {
    for (const viewport of [{ width: 960, height: 620 }, { width: 1200, height: 760 }]) {
      test(`the Account view keeps its things apart in ${language} at ${viewport.width}×${viewport.height}`, async () => {
        const unverified = { ...ACCOUNT, email_verified: false, verify_by: '2026-12-20T10:00:00Z' };
        const { page } = await open({ tavrine_account: { value: unverified } }, 'tavrine', { language, viewport });
        await page.waitForFunction(() => !document.getElementById('account-devices-panel').hidden);
        await page.evaluate(() => document.querySelector('[data-view="account"].nav-item').click());
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(await page.evaluate(accountCrowding), []);
        // Editing the gamertag shows Save with its hint; the row then keeps its gap too.
        await page.fill('#account-gamertag', 'Annabel');
        assert.deepEqual(await page.evaluate(accountCrowding), []);
        assert.equal(await page.isVisible('#account-eyebrow'), true);
        await page.context().close();
      });
    }
  }

  test('a local account keeps its things apart and shows no service eyebrow', async () => {
    const { page } = await open({}, 'local', { viewport: { width: 960, height: 620 } });
    await page.evaluate(() => document.querySelector('[data-view="account"].nav-item').click());
    assert.deepEqual(await page.evaluate(accountCrowding), []);
    assert.equal(await page.isVisible('#account-eyebrow'), false);
    await page.context().close();
  });

  test('the consent box is drawn in the dialog\'s look, plain to see, with the shared focus ring', async () => {
    const { page } = await open({});
    await page.click('[data-welcome-go="create"]');
    await page.click('#create-email');
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const box = document.getElementById('create-consent');
      const style = getComputedStyle(box);
      const rgb = (colour) => colour.match(/[\d.]+/g).slice(0, 3).map(Number);
      const luminance = (colour) => {
        const [r, g, b] = rgb(colour).map((c) => c / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const size = box.getBoundingClientRect();
      return {
        focused: document.activeElement === box,
        appearance: style.appearance,
        rim: parseFloat(style.borderTopWidth) >= 1.5,
        // The rim against the near-white glass of the dialog.
        rimContrast: (1.05) / (luminance(style.borderTopColor) + 0.05) >= 3,
        big: size.width >= 18 && size.height >= 18,
        ring: `${style.outlineStyle} ${style.outlineWidth}`,
      };
    });
    assert.deepEqual(seen, { focused: true, appearance: 'none', rim: true, rimContrast: true, big: true, ring: 'solid 2px' });
    const background = () => page.evaluate(() => getComputedStyle(document.getElementById('create-consent')).backgroundColor);
    const unticked = await background();
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked('#create-consent'), true);
    assert.notEqual(await background(), unticked);
    await page.context().close();
  });
});
