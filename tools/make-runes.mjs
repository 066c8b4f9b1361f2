#!/usr/bin/env node
// Writes src/runes.css: the rune glyphs of the Tavrine buttons' seals in four colourways, the panels' corner
// filigrees and the buttons' embroideries, each as an SVG data address in a custom property of the root, then
// the rules that put a button's rune (data-rune) on its seal by button kind.
//
//   node tools/make-runes.mjs          write src/runes.css
//   node tools/make-runes.mjs --check  exit 1 when the committed file differs from what this writes
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const target = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'runes.css');

// Outline glyphs on a 32 x 32 grid: `d` is stroked; `dots` are small discs filled in the stroke colour.
export const GLYPHS = {
  back: { d: 'M19 8 11 16l8 8M11 16h12' },
  block: { d: 'M16 5a11 11 0 1 0 0.01 0M8.2 8.2l15.6 15.6' },
  bond: { d: 'M12 11a5 5 0 1 0 0 10h2M20 21a5 5 0 1 0 0-10h-2M12 16h8' },
  bud: { d: 'M16 27V15M16 15c-5 0-8-3-8-8 5 0 8 3 8 8zM16 15c5 0 8-3 8-8-5 0-8 3-8 8z', dots: [[16, 27]] },
  door: { d: 'M9 27V9a7 7 0 0 1 14 0v18M6 27h20', dots: [[19, 18]] },
  hands: { d: 'M6 18l5-5 4 3 4-3 7 6M11 13l-3 9 5 3M21 13l3 9-5 3' },
  key: { d: 'M13 16a5 5 0 1 1 0-0.01M18 16h9M23 16v4M26 16v3', dots: [[10, 16]] },
  lock: { d: 'M9 15h14v11H9zM12 15v-4a4 4 0 0 1 8 0v4M16 19v3' },
  more: { d: '', dots: [[9, 16], [16, 16], [23, 16]] },
  orbit: { d: 'M16 6a10 10 0 1 0 0.01 0M5 20c4 3 18 3 22-8', dots: [[16, 16], [27, 12]] },
  pod: { d: 'M16 5c6 4 9 9 9 13a9 9 0 0 1-18 0c0-4 3-9 9-13zM16 12v10' },
  quill: { d: 'M25 6C15 8 10 14 8 26M25 6c0 8-5 14-13 15M14 17l6-1' },
  rooms: { d: 'M5 26V13l6-5 6 5v13M17 26V16l5-4 5 4v10M3 26h26M10 26v-5h2v5' },
  shield: { d: 'M16 5l10 4v7c0 6-4 10-10 12-6-2-10-6-10-12V9zM12 16l3 3 6-6' },
  star: { d: 'M16 5l3.2 6.6 7.3 1-5.3 5.1 1.3 7.2L16 21.5l-6.5 3.4 1.3-7.2-5.3-5.1 7.3-1z' },
};

export const COLOURWAYS = { light: '#d9f1ff', warm: '#fff4c2', rose: '#ffe3e6', gold: '#c98a10' };

// One corner ornament (top left); the other three corners are its mirror images.
const FILIGREE = 'M3 45V18C3 9 9 3 18 3h27M8 40V21c0-7 6-13 13-13h19M14 14c6 0 8 4 5 7s-7 0-4-3M3 28c5 0 8-3 8-8M28 3c0 5-3 8-8 8';
const FILIGREE_DOTS = [[8, 8], [40, 8], [8, 40]];
const EMBROIDERIES = {
  sun: { stroke: '#e9b949', d: 'M10 9a6 6 0 1 0 0.01 0M10 3v3M10 18v3M3 15h3M14 15h3M5 10l2 2M13 18l2 2M5 20l2-2M13 12l2-2M10 21v6' },
  vine: { stroke: '#c99838', d: 'M10 2c-4 5 4 8 0 13s4 8 0 13M10 8c3-1 5 0 6 2M10 20c-3-1-5 0-6 2' },
  thorn: { stroke: '#b8862a', d: 'M10 2v26M10 7l-5-3M10 12l5-3M10 17l-5-3M10 22l5-3' },
};

function svg(width, height, stroke, strokeWidth, d, dots = [], transform = '') {
  const group = transform ? `<g transform="${transform}">` : '<g>';
  const path = d ? `<path d="${d}"/>` : '';
  const discs = dots.map(([x, y]) => `<circle cx="${x}" cy="${y}" r="1.6" fill="${stroke}" stroke="none"/>`).join('');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}" fill="none" stroke="${stroke}" ` +
    `stroke-width="${strokeWidth}" stroke-linecap="round" stroke-linejoin="round">${group}${path}${discs}</g></svg>`
  );
}

/** An SVG as a CSS data address: only the characters CSS or URLs mind are escaped. */
export function dataUrl(svgText) {
  const escaped = svgText.replace(/"/g, "'").replace(/[%#<>"{}|\\^`]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);
  return `url("data:image/svg+xml,${escaped}")`;
}

export function runesCss() {
  const lines = ['/* Written by tools/make-runes.mjs: do not edit by hand. */', ':root {'];
  for (const [glyph, { d, dots }] of Object.entries(GLYPHS)) {
    for (const [colourway, colour] of Object.entries(COLOURWAYS)) {
      lines.push(`  --rune-${glyph}-${colourway}: ${dataUrl(svg(32, 32, colour, 2.2, d, dots))};`);
    }
  }
  const corners = { tl: '', tr: 'translate(48 0) scale(-1 1)', bl: 'translate(0 48) scale(1 -1)', br: 'translate(48 48) scale(-1 -1)' };
  for (const [corner, transform] of Object.entries(corners)) {
    lines.push(`  --filigree-${corner}: ${dataUrl(svg(48, 48, '#c99838', 1.3, FILIGREE, FILIGREE_DOTS, transform))};`);
  }
  for (const [name, { stroke, d }] of Object.entries(EMBROIDERIES)) {
    lines.push(`  --embroidery-${name}: ${dataUrl(svg(20, 30, stroke, 1.6, d))};`);
  }
  lines.push('}', '');
  const kinds = [
    ['.btn', 'light'],
    ['.btn-primary', 'warm'],
    ['.btn-danger', 'rose'],
  ];
  for (const glyph of Object.keys(GLYPHS)) {
    for (const [selector, colourway] of kinds) {
      lines.push(`.is-tavrine ${selector}[data-rune="${glyph}"] { --seal-rune: var(--rune-${glyph}-${colourway}); }`);
    }
  }
  return `${lines.join('\n')}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--check')) {
    const same = readFileSync(target, 'utf8') === runesCss();
    if (!same) console.error('src/runes.css differs from what tools/make-runes.mjs writes');
    process.exit(same ? 0 : 1);
  }
  writeFileSync(target, runesCss());
}
