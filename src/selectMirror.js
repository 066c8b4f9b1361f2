// Draws a select as a row of buttons (data-mirror="segmented") or a pick list (data-mirror="list"). The select stays
// the control the page's code reads and writes; the stylesheet hides it, so only its buttons are seen.

const mirrors = new Map(); // select -> its draw function

const KINDS = {
  list: { box: 'pick-list', button: 'pick' },
  segmented: { box: 'segmented', button: null },
};

function drawMirror(select, box, kind) {
  const label = select.getAttribute('aria-label');
  if (label !== null) box.setAttribute('aria-label', label);
  const buttons = [...select.options].map((option) => {
    const button = document.createElement('button');
    button.type = 'button';
    if (kind.button) button.className = kind.button;
    button.textContent = option.text;
    button.disabled = option.disabled;
    const chosen = option.value === select.value;
    button.classList.toggle('is-on', chosen);
    button.setAttribute('aria-pressed', chosen ? 'true' : 'false');
    button.addEventListener('click', () => {
      if (select.value === option.value) return;
      select.value = option.value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    return button;
  });
  box.replaceChildren(...buttons);
}

/** Mirrors every select with data-mirror under `root` that is not mirrored yet. */
export function mirrorSelects(root = document) {
  for (const select of root.querySelectorAll('select[data-mirror]')) {
    if (mirrors.has(select)) continue;
    const kind = select.getAttribute('data-mirror') === 'list' ? KINDS.list : KINDS.segmented;
    const box = document.createElement('div');
    box.className = kind.box;
    box.setAttribute('role', 'group');
    select.after(box);
    const draw = () => drawMirror(select, box, kind);
    mirrors.set(select, draw);
    select.addEventListener('change', draw);
    // Options filled by code or translated later redraw the buttons without a call.
    new MutationObserver(draw).observe(select, { childList: true, subtree: true, characterData: true });
    draw();
  }
}

/** Draws every mirror again: for code that sets a mirrored select's value without a change event. */
export function syncMirrors() {
  for (const draw of mirrors.values()) draw();
}
