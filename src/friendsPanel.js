// The friends panel on the Play page: draws the lists read from Tavrine, sends the player's actions, follows the
// service's events channel, and announces events only while the launcher is in front. Every text from the service
// reaches the page as text in elements built here.
import {
  failureText,
  joinRoom,
  onTavrineEvent,
  onTavrineEventsState,
  startTavrineEvents,
  stopTavrineEvents,
  tavrineFriends,
} from './platform.js';
import {
  REPORT_REASONS,
  cameOnline,
  canJoin,
  createEventQueue,
  friendActivity,
  noticesAllowed,
  onlineCount,
  ownAvailability,
  requestName,
  sortFriends,
  stillValid,
} from './friends.js';

const AVAILABILITIES = ['online', 'busy', 'invisible'];
const REPORT_MAX = 1000;
const SVG = 'http://www.w3.org/2000/svg';

// The failure text of a friends request, by the service's error code.
const FAILURE_KEYS = {
  list_full: 'friends.listFull',
  invite_only: 'friends.roomGone',
  room_not_found: 'friends.roomGone',
  team_full: 'friends.teamFull',
  match_starting: 'friends.matchStarting',
  not_in_room: 'friends.notInRoom',
};

const $ = (id) => document.getElementById(id);
const textOf = (value) => (typeof value === 'string' ? value : '');
const listOf = (value) => (Array.isArray(value) ? value.filter((entry) => entry && typeof entry === 'object') : []);

let ctx = null;
let lists = null;
let listening = false;
let menuFor = null;
let reportFor = null;
let reportDraft = { reason: REPORT_REASONS[0], text: '' };
let queue = null;
let panel = null;
let select = null;
let form = null;
let field = null;

const refusalText = (error) => ctx.t(FAILURE_KEYS[error?.error] ?? 'friends.failed');

// ---- Reading and acting --------------------------------------------------------------------------------------

/** Reads the lists; a failure keeps the previous ones. A read that ends after the account left is dropped. */
function load() {
  return tavrineFriends('/v1/friends', {})
    .then(
      (answer) => {
        if (!listening) return;
        if (answer && typeof answer === 'object' && !Array.isArray(answer)) lists = answer;
        else console.info('The friends list could not be read:', answer);
      },
      (error) => console.info('The friends list could not be read:', error?.error ?? error),
    )
    .then(render);
}

/** Sends one request; on success shows `success` (a text or a function of the answer) and reads the lists. */
async function act(path, body, success) {
  let answer;
  try {
    answer = await tavrineFriends(path, body);
  } catch (error) {
    ctx.toast(refusalText(error));
    return null;
  }
  const text = typeof success === 'function' ? success(answer) : success;
  if (text) ctx.toast(text);
  load();
  return answer;
}

/** Asks for a room's code and starts the game into it, or hands the code to the running game. */
async function join(path, body, name) {
  let answer;
  try {
    answer = await tavrineFriends(path, body);
  } catch (error) {
    ctx.toast(refusalText(error));
    load();
    return;
  }
  const code = answer?.code;
  if (typeof code !== 'string') {
    // Without a code the start would open the game outside the room.
    ctx.toast(ctx.t('friends.failed'));
    load();
    return;
  }
  ctx.toast(ctx.t('friends.joining', { name }));
  try {
    if (ctx.state.game === 'idle') await ctx.startGame(code);
    else await joinRoom(code);
  } catch (error) {
    ctx.toast(ctx.t('friends.joinFailed', { detail: failureText(error) }));
  }
  load();
}

// ---- Events --------------------------------------------------------------------------------------------------

const friendById = (id) => (id === undefined ? undefined : listOf(lists?.friends).find((entry) => entry.id === id));

/** Changes the lists by one event: a known friend's presence and a gone invitation in place, else a new read. */
function apply(event) {
  const data = event?.data;
  if (event?.event === 'presence' && lists) {
    const known = friendById(data?.id);
    if (known) {
      known.presence = data.presence;
      render();
      return;
    }
  }
  if (event?.event === 'invitation_gone' && lists) {
    lists.invitations = listOf(lists.invitations).filter((entry) => entry.id !== data?.id);
    render();
    return;
  }
  load();
}

/** The short message an event brings, while the player shows themselves online. */
function notice(event) {
  if (!noticesAllowed(lists)) return;
  const data = event?.data;
  if (event?.event === 'friend_request') ctx.toast(ctx.t('friends.requestToast', { name: textOf(data?.name) }));
  else if (event?.event === 'invitation') ctx.toast(ctx.t('friends.invitation', { name: textOf(data?.from?.name) }));
  else if (event?.event === 'presence') {
    const known = friendById(data?.id);
    if (known && cameOnline(known.presence, data?.presence)) ctx.toast(ctx.t('friends.cameOnline', { name: textOf(known.name) }));
  }
}

function run(event) {
  notice(event);
  apply(event);
}

function onEvent(event) {
  if (!listening || !event || typeof event !== 'object') return;
  if (!ctx.inFront() && ctx.state.game === 'idle') apply(event);
  queue.offer(event, run);
}

/** Once in front again: reads the lists and announces the waiting requests and invitations that still hold. */
async function flush() {
  const waiting = queue.take();
  if (waiting.length === 0) return;
  await load();
  for (const event of waiting) {
    if ((event.event === 'friend_request' || event.event === 'invitation') && stillValid(event, lists)) notice(event);
  }
}

// ---- Drawing -------------------------------------------------------------------------------------------------

function button(key, classes, rune, onClick, focusKey) {
  const element = document.createElement('button');
  element.type = 'button';
  element.className = classes;
  element.dataset.rune = rune;
  if (focusKey) element.dataset.focusKey = focusKey;
  if (key) element.textContent = ctx.t(key);
  element.addEventListener('click', onClick);
  return element;
}

function heading(key) {
  const element = document.createElement('p');
  element.className = 'friends-section';
  element.textContent = ctx.t(key);
  return element;
}

function row(name, detail, buttons) {
  const element = document.createElement('div');
  element.className = 'friend-row';
  const text = document.createElement('div');
  text.className = 'friend-text';
  const strong = document.createElement('b');
  strong.textContent = name;
  const small = document.createElement('small');
  small.textContent = detail;
  text.append(strong, small);
  element.append(text, ...buttons);
  return element;
}

function invitationRow(invitation) {
  const from = textOf(invitation.from?.name);
  return row(ctx.t('friends.invitation', { name: from }), ctx.t('tavrineService.gameName'), [
    button('friends.join', 'btn btn-small btn-primary', 'rooms',
      () => join('/v1/invitations/room', { id: invitation.id }, from), `invitation:${invitation.id}:join`),
    button('friends.notNow', 'btn btn-small', 'back',
      () => act('/v1/invitations/decline', { id: invitation.id }), `invitation:${invitation.id}:decline`),
  ]);
}

function incomingRow(request) {
  const name = textOf(request.name);
  return row(name, ctx.t('friends.wantsToBeFriend'), [
    button('friends.accept', 'btn btn-small btn-primary', 'bond',
      () => act('/v1/friends/accept', { id: request.id }, ctx.t('friends.nowFriends', { name })), `incoming:${request.id}:accept`),
    button('friends.decline', 'btn btn-small', 'back',
      () => act('/v1/friends/decline', { id: request.id }), `incoming:${request.id}:decline`),
  ]);
}

function outgoingRow(request) {
  return row(textOf(request.name), ctx.t('friends.pending'), [
    button('friends.cancel', 'btn btn-small', 'back', () => act('/v1/friends/cancel', { id: request.id }), `outgoing:${request.id}:cancel`),
  ]);
}

function activityText(friend) {
  const { key, values } = friendActivity(friend);
  if (key === 'lastSeen') return ctx.t('friends.lastSeen', { when: ctx.formatWhen(values.at) });
  return ctx.t(`friends.${key}`, { game: ctx.t('tavrineService.gameName') });
}

function foldArrow() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'fold-arrow');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', 'M3 10.5 8 5.5l5 5');
  svg.append(path);
  return svg;
}

function lightOf(presence) {
  if (!presence || typeof presence !== 'object' || presence.status === 'offline' || presence.status === undefined) return 'off';
  return presence.busy === true ? 'busy' : 'online';
}

function friendEntry(friend) {
  const name = textOf(friend.name);
  const status = friend.presence && typeof friend.presence === 'object' ? friend.presence.status : undefined;
  const buttons = [];
  if (canJoin(friend, ctx.serviceBlock())) {
    buttons.push(button('friends.join', 'btn btn-small btn-primary', 'rooms',
      () => join('/v1/friends/room', { id: friend.id }, name), `friend:${friend.id}:join`));
  } else if (status === 'playing') {
    const pill = document.createElement('span');
    pill.className = 'friend-pill';
    pill.textContent = ctx.t('friends.inviteOnly');
    buttons.push(pill);
  }
  if (ctx.state.game === 'running' && status !== 'offline') {
    buttons.push(button('friends.invite', 'btn btn-small', 'bond',
      () => act('/v1/invitations', { friend: friend.id }, ctx.t('friends.invited', { name })), `friend:${friend.id}:invite`));
  }
  const open = menuFor === friend.id;
  const more = button(null, open ? 'btn btn-small friend-more is-open' : 'btn btn-small friend-more', 'more', () => {
    menuFor = menuFor === friend.id ? null : friend.id;
    reportFor = null;
    render();
  }, `friend:${friend.id}:more`);
  more.setAttribute('aria-expanded', String(open));
  if (open) more.append(foldArrow());
  else more.textContent = '⋯';
  buttons.push(more);

  const line = row(`${friend.favourite === true ? '★ ' : ''}${name}`, activityText(friend), buttons);
  const avatar = document.createElement('span');
  avatar.className = 'friend-avatar';
  avatar.dataset.light = lightOf(friend.presence);
  avatar.setAttribute('aria-hidden', 'true');
  avatar.textContent = [...name][0]?.toUpperCase() ?? '';
  line.prepend(avatar);
  line.classList.add('has-avatar');

  const wrap = document.createElement('div');
  wrap.className = 'friend';
  wrap.append(line);
  if (open) wrap.append(friendMenu(friend, name));
  if (reportFor === friend.id) wrap.append(reportForm(friend, name));
  return wrap;
}

function friendMenu(friend, name) {
  const menu = document.createElement('div');
  menu.className = 'friend-menu';
  const closing = (action) => () => {
    menuFor = null;
    action();
  };
  const favourite = friend.favourite === true;
  menu.append(
    button(favourite ? 'friends.unfavourite' : 'friends.favourite', 'btn btn-small', 'star',
      closing(() => act('/v1/friends/favourite', { id: friend.id, favourite: !favourite })), `friend:${friend.id}:favourite`),
    button('friends.remove', 'btn btn-small', 'hands',
      closing(() => act('/v1/friends/remove', { id: friend.id }, ctx.t('friends.removed', { name }))), `friend:${friend.id}:remove`),
    button('friends.block', 'btn btn-small btn-danger', 'block',
      closing(() => act('/v1/friends/block', { id: friend.id }, ctx.t('friends.blocked', { name }))), `friend:${friend.id}:block`),
    button('friends.report', 'btn btn-small btn-danger', 'shield', closing(() => {
      reportFor = friend.id;
      reportDraft = { reason: REPORT_REASONS[0], text: '' };
      render();
    }), `friend:${friend.id}:report`),
  );
  return menu;
}

function reportForm(friend, name) {
  const box = document.createElement('div');
  box.className = 'friend-report';
  const reason = document.createElement('select');
  reason.dataset.focusKey = `report:${friend.id}:reason`;
  for (const value of REPORT_REASONS) reason.append(new Option(ctx.t(`friends.reason.${value}`), value));
  reason.value = reportDraft.reason;
  reason.addEventListener('change', () => {
    reportDraft.reason = reason.value;
  });
  const text = document.createElement('textarea');
  text.className = 'path';
  text.maxLength = REPORT_MAX;
  text.placeholder = ctx.t('friends.reportPlaceholder');
  text.dataset.focusKey = `report:${friend.id}:text`;
  text.value = reportDraft.text;
  text.addEventListener('input', () => {
    reportDraft.text = text.value;
  });
  const actions = document.createElement('div');
  actions.className = 'friend-report-actions';
  actions.append(
    button('friends.reportSend', 'btn btn-small btn-danger', 'shield', () => {
      const said = text.value.trim();
      if (said === '') {
        text.focus();
        return;
      }
      reportFor = null;
      render();
      act('/v1/reports', { gamertag: name, reason: reason.value, text: said }, ctx.t('friends.reported'));
    }, `report:${friend.id}:send`),
    button('friends.cancel', 'btn btn-small', 'back', () => {
      reportFor = null;
      render();
    }, `report:${friend.id}:cancel`),
  );
  box.append(reason, text, actions);
  return box;
}

function bodyParts() {
  const parts = [];
  const sections = [
    ['friends.invitations', listOf(lists.invitations), invitationRow],
    ['friends.requests', listOf(lists.incoming), incomingRow],
    ['friends.sent', listOf(lists.outgoing), outgoingRow],
  ];
  for (const [key, entries, draw] of sections) {
    if (entries.length === 0) continue;
    parts.push(heading(key), ...entries.map(draw));
  }
  const friends = sortFriends(listOf(lists.friends));
  if (friends.length === 0) {
    const help = document.createElement('p');
    help.className = 'help friends-empty';
    help.textContent = ctx.t('friends.empty');
    parts.push(help);
  } else {
    if (parts.length > 0) parts.push(heading('friends.yourFriends'));
    parts.push(...friends.map(friendEntry));
  }
  return parts;
}

/** Draws the panel from the lists; the focus stays on the same control when it is drawn again. */
function render() {
  const shown = ctx.state.account === 'tavrine' && lists !== null;
  panel.hidden = !shown;
  if (!shown) return;
  $('friends-count').textContent = ctx.t('friends.onlineCount', { count: onlineCount(listOf(lists.friends)) });
  if (document.activeElement !== select) select.value = ownAvailability(lists);
  select.dataset.state = select.value;
  const body = $('friends-body');
  const active = body.contains(document.activeElement) ? document.activeElement : null;
  const focused = active?.dataset?.focusKey;
  const caret = active?.localName === 'textarea' ? [active.selectionStart, active.selectionEnd] : null;
  body.replaceChildren(...bodyParts());
  const again = focused ? [...body.querySelectorAll('[data-focus-key]')].find((element) => element.dataset.focusKey === focused) : null;
  if (again) {
    again.focus();
    if (caret && again.localName === 'textarea') again.setSelectionRange(caret[0], caret[1]);
  }
}

/** Starts or stops following the service with the account, draws, and shows what waited when in front. */
function sync() {
  const follow = ctx.state.account === 'tavrine' && ctx.state.tavrine?.status === 'connected';
  if (follow && !listening) {
    listening = true;
    startTavrineEvents().catch((error) => console.warn("Tavrine's events channel did not start:", error));
    load();
  } else if (listening && ctx.state.account !== 'tavrine') {
    listening = false;
    lists = null;
    menuFor = null;
    reportFor = null;
    queue.clear();
    stopTavrineEvents().catch(() => {});
  }
  render();
  if (ctx.inFront()) flush();
}

/**
 * Wires the panel once. `context`: state, t, toast, inFront (whether the launcher is in front: game idle, window
 * focused and visible), serviceBlock (the service view's block or null), startGame(code) (starts the game into a
 * room and answers whether it started), formatWhen(ms) (a date and time). Answers {sync}, which follows the account
 * and draws; the shell calls it on every Play redraw.
 */
export function setupFriends(context) {
  ctx = context;
  queue = createEventQueue(ctx.inFront);
  panel = $('friends-panel');
  select = $('friends-availability');
  form = $('friends-add');
  field = $('friends-add-name');

  select.addEventListener('change', () => {
    const value = select.value;
    select.dataset.state = value;
    if (!AVAILABILITIES.includes(value)) return;
    act('/v1/friends/availability', { availability: value }, ctx.t(`friends.availabilityChanged.${value}`));
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const name = requestName(field.value);
    if (name === null) {
      ctx.toast(ctx.t('friends.badName'));
      return;
    }
    field.value = '';
    act('/v1/friends/request', { name }, (answer) =>
      ctx.t(answer?.result === 'friends' ? 'friends.nowFriends' : 'friends.requestSent', { name }),
    );
  });

  onTavrineEvent(onEvent);
  onTavrineEventsState((payload) => {
    if (payload?.connected === true && listening) load();
  });
  window.addEventListener('focus', () => flush());
  document.addEventListener('visibilitychange', () => flush());

  return { sync };
}
