// Controller navigation of the pages.

/** Follows the controller's input for the page. */
export function setupGamepad({ onGamepadInput }) {
  onGamepadInput(() => {});
}
