// The friends panel's connection to the service: its events channel and the friends lists.
import { onTavrineEvent, onTavrineEventsState, startTavrineEvents, stopTavrineEvents, tavrineFriends } from './platform.js';

/** Wires the panel once; returns {sync}, which follows the account on every Play redraw. */
export function setupFriends({ state }) {
  let listening = false;
  let lists = null;
  let connected = false;

  onTavrineEvent(() => {
    if (listening) load();
  });
  onTavrineEventsState((payload) => {
    connected = payload?.connected === true;
  });

  function load() {
    return tavrineFriends('/v1/friends')
      .then((answer) => {
        lists = answer;
      })
      .catch((error) => console.info('The friends list could not be read:', error?.error ?? error));
  }

  function sync() {
    const online = state.account === 'tavrine';
    if (online && state.tavrine?.status === 'connected' && !listening) {
      listening = true;
      startTavrineEvents().catch((error) => console.error('Starting the events channel failed:', error));
      load();
    } else if (!online && listening) {
      listening = false;
      stopTavrineEvents().catch((error) => console.error('Stopping the events channel failed:', error));
    }
  }

  return { sync, lists: () => lists, connected: () => connected };
}
