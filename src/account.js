// The player's account: local, or on the Tavrine service. The welcome dialog with its code steps, the Account
// section, the sign-in at start and the player line.
import * as platform from './platform.js';
import { TEXT_RULES } from './textRules.js';

export const ACCOUNT_TAVRINE = 'tavrine';
export const ACCOUNT_LOCAL = 'local';
export const GAME_NAMES = { '3E7B19C4': 'Stonereach 3' };
export const KNOWN_ERRORS = new Set([
  'network', 'email_taken', 'no_account', 'bad_code', 'code_expired', 'too_many_requests', 'disposable_email',
  'email_suppressed', 'banned', 'gamertag_taken', 'mail_failed', 'bad_request', 'client_too_old', 'codes_unavailable',
  'already_verified', 'no_link',
]);

const STEPS = ['choose', 'create', 'signin', 'local', 'code', 'done', 'email', 'delete', 'approve', 'approve-confirm'];

/** The text of a failure: its own message for a known service error, else the generic one with its code. */
export function errorMessage(t, error) {
  const code = error && typeof error === 'object' && typeof error.error === 'string' ? error.error : null;
  const key = code && KNOWN_ERRORS.has(code) ? code : 'generic';
  return t(`accountErrors.${key}`, {
    attempts: error?.attemptsLeft ?? 0,
    seconds: error?.retryIn ?? 60,
    code: code ?? '?',
  });
}

/** A browser code as the player types it: capitals and digits, at most 8, a hyphen after the first four. */
export function formatApproveCode(text) {
  const plain = String(text ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 8);
  return plain.length > 4 ? `${plain.slice(0, 4)}-${plain.slice(4)}` : plain;
}

/** The host name of the service's web site address (https only), or null for anything else. */
export function siteHost(address) {
  try {
    const url = new URL(String(address ?? ''));
    return url.protocol === 'https:' && url.hostname ? url.hostname : null;
  } catch {
    return null;
  }
}

/** Wires the welcome dialog and the Account section once; returns {start, render, playerLine}. Sends no command. */
export function setupAccount({ state, persist, renderPlay, toast, t, getLocale, openLink }) {
  const $ = (id) => document.getElementById(id);
  const dialog = $('welcome');
  const box = dialog.querySelector('.welcome-box');
  const stepOf = (name) => dialog.querySelector(`[data-step="${name}"]`);
  const startTavrine = () => ({ status: 'connecting', identity: null, account: null, error: null });
  state.tavrine = startTavrine();

  let gamertagDraft = null;
  const flow = { step: null, purpose: null, email: '', gamertag: '', resendAt: 0, from: null, dialog: false };
  let resendTimer = null;
  let approving = '';
  let busyNow = false;
  let site = null; // the service site's host name, once the core has named it

  const playerName = () => state.userName.trim() || t('install.defaultUserName');
  const longDate = (text) => {
    const ms = Date.parse(text);
    return Number.isFinite(ms)
      ? new Intl.DateTimeFormat(getLocale(), { dateStyle: 'long', timeStyle: 'short' }).format(ms)
      : String(text ?? '');
  };
  const dateOnly = (text) => {
    const ms = Date.parse(text);
    return Number.isFinite(ms) ? new Intl.DateTimeFormat(getLocale(), { dateStyle: 'long' }).format(ms) : String(text ?? '');
  };

  function playerLine() {
    if (state.account === ACCOUNT_LOCAL) return t('status.playerLocal', { name: playerName() });
    const identity = state.tavrine.identity;
    if (state.account === ACCOUNT_TAVRINE && identity) {
      return t('status.playerOnline', { name: `${identity.gamertag}#${identity.tag}` });
    }
    return playerName();
  }

  function redrawAll() {
    render();
    renderPlay();
  }

  // The approval texts name the site where the browser signs in: its host as the core names it, else the
  // service's own name.
  async function readSite() {
    if (site) return;
    try {
      site = siteHost((await platform.tavrineServer())?.site);
    } catch (error) {
      console.warn('Reading the Tavrine site failed:', error);
    }
  }
  const siteName = () => site ?? 'Tavrine';

  function drawApproveTexts() {
    $('approve-text').textContent = t('account.approveText', { site: siteName() });
    $('approve-warning').textContent = t('account.approveWarning', { site: siteName() });
  }

  // ---- Dialog ----------------------------------------------------------------------------------------------

  function errorLine(step = flow.step) {
    return step ? stepOf(step)?.querySelector('[data-step-error]') : null;
  }

  function showError(text, step = flow.step) {
    const line = errorLine(step);
    if (!line) return;
    line.textContent = text ?? '';
    line.hidden = !text;
    if (step === 'code') $('code-frame').classList.toggle('is-error', Boolean(text));
  }

  function showStep(step, message = '') {
    flow.step = step;
    dialog.dataset.atStep = step;
    dialog.hidden = false;
    for (const name of STEPS) stepOf(name).hidden = name !== step;
    const plain = step === 'email' || step === 'delete';
    dialog.querySelector('.welcome-head').hidden = plain;
    dialog.querySelector('.welcome-side').hidden = plain;
    const mascot = step === 'code' ? ['world/pellin.webp', 'welcome.bubbleCode'] : step === 'done'
      ? ['world/welmo.webp', 'welcome.bubbleDone'] : ['world/welmo.webp', 'welcome.bubbleGreet'];
    $('welcome-mascot').src = mascot[0];
    $('welcome-bubble').textContent = t(mascot[1]);
    showError(message, step);
    if (step === 'code') drawCodeStep();
    if (step === 'create' || step === 'signin') refreshCodes();
    if (step === 'approve' || step === 'approve-confirm') drawApproveTexts();
    drawResend();
    const target = stepOf(step).querySelector('input:not([type=checkbox]), .welcome-choice, [type=submit]');
    target?.focus({ preventScroll: true });
  }

  function openWelcome(message = '') {
    $('create-consent').checked = false;
    $('create-gamertag').value = state.userName;
    $('welcome-local-gamertag').value = state.userName;
    flow.dialog = false;
    showStep('choose', message);
  }

  function openDialog(step) {
    $('create-consent').checked = false;
    $('create-gamertag').value = state.userName;
    flow.dialog = true;
    showStep(step);
  }

  function closeDialog() {
    if (state.account === null) {
      showStep('choose');
      return;
    }
    dialog.hidden = true;
    flow.step = null;
    delete dialog.dataset.atStep;
    stopResendTimer();
  }

  async function busy(work) {
    busyNow = true;
    box.classList.add('is-busy');
    for (const button of dialog.querySelectorAll('button')) button.disabled = true;
    try {
      return await work();
    } finally {
      busyNow = false;
      box.classList.remove('is-busy');
      for (const button of dialog.querySelectorAll('button')) button.disabled = false;
      drawResend();
    }
  }

  async function attempt(work) {
    const step = flow.step;
    showError('', step);
    try {
      await work();
    } catch (error) {
      console.warn('Tavrine request failed:', error?.error ?? error);
      showError(stepError(error), step);
      if (step === 'code') {
        $('code-input').value = '';
        drawBoxes();
      }
    }
  }

  async function refreshCodes() {
    let off = false;
    try {
      const answer = await platform.tavrineStatus(null);
      off = answer?.emailCodes === false;
    } catch (error) {
      console.warn('Reading the Tavrine status failed:', error?.error ?? error);
    }
    $('create-codes-off').hidden = !off;
    $('signin-codes-off').hidden = !off;
    $('create-submit').textContent = t(off ? 'welcome.createNow' : 'welcome.sendCode');
  }

  // ---- Codes -----------------------------------------------------------------------------------------------

  function stopResendTimer() {
    clearInterval(resendTimer);
    resendTimer = null;
  }

  function drawResend() {
    const button = $('code-resend');
    const left = Math.ceil((flow.resendAt - Date.now()) / 1000);
    button.textContent = left > 0 ? t('welcome.resendIn', { seconds: left }) : t('welcome.resend');
    button.disabled = left > 0 || busyNow;
    if (left <= 0) stopResendTimer();
  }

  function drawCodeStep() {
    $('code-text').textContent = t('welcome.codeText', { email: flow.email });
    drawBoxes();
  }

  function drawBoxes() {
    const digits = $('code-input').value;
    const boxes = [...$('code-boxes').children];
    boxes.forEach((cell, index) => {
      cell.textContent = digits[index] ?? '';
      cell.classList.toggle('is-next', index === Math.min(digits.length, 5));
    });
  }

  async function sendCode() {
    const language = getLocale();
    const answer = await busy(() => {
      if (flow.purpose === 'email') return platform.tavrineEmailCode(flow.email, language);
      if (flow.purpose === 'delete') return platform.tavrineDeleteCode(language);
      if (flow.purpose === 'verify') return platform.tavrineVerifyEmailCode(language);
      return platform.tavrineRequestCode({ purpose: flow.purpose, email: flow.email, gamertag: flow.gamertag || null, language });
    });
    if (answer?.codeNeeded === false) {
      await finish(null);
      return;
    }
    flow.resendAt = Date.now() + 1000 * (Number.isFinite(answer?.resendIn) ? answer.resendIn : 60);
    stopResendTimer();
    resendTimer = setInterval(drawResend, 1000);
    $('code-input').value = '';
    showStep('code');
    if (typeof answer?.devCode === 'string' && /^\d{6}$/.test(answer.devCode)) {
      $('code-input').value = answer.devCode;
      drawBoxes();
      await attempt(() => confirmCode());
    }
  }

  async function confirmCode() {
    const code = $('code-input').value;
    if (code.length !== 6) throw { error: 'codeLength' };
    await finish(code);
  }

  async function finish(code) {
    const language = getLocale();
    if (flow.purpose === 'create' || flow.purpose === 'signin') {
      const identity = await busy(() =>
        platform.tavrineVerify({
          purpose: flow.purpose, email: flow.email, code, gamertag: flow.gamertag || state.userName, language,
        }),
      );
      signedIn(identity);
      $('done-title').textContent = t(flow.purpose === 'create' ? 'welcome.createdTitle' : 'welcome.linkedTitle');
      $('done-name').textContent = identity.gamertag;
      $('done-tag').textContent = `#${identity.tag}`;
      $('done-text').textContent = identity.emailVerified === false
        ? `${t('welcome.createdText')} ${t('welcome.createdUnverified')}`
        : t(flow.purpose === 'create' ? 'welcome.createdText' : 'welcome.linkedText');
      showStep('done');
    } else if (flow.purpose === 'email') {
      await busy(() => platform.tavrineChangeEmail(flow.email, code));
      closeDialog();
      toast(t('account.emailChanged'));
      loadAccount();
    } else if (flow.purpose === 'delete') {
      await busy(() => platform.tavrineDelete(code));
      leaveAccount();
      toast(t('account.deleted'));
    } else if (flow.purpose === 'verify') {
      await busy(() => platform.tavrineVerifyEmail(code));
      closeDialog();
      toast(t('account.emailVerified'));
      loadAccount();
    }
  }

  function signedIn(identity) {
    state.tavrine = { status: 'connected', identity, account: null, error: null };
    state.account = ACCOUNT_TAVRINE;
    state.userName = identity.gamertag;
    persist();
    redrawAll();
    loadAccount();
  }

  function leaveAccount(message = '') {
    gamertagDraft = null;
    state.account = null;
    state.tavrine = startTavrine();
    persist();
    redrawAll();
    openWelcome(message);
  }

  // ---- Sign-in and the account -------------------------------------------------------------------------------

  async function connect() {
    if (state.account !== ACCOUNT_TAVRINE) return;
    state.tavrine = { ...state.tavrine, status: 'connecting', error: null };
    redrawAll();
    try {
      const identity = await platform.tavrineSignIn(playerName());
      state.tavrine = { ...state.tavrine, status: 'connected', identity, error: null };
      redrawAll();
      loadAccount();
    } catch (error) {
      if (error?.error === 'no_account') {
        leaveAccount(t('accountErrors.unlinked'));
        return;
      }
      state.tavrine = { ...state.tavrine, status: error?.error === 'network' ? 'offline' : 'error', error };
      redrawAll();
    }
  }

  async function loadAccount() {
    try {
      state.tavrine.account = await platform.tavrineAccount();
    } catch (error) {
      console.warn('Reading the Tavrine account failed:', error?.error ?? error);
    }
    render();
  }

  function render() {
    renderAccount();
    if (flow.step === 'code') drawCodeStep();
    drawApproveTexts();
    drawResend();
  }

  function renderAccount() {
    const online = state.account === ACCOUNT_TAVRINE;
    const tav = state.tavrine;
    const read = tav.account;
    const verifyBy = read?.email_verified === false && read.verify_by ? read.verify_by : null;
    $('play-verify').hidden = !(online && verifyBy);
    if (online && verifyBy) $('play-verify-text').textContent = t('account.playVerifyBy', { date: longDate(verifyBy) });
    $('account-tavrine').hidden = !online;
    $('account-local').hidden = state.account !== ACCOUNT_LOCAL;
    if (document.activeElement !== $('local-gamertag')) $('local-gamertag').value = state.userName;
    if (!online) return;

    const badge = { connected: 'ok', connecting: 'warn' }[tav.status] ?? 'error';
    $('account-badge').dataset.state = badge;
    $('account-badge-text').textContent = t(`account.${tav.status === 'connected' ? 'connected' : tav.status}`);
    const field = $('account-gamertag');
    if (document.activeElement !== field || gamertagDraft === null) field.value = gamertagDraft ?? state.userName;
    const typed = field.value.trim();
    const known = tav.identity;
    const editing = typed !== (known ? known.gamertag : state.userName.trim());
    $('account-name').textContent = typed || state.userName;
    const tag = $('account-tag');
    tag.textContent = known && !editing ? `#${known.tag}` : tav.status === 'connecting' ? '#…' : '#—';
    tag.classList.toggle('is-unknown', !known || editing);
    let detail = '';
    if (tav.status === 'offline') detail = t('account.offlineDetail');
    else if (tav.status === 'error') detail = errorMessage(t, tav.error);
    else if (editing && known) detail = t('account.gamertagHint', { name: typed, tag: known.tag });
    $('account-detail').textContent = detail;
    $('account-save').hidden = !(editing && typed);
    $('account-retry').hidden = !(tav.status === 'offline' || tav.status === 'error');

    $('account-email').value = read?.email ?? '';
    $('account-verify').hidden = read?.email_verified !== false;
    $('account-verify-text').textContent = verifyBy ? t('account.verifyBy', { date: longDate(verifyBy) }) : t('account.verifyLater');
    $('account-verify-email').hidden = !verifyBy;
    $('account-change-email').disabled = !read;
    $('account-delete').disabled = !read;
    const connected = tav.status === 'connected';
    $('account-export').disabled = !connected;
    $('account-sign-out').disabled = !connected;
    $('account-approve-browser').disabled = !connected;
    $('account-devices-panel').hidden = !read;
    const list = $('account-devices');
    list.replaceChildren();
    for (const device of Array.isArray(read?.devices) ? read.devices : []) list.append(deviceRow(device));
  }

  function deviceRow(device) {
    const row = document.createElement('li');
    row.className = 'account-device';
    const text = document.createElement('div');
    const head = document.createElement('p');
    head.className = 'account-device-name';
    head.textContent = t('account.device', {
      platform: String(device.platform ?? ''),
      game: GAME_NAMES[device.title_id] ?? String(device.title_id ?? ''),
    });
    const when = document.createElement('p');
    when.className = 'help';
    when.textContent = device.current
      ? t('account.since', { date: dateOnly(device.created_at) })
      : t('account.lastUsed', { date: dateOnly(device.last_seen_at) });
    text.append(head, when);
    row.append(text);
    if (device.current) {
      const label = document.createElement('span');
      label.className = 'account-this-device';
      label.textContent = t('account.thisDevice');
      row.append(label);
    } else {
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'btn';
      remove.textContent = t('account.remove');
      remove.addEventListener('click', async () => {
        try {
          await platform.tavrineRemoveDevice(device.public_key);
          loadAccount();
        } catch (error) {
          toast(errorMessage(t, error));
        }
      });
      row.append(remove);
    }
    return row;
  }

  async function saveGamertag() {
    const name = $('account-gamertag').value.trim();
    if (!name) return;
    gamertagDraft = null;
    state.userName = name;
    persist();
    try {
      const identity = await platform.tavrineSignIn(name);
      state.tavrine = { ...state.tavrine, status: 'connected', identity, error: null };
      state.userName = identity.gamertag;
      persist();
    } catch (error) {
      state.tavrine = { ...state.tavrine, status: error?.error === 'network' ? 'offline' : 'error', error };
    }
    redrawAll();
  }

  // Sign out reads the account first, so that this device's key is known and really removed; when that read
  // fails the player stays signed in and sees why.
  async function signOut() {
    try {
      const read = await platform.tavrineAccount();
      state.tavrine.account = read;
      const current = (Array.isArray(read?.devices) ? read.devices : []).find((device) => device.current);
      if (current) await platform.tavrineRemoveDevice(current.public_key);
    } catch (error) {
      toast(errorMessage(t, error));
      render();
      return;
    }
    leaveAccount();
    toast(t('account.signedOut'));
  }

  async function exportData() {
    try {
      if (await platform.tavrineExport()) toast(t('account.exported'));
    } catch (error) {
      toast(errorMessage(t, error));
    }
  }

  async function verifyEmail() {
    flow.dialog = true;
    flow.purpose = 'verify';
    flow.email = state.tavrine.account?.email ?? '';
    try {
      await sendCode();
    } catch (error) {
      toast(errorMessage(t, error));
    }
  }

  // ---- Wiring --------------------------------------------------------------------------------------------

  const clean = (input, rule) => {
    const cleaned = TEXT_RULES[rule].clean(input.value);
    if (cleaned !== input.value) input.value = cleaned;
    return cleaned;
  };
  for (const input of dialog.querySelectorAll('[data-text-rule]')) {
    input.addEventListener('input', () => clean(input, input.dataset.textRule));
  }

  dialog.addEventListener('click', (event) => {
    const go = event.target.closest('[data-welcome-go]');
    const back = event.target.closest('[data-welcome-back]');
    const close = event.target.closest('[data-welcome-close]');
    if (go) {
      flow.from = flow.step;
      showStep(go.dataset.welcomeGo);
    } else if (back) {
      if (flow.step === 'code' && flow.purpose !== 'verify') showStep(flow.purpose);
      else if (flow.dialog) closeDialog();
      else showStep('choose');
    } else if (close) closeDialog();
  });

  const SUBMIT = {
    create() {
      const gamertag = $('create-gamertag').value.trim();
      const email = $('create-email').value.trim();
      if (!gamertag || !email) throw { error: 'bad_request' };
      if (!$('create-consent').checked) throw { error: 'consent' };
      Object.assign(flow, { purpose: 'create', email, gamertag });
      return sendCode();
    },
    signin() {
      const email = $('signin-email').value.trim();
      if (!email) throw { error: 'bad_request' };
      Object.assign(flow, { purpose: 'signin', email, gamertag: '' });
      return sendCode();
    },
    email() {
      const email = $('new-email').value.trim();
      if (!email) throw { error: 'bad_request' };
      Object.assign(flow, { purpose: 'email', email });
      return sendCode();
    },
    delete() {
      Object.assign(flow, { purpose: 'delete', email: state.tavrine.account?.email ?? '' });
      return sendCode();
    },
    async approve() {
      const code = $('approve-code').value.trim().toUpperCase();
      if (!/^[A-Z0-9]{4}-?[A-Z0-9]{4}$/.test(code)) throw { error: 'no_link' };
      const answer = await busy(() => platform.tavrineWebLink(code, getLocale()));
      approving = code;
      $('approve-who').textContent = t('account.approveWho', {
        browser: String(answer?.browser ?? ''),
        place: answer?.place ? String(answer.place) : t('account.approveSomewhere'),
        code,
      });
      showStep('approve-confirm');
    },
    'approve-confirm': () => answerBrowser(true),
    code: () => confirmCode(),
    local() {
      const name = TEXT_RULES.gamertag.clean($('welcome-local-gamertag').value).trim();
      if (name) state.userName = name;
      state.account = ACCOUNT_LOCAL;
      persist();
      redrawAll();
      closeDialog();
    },
  };
  // The interface's own checks (consent, code length) have their own texts beside the service's errors.
  const OWN = new Set(['consent', 'codeLength']);
  const stepError = (error) => (OWN.has(error?.error) ? t(`accountErrors.${error.error}`) : errorMessage(t, error));

  for (const form of dialog.querySelectorAll('form.welcome-step')) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const step = form.dataset.step;
      showError('', step);
      Promise.resolve()
        .then(() => SUBMIT[step]())
        .catch((error) => {
          if (!OWN.has(error?.error)) console.warn('Tavrine request failed:', error?.error ?? error);
          showError(stepError(error), step);
          if (step === 'code') {
            $('code-input').value = '';
            drawBoxes();
          }
        });
    });
  }

  async function answerBrowser(allow) {
    const code = approving;
    await busy(() => platform.tavrineWebLinkAnswer(code, allow));
    approving = '';
    closeDialog();
    toast(t(allow ? 'account.approveAllowed' : 'account.approveRefused', { site: siteName() }));
  }

  $('approve-refuse').addEventListener('click', () => attempt(() => answerBrowser(false)));
  $('approve-code').addEventListener('input', () => {
    $('approve-code').value = formatApproveCode($('approve-code').value);
    showError('', 'approve');
  });
  $('code-input').addEventListener('input', () => {
    drawBoxes();
    showError('', 'code');
    if ($('code-input').value.length === 6) attempt(() => confirmCode());
  });
  $('code-resend').addEventListener('click', () => attempt(() => sendCode()));

  $('account-gamertag').addEventListener('input', () => {
    gamertagDraft = clean($('account-gamertag'), 'gamertag');
    render();
  });
  $('account-gamertag').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !$('account-save').hidden) saveGamertag();
  });
  $('account-save').addEventListener('click', saveGamertag);
  $('account-retry').addEventListener('click', connect);
  $('account-change-email').addEventListener('click', () => {
    $('new-email').value = '';
    openDialog('email');
  });
  $('account-delete').addEventListener('click', () => {
    $('delete-text').textContent = t('account.deleteText', { email: state.tavrine.account?.email ?? '' });
    openDialog('delete');
  });
  $('account-verify-email').addEventListener('click', verifyEmail);
  $('play-verify-email').addEventListener('click', verifyEmail);
  $('account-approve-browser').addEventListener('click', () => {
    $('approve-code').value = '';
    openDialog('approve');
    readSite().then(drawApproveTexts);
  });
  $('account-export').addEventListener('click', exportData);
  $('account-sign-out').addEventListener('click', signOut);
  $('local-gamertag').addEventListener('input', () => {
    state.userName = clean($('local-gamertag'), 'gamertag');
    persist();
    renderPlay();
  });
  for (const button of document.querySelectorAll('[data-account-open]')) {
    button.addEventListener('click', () => openDialog(button.dataset.accountOpen));
  }
  document.querySelector('[data-tavrine-blog]')?.addEventListener('click', () => openLink(() => platform.openTavrineBlog(getLocale())));
  document.querySelector('[data-tavrine-discord]')?.addEventListener('click', () => openLink(platform.openTavrineDiscord));

  function start() {
    render();
    renderPlay();
    if (state.account === null) openWelcome();
    else connect();
  }

  return { start, render, playerLine };
}
