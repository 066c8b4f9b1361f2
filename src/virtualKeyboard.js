// The on-screen keyboard: types into a text field with a controller, under the field's rule.

const DIGITS = [...'1234567890'];
export const PAGES = {
  letters: [DIGITS, [...'qwertyuiop'], [...'asdfghjkl'], [...'zxcvbnm']],
  symbols: [DIGITS, [...'-_.,:;!?@#'], [...'/\\()[]{}<>'], [...'&%$+=*\'"~|']],
  accents: [[...'áéíóúàèìòù'], [...'âêîôûäëïöü'], [...'ñçãõåøæœß'], [...'¿¡€£¥°·…']],
};
export const PAGE_ORDER = ['letters', 'symbols', 'accents'];
export const DEFAULT_LENGTH = 64;

let open = null; // the keyboard now shown, or null

/** A character in the shift state's case: upper case when shifted, unless that takes more than one character (ß). */
export function shifted(character, shift) {
  if (!shift) return character;
  const upper = character.toUpperCase();
  return [...upper].length === 1 ? upper : character;
}

/**
 * The text after pressing `key` ("delete", "space" or a character key): Delete removes the last character;
 * otherwise the character is added unless the text holds `maxLength` characters or the rule refuses it.
 */
export function applyKey(text, key, shift, maxLength, rule) {
  const characters = [...text];
  if (key === 'delete') return characters.slice(0, -1).join('');
  const character = key === 'space' ? ' ' : shifted(key, shift);
  if (characters.length >= maxLength) return text;
  if (rule && !rule.canAppend(text, character)) return text;
  return text + character;
}

export const isKeyboardOpen = () => open !== null;

function accepts(rule, character) {
  return !rule || rule.accepts(character) || rule.accepts(character.toUpperCase());
}

function pageEnabled(board, page) {
  if (page === 'letters') return true;
  const characters = page === 'symbols' ? PAGES.symbols.slice(1).flat() : PAGES.accents.flat();
  return characters.some((c) => accepts(board.rule, c));
}

function keyButton(board, vk, label, wide = false) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = wide ? 'vkbd-key is-wide' : 'vkbd-key';
  button.setAttribute('data-vk', vk);
  button.textContent = label;
  button.addEventListener('click', () => pressKey(board, vk));
  return button;
}

function drawDisplay(board) {
  board.display.textContent = board.text;
  board.display.setAttribute('data-count', `${[...board.text].length}/${board.maxLength}`);
}

const characterKeys = (board) => [...board.keys.querySelectorAll('.vkbd-row:not(.vkbd-bottom) .vkbd-key')];

function drawKeys(board) {
  const { t } = board;
  const rows = PAGES[board.page].map((row) => {
    const line = document.createElement('div');
    line.className = 'vkbd-row';
    for (const character of row) {
      const key = keyButton(board, character, shifted(character, board.shift));
      key.disabled = !accepts(board.rule, character);
      line.append(key);
    }
    return line;
  });
  const bottom = document.createElement('div');
  bottom.className = 'vkbd-row vkbd-bottom';
  const shift = keyButton(board, 'shift', '⇧');
  shift.classList.toggle('is-on', board.shift);
  const symbols = keyButton(board, 'symbols', board.page === 'symbols' ? 'ABC' : '#+=');
  symbols.disabled = !pageEnabled(board, 'symbols');
  const accents = keyButton(board, 'accents', board.page === 'accents' ? 'ABC' : 'áé');
  accents.disabled = !pageEnabled(board, 'accents');
  const space = keyButton(board, 'space', t('gamepad.space'), true);
  space.disabled = !accepts(board.rule, ' ');
  const cancel = keyButton(board, 'cancel', t('gamepad.cancel'), true);
  cancel.setAttribute('data-pad-back', '');
  bottom.append(shift, symbols, accents, space, keyButton(board, 'delete', '⌫'), cancel, keyButton(board, 'done', t('gamepad.done'), true));
  board.keys.replaceChildren(...rows, bottom);
}

// Draws the page again, keeping the focus at the same place among the character keys.
function redraw(board) {
  const focused = document.activeElement;
  const position = characterKeys(board).indexOf(focused);
  const bottomKey = position < 0 && board.keys.contains(focused) ? focused.getAttribute('data-vk') : null;
  drawKeys(board);
  if (bottomKey) return board.focus(board.keys.querySelector(`[data-vk="${bottomKey}"]`));
  if (position < 0) return;
  const keys = characterKeys(board);
  const wanted = Math.min(position, keys.length - 1);
  let target = null;
  for (let distance = 0; distance < keys.length && !target; distance += 1) {
    for (const index of [wanted - distance, wanted + distance])
      if (!target && keys[index] && !keys[index].disabled) target = keys[index];
  }
  board.focus(target ?? board.keys.querySelector('[data-vk="shift"]'));
}

function close(board, save) {
  if (open !== board) return;
  open = null;
  const { field } = board;
  if (save && board.text !== field.value) {
    field.value = board.text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  board.layer.remove();
  field.focus();
  board.onChange();
}

function pressKey(board, vk) {
  if (open !== board) return;
  if (vk === 'done') return close(board, true);
  if (vk === 'cancel') return close(board, false);
  if (vk === 'shift') {
    board.shift = !board.shift;
    return redraw(board);
  }
  if (vk === 'symbols' || vk === 'accents') {
    board.page = board.page === vk ? 'letters' : vk;
    return redraw(board);
  }
  board.text = applyKey(board.text, vk, board.shift, board.maxLength, board.rule);
  drawDisplay(board);
}

/**
 * Opens the keyboard for `field` unless one is open. Options: `t` (texts), `onChange` (told when it opens
 * and closes), `focus` (gives a key the focus), `rule` (the field's text rule, or null).
 */
export function openKeyboard(field, { t, onChange = () => {}, focus = (element) => element.focus(), rule = null }) {
  if (open) return;
  const fromField = Number(field.maxLength);
  const maxLength = rule?.maxLength ?? (fromField > 0 ? fromField : DEFAULT_LENGTH);
  const board = { field, t, onChange, focus, rule, maxLength, text: field.value, shift: field.value === '', page: 'letters' };

  board.layer = document.createElement('div');
  board.layer.className = 'vkbd';
  board.layer.setAttribute('role', 'dialog');
  board.layer.setAttribute('aria-modal', 'true');
  const panel = document.createElement('div');
  panel.className = 'vkbd-panel';
  const title = document.createElement('div');
  title.className = 'vkbd-title';
  title.textContent = field.closest('.field')?.querySelector('span')?.textContent ?? '';
  board.display = document.createElement('div');
  board.display.className = 'vkbd-display';
  board.keys = document.createElement('div');
  board.keys.className = 'vkbd-keys';
  panel.append(title, board.display, board.keys);
  board.layer.append(panel);
  board.layer.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    close(board, false);
  });

  open = board;
  drawDisplay(board);
  drawKeys(board);
  document.body.append(board.layer);
  const first = characterKeys(board).slice(DIGITS.length).find((key) => !key.disabled);
  focus(first ?? board.keys.querySelector('[data-vk="shift"]'));
  onChange();
}

/** Presses a key of the open keyboard: "delete", "space", "done", "cancel", "symbols" or "accents". */
export function pressKeyboardKey(vk) {
  if (!open) return;
  const key = open.keys.querySelector(`[data-vk="${vk}"]`);
  if (key && !key.disabled) pressKey(open, vk);
}

/** Shows the next (+1) or previous (-1) page that has a usable key, going round at the ends. */
export function turnKeyboardPage(step) {
  if (!open) return;
  const pages = PAGE_ORDER.filter((page) => pageEnabled(open, page));
  const index = pages.indexOf(open.page);
  open.page = pages[(index + step + pages.length) % pages.length];
  redraw(open);
}
