// The interface texts of every language: the same keys in the same order as English, the same placeholders per
// key, and only one-line plain-text strings, so no page ever shows a key name, a raw brace or markup.
//
// Every supported language must have its file. ORVAN_LOCALES_PRESENT_ONLY=1 (or `run --present-only`) checks
// only the files that exist, for a branch that adds languages one by one.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { SUPPORTED_LOCALES, placeholders } from '../../src/locale.js';
import { TEXT_RULES } from '../../src/textRules.js';

const dir = new URL('../../src/locales/', import.meta.url);
const presentOnly = process.env.ORVAN_LOCALES_PRESENT_ONLY === '1';

/** Every leaf of a message tree as [dotted key, value], depth first in file order; arrays count as leaves. */
export function leaves(tree, prefix = '') {
  const found = [];
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) found.push(...leaves(value, key));
    else found.push([key, value]);
  }
  return found;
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
      const bad = mine.flatMap(([key, text]) => textProblems(text).map((problem) => `${key}: ${problem}`));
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
        .filter(([key, text]) => english.has(key) && typeof text === 'string')
        .filter(([key, text]) => sortedPlaceholders(text).join() !== sortedPlaceholders(english.get(key)).join())
        .map(([key, text]) => `${key}: ${JSON.stringify(text)} wants ${sortedPlaceholders(english.get(key))}`);
      assert.deepEqual(differing, []);
    });

    // The account page signs in with this name when the player left theirs empty, so it must be a gamertag.
    test('the fallback player name is a valid gamertag', () => {
      const name = new Map(mine).get('install.defaultUserName');
      assert.ok(typeof name === 'string' && name !== '' && TEXT_RULES.gamertag.clean(name) === name, String(name));
    });
  });
}
