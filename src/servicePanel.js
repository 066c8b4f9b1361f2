// The online service's state in the main window: the state line under the player, the Play panel of what keeps the
// player out of online play, the notices strip with its countdowns and closed notices, and the development
// server's panel. Notices reach the page as nodes built from the sanitised text, never as markup.
import { TITLE_ID } from './account.js';
import * as platform from './platform.js';
import { minutesUntil, noticeFragment, noticeKey, serviceView } from './tavrineService.js';

const DISMISSED_KEY = 'orvan.dismissedNotices';
const SERVICE_REFRESH_MS = 60_000;
const LIGHTS = { down: 'off', outdated: 'warn', gameOff: 'warn', maintenance: 'warn' };

let ctx = null;
let serviceRequest = null;
const dismissedNotices = readDismissed();

const $ = (id) => document.getElementById(id);

/** Reads the service's state once; a read already in flight is handed back to every caller. */
export function refreshService() {
  const { state } = ctx;
  if (state.account !== 'tavrine') return Promise.resolve();
  if (serviceRequest) return serviceRequest;
  const titleId = state.gameCheck?.titleId ?? TITLE_ID;
  serviceRequest = platform
    .tavrineStatus(titleId)
    .catch((error) => {
      console.info("Tavrine's state could not be read:", error?.error ?? error);
      return null;
    })
    .then((answer) => {
      state.service = answer;
      state.serviceReadAt = Date.now();
      serviceRequest = null;
      renderService();
    });
  return serviceRequest;
}

/** The state line's text for a block (or none). */
function stateText(block) {
  const { t, formatClock } = ctx;
  if (!block) return t('tavrineService.stateOnline');
  if (block.kind === 'down') return t('tavrineService.stateDown');
  if (block.kind === 'outdated') return t('tavrineService.stateOutdated');
  if (block.kind === 'gameOff') return t('tavrineService.stateGameOff');
  return block.until === null
    ? t('tavrineService.stateMaintenance')
    : t('tavrineService.stateMaintenanceUntil', { time: formatClock(block.until) });
}

const gameName = () => ctx.t('tavrineService.gameName');

/** "in a minute" or "in N min" until `at`. */
function countdownText(at) {
  const minutes = minutesUntil(at);
  return minutes <= 1 ? ctx.t('tavrineService.inAMinute') : ctx.t('tavrineService.inMinutes', { minutes });
}

/** The current view's block for a service account once a first answer (or failure) has arrived, else null. */
export function serviceBlock() {
  const { state } = ctx;
  if (state.account !== 'tavrine' || state.service === undefined) return null;
  return serviceView(state.service, state.launcherVersion).block;
}

/** Draws the state line, the player line's light, the Play panel and the notices strip from `state.service`. */
export function renderService() {
  if (!ctx) return;
  const { state } = ctx;
  const online = state.account === 'tavrine';
  if (online && state.service === undefined) refreshService();
  const view = online && state.service !== undefined ? serviceView(state.service, state.launcherVersion) : null;
  $('tavrine-state').hidden = view === null;
  renderServicePanel(view?.block ?? null);
  renderNotices(view);
  if (!view) return;
  const light = view.block ? LIGHTS[view.block.kind] : 'ok';
  $('tavrine-state').dataset.state = light;
  $('tavrine-state-text').textContent = stateText(view.block);
  $('player-line').dataset.state = light;
}

function renderServicePanel(block) {
  const { state, t, formatClock } = ctx;
  const panel = $('service-panel');
  if (!panel) return;
  panel.hidden = block === null;
  if (!block) return;
  const outdated = block.kind === 'outdated';
  panel.classList.toggle('place-gate', outdated);
  panel.classList.toggle('place-observatory', !outdated);
  $('service-panel-place').textContent = t(outdated ? 'world.gate' : 'world.observatory');
  $('service-panel-art').src = outdated ? 'world/welmo.webp' : 'world/mothrin.webp';
  const game = gameName();
  let title;
  let text;
  if (block.kind === 'down') {
    title = t('tavrineService.downTitle');
    text = t('tavrineService.downText');
  } else if (outdated) {
    title = t('tavrineService.outdatedTitle');
    text = t('tavrineService.outdatedText', { game, min: block.min, version: state.launcherVersion });
  } else if (block.kind === 'gameOff') {
    title = t('tavrineService.gameOffTitle', { game });
    text = t('tavrineService.gameOffText');
  } else {
    title = block.scope === 'all' ? t('tavrineService.maintenanceTitle') : t('tavrineService.gameMaintenanceTitle', { game });
    text = block.until === null
      ? t('tavrineService.maintenanceText')
      : t('tavrineService.maintenanceUntilText', { time: formatClock(block.until) });
  }
  $('service-panel-title').textContent = title;
  $('service-panel-text').textContent = text;
  $('service-panel-update').hidden = !(outdated && state.update);
  $('service-panel-retry').hidden = block.kind !== 'down';
}

function renderNotices(view) {
  const { t, formatClock } = ctx;
  const strip = $('tavrine-notices');
  strip.replaceChildren();
  if (view) {
    const game = gameName();
    for (const warning of view.warnings) {
      const item = document.createElement('div');
      item.className = 'tavrine-notice is-warning';
      const head = document.createElement('p');
      head.className = 'tavrine-notice-head';
      const mark = document.createElement('span');
      mark.className = 'tavrine-notice-clock';
      mark.setAttribute('aria-hidden', 'true');
      mark.textContent = '◷';
      const countdown = document.createElement('span');
      countdown.className = 'tavrine-countdown';
      countdown.dataset.at = String(warning.at);
      countdown.textContent = countdownText(warning.at);
      head.append(mark, `${t(`tavrineService.${warning.key}`, { game })} `, countdown);
      const then = document.createElement('p');
      then.className = 'tavrine-notice-then';
      then.textContent = `${t('tavrineService.at', { time: formatClock(warning.at) })} ${t(`tavrineService.${warning.thenKey}`)}`;
      item.append(head, then);
      strip.append(item);
    }
    for (const notice of view.notices) {
      const key = noticeKey(notice);
      if (dismissedNotices.has(key)) continue;
      const item = document.createElement('div');
      item.className = 'tavrine-notice';
      item.dataset.scope = notice.scope;
      const label = document.createElement('p');
      label.className = 'tavrine-notice-label';
      label.textContent = notice.scope === 'all' ? t('tavrineService.forEveryone') : t('tavrineService.forGame', { game });
      const body = document.createElement('div');
      body.className = 'tavrine-notice-body';
      body.append(noticeFragment(notice.html, document));
      const mascot = document.createElement('img');
      mascot.className = 'tavrinian tavrine-notice-mascot';
      mascot.src = 'world/welmo.webp';
      mascot.alt = '';
      const close = document.createElement('button');
      close.type = 'button';
      close.className = 'tavrine-notice-close';
      close.textContent = '×';
      close.title = t('tavrineService.close');
      close.setAttribute('aria-label', t('tavrineService.close'));
      close.addEventListener('click', () => {
        dismissedNotices.delete(key);
        dismissedNotices.add(key);
        saveDismissed();
        renderService();
      });
      item.append(label, body, mascot, close);
      strip.append(item);
    }
  }
  strip.hidden = strip.childElementCount === 0;
}

/** The closed notices' keys from local storage; a missing or malformed entry gives none. */
function readDismissed() {
  try {
    const list = JSON.parse(localStorage.getItem(DISMISSED_KEY) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((key) => typeof key === 'string') : []);
  } catch {
    return new Set();
  }
}

/** Stores the 20 most recently closed keys, oldest first; a storage failure only means they come back. */
function saveDismissed() {
  try {
    localStorage.setItem(DISMISSED_KEY, JSON.stringify([...dismissedNotices].slice(-20)));
  } catch {
    // The closed notices show again at the next start.
  }
}

const serviceStale = () => Date.now() - ctx.state.serviceReadAt > SERVICE_REFRESH_MS;

/** Once per second while in front: a stale state is read again, else the countdowns move on. */
function serviceTick() {
  if (ctx.state.account !== 'tavrine' || !ctx.inFront()) return;
  if (serviceStale()) {
    refreshService();
    return;
  }
  let due = false;
  for (const countdown of document.querySelectorAll('#tavrine-notices .tavrine-countdown')) {
    const at = Number(countdown.dataset.at);
    if (at <= Date.now()) due = true;
    countdown.textContent = countdownText(at);
  }
  if (due) refreshService();
}

/** Shows the development server's panel when the core names one; no answer counts as none. */
export async function showDevServer() {
  try {
    const server = await platform.tavrineServer();
    $('dev-server-panel').hidden = server?.dev !== true;
  } catch {
    // No answer counts as no development server.
  }
}

/**
 * Wires the site link, the notices' links and the panel's Retry and Update; sends no command. `context`: state, t,
 * formatClock, inFront (the launcher is in front: game idle, window focused and visible), renderUpdate, openLink.
 */
export function setupService(context) {
  ctx = context;
  document.querySelector('[data-tavrine-site]')?.addEventListener('click', () => ctx.openLink(platform.openTavrineSite));
  $('tavrine-notices').addEventListener('click', (event) => {
    const link = event.target.closest?.('a');
    if (!link) return;
    event.preventDefault();
    const url = link.getAttribute('href');
    if (url) ctx.openLink(() => platform.openNoticeLink(url));
  });
  $('service-panel-retry')?.addEventListener('click', () => refreshService());
  $('service-panel-update')?.addEventListener('click', () => {
    // The update question belongs to the update flow, which draws it from this flag.
    ctx.state.updateConfirming = true;
    ctx.renderUpdate();
  });
}

/** Reads the state again when the window comes to the front and it is stale, and ticks once per second. */
export function startServiceReads() {
  window.addEventListener('focus', () => {
    if (ctx.state.account === 'tavrine' && serviceStale()) refreshService();
  });
  setInterval(serviceTick, 1000);
}
