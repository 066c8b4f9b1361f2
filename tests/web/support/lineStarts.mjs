// Where the lines of an element's text begin as the page lays it out, for the checks of Japanese and Chinese line
// breaks. The function runs inside the page: the page tests hand it to the browser as a function, the end-to-end
// tests send its source text through WebDriver, so it uses nothing from this module's scope.

/** The character offsets in `element`'s text at which a new line begins. */
export function lineStarts(element) {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const starts = [];
  let offset = 0;
  let lastTop = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.length; i += 1) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (rect && rect.width > 0 && !/\s/.test(node.data[i])) {
        if (lastTop !== null && rect.top > lastTop + rect.height / 2) starts.push(offset + i);
        lastTop = rect.top;
      }
    }
    offset += node.length;
  }
  return starts;
}

/** lineStarts as source text, an expression a script sent to the page can call. */
export const LINE_STARTS_SOURCE = `(${lineStarts})`;
