// Helpers for drawing into the page that every view shares.

/**
 * Sets the text of an element that holds only text, keeping its text node. WebKit fires no click when the text
 * node that was pressed is replaced before the button comes up, and views redraw on events that may come in
 * the middle of a press: replacing the node there would lose the player's click.
 */
export function setText(element, text) {
  const only = element.childNodes.length === 1 ? element.firstChild : null;
  if (only?.nodeType === Node.TEXT_NODE) {
    if (only.data !== text) only.data = text;
  } else if (element.textContent !== text || element.children.length > 0) {
    element.textContent = text;
  }
}
