// The message files: the English file's groups and keys, plain-text leaves, and every other language file holding
// exactly the same keys in the same order with the same placeholders.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';
import { SUPPORTED_LOCALES, flattenKeys, lookup, messageForms, placeholders } from '../../../src/locale.js';

const dir = new URL('../../../src/locales/', import.meta.url);
const read = (file) => JSON.parse(readFileSync(new URL(file, dir), 'utf8'));
const english = read('en.json');

const GROUPS = [
  ['meta', 1], ['a11y', 1], ['nav', 6], ['rail', 5], ['play', 15], ['status', 21], ['releaseNotes', 3],
  ['install', 77], ['graphics', 21], ['achievements', 41], ['toast', 10], ['log', 31], ['build', 6], ['update', 14],
  ['saves', 44], ['gamepad', 10], ['shaders', 11], ['welcome', 39], ['account', 64], ['accountErrors', 21],
  ['tavrineService', 34], ['friends', 62], ['devServer', 8], ['world', 6], ['diagnostic', 21], ['updateWindow', 14],
];

test('English has the 26 groups in order with their sizes, 586 keys in all', () => {
  assert.deepEqual(Object.keys(english), GROUPS.map(([group]) => group));
  for (const [group, size] of GROUPS) assert.equal(flattenKeys(english[group]).length, size, group);
  assert.equal(flattenKeys(english).length, 586);
});

test('every key has two or three parts and every leaf is one line of plain text', () => {
  for (const key of flattenKeys(english)) {
    const parts = key.split('.').length;
    assert.ok(parts === 2 || parts === 3, key);
    for (const text of messageForms(lookup(english, key))) {
      assert.doesNotMatch(text, /[\n\r<>]/, key);
      for (const name of placeholders(text)) assert.match(name, /^[A-Za-z0-9_]+$/, key);
    }
  }
});

test('the texts the pages quote', () => {
  const cases = {
    'meta.title': 'Orvan Launcher',
    'rail.systemLanguage': 'System ({name})',
    'rail.launcherVersion': 'Launcher {version}',
    'rail.runtimeVersion': 'Runtime Corvex {version}',
    'toast.saveFailed': 'Settings could not be saved: {detail}',
    'toast.gpuMissing': 'The chosen graphics card is not in this computer any more: the game uses the automatic one.',
    'install.defaultUserName': 'User',
    'welcome.title': 'Set up your {player}',
    'welcome.titlePlayer': 'player',
    'install.gameFolderHelp':
      'The folder of your Stonereach 3 dump (the one that contains {file}) or its disc image (.iso). You can also drop either here.',
  };
  for (const [key, text] of Object.entries(cases)) assert.equal(lookup(english, key), text, key);
});

const others = readdirSync(dir).filter((file) => file.endsWith('.json') && file !== 'en.json');

test('language files are named after supported codes', () => {
  const codes = new Set(SUPPORTED_LOCALES.map((locale) => `${locale.code}.json`));
  for (const file of others) assert.ok(codes.has(file), file);
});

for (const file of others) {
  test(`${file} holds the English keys in order with the same placeholders`, () => {
    const messages = read(file);
    assert.deepEqual(Object.keys(messages), Object.keys(english));
    assert.deepEqual(flattenKeys(messages), flattenKeys(english));
    const placeholdersOf = (message) => new Set(messageForms(message).flatMap((text) => placeholders(text)));
    for (const key of flattenKeys(english)) {
      assert.deepEqual(placeholdersOf(lookup(messages, key)), placeholdersOf(lookup(english, key)), key);
    }
  });
}
