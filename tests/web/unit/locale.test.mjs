// The page-free language functions: matching preferred languages, lookup, placeholders, key lists, formatting.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import {
  flattenKeys,
  formatClock,
  formatDateTime,
  formatSize,
  interpolate,
  isPluralSet,
  isSupportedLocale,
  lookup,
  matchLocale,
  messageText,
  phrases,
  resolveLocale,
} from '../../../src/locale.js';

describe('matchLocale', () => {
  const cases = [
    ['en', 'en'],
    ['en-GB', 'en'],
    ['es-MX', 'es'],
    ['es-419', 'es'],
    ['pt-BR', 'pt'],
    ['pt-PT', 'pt'],
    ['zh-TW', 'zh-Hant'],
    ['zh-HK', 'zh-Hant'],
    ['zh-Hant', 'zh-Hant'],
    ['zh', null],
    ['zh-CN', null],
    ['zh-SG', null],
    ['ja-JP', 'ja'],
    ['cs-CZ', 'cs'],
    ['hu', 'hu'],
    ['sv-SE', null],
    ['not a tag', null],
    ['', null],
  ];
  for (const [tag, expected] of cases) {
    test(`${JSON.stringify(tag)} -> ${expected}`, () => assert.equal(matchLocale(tag), expected));
  }
});

describe('resolveLocale', () => {
  const cases = [
    [['zh-CN', 'ja-JP'], 'ja'],
    [['zh-TW'], 'zh-Hant'],
    [['zh'], 'en'],
    [['pt-BR'], 'pt'],
    [['es-419'], 'es'],
    [[], 'en'],
    [undefined, 'en'],
    [['x-invalid-@@', 'fr-CA'], 'fr'],
    [['sv', 'nb'], 'en'],
  ];
  for (const [tags, expected] of cases) {
    test(`${JSON.stringify(tags)} -> ${expected}`, () => assert.equal(resolveLocale(tags), expected));
  }
});

test('isSupportedLocale compares codes exactly', () => {
  for (const code of ['en', 'fr', 'zh-Hant', 'pl']) assert.equal(isSupportedLocale(code), true, code);
  for (const code of ['FR', 'zh-TW', 'zh-hant', 'auto', 'klingon', '', null, undefined]) {
    assert.equal(isSupportedLocale(code), false, String(code));
  }
});

describe('lookup', () => {
  const messages = { nav: { play: 'Play' }, install: { dlcNames: { emberTide: 'Ember Tide' } }, empty: { x: '' } };
  const cases = [
    ['nav.play', 'Play'],
    ['install.dlcNames.emberTide', 'Ember Tide'],
    ['empty.x', ''],
    ['nav.missing', undefined],
    ['nav.play.deeper', undefined],
    ['missing.key', undefined],
    ['constructor', undefined],
    ['nav.__proto__', undefined],
  ];
  for (const [key, expected] of cases) test(key, () => assert.equal(lookup(messages, key), expected));
  test('a group key gives the group object', () => assert.deepEqual(lookup(messages, 'nav'), { play: 'Play' }));
});

describe('interpolate', () => {
  const cases = [
    ['System ({name})', undefined, 'System ({name})'],
    ['System ({name})', {}, 'System ({name})'],
    ['{count} packages', { count: 0 }, '0 packages'],
    ['{a} and {b}', { a: 'x' }, 'x and {b}'],
    ['{a}{a}', { a: 1 }, '11'],
    ['one pass: {a}', { a: '{b}', b: 'no' }, 'one pass: {b}'],
    ['{name} · {game}', { name: '<b>x</b>', game: 'G' }, '<b>x</b> · G'],
    ['{not-a-name} {x_1}', { 'not-a-name': 'n', x_1: 'y' }, '{not-a-name} y'],
    ['{toString}', {}, '{toString}'],
    ['{flag}', { flag: false }, 'false'],
  ];
  for (const [text, vars, expected] of cases) {
    test(`${text} with ${JSON.stringify(vars)}`, () => assert.equal(interpolate(text, vars), expected));
  }
});

test('flattenKeys lists string keys and sets of plural forms depth first in file order', () => {
  const messages = { a: { x: '1', sub: { p: '2', q: '3' }, y: '4' }, b: { z: '5', n: { one: '{count} x', other: '{count} xs' } } };
  assert.deepEqual(flattenKeys(messages), ['a.x', 'a.sub.p', 'a.sub.q', 'a.y', 'b.z', 'b.n']);
});

test('a set of plural forms is an object of texts keyed by plural categories, other among them', () => {
  const cases = [
    [{ one: 'a', other: 'b' }, true],
    [{ other: 'b' }, true],
    [{ one: 'a' }, false],
    [{ one: 'a', other: 'b', plenty: 'c' }, false],
    [{ one: 'a', other: 3 }, false],
    [{ other: { x: 'nested group' } }, false],
    ['text', false],
    [null, false],
  ];
  for (const [value, expected] of cases) assert.equal(isPluralSet(value), expected, JSON.stringify(value));
});

describe('messageText picks the plural form of the language', () => {
  const set = { one: 'one', few: 'few', many: 'many', other: 'other' };
  const cases = [
    ['en', 1, 'one'], ['en', 0, 'other'], ['en', 2, 'other'],
    ['ru', 1, 'one'], ['ru', 21, 'one'], ['ru', 3, 'few'], ['ru', 5, 'many'], ['ru', 11, 'many'], ['ru', 1.5, 'other'],
    ['pl', 1, 'one'], ['pl', 22, 'few'], ['pl', 21, 'many'],
    ['ja', 1, 'other'],
    ['de', '1', 'one'],
    ['en', undefined, 'other'], ['en', 'many', 'other'],
  ];
  for (const [locale, count, expected] of cases) {
    test(`${locale} ${count}`, () => assert.equal(messageText(set, locale, count), expected));
  }
  test('a form the set lacks falls back to other; a text stands as it is', () => {
    assert.equal(messageText({ one: 'one', other: 'other' }, 'ru', 5), 'other');
    assert.equal(messageText('text', 'ru', 5), 'text');
  });
});

describe('texts with a count read right in the languages with several forms', () => {
  const messages = (code) => JSON.parse(readFileSync(new URL(`../../../src/locales/${code}.json`, import.meta.url), 'utf8'));
  const text = (code, key, values) => interpolate(messageText(lookup(messages(code), key), code, values.count), values);
  const cases = [
    ['en', 'install.dlcOthersCount', { count: 1 }, '1 package'],
    ['en', 'install.dlcOthersCount', { count: 2 }, '2 packages'],
    ['en', 'accountErrors.bad_code', { attempts: 1, count: 1 }, 'The code is not right. 1 attempt left.'],
    ['en', 'shaders.progress', { done: 0, total: 1, count: 1 }, '0 of 1 pipeline ready'],
    ['en', 'shaders.done', { total: 1, count: 1 }, '1 pipeline ready. The game starts with it already made.'],
    ['ru', 'install.dlcOthersCount', { count: 1 }, '1 пакет'],
    ['ru', 'install.dlcOthersCount', { count: 3 }, '3 пакета'],
    ['ru', 'install.dlcOthersCount', { count: 5 }, '5 пакетов'],
    ['ru', 'install.dlcOthersCount', { count: 21 }, '21 пакет'],
    ['ru', 'accountErrors.bad_code', { attempts: 1, count: 1 }, 'Неверный код. Осталась 1 попытка.'],
    ['ru', 'accountErrors.bad_code', { attempts: 2, count: 2 }, 'Неверный код. Осталось 2 попытки.'],
    ['pl', 'install.dlcOthersCount', { count: 1 }, '1 pakiet'],
    ['pl', 'install.dlcOthersCount', { count: 4 }, '4 pakiety'],
    ['pl', 'install.dlcOthersCount', { count: 12 }, '12 pakietów'],
    ['pl', 'shaders.done', { total: 5, count: 5 }, '5 potoków gotowych. Gra uruchomi się z gotowymi shaderami.'],
    ['cs', 'accountErrors.bad_code', { attempts: 2, count: 2 }, 'Kód není správný. Zbývají 2 pokusy.'],
    ['de', 'achievements.count', { unlocked: 0, total: 1, count: 1 }, '0 von 1 Erfolg'],
    ['ja', 'install.dlcOthersCount', { count: 1 }, '1個のパッケージ'],
  ];
  for (const [code, key, values, expected] of cases) {
    test(`${code} ${key} ${values.count}`, () => assert.equal(text(code, key, values), expected));
  }
});

describe('formatSize', () => {
  const cases = [
    ['en', 0, '0 bytes'],
    ['en', 1, '1 byte'],
    ['en', 1023, '1,023 bytes'],
    // Some languages leave the short byte unit in English; bytes are named in full.
    ['ja', 512, '512 バイト'],
    ['ru', 512, '512 байт'],
    ['en', 1024, '1 kB'],
    ['en', 1536, '1.5 kB'],
    ['en', 5 * 1024 * 1024 + 100 * 1024, '5.1 MB'],
    ['en', 3 * 1024 ** 3, '3 GB'],
    ['en', 5000 * 1024 ** 3, '5,000 GB'],
    ['de', 1536, '1,5 kB'],
  ];
  for (const [locale, bytes, expected] of cases) {
    test(`${locale} ${bytes}`, () => assert.equal(formatSize(locale, bytes).replace(/\u00a0/g, ' '), expected));
  }
});

describe('phrases', () => {
  // Each case: the text, and the phrases it is cut into (| between them).
  const cases = [
    ['ja', 'ゲームをインストールすると、実績とソランの星への進み具合を確認できます。', 'ゲームを|インストールすると、|実績と|ソランの星への|進み具合を|確認できます。'],
    ['ja', 'ディスクがいっぱいです。空き容量を増やすか、別の場所を選んでください。', 'ディスクがいっぱいです。|空き容量を|増やすか、|別の|場所を選んでください。'],
    ['ja', '残り時間を計算しています…', '残り時間を|計算しています…'],
    ['ja', 'セーブデータを修復します。', 'セーブデータを|修復します。'],
  ];
  for (const [locale, text, expected] of cases)
    test(`${locale} ${text.slice(0, 16)}`, () => {
      const found = phrases(text, locale);
      assert.equal(found.join(''), text);
      assert.equal(found.join('|'), expected);
    });
});

test('the date formatters are made once for each locale and style, however many dates are drawn', () => {
  const Real = Intl.DateTimeFormat;
  let made = 0;
  Intl.DateTimeFormat = class DateTimeFormat extends Real {
    constructor(...args) {
      super(...args);
      made += 1;
    }
  };
  try {
    for (let i = 0; i < 50; i += 1) {
      formatDateTime('de-CH', i * 60000);
      formatClock('de-CH', i * 60000);
    }
    assert.equal(formatDateTime('fr-CA', 0), new Real('fr-CA', { dateStyle: 'medium', timeStyle: 'short' }).format(0));
  } finally {
    Intl.DateTimeFormat = Real;
  }
  assert.equal(made, 3);
});
