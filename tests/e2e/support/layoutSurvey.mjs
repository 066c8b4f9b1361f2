// The layout survey of one screen of the real window: what the page itself can tell about its drawing (boxes,
// clipping, styles) runs in the page through WebDriver; what only the drawn pixels tell (contrast, one dialog
// showing through another) is measured on the window's screenshots here.
import { execFileSync } from 'node:child_process';
import { crc32, deflateSync } from 'node:zlib';

/**
 * Runs in the page (passed as source to WebDriver). Answers:
 * - `faults`: texts overlapping other texts or images, texts clipped or spilling out of their box or the window,
 *   buttons and fields no rule of ours styles, tick boxes the engine draws, things of the Account view that touch,
 *   and lines whose letters the face they name first does not all hold where an embedded face holds them;
 * - `texts`: each text box of the top layer with its line rectangles, colour and size, for the contrast check;
 * - `lower`: the open dialogs (and the shell) that must not show through the top dialog, and `cover`, the region
 *   where they must not show.
 */
export function surveyPage() {
  const SLACK = 2;
  const faults = [];
  const modals = [...document.querySelectorAll('[data-modal]')].filter((modal) => isDrawn(modal));
  const zOf = (element) => Number(getComputedStyle(element).zIndex) || 0;
  modals.sort((a, b) => zOf(a) - zOf(b));
  const top = modals.at(-1) ?? null;
  const name = (element) => {
    const id = element.id ? `#${element.id}` : '';
    const classes = [...element.classList].slice(0, 2).map((c) => `.${c}`).join('');
    const text = [...element.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('').trim().slice(0, 40);
    return `${element.localName}${id}${classes}${text ? ` "${text}"` : ''}`;
  };

  function isDrawn(element) {
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || Number(style.opacity) < 0.05) return false;
    }
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    // A box of a pixel or less is there for screen readers only.
    return style.visibility === 'visible' && box.width > 1 && box.height > 1;
  }
  function opacityOf(element) {
    let value = 1;
    for (let e = element; e; e = e.parentElement) value *= Number(getComputedStyle(e).opacity);
    return value;
  }
  // Only what lies in the top dialog (or, without one, the page) and the layers above it are looked at: whatever
  // lies below a dialog is covered by it.
  const layersAbove = top ? [...document.body.children].filter((e) => e !== top && zOf(e) > zOf(top) && getComputedStyle(e).position === 'fixed') : [];
  const inScope = (element) => !top || top.contains(element) || layersAbove.some((layer) => layer.contains(element));
  const decorative = (element) => element.closest('.backdrop, [aria-hidden="true"]') !== null;

  // ---- Text boxes: elements with text of their own ----
  const boxes = new Map();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!/\S/.test(node.data)) continue;
    const element = node.parentElement;
    if (!element || element.closest('script, style, template, option, select, textarea')) continue;
    if (!inScope(element) || decorative(element)) continue;
    if (!boxes.has(element)) {
      if (!isDrawn(element)) continue;
      boxes.set(element, []);
    }
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) if (rect.width > 0.5 && rect.height > 0.5) boxes.get(element).push(rect);
  }
  const texts = [];
  const glyphs = [];
  for (const [element, rects] of boxes) {
    if (rects.length === 0) continue;
    const style = getComputedStyle(element);
    const size = parseFloat(style.fontSize);
    const weight = Number(style.fontWeight) || 400;
    const fill = style.webkitTextFillColor && style.webkitTextFillColor !== style.color ? style.webkitTextFillColor : style.color;
    texts.push({
      name: name(element),
      rects: rects.map((r) => shownPart(element, r)).filter((r) => r.w > 0 && r.h > 0),
      colour: fill,
      opacity: opacityOf(element),
      large: size >= 24 || (size >= 18.66 && weight >= 700),
    });
    // The glyphs' own band: the middle of a line's box, so that a tight line height or an accent's room does not
    // count as overlapping.
    for (const r of rects) glyphs.push({ element, left: r.left + 1, right: r.right - 1, top: r.top + r.height * 0.22, bottom: r.bottom - r.height * 0.22 });
    checkClipping(element, rects, style);
  }
  for (const field of document.querySelectorAll('input, textarea')) {
    if (!inScope(field) || !isDrawn(field) || !field.value || ['checkbox', 'radio', 'range', 'hidden'].includes(field.type)) continue;
    const style = getComputedStyle(field);
    const box = field.getBoundingClientRect();
    const pad = (side) => parseFloat(style[`padding${side}`]) + parseFloat(style[`border${side}Width`]);
    const size = parseFloat(style.fontSize);
    const lineHeight = Math.min(box.height - pad('Top') - pad('Bottom'), size * 1.3);
    texts.push({
      name: name(field) + ` value "${field.value.slice(0, 30)}"`,
      rects: [{ x: box.left + pad('Left'), y: box.top + (box.height - lineHeight) / 2, w: box.width - pad('Left') - pad('Right'), h: lineHeight }],
      colour: style.color,
      opacity: opacityOf(field),
      large: size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700),
    });
  }

  // The part of a line that is not scrolled or clipped out of sight.
  function shownPart(element, r) {
    let [left, top, right, bottom] = [Math.max(0, r.left), Math.max(0, r.top), Math.min(innerWidth, r.right), Math.min(innerHeight, r.bottom)];
    for (let self = element.parentElement; self && self !== document.documentElement; self = self.parentElement) {
      const s = getComputedStyle(self);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const box = self.getBoundingClientRect();
      left = Math.max(left, box.left + self.clientLeft);
      top = Math.max(top, box.top + self.clientTop);
      right = Math.min(right, box.left + self.clientLeft + self.clientWidth);
      bottom = Math.min(bottom, box.top + self.clientTop + self.clientHeight);
    }
    return { x: left, y: top, w: right - left, h: bottom - top };
  }

  function checkClipping(element, rects, style) {
    const own = element.getBoundingClientRect();
    const ellipsis = (e) => getComputedStyle(e).textOverflow === 'ellipsis';
    for (const r of rects) {
      const band = { left: r.left, right: r.right, top: r.top + r.height * 0.22, bottom: r.bottom - r.height * 0.22 };
      if (style.display !== 'inline' && !ellipsis(element)) {
        const out = band.left < own.left - SLACK || band.right > own.right + SLACK || band.top < own.top - SLACK || band.bottom > own.bottom + SLACK;
        if (out) faults.push(`text spills out of its box: ${name(element)} (text ${rect(r)}, box ${rect(own)})`);
      }
      let scrollsVertically = false;
      for (let self = element; self && self !== document.documentElement; self = self.parentElement) {
        const s = getComputedStyle(self);
        if (s.display === 'inline' || s.display === 'contents') continue;
        const box = self.getBoundingClientRect();
        const inner = {
          left: box.left + self.clientLeft, right: box.left + self.clientLeft + self.clientWidth,
          top: box.top + self.clientTop, bottom: box.top + self.clientTop + self.clientHeight,
        };
        if (s.overflowX !== 'visible' && !ellipsis(self) && (band.left < inner.left - SLACK || band.right > inner.right + SLACK))
          faults.push(`text clipped sideways by ${name(self)}: ${name(element)} (text ${rect(r)})`);
        // A column that scrolls shows its lines by scrolling; what holds it clips nothing of them.
        if (s.overflowY === 'auto' || s.overflowY === 'scroll') scrollsVertically = true;
        else if (!scrollsVertically && s.overflowY !== 'visible' && (band.top < inner.top - SLACK || band.bottom > inner.bottom + SLACK))
          faults.push(`text clipped by ${name(self)}: ${name(element)} (text ${rect(r)})`);
      }
      if (band.left < -SLACK || band.right > innerWidth + SLACK || (!scrollsVertically && (band.top < -SLACK || band.bottom > innerHeight + SLACK)))
        faults.push(`text outside the window: ${name(element)} (text ${rect(r)})`);
    }
  }

  // ---- Overlaps: text on text, text on an image it does not hold ----
  for (let i = 0; i < glyphs.length; i += 1)
    for (let j = i + 1; j < glyphs.length; j += 1) {
      const [a, b] = [glyphs[i], glyphs[j]];
      if (a.element === b.element || !meets(a, b)) continue;
      faults.push(`texts overlap: ${name(a.element)} and ${name(b.element)} at ${rect(a)}`);
    }
  const images = [...document.querySelectorAll('img, svg, canvas, video')].filter((image) =>
    !image.parentElement?.closest('svg') && inScope(image) && !decorative(image) && isDrawn(image));
  for (const image of images) {
    const box = image.getBoundingClientRect();
    for (const g of glyphs) {
      if (g.element.contains(image) || !meets(g, box)) continue;
      faults.push(`text overlaps an image: ${name(g.element)} and ${name(image)} at ${rect(g)}`);
    }
  }
  const seen = new Set();
  const unique = (list) => list.filter((fault) => !seen.has(fault) && seen.add(fault));

  // ---- Faces: a line is drawn in one typeface ----
  // A letter or digit that one of the embedded faces holds must be held by the embedded face the line's style names
  // first: otherwise the engine draws it in another face beside the first one's letters. Scripts no embedded face
  // holds (Japanese, Korean, Chinese) are the system's to draw.
  const held = new Map();
  for (const face of document.fonts) {
    const family = face.family.replace(/^["']|["']$/g, '');
    if (face.status === 'error') faults.push(`the embedded face ${family} ${face.weight} did not load`);
    const list = held.get(family) ?? [];
    for (const part of face.unicodeRange.split(',')) {
      const match = /U\+([0-9A-F?]+)(?:-([0-9A-F]+))?/i.exec(part.trim());
      if (!match) continue;
      const from = parseInt(match[1].replace(/\?/g, '0'), 16);
      list.push([from, match[2] ? parseInt(match[2], 16) : parseInt(match[1].replace(/\?/g, 'F'), 16)]);
    }
    held.set(family, list);
  }
  const holds = (family, code) => held.get(family).some(([from, to]) => code >= from && code <= to);
  const embeddedHold = (code) => [...held.keys()].some((family) => holds(family, code));
  for (const element of boxes.keys()) {
    const first = getComputedStyle(element).fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '');
    if (!held.has(first)) continue;
    const own = [...element.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('');
    const strays = new Set();
    for (const character of own.match(/[\p{L}\p{N}]/gu) ?? []) {
      const code = character.codePointAt(0);
      if (embeddedHold(code) && !holds(first, code)) strays.add(character);
    }
    if (strays.size > 0) faults.push(`two typefaces in one line: ${name(element)} (${first} holds no ${[...strays].slice(0, 8).join('')})`);
  }

  // ---- Controls no rule of ours styles keep the browser's grey look ----
  const shaping = /^(background|border|-webkit-appearance|appearance|accent-color)/;
  const rules = [];
  const gather = (list) => {
    for (const rule of list) {
      if (rule instanceof CSSStyleRule) {
        if ([...rule.style].some((property) => shaping.test(property))) rules.push(rule.selectorText);
      } else if (rule instanceof CSSMediaRule) {
        if (matchMedia(rule.media.mediaText).matches) gather(rule.cssRules);
      } else if (rule.cssRules) gather(rule.cssRules);
    }
  };
  for (const sheet of document.styleSheets) {
    try {
      gather(sheet.cssRules);
    } catch {}
  }
  const parts = (selector) => {
    const out = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < selector.length; i += 1) {
      if ('([' .includes(selector[i])) depth += 1;
      else if (')]'.includes(selector[i])) depth -= 1;
      else if (selector[i] === ',' && depth === 0) {
        out.push(selector.slice(start, i));
        start = i + 1;
      }
    }
    out.push(selector.slice(start));
    return out.map((s) => s.trim()).filter((s) => !s.includes('::'));
  };
  const matches = (element, selector) => parts(selector).some((part) => {
    try {
      return element.matches(part);
    } catch {
      return false;
    }
  });
  for (const control of document.querySelectorAll('button, input, select, textarea')) {
    if (control.type === 'hidden' || !inScope(control) || !isDrawn(control)) continue;
    if (control.getAttribute('style') && shaping.test(control.style.cssText)) continue;
    if (!rules.some((selector) => matches(control, selector))) faults.push(`drawn in the browser's own look: ${name(control)}`);
    // A tick box keeps the engine's drawing (a plain square) unless a rule of ours draws it whole.
    else if (['checkbox', 'radio'].includes(control.type) && !control.closest('.toggle') && getComputedStyle(control).appearance !== 'none')
      faults.push(`a tick box in the engine's own look: ${name(control)}`);
  }

  // ---- The Account view: its panels, the things in a panel, a row's buttons, a field and its label, and the status
  // light and its text each keep a gap; the devices are rows, not a bulleted list ----
  const account = document.querySelector('section.view.is-active[data-view="account"]');
  if (account && inScope(account)) {
    const GAP = 6;
    const label = (element) => element.id ? `#${element.id}` : name(element);
    const apart = (a, b, where) => {
      const [x, y] = [a.getBoundingClientRect(), b.getBoundingClientRect()];
      const sameLine = y.top < x.bottom - 1 && x.top < y.bottom - 1;
      const gap = sameLine ? Math.max(y.left - x.right, x.left - y.right) : y.top - x.bottom;
      if (gap < GAP - 0.5) faults.push(`touching in the Account view (${where}): ${label(a)} and ${label(b)} ${Math.round(gap)} px apart`);
    };
    const inOrder = (parent, where) => {
      const children = [...parent.children].filter(isDrawn);
      for (let i = 1; i < children.length; i += 1) apart(children[i - 1], children[i], where);
    };
    for (const holder of account.querySelectorAll('#account-tavrine, #account-local')) if (isDrawn(holder)) inOrder(holder, 'panels');
    for (const panel of account.querySelectorAll('.panel')) {
      if (!isDrawn(panel)) continue;
      inOrder(panel, 'a panel');
      for (const row of panel.querySelectorAll('.account-row, .account-verify, .account-devices, .field')) if (isDrawn(row)) inOrder(row, 'a row');
    }
    const badge = document.getElementById('account-badge');
    if (badge && isDrawn(badge)) {
      const gap = document.getElementById('account-badge-text').getBoundingClientRect().left - badge.querySelector('.dot').getBoundingClientRect().right;
      if (gap < GAP - 0.5) faults.push(`touching in the Account view: the status light ${Math.round(gap)} px from its text`);
    }
    const devices = document.getElementById('account-devices');
    if (devices && isDrawn(devices) && getComputedStyle(devices).listStyleType !== 'none') faults.push('the Account view lists the devices with bullets');
  }

  // ---- What must not show through the top dialog ----
  let lower = [];
  let cover = null;
  if (top) {
    lower = modals.slice(0, -1).map((m) => `#${m.id}`);
    const panel = top.firstElementChild?.getBoundingClientRect();
    if (top.id === 'welcome') {
      lower.push('.shell');
      cover = { x: 0, y: 0, w: innerWidth, h: innerHeight };
    } else if (panel) {
      // The panel's own shape: what lies below shows beside its rounded corners by design.
      const radius = parseFloat(getComputedStyle(top.firstElementChild).borderTopLeftRadius) || 0;
      cover = { x: panel.left, y: panel.top, w: panel.width, h: panel.height, radius };
    }
  }
  return { faults: unique(faults), texts, lower, cover, top: top?.id ?? null, width: innerWidth, height: innerHeight };

  function meets(a, b) {
    const overlapX = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const overlapY = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    return overlapX > SLACK && overlapY > SLACK;
  }
  function rect(r) {
    const x = r.left ?? r.x;
    const y = r.top ?? r.y;
    return `${Math.round(x)},${Math.round(y)} ${Math.round((r.right ?? x + r.width) - x)}x${Math.round((r.bottom ?? y + r.height) - y)}`;
  }
}

/**
 * Runs in the page: holds every endless animation still at its start and ends the others, so two screenshots
 * agree. Paused where it happens to be, a spore could stay drawn a frame earlier until something else redraws it;
 * moved to its start it is drawn anew.
 */
export function holdStill() {
  for (const animation of document.getAnimations()) {
    const timing = animation.effect?.getComputedTiming();
    if (timing && timing.iterations === Infinity) {
      animation.pause();
      animation.currentTime = 0;
    } else animation.finish();
  }
}

/**
 * Runs in the page: with `on`, hides every text (or, given `selectors`, those elements) through one rule added to
 * the page's own sheet; with `on` false, takes the rule away again.
 */
export function maskLayer(on, selectors) {
  const sheet = [...document.styleSheets].find((s) => (s.href ?? '').endsWith('styles.css'));
  const marker = '--layout-survey';
  for (let i = sheet.cssRules.length - 1; i >= 0; i -= 1) if (sheet.cssRules[i].cssText.includes(marker)) sheet.deleteRule(i);
  if (!on) return;
  const rule = selectors
    ? `${selectors.join(', ')} { ${marker}: 1; visibility: hidden !important; }`
    : `*, *::before, *::after, ::placeholder { ${marker}: 1; color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; caret-color: transparent !important; }`;
  sheet.insertRule(rule, sheet.cssRules.length);
}

// ---- Pixels ---------------------------------------------------------------------------------------------------

function parseColour(text) {
  const m = /rgba?\(([^)]+)\)/.exec(text);
  if (!m) return null;
  const [r, g, b, a = '1'] = m[1].split(/[ ,/]+/).filter(Boolean);
  return { r: Number(r), g: Number(g), b: Number(b), a: Number(a) };
}

const LINEAR = Float64Array.from({ length: 256 }, (_, value) => {
  const c = value / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
});
const channel = (value) => LINEAR[Math.round(value)];
const luminance = (r, g, b) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);

/**
 * The contrast of each text against the pixels drawn behind it (`behind`: the screenshot with every text made
 * transparent). The measure of a text is the contrast that nine tenths of the pixels behind it reach. Answers the
 * faults.
 */
export function contrastFaults(texts, behind, scale) {
  const faults = [];
  for (const text of texts) {
    const colour = parseColour(text.colour);
    if (!colour) continue;
    const alpha = colour.a * text.opacity;
    if (alpha < 0.05) continue;
    const ratios = [];
    for (const r of text.rects) {
      const [x0, y0] = [Math.max(0, Math.floor(r.x * scale)), Math.max(0, Math.floor(r.y * scale))];
      const [x1, y1] = [Math.min(behind.width, Math.ceil((r.x + r.w) * scale)), Math.min(behind.height, Math.ceil((r.y + r.h) * scale))];
      // A large text is measured on every other pixel each way.
      const step = (x1 - x0) * (y1 - y0) > 20000 ? 2 : 1;
      for (let y = y0; y < y1; y += step)
        for (let x = x0; x < x1; x += step) {
          const i = (y * behind.width + x) * 4;
          const [br, bg, bb] = [behind.pixels[i], behind.pixels[i + 1], behind.pixels[i + 2]];
          const fore = luminance(br + (colour.r - br) * alpha, bg + (colour.g - bg) * alpha, bb + (colour.b - bb) * alpha);
          const back = luminance(br, bg, bb);
          ratios.push((Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05));
        }
    }
    if (ratios.length === 0) continue;
    const sorted = Float64Array.from(ratios).sort();
    const measure = sorted[Math.floor(sorted.length * 0.1)];
    const needed = text.large ? 3 : 4.5;
    if (measure < needed) faults.push(`contrast ${measure.toFixed(2)}:1 (needs ${needed}:1): ${text.name} in ${text.colour}`);
  }
  return faults;
}

/**
 * Whether the middle of screen pixel (`x`, `y`) lies inside `cover` (CSS pixels, with its corner `radius`) by at
 * least a pixel: the pixels of the cover's edge are shared with what lies around it.
 */
export function insideCover(cover, x, y, scale) {
  const [px, py] = [(x + 0.5) / scale, (y + 0.5) / scale];
  const [left, top, right, bottom] = [cover.x + 1, cover.y + 1, cover.x + cover.w - 1, cover.y + cover.h - 1];
  if (px < left || px > right || py < top || py > bottom) return false;
  const radius = cover.radius ?? 0;
  const cx = Math.min(Math.max(px, left + radius), right - radius);
  const cy = Math.min(Math.max(py, top + radius), bottom - radius);
  return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2;
}

/**
 * Where two screenshots differ inside `cover` (CSS pixels; see insideCover): the bounding box of the differing
 * pixels and their count, or null when fewer than `least` differ.
 */
export function difference(a, b, cover, scale, least = 500) {
  let count = 0;
  let box = null;
  const [x0, y0] = [Math.max(0, Math.floor(cover.x * scale)), Math.max(0, Math.floor(cover.y * scale))];
  const [x1, y1] = [Math.min(a.width, Math.ceil((cover.x + cover.w) * scale)), Math.min(a.height, Math.ceil((cover.y + cover.h) * scale))];
  for (let y = y0; y < y1; y += 1)
    for (let x = x0; x < x1; x += 1) {
      if (!insideCover(cover, x, y, scale)) continue;
      const i = (y * a.width + x) * 4;
      const far = Math.abs(a.pixels[i] - b.pixels[i]) + Math.abs(a.pixels[i + 1] - b.pixels[i + 1]) + Math.abs(a.pixels[i + 2] - b.pixels[i + 2]);
      if (far <= 30) continue;
      count += 1;
      box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) } : { x0: x, y0: y, x1: x, y1: y };
    }
  if (count < least) return null;
  const css = (v) => Math.round(v / scale);
  return { count, at: `${css(box.x0)},${css(box.y0)} ${css(box.x1 - box.x0)}x${css(box.y1 - box.y0)}` };
}

/**
 * The window `id` on `display` (or the whole screen, for "root") as the X server holds it, read through xwd:
 * { width, height, pixels } (RGBA).
 */
export function windowImage(display, id) {
  const dump = execFileSync('xwd', ['-silent', ...(id === 'root' ? ['-root'] : ['-id', id])], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
  const field = (index) => dump.readUInt32BE(index * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] = [
    field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  const bytesPerPixel = bitsPerPixel / 8;
  if (bytesPerPixel !== 3 && bytesPerPixel !== 4) throw new Error(`xwd: ${bitsPerPixel} bits a pixel`);
  const start = headerSize + colours * 12;
  const pixels = Buffer.alloc(width * height * 4);
  const read = bytesPerPixel === 4 ? (byteOrder === 0 ? 'readUInt32LE' : 'readUInt32BE') : null;
  for (let y = 0; y < height; y += 1)
    for (let x = 0, at = start + y * bytesPerLine, i = y * width * 4; x < width; x += 1, at += bytesPerPixel, i += 4) {
      const value = read ? dump[read](at) : byteOrder === 0 ? dump.readUIntLE(at, 3) : dump.readUIntBE(at, 3);
      pixels[i] = (value >> 16) & 255;
      pixels[i + 1] = (value >> 8) & 255;
      pixels[i + 2] = value & 255;
      pixels[i + 3] = 255;
    }
  return { width, height, pixels };
}

/** The image as a PNG file's bytes (8-bit RGBA, no filtering). */
export function encodePng({ width, height, pixels }) {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) pixels.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 1 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}
