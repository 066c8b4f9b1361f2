// Locale matching, message lookup, placeholders and formatting: pure functions, no access to the page.

/** The interface languages, in menu order; each name is written in its own language. */
export const SUPPORTED_LOCALES = Object.freeze([
  { code: 'en', name: 'English' },
  { code: 'cs', name: 'Čeština' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'hu', name: 'Magyar' },
  { code: 'it', name: 'Italiano' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'pl', name: 'Polski' },
  { code: 'pt', name: 'Português' },
  { code: 'ru', name: 'Русский' },
  { code: 'zh-Hant', name: '繁體中文' },
]);

export const FALLBACK_LOCALE = 'en';

const CODES = new Set(SUPPORTED_LOCALES.map((locale) => locale.code));

/** Whether `code` is one of the interface languages, compared exactly (letter case included). */
export function isSupportedLocale(code) {
  return typeof code === 'string' && CODES.has(code);
}

/** The native name of a supported code, or the code itself. */
export function localeName(code) {
  return SUPPORTED_LOCALES.find((locale) => locale.code === code)?.name ?? code;
}

/**
 * One BCP 47 tag to a supported code, or null. Likely subtags are filled in first, so a region implies its
 * script: zh-TW and zh-HK are Traditional Chinese (the only Chinese offered), zh and zh-CN are not matched.
 */
export function matchLocale(tag) {
  let locale;
  try {
    locale = new Intl.Locale(tag).maximize();
  } catch {
    return null;
  }
  if (locale.language === 'zh') return locale.script === 'Hant' ? 'zh-Hant' : null;
  return CODES.has(locale.language) ? locale.language : null;
}

/** The first supported code among the preferred tags, in their order; "en" when none matches. */
export function resolveLocale(tags) {
  for (const tag of tags ?? []) {
    const code = matchLocale(tag);
    if (code) return code;
  }
  return FALLBACK_LOCALE;
}

/** The value at a dotted key of a nested message object; undefined as soon as one part is missing. */
export function lookup(messages, key) {
  let node = messages;
  for (const part of String(key).split('.')) {
    if (node === null || typeof node !== 'object' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return node;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Fills every `{name}` that has a value in `vars` with the value's text, in one pass: braces inside an inserted
 * value are not filled again, and a placeholder without a value stays as written.
 */
export function interpolate(text, vars = {}) {
  return String(text).replace(PLACEHOLDER, (whole, name) =>
    vars !== null && typeof vars === 'object' && Object.hasOwn(vars, name) ? String(vars[name]) : whole,
  );
}

/** The placeholder names of a message, in order of appearance. */
export function placeholders(text) {
  return [...String(text).matchAll(PLACEHOLDER)].map((match) => match[1]);
}

/** Splits a message at its placeholders: text pieces as strings, placeholders as {name}. */
export function splitPlaceholders(text) {
  const pieces = [];
  let at = 0;
  for (const match of String(text).matchAll(PLACEHOLDER)) {
    if (match.index > at) pieces.push(text.slice(at, match.index));
    pieces.push({ name: match[1], raw: match[0] });
    at = match.index + match[0].length;
  }
  if (at < text.length) pieces.push(text.slice(at));
  return pieces;
}

/** Every dotted key that holds a message (a text or a set of plural forms), depth first in file order. */
export function flattenKeys(messages, prefix = '') {
  const keys = [];
  for (const [name, value] of Object.entries(messages ?? {})) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string' || isPluralSet(value)) keys.push(key);
    else if (value !== null && typeof value === 'object') keys.push(...flattenKeys(value, key));
  }
  return keys;
}

// One formatter for each kind, locale and set of options, made once: each holds the engine's own locale data
// outside the script heap, and one made for every date drawn (a list of backups, every language switch) was left
// for the collector, which does not see that memory. A few locales and options make a small, bounded set.
const formatters = new Map();

/** The `Kind` (Intl.DateTimeFormat, Intl.NumberFormat, Intl.Segmenter…) for `locale` and `options`, made once. */
export function intlOf(Kind, locale, options = {}) {
  const key = `${Kind.name}|${locale}|${JSON.stringify(options)}`;
  let made = formatters.get(key);
  if (!made) {
    made = new Kind(locale, options);
    formatters.set(key, made);
  }
  return made;
}

// A text with a count is written as a set of plural forms, one text per plural category of its language (English
// "one" and "other"; Russian and Polish "one", "few", "many" and "other"; Japanese and Chinese "other" alone). The
// form is chosen by the value `count` given with the placeholders, whichever placeholder shows the number.

/** The plural categories of Intl.PluralRules, in CLDR's order. */
export const PLURAL_CATEGORIES = Object.freeze(['zero', 'one', 'two', 'few', 'many', 'other']);

/** Whether a message is a set of plural forms: an object of texts keyed by plural categories, "other" among them. */
export function isPluralSet(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value) || typeof value.other !== 'string') return false;
  return Object.entries(value).every(([name, text]) => PLURAL_CATEGORIES.includes(name) && typeof text === 'string');
}

/** The plural categories the rules of `locale` use for whole and fractional numbers, in CLDR's order. */
export function pluralCategories(locale) {
  const used = intlOf(Intl.PluralRules, locale).resolvedOptions().pluralCategories;
  return PLURAL_CATEGORIES.filter((category) => used.includes(category));
}

/**
 * The text of a message in `locale`: a text as it stands; of a set of plural forms, the form the language's rules
 * choose for `count`, or "other" when the count is not a number or the set lacks that form.
 */
export function messageText(message, locale, count) {
  if (typeof message === 'string') return message;
  const number = typeof count === 'number' ? count : Number.parseFloat(count);
  if (!Number.isFinite(number)) return message.other;
  return message[intlOf(Intl.PluralRules, locale).select(number)] ?? message.other;
}

/** The texts of a message: the text itself, or each of its plural forms. */
export function messageForms(message) {
  return typeof message === 'string' ? [message] : Object.values(message ?? {});
}

/** A date with its time of day: medium date style, short time style, local time zone. */
export function formatDateTime(locale, ms) {
  return intlOf(Intl.DateTimeFormat, locale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
}

/** A time of day, short style. */
export function formatClock(locale, ms) {
  return intlOf(Intl.DateTimeFormat, locale, { timeStyle: 'short' }).format(new Date(ms));
}

const SIZE_UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte'];

/** A byte count in the largest of byte, kB, MB and GB that keeps the number at least 1, one fraction digit. */
export function formatSize(locale, bytes) {
  let value = Number(bytes) || 0;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return intlOf(Intl.NumberFormat, locale, {
    style: 'unit',
    unit: SIZE_UNITS[unit],
    // The short byte unit is left untranslated in some languages ("512 byte" in Japanese); the long one is not.
    unitDisplay: unit === 0 ? 'long' : 'short',
    maximumFractionDigits: 1,
  }).format(value);
}

// Phrases of Japanese and Chinese text. Lines in those languages may break between any two characters, which cuts
// words such as セーブデータ in two; a line breaks between phrases instead. A phrase is a word as the platform's
// segmenter finds it, with what belongs to it: the particles and endings written in hiragana after it, a katakana
// word after a katakana word (the parts of one compound), a lone Han character after it, punctuation and spaces
// after it, and opening brackets before it; and a Han word after a word of Han and one kana ending (進み具合,
// 読み込み), as the two make one compound noun.
const COMPOUND_HEAD = /^\p{Script=Han}+\p{Script=Hiragana}$/u;
const HAN_ONLY = /^\p{Script=Han}+$/u;
const HIRAGANA_ONLY = /^[\p{Script=Hiragana}ー]+$/u;
const KATAKANA_ONLY = /^[\p{Script=Katakana}ー・]+$/u;
const KATAKANA_END = /[\p{Script=Katakana}ー]$/u;
const LONE_HAN = /^\p{Script=Han}$/u;
const OPENING = /^[\p{Ps}\p{Pi}]+$/u;
const CLAUSE_END = /[、。，．！？：；]$/u;

/** The phrases of `text` in `locale` ("ja", "zh-Hant"), in order; joined they give the text back. */
export function phrases(text, locale) {
  const found = [];
  let openPending = '';
  let lastSegment = '';
  for (const { segment, isWordLike } of intlOf(Intl.Segmenter, locale, { granularity: 'word' }).segment(String(text))) {
    const previous = found.at(-1);
    const compound = HAN_ONLY.test(segment) && COMPOUND_HEAD.test(lastSegment);
    lastSegment = segment;
    if (OPENING.test(segment)) {
      openPending += segment;
      continue;
    }
    const belongsBack =
      previous !== undefined &&
      !openPending &&
      !(isWordLike && CLAUSE_END.test(previous)) &&
      (!isWordLike ||
        HIRAGANA_ONLY.test(segment) ||
        LONE_HAN.test(segment) ||
        compound ||
        (KATAKANA_ONLY.test(segment) && KATAKANA_END.test(previous)));
    if (belongsBack) found[found.length - 1] = previous + segment;
    else found.push(openPending + segment);
    openPending = '';
  }
  if (openPending) found.push(openPending);
  return found;
}
