// The language of a window: loads the message files, looks texts up with English as the fallback, translates the
// marked elements of the page, applies the player's preference and tells the pages when the language changed.
// Each window runs its own instance; the preference itself is saved by the main window with the settings.
import {
  FALLBACK_LOCALE,
  formatClock as clockIn,
  formatDateTime as dateTimeIn,
  formatSize as sizeIn,
  interpolate,
  isPluralSet,
  isSupportedLocale,
  lookup,
  messageText,
  phrases,
  resolveLocale,
  splitPlaceholders,
} from './locale.js';

export { SUPPORTED_LOCALES, FALLBACK_LOCALE, isSupportedLocale, localeName } from './locale.js';

/** Placeholders drawn as elements by translatePage: per key, the placeholder's element and its content. */
export const RICH_PLACEHOLDERS = Object.freeze({
  'install.gameFolderHelp': { file: { tag: 'code', text: () => 'default.xex' } },
  'welcome.title': { player: { tag: 'em', text: () => t('welcome.titlePlayer') } },
});

let english = null; // loaded once by initI18n and kept: the fallback of every lookup
let active = null; // the active language's messages (the English object itself while English is active)
let activeCode = FALLBACK_LOCALE;
let preference = 'auto';
let latestChange = 0;
const listeners = [];

async function fetchMessages(code) {
  const response = await fetch(`locales/${code}.json`);
  if (!response.ok) throw new Error(`Cannot load locale "${code}": HTTP ${response.status}`);
  return await response.json();
}

/** Loads English, then applies the preference ("auto" or a supported code). English failing rejects. */
export async function initI18n(initialPreference = 'auto') {
  english = await fetchMessages(FALLBACK_LOCALE);
  active = english;
  await setPreference(initialPreference);
}

/**
 * Applies "auto" (the system's languages) or a supported code; any other value counts as "auto". A language file
 * that cannot be loaded leaves the whole window in English while the preference stays as chosen. When choices
 * overlap, the last one made wins, whichever file arrives first.
 */
export async function setPreference(value) {
  preference = value === 'auto' || isSupportedLocale(value) ? value : 'auto';
  const change = ++latestChange;
  let wanted = preference === 'auto' ? systemLocale() : preference;
  let messages = english;
  if (wanted !== FALLBACK_LOCALE) {
    try {
      messages = await fetchMessages(wanted);
    } catch (error) {
      console.error(error);
      wanted = FALLBACK_LOCALE;
      messages = english;
    }
  }
  if (change !== latestChange) return;
  active = messages;
  activeCode = wanted;
  translatePage();
  for (const listener of [...listeners]) listener(activeCode);
}

/** The preference as chosen, "auto" or a code: what the settings store as `uiLanguage`. */
export function getPreference() {
  return preference;
}

/** The code that the system's preferred languages resolve to, whatever the preference. */
export function systemLocale() {
  const tags = navigator.languages?.length ? navigator.languages : [navigator.language].filter(Boolean);
  return resolveLocale(tags);
}

/** The active code: the locale of all formatting and the language code sent to the core. */
export function getLocale() {
  return activeCode;
}

const isMessage = (message) => typeof message === 'string' || isPluralSet(message);

/**
 * The message of a key in the active language (else English) with its placeholders filled; else the key. A text
 * with a count takes the plural form that `values.count` calls for in that language.
 */
export function t(key, values) {
  if (!english) return key;
  let message = lookup(active, key);
  let language = activeCode;
  if (!isMessage(message)) {
    message = lookup(english, key);
    language = FALLBACK_LOCALE;
  }
  if (!isMessage(message)) {
    console.warn(`Missing translation key: ${key}`);
    return key;
  }
  const text = messageText(message, language, values?.count);
  return values === undefined ? text : interpolate(text, values);
}

/** Adds a listener called with the active code after every change; returns the function that removes it. */
export function onLocaleChange(listener) {
  listeners.push(listener);
  return () => {
    const at = listeners.indexOf(listener);
    if (at >= 0) listeners.splice(at, 1);
  };
}

function translateRich(element, key, rich) {
  element.replaceChildren();
  for (const piece of splitPlaceholders(t(key))) {
    if (typeof piece === 'string') {
      element.append(piece);
    } else if (Object.hasOwn(rich, piece.name)) {
      const part = document.createElement(rich[piece.name].tag);
      part.textContent = rich[piece.name].text();
      element.append(part);
    } else {
      element.append(piece.raw);
    }
  }
}

function marked(root, attribute) {
  const found = [...root.querySelectorAll(`[${attribute}]`)];
  if (root.nodeType === Node.ELEMENT_NODE && root.hasAttribute(attribute)) found.unshift(root);
  return found;
}

// Japanese and Chinese lines may break between any two characters; their texts are drawn as phrases that lines
// break between (class "phrase" keeps each whole while it fits a line), inside one span so that a flex or grid
// container holds them as one item. Options hold text only.
const PHRASED = new Set(['ja', 'zh-Hant']);

/** Sets an element's text in the active language, as phrases where the language needs them. */
export function setPhrasedText(element, text) {
  if (!PHRASED.has(activeCode) || element.tagName === 'OPTION' || !text) {
    element.textContent = text;
    return;
  }
  const holder = document.createElement('span');
  holder.className = 'phrases';
  for (const phrase of phrases(text, activeCode)) {
    const part = document.createElement('span');
    part.className = 'phrase';
    part.textContent = phrase;
    holder.append(part);
  }
  element.replaceChildren(holder);
}

/** Translates every element under `root` marked with data-i18n or data-i18n-attr, and the document's language. */
export function translatePage(root = document) {
  for (const element of marked(root, 'data-i18n')) {
    const key = element.getAttribute('data-i18n');
    const rich = RICH_PLACEHOLDERS[key];
    if (rich) translateRich(element, key, rich);
    else setPhrasedText(element, t(key));
  }
  for (const element of marked(root, 'data-i18n-attr')) {
    for (const pair of element.getAttribute('data-i18n-attr').split(',')) {
      const at = pair.indexOf(':');
      if (at < 0) continue;
      const attribute = pair.slice(0, at).trim();
      const key = pair.slice(at + 1).trim();
      if (attribute && key) element.setAttribute(attribute, t(key));
    }
  }
  document.documentElement.lang = activeCode;
  document.title = t('meta.title');
}

/** A date with its time of day in the active language. */
export function formatDateTime(ms) {
  return dateTimeIn(activeCode, ms);
}

/** A time of day in the active language. */
export function formatClock(ms) {
  return clockIn(activeCode, ms);
}

/** A byte count in the active language, in bytes, kB, MB or GB. */
export function formatSize(bytes) {
  return sizeIn(activeCode, bytes);
}
