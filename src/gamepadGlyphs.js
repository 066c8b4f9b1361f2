// The controller's buttons as small vector pictures, drawn the way each controller family labels them.

const SVG = 'http://www.w3.org/2000/svg';
const FACE_FILL = '#16181b';
const OUTLINE = '#a29c90';
const LIGHT = '#ece6da';
const RING = '#6d6960';
const FACES = new Set(['south', 'east', 'west', 'north']);

const LETTERS = {
  xbox: { south: ['A', '#6cbf3b'], east: ['B', '#e2473b'], west: ['X', '#3d8ee8'], north: ['Y', '#f2c230'] },
  nintendo: { south: ['B', LIGHT], east: ['A', LIGHT], west: ['Y', LIGHT], north: ['X', LIGHT] },
};
const PLAYSTATION = { south: '#7aa7e8', east: '#e8707a', west: '#d08bd8', north: '#4fc7a0' };
const BARS = {
  xbox: { previous: 'LB', next: 'RB' },
  playstation: { previous: 'L1', next: 'R1' },
  nintendo: { previous: 'L', next: 'R' },
  generic: { previous: 'L1', next: 'R1' },
};
const DOTS = { north: [12, 6.5], east: [17.5, 12], south: [12, 17.5], west: [6.5, 12] };

function node(name, attributes = {}, children = []) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  element.append(...children);
  return element;
}

function picture(width, height, children) {
  return node('svg', { viewBox: `0 0 ${width} ${height}`, width, height, 'aria-hidden': 'true', focusable: 'false' }, children);
}

const disc = (outline) => node('circle', { cx: 12, cy: 12, r: 10.5, fill: FACE_FILL, stroke: outline, 'stroke-width': 1.5 });

function letterFace(letter, colour) {
  const text = node('text', {
    x: 12, y: 16.6, 'text-anchor': 'middle', 'font-size': 13, 'font-weight': 700, fill: colour,
    'font-family': '"Barlow Condensed", Barlow, sans-serif',
  });
  text.textContent = letter;
  return picture(24, 24, [disc(colour), text]);
}

function playstationFace(button) {
  const colour = PLAYSTATION[button];
  const stroke = { fill: 'none', stroke: colour, 'stroke-width': 2 };
  const shapes = {
    south: [node('line', { x1: 8, y1: 8, x2: 16, y2: 16, ...stroke }), node('line', { x1: 16, y1: 8, x2: 8, y2: 16, ...stroke })],
    east: [node('circle', { cx: 12, cy: 12, r: 4.6, ...stroke })],
    west: [node('rect', { x: 8, y: 8, width: 8, height: 8, ...stroke })],
    north: [node('polygon', { points: '12,7.2 17,15.8 7,15.8', ...stroke })],
  };
  return picture(24, 24, [disc(colour), ...shapes[button]]);
}

function genericFace(button) {
  const dots = Object.entries(DOTS).map(([position, [cx, cy]]) =>
    position === button
      ? node('circle', { cx, cy, r: 2.6, fill: LIGHT })
      : node('circle', { cx, cy, r: 2.6, fill: 'none', stroke: RING, 'stroke-width': 1.2 }));
  return picture(24, 24, [disc(OUTLINE), ...dots]);
}

function bar(label) {
  const text = node('text', { x: 17, y: 14.2, 'text-anchor': 'middle', 'font-size': 12, fill: LIGHT,
    'font-family': '"Barlow Condensed", Barlow, sans-serif' });
  text.textContent = label;
  return picture(34, 20, [
    node('rect', { x: 0.75, y: 0.75, width: 32.5, height: 18.5, rx: 6, fill: FACE_FILL, stroke: OUTLINE, 'stroke-width': 1.5 }),
    text,
  ]);
}

function menu(family) {
  const line = { stroke: LIGHT, 'stroke-linecap': 'round' };
  const marks = family === 'nintendo'
    ? [node('line', { x1: 7.5, y1: 12, x2: 16.5, y2: 12, 'stroke-width': 2, ...line }),
       node('line', { x1: 12, y1: 7.5, x2: 12, y2: 16.5, 'stroke-width': 2, ...line })]
    : [8.5, 12, 15.5].map((y) => node('line', { x1: 7.5, y1: y, x2: 16.5, y2: y, 'stroke-width': 1.6, ...line }));
  return picture(24, 24, [disc(OUTLINE), ...marks]);
}

/**
 * The picture of a button ("south", "east", "west", "north", "previous", "next", "start") as the family
 * ("xbox", "playstation", "nintendo", "generic") draws it: an SVG element hidden from assistive technology,
 * or null for an unknown button. An unknown family gets the generic pictures.
 */
export function glyph(family, button) {
  const kind = Object.hasOwn(BARS, family) ? family : 'generic';
  if (FACES.has(button)) {
    if (kind === 'playstation') return playstationFace(button);
    if (LETTERS[kind]) return letterFace(...LETTERS[kind][button]);
    return genericFace(button);
  }
  if (button === 'previous' || button === 'next') return bar(BARS[kind][button]);
  if (button === 'start') return menu(kind);
  return null;
}
