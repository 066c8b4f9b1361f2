// The player's account: local, or on the Tavrine service. The welcome dialog with its code steps, the Account
// section, the sign-in at start and the player line.
import * as platform from './platform.js';
import { setText } from './dom.js';
import { TEXT_RULES } from './textRules.js';
import { intlOf } from './locale.js';

export const ACCOUNT_TAVRINE = 'tavrine';
export const ACCOUNT_LOCAL = 'local';
/** The game's title id, as the service knows it. */
export const TITLE_ID = '3E7B19C4';
export const GAME_NAMES = { [TITLE_ID]: 'Stonereach 3' };
export const KNOWN_ERRORS = new Set([
  'network', 'email_taken', 'no_account', 'bad_code', 'code_expired', 'too_many_requests', 'disposable_email',
  'email_suppressed', 'banned', 'gamertag_taken', 'mail_failed', 'bad_request', 'client_too_old', 'codes_unavailable',
  'already_verified', 'no_link',
]);

const STEPS = ['choose', 'create', 'signin', 'local', 'code', 'done', 'email', 'delete', 'approve', 'approve-confirm'];

let ctx = null;
let dialog = null;
let box = null;
let gamertagDraft = null;
const flow = { step: null, purpose: null, email: '', gamertag: '', resendAt: 0, from: null, dialog: false, spent: false };
let resendTimer = null;
let approving = '';
let opener = null; // the control that opened one of the account's dialogs: it takes the focus back on closing
let busyNow = false;
let site = null; // the service site's host name, once the core has named it

const $ = (id) => document.getElementById(id);
const stepOf = (name) => dialog.querySelector(`[data-step="${name}"]`);
const startTavrine = () => ({ status: 'connecting', identity: null, account: null, error: null });

/** Whether a failure is a wrong code after which the code may not be tried again: a new one must be asked for. */
export function codeSpent(error) {
  return error?.error === 'bad_code' && !((error.attemptsLeft ?? 0) > 0);
}

/** The text of a failure: its own message for a known service error, else the generic one with its code. */
export function errorMessage(t, error) {
  if (codeSpent(error)) return t('accountErrors.noAttempts');
  const code = error && typeof error === 'object' && typeof error.error === 'string' ? error.error : null;
  const key = code && KNOWN_ERRORS.has(code) ? code : 'generic';
  const attempts = error?.attemptsLeft ?? 0;
  return t(`accountErrors.${key}`, {
    attempts,
    count: attempts,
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

const playerName = () => ctx.state.userName.trim() || ctx.t('install.defaultUserName');
const longDate = (text) => {
  const ms = Date.parse(text);
  return Number.isFinite(ms)
    ? intlOf(Intl.DateTimeFormat, ctx.getLocale(), { dateStyle: 'long', timeStyle: 'short' }).format(ms)
    : String(text ?? '');
};
const dateOnly = (text) => {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? intlOf(Intl.DateTimeFormat, ctx.getLocale(), { dateStyle: 'long' }).format(ms) : String(text ?? '');
};

function playerLine() {
  if (ctx.state.account === ACCOUNT_LOCAL) return ctx.t('status.playerLocal', { name: playerName() });
  const identity = ctx.state.tavrine.identity;
  if (ctx.state.account === ACCOUNT_TAVRINE && identity) {
    return ctx.t('status.playerOnline', { name: `${identity.gamertag}#${identity.tag}` });
  }
  return playerName();
}

function redrawAll() {
  render();
  ctx.renderPlay();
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
  $('approve-text').textContent = ctx.t('account.approveText', { site: siteName() });
  $('approve-warning').textContent = ctx.t('account.approveWarning', { site: siteName() });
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
  if (step !== 'code') flow.spent = false;
  dialog.dataset.atStep = step;
  dialog.hidden = false;
  for (const name of STEPS) stepOf(name).hidden = name !== step;
  const plain = step === 'email' || step === 'delete';
  dialog.querySelector('.welcome-head').hidden = plain;
  dialog.querySelector('.welcome-side').hidden = plain;
  const mascot = step === 'code' ? ['world/pellin.webp', 'welcome.bubbleCode'] : step === 'done'
    ? ['world/welmo.webp', 'welcome.bubbleDone'] : ['world/welmo.webp', 'welcome.bubbleGreet'];
  $('welcome-mascot').src = mascot[0];
  $('welcome-bubble').textContent = ctx.t(mascot[1]);
  showError(message, step);
  if (step === 'code') drawCodeStep();
  if (step === 'create' || step === 'signin') refreshCodes();
  if (step === 'approve' || step === 'approve-confirm') drawApproveTexts();
  drawResend();
  drawCodeLock();
  const target = stepOf(step).querySelector('input:not([type=checkbox]), .welcome-choice, [type=submit]');
  target?.focus({ preventScroll: true });
}

// The code step after a wrong code with no attempts left: the boxes and Confirm take nothing more, and Resend is
// the way on (or Back while the resend wait runs).
function drawCodeLock() {
  const spent = flow.spent && flow.step === 'code';
  $('code-input').disabled = spent;
  $('code-confirm').disabled = spent || busyNow;
  $('code-frame').classList.toggle('is-spent', spent);
  $('code-resend').classList.toggle('btn-primary', spent);
}

function spendCode() {
  flow.spent = true;
  drawCodeLock();
  const resend = $('code-resend');
  const back = stepOf('code').querySelector('[data-welcome-back]');
  (resend.disabled ? back : resend).focus({ preventScroll: true });
}

function openWelcome(message = '') {
  $('create-consent').checked = false;
  $('create-gamertag').value = ctx.state.userName;
  $('welcome-local-gamertag').value = ctx.state.userName;
  flow.dialog = false;
  showStep('choose', message);
}

function openDialog(step) {
  if (!dialog.contains(document.activeElement)) opener = document.activeElement;
  $('create-consent').checked = false;
  $('create-gamertag').value = ctx.state.userName;
  flow.dialog = true;
  showStep(step);
}

// Closing gives the focus back to the control that opened the dialog, or to the rail's entry of the view on screen
// when that control is gone or hidden (a local account's Create account, once the account is made), never to the
// page itself.
function closeDialog() {
  if (ctx.state.account === null) {
    showStep('choose');
    return;
  }
  dialog.hidden = true;
  flow.step = null;
  delete dialog.dataset.atStep;
  stopResendTimer();
  // What lay behind the dialog can take the focus only once the page's style has been recomputed without the
  // dialog, so the focus moves at the next frame.
  const from = opener;
  opener = null;
  requestAnimationFrame(() => {
    const active = document.activeElement;
    if (!dialog.hidden || usable(active)) return;
    [from, document.querySelector('.rail .nav-item.is-active')].find(usable)?.focus({ preventScroll: true });
  });
}

const usable = (element) =>
  Boolean(element?.isConnected) && element !== document.body && !element.disabled && element.getClientRects().length > 0;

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
    drawCodeLock();
  }
}

async function attempt(work) {
  const step = flow.step;
  showError('', step);
  try {
    await work();
  } catch (error) {
    console.warn('Tavrine request failed:', error?.error ?? error);
    stepFailed(step, error);
  }
}

// A failed step shows why; on the code step the typed code is cleared so that the next can be typed at once, or,
// when the code may not be tried again, the step waits for a new one.
function stepFailed(step, error) {
  showError(stepError(error), step);
  if (step !== 'code') return;
  $('code-input').value = '';
  drawBoxes();
  if (codeSpent(error)) spendCode();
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
  setText($('create-submit'), ctx.t(off ? 'welcome.createNow' : 'welcome.sendCode'));
}

// ---- Codes -----------------------------------------------------------------------------------------------

function stopResendTimer() {
  clearInterval(resendTimer);
  resendTimer = null;
}

function drawResend() {
  const button = $('code-resend');
  const left = Math.ceil((flow.resendAt - Date.now()) / 1000);
  setText(button, left > 0 ? ctx.t('welcome.resendIn', { seconds: left }) : ctx.t('welcome.resend'));
  button.disabled = left > 0 || busyNow;
  if (left <= 0) stopResendTimer();
}

function drawCodeStep() {
  $('code-text').textContent = ctx.t('welcome.codeText', { email: flow.email });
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
  const language = ctx.getLocale();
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
  flow.spent = false;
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
  const language = ctx.getLocale();
  if (flow.purpose === 'create' || flow.purpose === 'signin') {
    const identity = await busy(() =>
      platform.tavrineVerify({
        purpose: flow.purpose, email: flow.email, code, gamertag: flow.gamertag || ctx.state.userName, language,
      }),
    );
    signedIn(identity);
    $('done-title').textContent = ctx.t(flow.purpose === 'create' ? 'welcome.createdTitle' : 'welcome.linkedTitle');
    $('done-name').textContent = identity.gamertag;
    $('done-tag').textContent = `#${identity.tag}`;
    $('done-text').textContent = identity.emailVerified === false
      ? `${ctx.t('welcome.createdText')} ${ctx.t('welcome.createdUnverified')}`
      : ctx.t(flow.purpose === 'create' ? 'welcome.createdText' : 'welcome.linkedText');
    showStep('done');
  } else if (flow.purpose === 'email') {
    await busy(() => platform.tavrineChangeEmail(flow.email, code));
    closeDialog();
    ctx.toast(ctx.t('account.emailChanged'));
    loadAccount();
  } else if (flow.purpose === 'delete') {
    await busy(() => platform.tavrineDelete(code));
    leaveAccount();
    ctx.toast(ctx.t('account.deleted'));
  } else if (flow.purpose === 'verify') {
    await busy(() => platform.tavrineVerifyEmail(code));
    closeDialog();
    ctx.toast(ctx.t('account.emailVerified'));
    loadAccount();
  }
}

function signedIn(identity) {
  ctx.state.tavrine = { status: 'connected', identity, account: null, error: null };
  ctx.state.account = ACCOUNT_TAVRINE;
  ctx.state.userName = identity.gamertag;
  ctx.persist();
  redrawAll();
  loadAccount();
}

function leaveAccount(message = '') {
  gamertagDraft = null;
  ctx.state.account = null;
  ctx.state.tavrine = startTavrine();
  ctx.persist();
  redrawAll();
  openWelcome(message);
}

// ---- Sign-in and the account -------------------------------------------------------------------------------

async function connect() {
  if (ctx.state.account !== ACCOUNT_TAVRINE) return;
  ctx.state.tavrine = { ...ctx.state.tavrine, status: 'connecting', error: null };
  redrawAll();
  try {
    const identity = await platform.tavrineSignIn(playerName());
    ctx.state.tavrine = { ...ctx.state.tavrine, status: 'connected', identity, error: null };
    redrawAll();
    loadAccount();
  } catch (error) {
    if (error?.error === 'no_account') {
      leaveAccount(ctx.t('accountErrors.unlinked'));
      return;
    }
    ctx.state.tavrine = { ...ctx.state.tavrine, status: error?.error === 'network' ? 'offline' : 'error', error };
    redrawAll();
  }
}

async function loadAccount() {
  try {
    ctx.state.tavrine.account = await platform.tavrineAccount();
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
  const online = ctx.state.account === ACCOUNT_TAVRINE;
  const tav = ctx.state.tavrine;
  const read = tav.account;
  const verifyBy = read?.email_verified === false && read.verify_by ? read.verify_by : null;
  $('play-verify').hidden = !(online && verifyBy);
  if (online && verifyBy) $('play-verify-text').textContent = ctx.t('account.playVerifyBy', { date: longDate(verifyBy) });
  $('account-eyebrow').hidden = !online;
  $('account-tavrine').hidden = !online;
  $('account-local').hidden = ctx.state.account !== ACCOUNT_LOCAL;
  if (document.activeElement !== $('local-gamertag')) $('local-gamertag').value = ctx.state.userName;
  if (!online) return;

  const badge = { connected: 'ok', connecting: 'warn' }[tav.status] ?? 'error';
  $('account-badge').dataset.state = badge;
  $('account-badge-text').textContent = ctx.t(`account.${tav.status === 'connected' ? 'connected' : tav.status}`);
  const field = $('account-gamertag');
  if (document.activeElement !== field || gamertagDraft === null) field.value = gamertagDraft ?? ctx.state.userName;
  const typed = field.value.trim();
  const known = tav.identity;
  const editing = typed !== (known ? known.gamertag : ctx.state.userName.trim());
  $('account-name').textContent = typed || ctx.state.userName;
  const tag = $('account-tag');
  tag.textContent = known && !editing ? `#${known.tag}` : tav.status === 'connecting' ? '#…' : '#—';
  tag.classList.toggle('is-unknown', !known || editing);
  let detail = '';
  if (tav.status === 'offline') detail = ctx.t('account.offlineDetail');
  else if (tav.status === 'error') detail = errorMessage(ctx.t, tav.error);
  else if (editing && known) detail = ctx.t('account.gamertagHint', { name: typed, tag: known.tag });
  $('account-detail').textContent = detail;
  $('account-save').hidden = !(editing && typed);
  $('account-retry').hidden = !(tav.status === 'offline' || tav.status === 'error');

  $('account-email').value = read?.email ?? '';
  $('account-verify').hidden = read?.email_verified !== false;
  $('account-verify-text').textContent = verifyBy ? ctx.t('account.verifyBy', { date: longDate(verifyBy) }) : ctx.t('account.verifyLater');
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
  head.textContent = ctx.t('account.device', {
    platform: String(device.platform ?? ''),
    game: GAME_NAMES[device.title_id] ?? String(device.title_id ?? ''),
  });
  const when = document.createElement('p');
  when.className = 'help';
  when.textContent = device.current
    ? ctx.t('account.since', { date: dateOnly(device.created_at) })
    : ctx.t('account.lastUsed', { date: dateOnly(device.last_seen_at) });
  text.append(head, when);
  row.append(text);
  if (device.current) {
    const label = document.createElement('span');
    label.className = 'account-this-device';
    label.textContent = ctx.t('account.thisDevice');
    row.append(label);
  } else {
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'btn';
    remove.textContent = ctx.t('account.remove');
    remove.addEventListener('click', async () => {
      try {
        await platform.tavrineRemoveDevice(device.public_key);
        loadAccount();
      } catch (error) {
        ctx.toast(errorMessage(ctx.t, error));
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
  ctx.state.userName = name;
  ctx.persist();
  try {
    const identity = await platform.tavrineSignIn(name);
    ctx.state.tavrine = { ...ctx.state.tavrine, status: 'connected', identity, error: null };
    ctx.state.userName = identity.gamertag;
    ctx.persist();
  } catch (error) {
    ctx.state.tavrine = { ...ctx.state.tavrine, status: error?.error === 'network' ? 'offline' : 'error', error };
  }
  redrawAll();
}

// Sign out reads the account first, so that this device's key is known and really removed; when that read
// fails the player stays signed in and sees why.
async function signOut() {
  try {
    const read = await platform.tavrineAccount();
    ctx.state.tavrine.account = read;
    const current = (Array.isArray(read?.devices) ? read.devices : []).find((device) => device.current);
    if (current) await platform.tavrineRemoveDevice(current.public_key);
  } catch (error) {
    ctx.toast(errorMessage(ctx.t, error));
    render();
    return;
  }
  leaveAccount();
  ctx.toast(ctx.t('account.signedOut'));
}

async function exportData() {
  try {
    if (await platform.tavrineExport()) ctx.toast(ctx.t('account.exported'));
  } catch (error) {
    ctx.toast(errorMessage(ctx.t, error));
  }
}

async function verifyEmail() {
  opener = document.activeElement;
  flow.dialog = true;
  flow.purpose = 'verify';
  flow.email = ctx.state.tavrine.account?.email ?? '';
  try {
    await sendCode();
  } catch (error) {
    ctx.toast(errorMessage(ctx.t, error));
  }
}

// ---- Wiring --------------------------------------------------------------------------------------------------

const clean = (input, rule) => {
  const cleaned = TEXT_RULES[rule].clean(input.value);
  if (cleaned !== input.value) input.value = cleaned;
  return cleaned;
};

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
    Object.assign(flow, { purpose: 'delete', email: ctx.state.tavrine.account?.email ?? '' });
    return sendCode();
  },
  async approve() {
    const code = $('approve-code').value.trim().toUpperCase();
    if (!/^[A-Z0-9]{4}-?[A-Z0-9]{4}$/.test(code)) throw { error: 'no_link' };
    const answer = await busy(() => platform.tavrineWebLink(code, ctx.getLocale()));
    approving = code;
    $('approve-who').textContent = ctx.t('account.approveWho', {
      browser: String(answer?.browser ?? ''),
      place: answer?.place ? String(answer.place) : ctx.t('account.approveSomewhere'),
      code,
    });
    showStep('approve-confirm');
  },
  'approve-confirm': () => answerBrowser(true),
  code: () => confirmCode(),
  local() {
    const name = TEXT_RULES.gamertag.clean($('welcome-local-gamertag').value).trim();
    if (name) ctx.state.userName = name;
    ctx.state.account = ACCOUNT_LOCAL;
    ctx.persist();
    redrawAll();
    closeDialog();
  },
};
// The interface's own checks (consent, code length) have their own texts beside the service's errors.
const OWN = new Set(['consent', 'codeLength']);
const stepError = (error) => (OWN.has(error?.error) ? ctx.t(`accountErrors.${error.error}`) : errorMessage(ctx.t, error));

async function answerBrowser(allow) {
  const code = approving;
  await busy(() => platform.tavrineWebLinkAnswer(code, allow));
  approving = '';
  closeDialog();
  ctx.toast(ctx.t(allow ? 'account.approveAllowed' : 'account.approveRefused', { site: siteName() }));
}

// Escape closes the dialog as its Cancel would: one of the account's dialogs closes, and the first start's welcome
// goes back to its choice (closeDialog refuses to close it before one). Escape waits while a request runs, as the
// dialog's buttons do; the on-screen keyboard and a dialog drawn over this one take their own Escape.
function closeOnEscape(event) {
  if (event.key !== 'Escape' || event.defaultPrevented || dialog.hidden || busyNow) return;
  if (ctx.state.account === null && flow.step === 'choose') return;
  const layer = (element) => Number(getComputedStyle(element).zIndex) || 0;
  const above = [...document.querySelectorAll('[data-modal]')].some((other) => other !== dialog && !other.hidden && layer(other) > layer(dialog));
  if (above) return;
  event.preventDefault();
  closeDialog();
}

function start() {
  render();
  ctx.renderPlay();
  if (ctx.state.account === null) openWelcome();
  else connect();
}

/**
 * Wires the welcome dialog and the Account section once; returns {start, render, playerLine}. Sends no command.
 * `context`: state, persist, renderPlay, toast, t, getLocale, openLink.
 */
export function setupAccount(context) {
  ctx = context;
  dialog = $('welcome');
  box = dialog.querySelector('.welcome-box');
  ctx.state.tavrine = startTavrine();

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

  document.addEventListener('keydown', closeOnEscape);

  for (const form of dialog.querySelectorAll('form.welcome-step')) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const step = form.dataset.step;
      showError('', step);
      Promise.resolve()
        .then(() => SUBMIT[step]())
        .catch((error) => {
          if (!OWN.has(error?.error)) console.warn('Tavrine request failed:', error?.error ?? error);
          stepFailed(step, error);
        });
    });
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
    $('delete-text').textContent = ctx.t('account.deleteText', { email: ctx.state.tavrine.account?.email ?? '' });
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
    ctx.state.userName = clean($('local-gamertag'), 'gamertag');
    ctx.persist();
    ctx.renderPlay();
  });
  for (const button of document.querySelectorAll('[data-account-open]')) {
    button.addEventListener('click', () => openDialog(button.dataset.accountOpen));
  }
  document.querySelector('[data-tavrine-blog]')?.addEventListener('click', () => ctx.openLink(() => platform.openTavrineBlog(ctx.getLocale())));
  document.querySelector('[data-tavrine-discord]')?.addEventListener('click', () => ctx.openLink(platform.openTavrineDiscord));

  return { start, render, playerLine };
}
