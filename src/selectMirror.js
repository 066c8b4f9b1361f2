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

// ---- Menus of the plain selects ----
// A select that is not mirrored keeps its own box, but its list opens as a menu drawn by the page (the system's menu
// has its own look and runs past the window's edge). The menu lies in the window: below the select where it fits,
// else above it, and it scrolls when the window is too short for all its options.

const MENU_GAP = 4;
const MENU_MARGIN = 8;
const withMenu = new WeakSet();
let openMenu = null; // { select, box, close }

/** Gives every select under `root` without data-mirror a menu drawn by the page; a select is given one once. */
export function menuSelects(root = document) {
  for (const select of root.querySelectorAll('select:not([data-mirror])')) {
    if (withMenu.has(select)) continue;
    withMenu.add(select);
    select.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || select.disabled) return;
      event.preventDefault();
      select.focus();
      if (openMenu?.select === select) closeMenu();
      else showMenu(select);
    });
    select.addEventListener('keydown', (event) => {
      const opens = event.key === ' ' || event.key === 'Enter' || (event.altKey && (event.key === 'ArrowDown' || event.key === 'ArrowUp'));
      if (!opens || select.disabled) return;
      event.preventDefault();
      showMenu(select);
    });
  }
}

/** Whether a select's menu is open. */
export function menuOpen() {
  return openMenu !== null;
}

/** Closes the open menu, if any; with `refocus`, the focus goes back to its select. */
export function closeMenu(refocus = false) {
  if (!openMenu) return;
  const { select, close } = openMenu;
  openMenu = null;
  close();
  if (refocus) select.focus();
}

function choose(select, option) {
  closeMenu(true);
  if (select.value === option.value) return;
  select.value = option.value;
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

function showMenu(select) {
  closeMenu();
  const box = document.createElement('div');
  box.className = 'select-menu';
  box.classList.toggle('is-tavrine', select.closest('.is-tavrine') !== null);
  box.setAttribute('role', 'listbox');
  const label = select.getAttribute('aria-label') ?? select.labels?.[0]?.textContent?.trim();
  if (label) box.setAttribute('aria-label', label);
  const items = [...select.options].map((option) => {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'select-menu-item';
    item.setAttribute('role', 'option');
    item.textContent = option.text;
    item.disabled = option.disabled;
    item.tabIndex = -1;
    const chosen = option.value === select.value;
    item.classList.toggle('is-on', chosen);
    item.setAttribute('aria-selected', chosen ? 'true' : 'false');
    item.addEventListener('click', () => choose(select, option));
    return item;
  });
  box.append(...items);
  box.addEventListener('keydown', (event) => {
    const usable = items.filter((item) => !item.disabled);
    const at = usable.indexOf(document.activeElement);
    const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: usable.length - 1, PageDown: at + 8, PageUp: at - 8 };
    if (event.key in moves) {
      event.preventDefault();
      usable[Math.min(usable.length - 1, Math.max(0, moves[event.key]))]?.focus();
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      event.stopPropagation();
      closeMenu(true);
    }
  });
  document.body.append(box);
  place(select, box);

  const outside = (event) => {
    if (!box.contains(event.target) && event.target !== select) closeMenu();
  };
  const away = () => closeMenu();
  const moved = (event) => {
    if (!box.contains(event.target)) closeMenu();
  };
  document.addEventListener('pointerdown', outside, true);
  window.addEventListener('resize', away);
  window.addEventListener('blur', away);
  document.addEventListener('scroll', moved, true);
  openMenu = {
    select,
    box,
    close: () => {
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('resize', away);
      window.removeEventListener('blur', away);
      document.removeEventListener('scroll', moved, true);
      box.remove();
    },
  };
  const chosen = items.find((item) => item.classList.contains('is-on') && !item.disabled) ?? items.find((item) => !item.disabled);
  chosen?.focus({ preventScroll: true });
  chosen?.scrollIntoView({ block: 'nearest' });
}

/** Puts the menu under its select, or above it where there is more room there, always inside the window. */
function place(select, box) {
  const anchor = select.getBoundingClientRect();
  const below = innerHeight - anchor.bottom - MENU_GAP - MENU_MARGIN;
  const above = anchor.top - MENU_GAP - MENU_MARGIN;
  const width = Math.min(Math.max(anchor.width, box.offsetWidth), innerWidth - 2 * MENU_MARGIN);
  box.style.minWidth = `${width}px`;
  box.style.maxWidth = `${innerWidth - 2 * MENU_MARGIN}px`;
  const natural = box.scrollHeight;
  const downward = natural <= below || below >= above;
  box.style.maxHeight = `${Math.max(0, downward ? below : above)}px`;
  const height = box.offsetHeight;
  const left = Math.min(Math.max(MENU_MARGIN, anchor.left), innerWidth - MENU_MARGIN - box.offsetWidth);
  box.style.left = `${left}px`;
  box.style.top = `${downward ? anchor.bottom + MENU_GAP : anchor.top - MENU_GAP - height}px`;
}
