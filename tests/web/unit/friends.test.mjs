// The friends panel's logic run alone in node: the order of the list, what a friend is doing, the join rule, the
// typed request name, and the event queue with its check against fresh lists.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  REPORT_REASONS, cameOnline, canJoin, createEventQueue, friendActivity, noticesAllowed, onlineCount, ownAvailability,
  requestName, sortFriends, stillValid,
} from '../../../src/friends.js';

const friend = (name, status, extra = {}) => ({
  id: name, name, favourite: false, ...(status === undefined ? {} : { presence: { status } }), ...extra,
});

describe('sortFriends', () => {
  const cases = [
    ['a favourite who is offline comes before a non-favourite who plays',
      [friend('Zed', 'playing'), friend('Amy', 'offline', { favourite: true })], ['Amy', 'Zed']],
    ['playing before online before offline',
      [friend('A', 'offline'), friend('B', 'online'), friend('C', 'playing')], ['C', 'B', 'A']],
    ['no presence and an unknown status rank with the offline ones, then by name',
      [friend('Dan', 'online'), friend('Cat'), friend('Bea', 'away'), friend('Abe', 'offline')], ['Dan', 'Abe', 'Bea', 'Cat']],
    ['equal ranks go by the locale-aware name order', [friend('émile', 'online'), friend('Zoe', 'online'), friend('adam', 'online')],
      ['adam', 'émile', 'Zoe']],
    ['favourites among themselves keep the same rules',
      [friend('B', 'offline', { favourite: true }), friend('A', 'playing', { favourite: true }), friend('C', 'playing')], ['A', 'B', 'C']],
    ['nothing given gives an empty list', undefined, []],
  ];
  for (const [name, given, order] of cases) {
    test(name, () => {
      const before = JSON.stringify(given);
      assert.deepEqual(sortFriends(given).map((f) => f.name), order);
      assert.equal(JSON.stringify(given), before, 'the given list stays as it was');
    });
  }

  test('the sort is stable for entries that compare equal', () => {
    const twins = [friend('Same', 'online', { id: 1 }), friend('Same', 'online', { id: 2 }), friend('Same', 'online', { id: 3 })];
    assert.deepEqual(sortFriends(twins).map((f) => f.id), [1, 2, 3]);
  });
});

test('onlineCount counts present statuses that are not offline', () => {
  assert.equal(onlineCount([friend('a', 'playing'), friend('b', 'online'), friend('c', 'offline'), friend('d'), friend('e', '')]), 2);
  assert.equal(onlineCount(null), 0);
});

test('friendActivity gives the key and its values', () => {
  const at = Date.parse('2026-03-01T10:00:00Z');
  const cases = [
    [{ status: 'playing', busy: true, party: 'joinable' }, { key: 'playingBusy', values: {} }],
    [{ status: 'playing', party: 'joinable' }, { key: 'playingOpen', values: {} }],
    [{ status: 'playing', party: 'invite_only' }, { key: 'playing', values: {} }],
    [{ status: 'online', busy: true }, { key: 'busy', values: {} }],
    [{ status: 'online' }, { key: 'online', values: {} }],
    [{ status: 'offline', last_seen: '2026-03-01T10:00:00Z' }, { key: 'lastSeen', values: { at } }],
    [{ status: 'offline', last_seen: 'not a time' }, { key: 'offline', values: {} }],
    [{ status: 'offline' }, { key: 'offline', values: {} }],
    [undefined, { key: 'offline', values: {} }],
  ];
  for (const [presence, expected] of cases) assert.deepEqual(friendActivity({ name: 'x', presence }), expected, JSON.stringify(presence));
});

test('ownAvailability and noticesAllowed', () => {
  const cases = [[null, 'online', true], [{}, 'online', true], [{ me: { availability: 'busy' } }, 'busy', false],
    [{ me: { availability: 'invisible' } }, 'invisible', false], [{ me: { availability: 'away' } }, 'online', true]];
  for (const [lists, availability, allowed] of cases) {
    assert.equal(ownAvailability(lists), availability);
    assert.equal(noticesAllowed(lists), allowed);
  }
});

test('cameOnline: from offline or nothing to a present status', () => {
  const cases = [
    [{ status: 'offline' }, { status: 'online' }, true],
    [undefined, { status: 'playing' }, true],
    [{}, { status: 'online' }, true],
    [{ status: 'online' }, { status: 'playing' }, false],
    [{ status: 'offline' }, { status: 'offline' }, false],
    [{ status: 'offline' }, undefined, false],
  ];
  for (const [before, after, expected] of cases) assert.equal(cameOnline(before, after), expected, JSON.stringify([before, after]));
});

test('canJoin: a joinable room unless the game is off or the service down', () => {
  const open = { presence: { status: 'playing', party: 'joinable' } };
  const cases = [
    [open, null, true],
    [open, { kind: 'maintenance', scope: 'all', until: null }, true],
    [open, { kind: 'outdated', min: '9.0.0' }, true],
    [open, { kind: 'gameOff' }, false],
    [open, { kind: 'down' }, false],
    [{ presence: { status: 'playing', party: 'invite_only' } }, null, false],
    [{ presence: { status: 'online', party: 'joinable' } }, null, false],
    [{}, null, false],
  ];
  for (const [who, block, expected] of cases) assert.equal(canJoin(who, block), expected, JSON.stringify([who, block]));
});

test('requestName tidies a typed Gamertag#tag or refuses it', () => {
  const cases = [
    ['Quartz#5172', 'Quartz#5172'],
    ['  Quartz  #0042 ', 'Quartz#42'],
    ['ABCDEFGHIJKLMNO#9999', 'ABCDEFGHIJKLMNO#9999'],
    ['ABCDEFGHIJKLMNOP#1', null],
    ['Quartz#12345', null],
    ['Quartz', null],
    ['   #12', null],
    ['Quartz#', null],
    ['Quartz#12a', null],
    ['Qu#rtz#7', 'Qu#rtz#7'],
    ['Two words#0', 'Two words#0'],
    ['line\nbreak#1', null],
    ['', null],
    [undefined, null],
  ];
  for (const [typed, expected] of cases) assert.equal(requestName(typed), expected, JSON.stringify(typed));
});

test('the report reasons keep their order', () => {
  assert.deepEqual(REPORT_REASONS, ['cheating', 'harassment', 'gamertag', 'impersonation', 'other']);
});

describe('the event queue', () => {
  test('runs at once in front, keeps events behind, and hands them over in order once in front', () => {
    let front = true;
    const ran = [];
    const queue = createEventQueue(() => front);
    const run = (event) => ran.push(event.n);
    queue.offer({ n: 1 }, run);
    assert.deepEqual(ran, [1]);
    front = false;
    queue.offer({ n: 2 }, run);
    queue.offer({ n: 3 }, run);
    assert.deepEqual(ran, [1]);
    assert.equal(queue.size(), 2);
    assert.deepEqual(queue.take(), [], 'nothing is taken while behind');
    assert.equal(queue.size(), 2);
    front = true;
    assert.deepEqual(queue.take().map((e) => e.n), [2, 3]);
    assert.equal(queue.size(), 0);
    assert.deepEqual(queue.take(), []);
  });

  test('clear forgets what waits', () => {
    const queue = createEventQueue(() => false);
    queue.offer({ n: 1 }, () => assert.fail('ran behind'));
    queue.clear();
    assert.equal(queue.size(), 0);
  });

  test('stillValid checks requests and invitations against the fresh lists; other events never hold', () => {
    const lists = { incoming: [{ id: 7, name: 'Bob#1' }], invitations: [{ id: 9, from: { name: 'Cy#2' } }] };
    const cases = [
      [{ event: 'friend_request', data: { id: 7 } }, true],
      [{ event: 'friend_request', data: { id: 8 } }, false],
      [{ event: 'friend_request', data: null }, false],
      [{ event: 'invitation', data: { id: 9 } }, true],
      [{ event: 'invitation', data: { id: 7 } }, false],
      [{ event: 'presence', data: { id: 7, presence: { status: 'online' } } }, false],
      [{ event: 'invitation_gone', data: { id: 9 } }, false],
      [{ event: 'message', data: null }, false],
    ];
    for (const [event, expected] of cases) assert.equal(stillValid(event, lists), expected, JSON.stringify(event));
    assert.equal(stillValid({ event: 'friend_request', data: { id: 7 } }, null), false);
  });
});
