// The player's account: local, or on the Tavrine service. Signs in at start and names the player.
import { tavrineAccount, tavrineSignIn } from './platform.js';

/** Wires the account page; returns its handle {start, render, playerLine}. Sends no command. */
export function setupAccount({ state, renderPlay, t }) {
  state.tavrine = { status: 'connecting', identity: null, account: null, error: null };

  const playerName = () => state.userName.trim() || t('install.defaultUserName');

  function playerLine() {
    if (state.account === 'local') return t('status.playerLocal', { name: playerName() });
    const identity = state.tavrine.identity;
    if (state.account === 'tavrine' && identity) {
      return t('status.playerOnline', { name: `${identity.gamertag}#${identity.tag}` });
    }
    return playerName();
  }

  function render() {}

  function start() {
    render();
    renderPlay();
    if (state.account !== 'tavrine') return;
    tavrineSignIn(playerName())
      .then((identity) => {
        state.tavrine = { status: 'connected', identity, account: null, error: null };
        render();
        renderPlay();
        return tavrineAccount().then((answer) => {
          state.tavrine.account = answer;
          render();
        });
      })
      .catch((error) => {
        state.tavrine = { ...state.tavrine, status: error?.status === 0 ? 'offline' : 'error', error };
        render();
        renderPlay();
      });
  }

  return { start, render, playerLine };
}
