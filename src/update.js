// The rules of the launcher update in the main window: pure functions of the found update, the install's
// progress and the game's state as the update sees it ("idle" or anything else).

/** The rail button: hidden without an update; a disabled progress button while installing; else the offer. */
export function updateButtonState(update, progress, game) {
  if (!update) return { hidden: true, disabled: true, text: null, tooltip: null };
  if (progress !== null && progress !== undefined)
    return { hidden: false, disabled: true, text: 'update.downloading', tooltip: null };
  const busy = game !== 'idle';
  return { hidden: false, disabled: busy, text: 'update.available', tooltip: busy ? 'update.closeGame' : null };
}

/** An update exists, nothing installs and the game is idle. */
export function canStartUpdate(update, progress, game) {
  return !updateButtonState(update, progress, game).disabled;
}

/** Found by the start's look, not failed, and it can start: install without asking. */
export function shouldForceUpdate(update, progress, game, failed, atStart) {
  return atStart === true && failed !== true && canStartUpdate(update, progress, game);
}

/** Found while open, not failed, not put off, and it can start: ask. */
export function shouldAskUpdate(update, progress, game, failed, atStart, deferred) {
  return atStart !== true && failed !== true && deferred !== true && canStartUpdate(update, progress, game);
}

/** Play asks first while an update exists that neither failed nor was put off. */
export function updateBlocksPlay(update, failed, deferred) {
  return Boolean(update) && failed !== true && deferred !== true;
}

/** While an update exists the game starts without online. */
export function playsOffline(update) {
  return Boolean(update);
}
