// Controller navigation of the main window: applies `gamepad-input` actions to the page (focus moves by
// position, confirm, back, sections, Play), repeats held directions, opens the on-screen keyboard for text
// fields, and shows a hint bar with the buttons of the controller in use.
import { createRepeater, nextInDirection, stepOption } from './gamepad.js';
import { glyph } from './gamepadGlyphs.js';
import { ruleOf } from './textRules.js';
import { isKeyboardOpen, openKeyboard, pressKeyboardKey, turnKeyboardPage } from './virtualKeyboard.js';

export const FOCUSABLE = 'button, input:not([type="hidden"]), select, a[href], [tabindex]:not([tabindex="-1"])';
const POINTER_THRESHOLD = 4;
const SCROLL_STEP = 0.4;
const DIRECTIONS = new Set(['up', 'down', 'left', 'right']);
const TEXT_INPUTS = new Set(['text', 'email', 'search', 'url', 'tel', 'password']);
const NOT_PRESSED = new Set(['checkbox', 'radio', 'button', 'submit']);

/** Whether a control can take the focus now: enabled, not under a hidden element, laid out and visible. */
export function isUsable(element) {
  if (element.disabled) return false;
  if (element.closest('[hidden]')) return false;
  if (element.getClientRects().length === 0) return false;
  return getComputedStyle(element).visibility !== 'hidden';
}

const usableIn = (root) => (root ? [...root.querySelectorAll(FOCUSABLE)].filter(isUsable) : []);
const layerOf = (dialog) => Number(getComputedStyle(dialog).zIndex) || 0;
/** The open dialog drawn on top of the others (on a first start What's new waits below the welcome screen). */
function openDialog() {
  const open = [...document.querySelectorAll('[data-modal]')].filter((dialog) => !dialog.hidden);
  return open.reduce((top, dialog) => (top && layerOf(top) > layerOf(dialog) ? top : dialog), null);
}
const visibleSection = () => document.querySelector('.view.is-active');
const keyboardLayer = () => document.querySelector('.vkbd');

function regionOf(element) {
  if (element.closest('.vkbd')) return 'keyboard';
  if (element.closest('.rail')) return 'rail';
  return 'section';
}

function box(element) {
  const { left, top, right, bottom } = element.getBoundingClientRect();
  return { left, top, right, bottom };
}

/** Gives a control the focus without the browser's scroll, then scrolls it into view by the least amount. */
function focusControl(element) {
  if (!element) return;
  element.focus({ preventScroll: true });
  element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

/** The controls a controller can reach now, in page order. */
function controls() {
  if (isKeyboardOpen()) return usableIn(keyboardLayer());
  const dialog = openDialog();
  if (dialog) return usableIn(dialog);
  return [...usableIn(document.querySelector('.rail')), ...usableIn(visibleSection())];
}

function railEntryOfSection() {
  const entry = document.querySelector('.rail .nav-item.is-active');
  return entry && isUsable(entry) ? entry : null;
}

function focusFirst() {
  if (isKeyboardOpen()) return focusControl(usableIn(keyboardLayer())[0]);
  const dialog = openDialog();
  if (dialog) return focusControl(usableIn(dialog)[0]);
  focusControl(usableIn(visibleSection())[0] ?? railEntryOfSection());
}

/** Selects another option as a player would: "input" then "change", both bubbling. */
function stepSelect(select, step, wrap) {
  const index = stepOption([...select.options], select.selectedIndex, step, wrap);
  if (index === select.selectedIndex) return;
  select.selectedIndex = index;
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

/** Sets up controller navigation once for the main window. */
export function setupGamepad({ showView, blocked = () => false, t, onLocaleChange, onInput }) {
  const hints = document.getElementById('pad-hints');
  const nav = { family: 'generic', padMode: false, lastSectionFocus: null, pointer: null };

  function drawHints() {
    if (!hints) return;
    const rows = isKeyboardOpen()
      ? [[['south'], 'gamepad.type'], [['west'], 'gamepad.delete'], [['north'], 'gamepad.space'],
         [['previous', 'next'], 'gamepad.page'], [['east'], 'gamepad.cancel'], [['start'], 'gamepad.done']]
      : [[['south'], 'gamepad.select'], [['east'], 'gamepad.back'], [['previous', 'next'], 'gamepad.section'],
         [['start'], 'gamepad.play']];
    hints.replaceChildren(...rows.map(([buttons, key]) => {
      const hint = document.createElement('div');
      hint.className = 'pad-hint';
      const glyphs = document.createElement('span');
      glyphs.className = 'pad-glyphs';
      glyphs.append(...buttons.map((button) => glyph(nav.family, button)).filter(Boolean));
      const label = document.createElement('span');
      label.textContent = t(key);
      hint.append(glyphs, label);
      return hint;
    }));
  }

  function enterPadMode(family) {
    if (nav.padMode && nav.family === family) return;
    nav.family = family;
    nav.padMode = true;
    document.body.classList.add('pad-mode');
    drawHints();
    if (hints) hints.hidden = false;
  }

  function leavePadMode() {
    if (!nav.padMode) return;
    nav.padMode = false;
    document.body.classList.remove('pad-mode');
    if (hints) hints.hidden = true;
  }

  function move(direction) {
    const list = controls();
    const focused = document.activeElement;
    if (!list.includes(focused)) return focusFirst();
    const horizontal = direction === 'left' || direction === 'right';
    if (horizontal && focused.tagName === 'SELECT') return stepSelect(focused, direction === 'left' ? -1 : 1, false);
    const region = regionOf(focused);
    const candidates = list.filter((control) => control !== focused && regionOf(control) === region);
    const boxes = candidates.map(box);
    let index = nextInDirection(box(focused), boxes, direction, false);
    if (index < 0 && horizontal) index = nextInDirection(box(focused), boxes, direction, true);
    if (index >= 0) return focusControl(candidates[index]);
    const dialog = openDialog();
    if (direction === 'left' && region === 'section' && !dialog && !isKeyboardOpen()) return focusControl(railEntryOfSection());
    if (direction === 'right' && region === 'rail') {
      return list.includes(nav.lastSectionFocus) ? focusControl(nav.lastSectionFocus) : focusFirst();
    }
    if (!horizontal && region === 'section') {
      const content = document.querySelector('.content');
      if (content) content.scrollBy({ top: (direction === 'down' ? 1 : -1) * SCROLL_STEP * content.clientHeight, behavior: 'smooth' });
    }
  }

  function confirm() {
    const focused = document.activeElement;
    if (!controls().includes(focused)) return focusFirst();
    if (focused.tagName === 'SELECT') return stepSelect(focused, 1, true);
    if (focused.tagName === 'INPUT') {
      const type = focused.type;
      if (TEXT_INPUTS.has(type)) {
        if (!focused.readOnly) {
          openKeyboard(focused, { t, rule: ruleOf(focused), focus: focusControl, onChange: () => { if (nav.padMode) drawHints(); } });
        }
        return;
      }
      if (!NOT_PRESSED.has(type)) return;
    }
    focused.click();
  }

  function showPlay() {
    if (!visibleSection()?.matches('[data-view="play"]')) showView('play');
  }

  function back() {
    const dialog = openDialog();
    const cancel = [...(dialog ?? document).querySelectorAll('[data-pad-back]')].find(isUsable);
    if (cancel) return cancel.click();
    if (dialog) return;
    showPlay();
    const play = document.getElementById('launch');
    if (play && isUsable(play)) focusControl(play);
  }

  function switchSection(step) {
    const entries = [...document.querySelectorAll('.rail .nav-item')].filter(isUsable);
    const current = entries.findIndex((entry) => entry.classList.contains('is-active'));
    const target = Math.min(Math.max(current + step, 0), entries.length - 1);
    if (target === current || target < 0) return;
    entries[target].click();
    focusFirst();
  }

  function startGame() {
    showPlay();
    const play = document.getElementById('launch');
    if (play && !play.disabled) play.click();
  }

  const repeater = createRepeater(move, { blocked });

  function onAction({ action, pressed, family } = {}) {
    if (!pressed) {
      if (DIRECTIONS.has(action)) repeater.release(action);
      return;
    }
    if (blocked()) {
      repeater.releaseAll();
      return;
    }
    enterPadMode(family);
    if (DIRECTIONS.has(action)) return repeater.press(action);
    const keyboard = isKeyboardOpen();
    const dialog = openDialog();
    switch (action) {
      case 'confirm': return confirm();
      case 'back': return keyboard ? pressKeyboardKey('cancel') : back();
      case 'west': return keyboard ? pressKeyboardKey('delete') : undefined;
      case 'north': return keyboard ? pressKeyboardKey('space') : undefined;
      case 'previous':
      case 'next': {
        const step = action === 'next' ? 1 : -1;
        if (keyboard) return turnKeyboardPage(step);
        return dialog ? undefined : switchSection(step);
      }
      case 'start':
        if (keyboard) return pressKeyboardKey('done');
        return dialog ? undefined : startGame();
      default:
    }
  }

  document.addEventListener('focusin', (event) => {
    if (event.target instanceof Element && regionOf(event.target) === 'section') nav.lastSectionFocus = event.target;
  });
  document.addEventListener('keydown', leavePadMode, true);
  document.addEventListener('mousedown', leavePadMode, true);
  document.addEventListener('mousemove', (event) => {
    const last = nav.pointer;
    nav.pointer = { x: event.screenX, y: event.screenY };
    if (last && Math.hypot(event.screenX - last.x, event.screenY - last.y) > POINTER_THRESHOLD) leavePadMode();
  }, true);
  onLocaleChange?.(() => { if (nav.padMode) drawHints(); });
  onInput?.(onAction);
  return { onAction };
}
