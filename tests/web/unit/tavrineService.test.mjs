// The notice sanitiser, the version comparison and the service view, run alone in node.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  ALLOWED, formatNotice, minutesUntil, noticeKey, olderThan, readTag, serviceView,
} from '../../../src/tavrineService.js';

// The tag form written as a backtracking pattern: the scanner must accept exactly what this accepts.
const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:\s+[^\s"'>\/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*)\s*(\/?)>/y;
const ATTRIBUTE = /\s+([^\s"'>\/=]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s"'=<>`]+))?/g;

function patternTag(text, start) {
  TAG.lastIndex = start;
  const match = TAG.exec(text);
  if (!match) return null;
  const attributes = [...match[3].matchAll(ATTRIBUTE)].map((m) => {
    const raw = m[2] ?? '';
    const quoted = raw.length >= 2 && (raw[0] === '"' || raw[0] === "'");
    return { name: m[1], value: quoted ? raw.slice(1, -1) : raw };
  });
  return { closing: match[1] === '/', name: match[2], attributes, selfClosing: match[4] === '/', end: start + match[0].length };
}

// What every sanitised notice is, whatever came in: text with "<", ">" and '"' escaped and "&" only where a
// reference starts, and tags of the allowlist in lower case, properly nested, with no attribute but a safe link on
// `a` and a lone colour. Answers the first fault found, or null.
const OUT_TAG = /<(\/?)([a-z][a-z0-9]*)((?: [a-z]+="[^"]*")*)>/y;
const OUT_ATTRIBUTE = / ([a-z]+)="([^"]*)"/g;
const LONE_COLOR = /^color\s*:\s*(?:[#a-z0-9]+|rgba?\([0-9\s.,%]+\))\s*;?$/i;
const OUT_TEXT = /^(?:[^<>"&]|&(?:#[0-9]{1,7}|#x[0-9a-f]{1,6}|[a-z][a-z0-9]{1,31});)*$/i;

function sanitisedFault(out) {
  const open = [];
  let i = 0;
  while (i < out.length) {
    const next = out.indexOf('<', i);
    const text = out.slice(i, next < 0 ? out.length : next);
    if (!OUT_TEXT.test(text)) return `unescaped text ${JSON.stringify(text)}`;
    if (next < 0) break;
    OUT_TAG.lastIndex = next;
    const tag = OUT_TAG.exec(out);
    if (!tag) return `a "<" that starts no tag at ${next}`;
    const [whole, closing, name, attributes] = tag;
    if (!ALLOWED.has(name)) return `tag ${name} is not allowed`;
    if (closing) {
      if (open.pop() !== name) return `</${name}> closes what it did not open`;
      if (attributes) return `</${name}> has attributes`;
    } else {
      for (const [, attribute, value] of attributes.matchAll(OUT_ATTRIBUTE)) {
        const safe = (attribute === 'href' && name === 'a' && /^(?:https|mailto):/i.test(value)) ||
          (attribute === 'style' && LONE_COLOR.test(value));
        if (!safe) return `<${name}> keeps ${attribute}="${value}"`;
      }
      if (name !== 'br' && name !== 'hr') open.push(name);
    }
    i = next + whole.length;
  }
  return open.length ? `left open: ${open.join(', ')}` : null;
}

function randomText(random, length) {
  const pieces = ['<', '>', '/', '=', '"', "'", ' ', '\n', 'a', 'B', 'b', '1', '-', '!', '&', ';', '#', 'x', '`',
    '<b', '</b', '<a ', 'href', 'style', 'https:', 'color:red', '<script', '</script>', '<!--', '-->', '<img', 'p', 'onclick'];
  let text = '';
  while (text.length < length) text += pieces[Math.floor(random() * pieces.length)];
  return text;
}

function seeded(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

describe('formatNotice', () => {
  const cases = [
    ['null gives nothing', null, ''],
    ['undefined gives nothing', undefined, ''],
    ['plain text', 'Hello there', 'Hello there'],
    ['every allowed tag is kept', [...ALLOWED].filter((t) => t !== 'br' && t !== 'hr').map((t) => `<${t}>x</${t}>`).join(''),
      [...ALLOWED].filter((t) => t !== 'br' && t !== 'hr').map((t) => `<${t}>x</${t}>`).join('')],
    ['void tags are written without an end', 'a<br>b<hr/>c<BR />', 'a<br>b<hr>c<br>'],
    ['tags are written in lower case', '<B>bold</B><EM>x</em>', '<b>bold</b><em>x</em>'],
    ['script goes with its content', 'a<script>alert(1)</script>b', 'ab'],
    ['style goes with its content, end in any case', 'a<style>x{}</STYLE >b', 'ab'],
    ['style without an end takes the rest', 'a<style>body{} and more <b>text</b>', 'a'],
    ['img goes, it has no content', 'a<img src=x onerror=alert(1)>b', 'ab'],
    ['a self-closed dropped tag takes nothing more', 'a<svg/>b', 'ab'],
    ['iframe, object, form, template, noscript go', '<iframe>1</iframe><object>2</object><form>3</form><template>4</template><noscript>5</noscript>x', 'x'],
    ['an unknown element goes but keeps its text', '<blink>hi</blink> <marquee>yo</marquee>', 'hi yo'],
    ['event attributes go', '<b onclick="alert(1)" onmouseover=x>t</b>', '<b>t</b>'],
    ['class and id go', '<p class="x" id=y>t</p>', '<p>t</p>'],
    ['https link kept as written', '<a href="https://example.org/a?b=1&amp;c=2">x</a>', '<a href="https://example.org/a?b=1&amp;c=2">x</a>'],
    ['mailto link kept, trimmed, in any case', "<a HREF=' MAILTO:team@example.org '>m</a>", '<a href="MAILTO:team@example.org">m</a>'],
    ['javascript link dropped, text kept', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['javascript with entity trick dropped', '<a href="jav&#x61;script:alert(1)">x</a>', '<a>x</a>'],
    ['data link dropped', '<a href="data:text/html,<script>">x</a>', '<a>x</a>'],
    ['http link dropped', '<a href="http://example.org">x</a>', '<a>x</a>'],
    ['href on another tag dropped', '<b href="https://example.org">x</b>', '<b>x</b>'],
    ['a quote in a link value is escaped', `<a href='https://e.org/"onmouseover="x'>l</a>`, '<a href="https://e.org/&quot;onmouseover=&quot;x">l</a>'],
    ['hex colour kept', '<span style="color:#ff8800">x</span>', '<span style="color:#ff8800">x</span>'],
    ['named colour kept with spaces and semicolon', '<span style=" Color : Gold ; ">x</span>', '<span style="Color : Gold ;">x</span>'],
    ['rgba colour kept', '<span style="color: rgba(10, 20, 30, 0.5)">x</span>', '<span style="color: rgba(10, 20, 30, 0.5)">x</span>'],
    ['a second property drops the style', '<span style="color:red; background:blue">x</span>', '<span>x</span>'],
    ['a url drops the style', '<span style="color:url(https://e.org/x)">x</span>', '<span>x</span>'],
    ['a background drops the style', '<p style="background-image:url(x)">x</p>', '<p>x</p>'],
    ['unclosed bold and list are closed at the end', '<b>x<ul><li>y', '<b>x<ul><li>y</li></ul></b>'],
    ['a closing tag never opened is ignored', 'a</b>b</div>', 'ab'],
    ['closing the outer closes the inner first', '<div><b><i>x</div>y', '<div><b><i>x</i></b></div>y'],
    ['a lone & is escaped, references stay', 'a & b &amp; &#39; &#x1F600; &hearts; &x;', 'a &amp; b &amp; &#39; &#x1F600; &hearts; &amp;x;'],
    ['< without a tag name is escaped', 'a < b <3 <> <', 'a &lt; b &lt;3 &lt;&gt; &lt;'],
    ['> and " in text are escaped', 'a > "b" \'c\'', 'a &gt; &quot;b&quot; \'c\''],
    ['a comment is removed', 'a<!-- <script>x</script> -->b', 'ab'],
    ['an unterminated comment removes the rest', 'a<!-- <b>never', 'a'],
    ['a tag that never ends is text', '<b class="x', '&lt;b class=&quot;x'],
    ['an entity cannot hide a tag', '&lt;script&gt;alert(1)&lt;/script&gt;', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['attribute without value', '<b hidden>x</b>', '<b>x</b>'],
    ['a self-closing slash on an allowed tag is ignored', '<b/>x', '<b>x</b>'],
    ['unquoted value with a slash', '<a href=https://e.org/>x</a>', '<a href="https://e.org/">x</a>'],
    ['nested dropped tag names in text', '<script>"</script>"</script>after', '&quot;after'],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.equal(formatNotice(input), expected));
  }

  test('the scanner reads exactly the tags the pattern reads, on random texts', () => {
    const random = seeded(19);
    for (let round = 0; round < 3000; round++) {
      const text = randomText(random, 1 + Math.floor(random() * 60));
      for (let i = 0; i < text.length; i++) {
        if (text[i] !== '<') continue;
        assert.deepEqual(readTag(text, i), patternTag(text, i), JSON.stringify({ text, i }));
      }
    }
  });

  test('a random text comes out as a sanitised notice, which formatting again leaves as it is', () => {
    const random = seeded(23);
    for (let round = 0; round < 3000; round++) {
      const text = randomText(random, 1 + Math.floor(random() * 60));
      const out = formatNotice(text);
      assert.equal(sanitisedFault(out), null, JSON.stringify({ text, out }));
      assert.equal(formatNotice(out), out, JSON.stringify(text));
    }
  });

  test('a long notice of "<a " repeated is formatted in one pass', () => {
    const text = '<a '.repeat(80_000);
    assert.equal(formatNotice(text), '&lt;a '.repeat(80_000));
    const quoted = '<a x="' + '<a y=1 '.repeat(30_000);
    assert.equal(formatNotice(quoted), '&lt;a x=&quot;' + '&lt;a y=1 '.repeat(30_000));
  });
});

describe('olderThan', () => {
  const cases = [
    ['0.6.14', '0.6.9', false], ['0.6.14', '0.7.0', true], ['0.6.14', '0.6.14', false], ['1.0.0', '0.9.9', false],
    ['0.6.14-beta.2', '0.6.15', true], ['0.6.14', '0.6.15-rc1', true], ['0.6.14', '1.2', false], ['dev', '1.0.0', false],
    ['1.2.3', null, false], ['2.0.0', '10.0.0', true],
  ];
  for (const [version, minimum, expected] of cases) {
    test(`${version} against ${minimum}`, () => assert.equal(olderThan(version, minimum), expected));
  }
});

describe('serviceView', () => {
  const now = Date.parse('2026-12-17T08:00:00Z');
  const later = '2026-12-17T09:00:00Z';
  const past = '2026-12-17T07:00:00Z';
  const status = (over = {}, game = {}) => ({
    emailCodes: true, maintenance: false, maintenanceUntil: null, motd: null, warnings: [],
    game: { online: true, maintenance: false, maintenanceUntil: null, motd: null, minLauncher: null, ...game }, ...over,
  });
  const blocks = [
    ['a failed read is down', null, { kind: 'down' }],
    ['all clear', status(), null],
    ['no game status', status({ game: null }), null],
    ['outdated', status({}, { minLauncher: '0.7.0' }), { kind: 'outdated', min: '0.7.0' }],
    ['a two-number minimum never blocks', status({}, { minLauncher: '1.2' }), null],
    ['outdated wins over game off and maintenance', status({ maintenance: true }, { minLauncher: '9.0.0', online: false, maintenance: true }), { kind: 'outdated', min: '9.0.0' }],
    ['game off wins over maintenance', status({ maintenance: true }, { online: false }), { kind: 'gameOff' }],
    ['service maintenance with an end', status({ maintenance: true, maintenanceUntil: later }), { kind: 'maintenance', scope: 'all', until: Date.parse(later) }],
    ['service maintenance without an end', status({ maintenance: true }), { kind: 'maintenance', scope: 'all', until: null }],
    ['an unreadable end counts as none', status({ maintenance: true, maintenanceUntil: 'soon' }), { kind: 'maintenance', scope: 'all', until: null }],
    ['a maintenance whose end has passed is over', status({ maintenance: true, maintenanceUntil: past }), null],
    ['service maintenance wins over the game one', status({ maintenance: true }, { maintenance: true, maintenanceUntil: later }), { kind: 'maintenance', scope: 'all', until: null }],
    ['game maintenance', status({}, { maintenance: true, maintenanceUntil: later }), { kind: 'maintenance', scope: 'game', until: Date.parse(later) }],
  ];
  for (const [name, input, expected] of blocks) {
    test(`block: ${name}`, () => assert.deepEqual(serviceView(input, '0.6.14', now).block, expected));
  }

  test('notices come service first, sanitised', () => {
    const view = serviceView(status({ motd: '<b>all</b><script>x</script>' }, { motd: '<i>game' }), '0.6.14', now);
    assert.deepEqual(view.notices, [{ scope: 'all', html: '<b>all</b>' }, { scope: 'game', html: '<i>game</i>' }]);
    assert.equal(noticeKey(view.notices[1]), 'game:<i>game</i>');
  });

  test('warnings: only known, future ones, soonest first, ties in the service order', () => {
    const at1 = '2026-12-17T08:30:00Z';
    const at2 = '2026-12-17T08:10:00Z';
    const view = serviceView(status({ warnings: [
      { action: 'close_rooms', scope: 'game', at: at1 },
      { action: 'restart', scope: 'all', at: at2 },
      { action: 'game_off', scope: 'game', at: at1 },
      { action: 'restart', scope: 'game', at: at1 },
      { action: 'restart', scope: 'then', at: at1 },
      { action: 'explode', scope: 'all', at: at1 },
      { action: 'maint_on', scope: 'all', at: past },
      { action: 'maint_on', scope: 'game', at: 'tomorrow-ish' },
      { action: 'maint_on', scope: 'game', at: at1 },
    ] }), '0.6.14', now);
    assert.deepEqual(view.warnings.map((w) => [w.key, w.thenKey]), [
      ['warnRestart', 'thenRestart'], ['warnCloseRooms', 'thenCloseRooms'], ['warnGameOff', 'thenGameOff'],
      ['warnMaintenanceGame', 'thenMaintenance'],
    ]);
  });

  test('a maint_on for a maintenance already on is not shown', () => {
    const warnings = [{ action: 'maint_on', scope: 'all', at: later }, { action: 'maint_on', scope: 'game', at: later }];
    assert.deepEqual(serviceView(status({ maintenance: true, warnings }), '0.6.14', now).warnings.map((w) => w.key), ['warnMaintenanceGame']);
    assert.deepEqual(serviceView(status({ warnings }, { maintenance: true }), '0.6.14', now).warnings.map((w) => w.key), ['warnMaintenanceAll']);
  });
});

test('minutesUntil rounds up and is at least 1', () => {
  for (const [ms, minutes] of [[-5000, 1], [0, 1], [1, 1], [60_000, 1], [60_001, 2], [600_000, 10]]) {
    assert.equal(minutesUntil(1_000_000 + ms, 1_000_000), minutes);
  }
});
