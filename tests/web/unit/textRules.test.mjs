// The text-field rules: what each field takes when typed, pasted or loaded.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TEXT_RULES, ruleOf } from '../../../src/textRules.js';

describe('clean', () => {
  const cases = [
    ['gamertag', ' 9Ab  cd', 'Ab cd'],
    ['gamertag', 'abcdefghijklmnopqrst', 'abcdefghijklmno'],
    ['gamertag', 'Jörg Émile', 'Jrg mile'],
    ['gamertag', 'a/b:c', 'abc'],
    ['gamertag', 'Name ', 'Name '],
    ['gamertag', '   ', ''],
    ['gamertag', '12345', ''],
    ['gamertag', undefined, ''],
    ['email', '__..a b@exämple.org', 'ab@exmple.org'],
    ['email', ' mail@host ', 'mail@host'],
    ['email', `a${'b'.repeat(300)}`, `a${'b'.repeat(253)}`],
    ['code', '1a2 3b4567', '123456'],
    ['code', 'abc', ''],
  ];
  for (const [rule, text, expected] of cases) {
    test(`${rule}: ${JSON.stringify(text)}`, () => assert.equal(TEXT_RULES[rule].clean(text), expected));
  }
});

describe('canAppend', () => {
  const g = TEXT_RULES.gamertag;
  const cases = [
    ['', 'A', true],
    ['', '7', false],
    ['', ' ', false],
    ['A', ' ', true],
    ['A ', ' ', false],
    ['A ', 'b', true],
    ['abcdefghijklmno', 'p', false],
    ['Ab', 'é', false],
    ['Ab', '😀', false],
  ];
  for (const [text, c, expected] of cases) {
    test(`gamertag ${JSON.stringify(text)} + ${JSON.stringify(c)}`, () => assert.equal(g.canAppend(text, c), expected));
  }
  test('lengths count code points', () => {
    const rule = TEXT_RULES.email;
    assert.equal(rule.canAppend('a'.repeat(253), 'b'), true);
    assert.equal(rule.canAppend('a'.repeat(254), 'b'), false);
  });
});

test('maxLength of each rule', () => {
  assert.deepEqual(
    Object.fromEntries(Object.entries(TEXT_RULES).map(([name, rule]) => [name, rule.maxLength])),
    { gamertag: 15, email: 254, code: 6 },
  );
});

test('ruleOf reads data-text-rule and ignores unknown names', () => {
  const field = (name) => ({ getAttribute: (attribute) => (attribute === 'data-text-rule' ? name : null) });
  assert.equal(ruleOf(field('gamertag')), TEXT_RULES.gamertag);
  assert.equal(ruleOf(field('code')), TEXT_RULES.code);
  assert.equal(ruleOf(field('nickname')), null);
  assert.equal(ruleOf(field('toString')), null);
  assert.equal(ruleOf(field(null)), null);
  assert.equal(ruleOf(null), null);
});
