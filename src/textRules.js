// What each text field of the launcher accepts, for the physical and the on-screen keyboard. A field names its
// rule with data-text-rule. Lengths count Unicode code points.

const isAsciiLetter = (c) => (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
const isDigit = (c) => c >= '0' && c <= '9';

function makeRule({ maxLength, character, canStart }) {
  const rule = {
    maxLength,
    accepts: (c) => typeof c === 'string' && [...c].length === 1 && character(c),
    canStart: (c) => rule.accepts(c) && canStart(c),
    /** Whether `c` may be added at the end of `text` now. */
    canAppend(text, c) {
      const chars = [...text];
      if (!rule.accepts(c) || chars.length >= maxLength) return false;
      if (chars.length === 0 && !canStart(c)) return false;
      return !(c === ' ' && chars[chars.length - 1] === ' ');
    },
    /** The text with everything the field would not have taken left out, character by character. */
    clean(text) {
      let result = '';
      for (const c of String(text ?? '')) if (rule.canAppend(result, c)) result += c;
      return result;
    },
  };
  return Object.freeze(rule);
}

export const TEXT_RULES = Object.freeze({
  // Xbox 360 gamertags: the runtime makes the name a folder name and reads it through a 16-byte buffer.
  gamertag: makeRule({
    maxLength: 15,
    character: (c) => isAsciiLetter(c) || isDigit(c) || c === ' ',
    canStart: isAsciiLetter,
  }),
  email: makeRule({
    maxLength: 254,
    character: (c) => c >= '\x21' && c <= '\x7e',
    canStart: (c) => isAsciiLetter(c) || isDigit(c),
  }),
  code: makeRule({ maxLength: 6, character: isDigit, canStart: isDigit }),
});

/** The rule a field names with data-text-rule, or null (such a field accepts any text). */
export function ruleOf(field) {
  const name = field?.getAttribute?.('data-text-rule');
  return name && Object.hasOwn(TEXT_RULES, name) ? TEXT_RULES[name] : null;
}
