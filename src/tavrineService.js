// The online service's state as the pages show it: the notice sanitiser, the version comparison and the view
// of what keeps the player out of new rooms. No page access here, so every function runs alone in node.

/** Tags a notice keeps. */
export const ALLOWED = new Set([
  'b', 'strong', 'i', 'em', 'u', 's', 'del', 'ins', 'mark', 'small', 'sub', 'sup', 'code', 'kbd', 'br', 'p', 'div',
  'span', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'pre', 'hr', 'a',
]);

/** Tags without a closing tag. */
export const VOID = new Set(['br', 'hr', 'img', 'input', 'link', 'meta', 'base', 'source', 'embed', 'col', 'area', 'wbr', 'track']);

/** Tags removed together with everything inside them. */
export const DROPPED = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'img', 'picture', 'video', 'audio', 'source',
  'svg', 'math', 'canvas', 'form', 'input', 'button', 'textarea', 'select', 'link', 'meta', 'base', 'template',
  'noscript', 'title', 'head',
]);

/** A link value a notice may keep. */
export const SAFE_LINK = /^(?:https|mailto):/i;
/** A style value a notice may keep: one colour and nothing else. Written so that no input makes it backtrack far. */
export const SAFE_COLOR = /^\s*color\s*:\s*(?:#[0-9a-f]{3,8}|[a-z]+|rgba?\([0-9\s.,%]+\))\s*(?:;\s*)?$/i;
const ENTITY = /&(?:#[0-9]{1,7}|#x[0-9a-f]{1,6}|[a-z][a-z0-9]{1,31});/iy;

/** Scheduled actions the launcher warns about: head key by scope, and the text that follows. */
export const WARNINGS = {
  maint_on: { all: 'warnMaintenanceAll', game: 'warnMaintenanceGame', then: 'thenMaintenance' },
  restart: { all: 'warnRestart', then: 'thenRestart' },
  game_off: { game: 'warnGameOff', then: 'thenGameOff' },
  close_rooms: { game: 'warnCloseRooms', then: 'thenCloseRooms' },
};

const SPACE = /\s/;
const isSpace = (ch) => ch !== undefined && SPACE.test(ch);
const isAsciiLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isAsciiDigit = (c) => c >= 48 && c <= 57;
const isAttrNameChar = (ch) => ch !== undefined && !isSpace(ch) && ch !== '"' && ch !== "'" && ch !== '>' && ch !== '/' && ch !== '=';
const isUnquotedChar = (ch) =>
  ch !== undefined && !isSpace(ch) && ch !== '"' && ch !== "'" && ch !== '=' && ch !== '<' && ch !== '>' && ch !== '`';

/** Escapes notice text: "&" stays only where a character reference starts; < > and " become references. */
export function escapeText(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '&') {
      ENTITY.lastIndex = i;
      const match = ENTITY.exec(text);
      if (match) {
        out += match[0];
        i += match[0].length - 1;
      } else out += '&amp;';
    } else if (ch === '<') out += '&lt;';
    else if (ch === '>') out += '&gt;';
    else if (ch === '"') out += '&quot;';
    else out += ch;
  }
  return out;
}

/**
 * Reads a tag at `start` (which holds "<"). Answers {closing, name, attributes: [{name, value}], selfClosing, end}
 * with `end` just past ">", or null when no tag stands there. Deterministic: every position is read once per state,
 * and `dead` (shared over one notice: {loop, value}, one byte per position) remembers the states a failed read went through, so that a later read that
 * reaches one of them fails at once. That keeps a whole notice linear however many "<" it holds.
 */
export function readTag(text, start, dead = null) {
  let i = start + 1;
  const closing = text[i] === '/';
  if (closing) i++;
  if (!isAsciiLetter(text.charCodeAt(i))) return null;
  const nameStart = i;
  while (isAsciiLetter(text.charCodeAt(i)) || isAsciiDigit(text.charCodeAt(i))) i++;
  const name = text.slice(nameStart, i);
  const attributes = [];
  const visited = [];
  const fail = () => {
    if (dead) for (const key of visited) if (key >= 0) dead.loop[key] = 1; else dead.value[-key - 1] = 1;
    return null;
  };
  for (;;) {
    // Between attributes: the same position always leads to the same outcome.
    if (dead?.loop[i]) return fail();
    visited.push(i);
    let j = i;
    while (isSpace(text[j])) j++;
    if (j > i && isAttrNameChar(text[j])) {
      const attrStart = j;
      while (isAttrNameChar(text[j])) j++;
      const attrName = text.slice(attrStart, j);
      let k = j;
      while (isSpace(text[k])) k++;
      if (text[k] !== '=') {
        attributes.push({ name: attrName, value: '' });
        i = j;
        continue;
      }
      k++;
      while (isSpace(text[k])) k++;
      if (dead?.value[k]) return fail();
      visited.push(-k - 1);
      const quote = text[k];
      let value;
      if (quote === '"' || quote === "'") {
        const close = text.indexOf(quote, k + 1);
        if (close < 0) return fail();
        value = text.slice(k + 1, close);
        k = close + 1;
      } else {
        const valueStart = k;
        while (isUnquotedChar(text[k])) k++;
        if (k === valueStart) return fail();
        value = text.slice(valueStart, k);
      }
      attributes.push({ name: attrName, value });
      i = k;
      continue;
    }
    let selfClosing = false;
    if (text[j] === '/') {
      selfClosing = true;
      j++;
    }
    if (text[j] !== '>') return fail();
    return { closing, name, attributes, selfClosing, end: j + 1 };
  }
}

/** The attributes an allowed tag keeps, written as ` name="value"`: safe links on `a`, a lone colour as style. */
export function keptAttributes(tag, attributes) {
  let out = '';
  for (const attribute of attributes) {
    const name = attribute.name.toLowerCase();
    const value = attribute.value.trim();
    const kept = (name === 'href' && tag === 'a' && SAFE_LINK.test(value)) || (name === 'style' && SAFE_COLOR.test(value));
    if (kept) out += ` ${name}="${escapeText(value)}"`;
  }
  return out;
}

const asciiLower = (text) => text.replace(/[A-Z]+/g, (run) => run.toLowerCase());

/** Rebuilds notice HTML from the allowlist; null or undefined give "". Linear in the text's length. */
export function formatNotice(html) {
  if (html === null || html === undefined) return '';
  const text = String(html);
  const lower = asciiLower(text);
  const dead = { loop: new Uint8Array(text.length + 2), value: new Uint8Array(text.length + 2) };
  const open = [];
  let out = '';
  let i = 0;
  while (i < text.length) {
    if (text.startsWith('<!--', i)) {
      const end = text.indexOf('-->', i + 4);
      if (end < 0) break;
      i = end + 3;
      continue;
    }
    const tag = text[i] === '<' ? readTag(text, i, dead) : null;
    if (!tag) {
      const next = text.indexOf('<', i + 1);
      const stop = next < 0 ? text.length : next;
      out += escapeText(text.slice(i, stop));
      i = stop;
      continue;
    }
    const name = tag.name.toLowerCase();
    i = tag.end;
    if (DROPPED.has(name)) {
      if (!tag.closing && !tag.selfClosing && !VOID.has(name)) {
        const endTag = lower.indexOf(`</${name}`, i);
        const close = endTag < 0 ? -1 : text.indexOf('>', endTag + 2 + name.length);
        if (close < 0) break;
        i = close + 1;
      }
    } else if (!ALLOWED.has(name)) {
      // Unknown tags go; their content stays as text.
    } else if (tag.closing) {
      const at = open.lastIndexOf(name);
      if (at >= 0) while (open.length > at) out += `</${open.pop()}>`;
    } else {
      out += `<${name}${keptAttributes(name, tag.attributes)}>`;
      if (!VOID.has(name)) open.push(name);
    }
  }
  while (open.length) out += `</${open.pop()}>`;
  return out;
}

/** True when `version` is older than `minimum`; texts that do not start with three numbers never count as older. */
export function olderThan(version, minimum) {
  const numbers = (text) => /^(\d+)\.(\d+)\.(\d+)/.exec(String(text ?? ''))?.slice(1).map(Number) ?? null;
  const a = numbers(version);
  const b = numbers(minimum);
  if (!a || !b) return false;
  for (let k = 0; k < 3; k++) if (a[k] !== b[k]) return a[k] < b[k];
  return false;
}

/** A time as ms, or null when absent, empty or unreadable. */
export function readTime(text) {
  if (text === null || text === undefined || text === '') return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

/** Whole minutes from `now` until `at`, rounded up, at least 1. */
export function minutesUntil(at, now = Date.now()) {
  return Math.max(1, Math.ceil((at - now) / 60000));
}

/** The key a closed notice is remembered by: a changed text shows again. */
export const noticeKey = (notice) => `${notice.scope}:${notice.html}`;

/**
 * What the page shows of the service: {block, notices, warnings}. `status` null means the last read failed.
 * The block is the first of outdated, game off, service maintenance and game maintenance, as the service checks.
 * Formatting a notice is remembered per text, so redraws do not sanitise again.
 */
export function serviceView(status, version, now = Date.now()) {
  if (!status) return { block: { kind: 'down' }, notices: [], warnings: [] };
  const game = status.game ?? null;
  const until = (on, text) => (on ? { on: true, until: readTime(text) } : { on: false, until: null });
  const service = until(status.maintenance === true, status.maintenanceUntil);
  const gameMaint = until(game?.maintenance === true, game?.maintenanceUntil);
  for (const m of [service, gameMaint]) if (m.on && m.until !== null && m.until <= now) m.on = false;

  let block = null;
  if (game?.minLauncher && olderThan(version, game.minLauncher)) block = { kind: 'outdated', min: game.minLauncher };
  else if (game && game.online === false) block = { kind: 'gameOff' };
  else if (service.on) block = { kind: 'maintenance', scope: 'all', until: service.until };
  else if (gameMaint.on) block = { kind: 'maintenance', scope: 'game', until: gameMaint.until };

  const notices = [];
  if (status.motd) notices.push({ scope: 'all', html: formatOnce(status.motd) });
  if (game?.motd) notices.push({ scope: 'game', html: formatOnce(game.motd) });

  const warnings = [];
  for (const warning of Array.isArray(status.warnings) ? status.warnings : []) {
    const at = readTime(warning?.at);
    const keys = WARNINGS[warning?.action];
    const key = keys && Object.hasOwn(keys, warning.scope) && warning.scope !== 'then' ? keys[warning.scope] : null;
    if (at === null || at <= now || !key) continue;
    if (warning.action === 'maint_on' && (warning.scope === 'all' ? service.on : gameMaint.on)) continue;
    warnings.push({ key, thenKey: keys.then, action: warning.action, at });
  }
  warnings.sort((x, y) => x.at - y.at);
  return { block, notices, warnings };
}

let lastFormatted = new Map();
function formatOnce(html) {
  let done = lastFormatted.get(html);
  if (done === undefined) {
    done = formatNotice(html);
    if (lastFormatted.size > 8) lastFormatted = new Map();
    lastFormatted.set(html, done);
  }
  return done;
}

/**
 * Builds a sanitised notice as nodes of `doc`, element by element in code: the text is read by the browser's inert
 * parser, and only allowed tags, safe links and a lone colour (through the style object) are carried over.
 */
export function noticeFragment(html, doc) {
  // In sanitised HTML a double quote only stands as an attribute's delimiter, so ` style="` is always an attribute.
  // It is renamed before parsing: the page's policy reports every style attribute, even in an inert document.
  const renamed = html.replaceAll(' style="', ' data-notice-color="');
  const parsed = new doc.defaultView.DOMParser().parseFromString(`<body>${renamed}</body>`, 'text/html');
  const fragment = doc.createDocumentFragment();
  const copy = (from, to) => {
    for (const node of from.childNodes) {
      if (node.nodeType === 3) to.append(doc.createTextNode(node.data));
      if (node.nodeType !== 1) continue;
      const name = node.localName;
      if (!ALLOWED.has(name)) {
        copy(node, to);
        continue;
      }
      const element = doc.createElement(name);
      const href = node.getAttribute('href');
      if (name === 'a' && href !== null && SAFE_LINK.test(href.trim())) element.setAttribute('href', href.trim());
      const style = node.getAttribute('data-notice-color');
      if (style !== null && SAFE_COLOR.test(style.trim())) {
        element.style.color = style.trim().replace(/^\s*color\s*:\s*/i, '').replace(/\s*;?\s*$/, '');
      }
      copy(node, element);
      to.append(element);
    }
  };
  copy(parsed.body, fragment);
  return fragment;
}
