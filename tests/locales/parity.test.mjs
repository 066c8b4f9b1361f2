// The interface texts of every language: the same keys in the same order as English, the same placeholders per
// key, and only one-line plain-text strings, so no page ever shows a key name, a raw brace or markup. A text with a
// count is a set of plural forms wherever English makes it one, with exactly the forms its language's plural rules
// use, each form a text of its own with the placeholders of the English text.
//
// Every supported language must have its file. ORVAN_LOCALES_PRESENT_ONLY=1 (or `run --present-only`) checks
// only the files that exist, for a branch that adds languages one by one.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { SUPPORTED_LOCALES, isPluralSet, messageForms, placeholders, pluralCategories } from '../../src/locale.js';
import { TEXT_RULES } from '../../src/textRules.js';

const dir = new URL('../../src/locales/', import.meta.url);
const presentOnly = process.env.ORVAN_LOCALES_PRESENT_ONLY === '1';

/**
 * Every leaf of a message tree as [dotted key, value], depth first in file order; arrays and sets of plural forms
 * count as leaves.
 */
export function leaves(tree, prefix = '') {
  const found = [];
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (value !== null && typeof value === 'object' && !Array.isArray(value) && !isPluralSet(value)) found.push(...leaves(value, key));
    else found.push([key, value]);
  }
  return found;
}

/** What is wrong with the shape of a message in `code` against English's: a text, or the language's plural forms. */
export function shapeProblems(message, englishMessage, code) {
  const plural = isPluralSet(englishMessage);
  if (plural !== isPluralSet(message)) return [plural ? 'a text where English has plural forms' : 'plural forms where English has a text'];
  if (!plural) return [];
  const wanted = pluralCategories(code);
  const forms = Object.keys(message);
  const problems = [];
  const missing = wanted.filter((form) => !forms.includes(form));
  const extra = forms.filter((form) => !wanted.includes(form));
  if (missing.length > 0) problems.push(`lacks the plural forms ${missing.join(', ')}`);
  if (extra.length > 0) problems.push(`has plural forms the language does not use: ${extra.join(', ')}`);
  return problems;
}

/** The problems of one text, as short phrases; empty when the text is fine. */
export function textProblems(text) {
  const problems = [];
  if (typeof text !== 'string') return [`not a string (${JSON.stringify(text)})`];
  if (text.trim() === '') problems.push('empty');
  if (text.includes('<')) problems.push('markup');
  if (/[\r\n\u2028\u2029]/.test(text)) problems.push('line break');
  if (/[{}]/.test(text.replace(/\{[A-Za-z0-9_]+\}/g, ''))) problems.push('stray brace');
  // A player's text sends nobody to the developers' scripts.
  if (/\bscripts\/|\.sh\b/.test(text)) problems.push('developer script');
  return problems;
}

const sortedPlaceholders = (text) => [...new Set(placeholders(text))].sort();
/** The placeholders of a message: of each of its texts, which must agree; null when its forms differ. */
function messagePlaceholders(message) {
  const found = [...new Set(messageForms(message).map((text) => sortedPlaceholders(text).join()))];
  return found.length === 1 ? found[0] : null;
}

function readMessages(code) {
  const text = readFileSync(new URL(`${code}.json`, dir), 'utf8');
  const messages = JSON.parse(text);
  assert.ok(messages !== null && typeof messages === 'object' && !Array.isArray(messages), `${code}.json is an object`);
  return messages;
}

const english = new Map(leaves(readMessages('en')));

describe('the checks themselves', () => {
  test('leaves are listed in file order with their full keys', () => {
    const tree = { a: { x: 'one', s: { y: 'two' } }, b: { z: ['no'] } };
    assert.deepEqual(leaves(tree), [['a.x', 'one'], ['a.s.y', 'two'], ['b.z', ['no']]]);
  });

  test('sets of plural forms are leaves', () => {
    const tree = { a: { n: { one: '{count} file', other: '{count} files' }, g: { other: { x: 'no set' } } } };
    assert.deepEqual(leaves(tree), [['a.n', tree.a.n], ['a.g.other.x', 'no set']]);
  });

  test('plural forms are checked against the language and English', () => {
    const english = { one: '{count} file', other: '{count} files' };
    const cases = [
      ['ru', { one: 'a', few: 'b', many: 'c', other: 'd' }, []],
      ['ru', { one: 'a', other: 'd' }, ['lacks the plural forms few, many']],
      ['ja', { other: 'x' }, []],
      ['ja', { one: 'a', other: 'x' }, ['has plural forms the language does not use: one']],
      ['de', 'eine Datei', ['a text where English has plural forms']],
    ];
    for (const [code, message, expected] of cases) assert.deepEqual(shapeProblems(message, english, code), expected, `${code} ${JSON.stringify(message)}`);
    assert.deepEqual(shapeProblems({ one: 'a', other: 'b' }, 'text', 'de'), ['plural forms where English has a text']);
  });

  test('bad texts are named', () => {
    const cases = [
      ['Play', []],
      ['{count} of {total}', []],
      ['', ['empty']],
      ['  ', ['empty']],
      [3, ['not a string (3)']],
      [null, ['not a string (null)']],
      ['<b>Play</b>', ['markup']],
      ['two\nlines', ['line break']],
      ['two\u2028lines', ['line break']],
      ['{ name}', ['stray brace']],
      ['{name', ['stray brace']],
      ['Build it with scripts/build.sh and try again.', ['developer script']],
    ];
    for (const [text, expected] of cases) assert.deepEqual(textProblems(text), expected, JSON.stringify(text));
  });
});

for (const { code } of SUPPORTED_LOCALES) {
  const file = new URL(`${code}.json`, dir);
  const missing = !existsSync(file);
  describe(`${code}.json`, { skip: missing && presentOnly ? 'not written yet' : false }, () => {
    test('exists and holds one JSON object', () => {
      assert.ok(!missing, `src/locales/${code}.json is missing`);
      readMessages(code);
    });
    if (missing) return;
    const mine = leaves(readMessages(code));

    test('every text is one line of plain text', () => {
      const bad = mine.flatMap(([key, message]) =>
        (isPluralSet(message) ? Object.entries(message) : [['', message]]).flatMap(([form, text]) =>
          textProblems(text).map((problem) => `${key}${form ? ` (${form})` : ''}: ${problem}`)));
      assert.deepEqual(bad, []);
    });

    test('every text with a count has the plural forms of the language', () => {
      const bad = mine
        .filter(([key]) => english.has(key))
        .flatMap(([key, message]) => shapeProblems(message, english.get(key), code).map((problem) => `${key}: ${problem}`));
      assert.deepEqual(bad, []);
    });

    test('holds exactly the English keys, in the English order', () => {
      const keys = mine.map(([key]) => key);
      const extra = keys.filter((key) => !english.has(key));
      const missing = [...english.keys()].filter((key) => !keys.includes(key));
      assert.deepEqual({ extra, missing }, { extra: [], missing: [] });
      assert.deepEqual(keys, [...english.keys()], 'key order');
    });

    test('every text has the placeholders of its English text', () => {
      const differing = mine
        .filter(([key, message]) => english.has(key) && (typeof message === 'string' || isPluralSet(message)))
        .filter(([key, message]) => {
          const wanted = messagePlaceholders(english.get(key));
          return wanted === null || messagePlaceholders(message) !== wanted;
        })
        .map(([key, message]) => `${key}: ${JSON.stringify(message)} wants ${messagePlaceholders(english.get(key))}`);
      assert.deepEqual(differing, []);
    });

    // The account page signs in with this name when the player left theirs empty, so it must be a gamertag.
    test('the fallback player name is a valid gamertag', () => {
      const name = new Map(mine).get('install.defaultUserName');
      assert.ok(typeof name === 'string' && name !== '' && TEXT_RULES.gamertag.clean(name) === name, String(name));
    });
  });
}
