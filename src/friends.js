// The friends panel's logic, without page access: the order of the list, what a friend is doing, whether a room can
// be joined, the rule for a typed "Gamertag#tag", the queue that holds the service's events while nobody looks, and
// whether a waiting event still means something against freshly read lists.

/** Rank of a presence status in the list; a missing or unknown status ranks with the offline ones. */
export const PRESENCE_ORDER = Object.freeze({ playing: 0, online: 1, offline: 2 });

/** The reasons a report can give, in the order the form offers them. */
export const REPORT_REASONS = Object.freeze(['cheating', 'harassment', 'gamertag', 'impersonation', 'other']);

const AVAILABILITIES = ['online', 'busy', 'invisible'];

const statusOf = (presence) => (presence && typeof presence === 'object' ? presence.status : undefined);
const rankOf = (friend) => {
  const status = statusOf(friend?.presence);
  return typeof status === 'string' && Object.hasOwn(PRESENCE_ORDER, status) ? PRESENCE_ORDER[status] : PRESENCE_ORDER.offline;
};
const nameOf = (entry) => (typeof entry?.name === 'string' ? entry.name : '');
const isPresent = (status) => typeof status === 'string' && status !== '' && status !== 'offline';

/**
 * A sorted copy of the friend entries: favourites first, then playing, online, offline (missing or unknown presence
 * counts as offline), then by name in the page's default locale. The sort is stable; the given list is not changed.
 */
export function sortFriends(friends) {
  const list = Array.isArray(friends) ? [...friends] : [];
  return list.sort(
    (a, b) =>
      Number(b?.favourite === true) - Number(a?.favourite === true) ||
      rankOf(a) - rankOf(b) ||
      nameOf(a).localeCompare(nameOf(b)),
  );
}

/** How many friends have a presence status that is present and not "offline". */
export function onlineCount(friends) {
  return Array.isArray(friends) ? friends.filter((friend) => isPresent(statusOf(friend?.presence))).length : 0;
}

/**
 * What a friend is doing: {key, values} with `key` under the locale group `friends`. `lastSeen` carries `at`, the
 * time in milliseconds; a `last_seen` that does not read as a time counts as plain offline.
 */
export function friendActivity(friend) {
  const presence = friend?.presence && typeof friend.presence === 'object' ? friend.presence : { status: 'offline' };
  const busy = presence.busy === true;
  if (presence.status === 'playing') {
    if (busy) return { key: 'playingBusy', values: {} };
    return { key: presence.party === 'joinable' ? 'playingOpen' : 'playing', values: {} };
  }
  if (presence.status === 'online') return { key: busy ? 'busy' : 'online', values: {} };
  if (typeof presence.last_seen === 'string' && presence.last_seen !== '') {
    const at = Date.parse(presence.last_seen);
    if (Number.isFinite(at)) return { key: 'lastSeen', values: { at } };
  }
  return { key: 'offline', values: {} };
}

/** What the player shows their friends: the lists' `me.availability` when it is a known one, else "online". */
export function ownAvailability(lists) {
  const availability = lists?.me?.availability;
  return AVAILABILITIES.includes(availability) ? availability : 'online';
}

/** Whether the service's events may be announced: only while the player shows themselves online. */
export function noticesAllowed(lists) {
  return ownAvailability(lists) === 'online';
}

/** True when a presence goes from offline (or none) to a present status. */
export function cameOnline(before, after) {
  const was = statusOf(before) ?? 'offline';
  return was === 'offline' && isPresent(statusOf(after));
}

/** Whether a friend's room can be joined: playing in a joinable party, and the service lets rooms be joined. */
export function canJoin(friend, block) {
  const presence = friend?.presence;
  if (statusOf(presence) !== 'playing' || presence.party !== 'joinable') return false;
  return block?.kind !== 'gameOff' && block?.kind !== 'down';
}

// 1 to 15 UTF-16 code units of anything but a line break, "#", 1 to 4 ASCII digits; the name part takes the most.
const REQUEST_NAME = /^(.{1,15})#([0-9]{1,4})$/;

/** The typed "Gamertag#tag" tidied (blanks around the name gone, the tag without leading zeros), or null. */
export function requestName(text) {
  const match = REQUEST_NAME.exec(typeof text === 'string' ? text.trim() : '');
  if (!match) return null;
  const name = match[1].trim();
  if (name === '') return null;
  return `${name}#${Number(match[2])}`;
}

/**
 * A queue of the service's events. `offer(event, run)` runs the event at once while `inFront()` holds, else keeps
 * it; `take()` answers (and forgets) every waiting event in arrival order, or nothing while not in front; `size()`
 * counts the waiting events; `clear()` forgets them (the account they were for has gone).
 */
export function createEventQueue(inFront) {
  let waiting = [];
  return {
    offer(event, run) {
      if (inFront()) run(event);
      else waiting.push(event);
    },
    take() {
      if (!inFront()) return [];
      const taken = waiting;
      waiting = [];
      return taken;
    },
    size: () => waiting.length,
    clear() {
      waiting = [];
    },
  };
}

const hasId = (entries, id) => Array.isArray(entries) && id !== undefined && entries.some((entry) => entry?.id === id);

/**
 * Whether a waiting event still means something against fresh lists: a friend request while it is still among the
 * incoming ones, an invitation while it is still open. Every other event only asked for a read, which is done.
 */
export function stillValid(event, lists) {
  const id = event?.data?.id;
  if (event?.event === 'friend_request') return hasId(lists?.incoming, id);
  if (event?.event === 'invitation') return hasId(lists?.invitations, id);
  return false;
}
