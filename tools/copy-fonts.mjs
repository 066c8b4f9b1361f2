#!/usr/bin/env node
// Copies the launcher's embedded fonts out of the @fontsource packages and writes src/fonts/fonts.css.
// Run once after `npm install` in tests/web (the packages are listed there); the build itself never needs npm,
// because the WOFF2 files, their licences and fonts.css are committed.
//
//   node tools/copy-fonts.mjs [--check]
//
// With --check nothing is written: the exit status tells whether the committed fonts.css matches.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const packages = join(root, 'tests/web/node_modules/@fontsource');
const out = join(root, 'src/fonts');

// Each family: its CSS name, its package (= file stem), weights, subsets, and the licence file's stem.
export const FAMILIES = [
  { name: 'Barlow', id: 'barlow', weights: [400, 500, 600], subsets: ['latin', 'latin-ext'] },
  { name: 'Barlow Condensed', id: 'barlow-condensed', weights: [500, 600, 700], subsets: ['latin', 'latin-ext'] },
  { name: 'Teko', id: 'teko', weights: [500, 600], subsets: ['latin', 'latin-ext'] },
  { name: 'Saira Stencil One', id: 'saira-stencil-one', weights: [400], subsets: ['latin', 'latin-ext'] },
  { name: 'Oswald', id: 'oswald', weights: [500, 600], subsets: ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext'] },
  // Russian is drawn in faces that hold both alphabets, so that a line never mixes two typefaces: Oswald for the
  // display titles, Fira Sans Extra Condensed for the rail and headings, Fira Sans for the running text.
  { name: 'Fira Sans', id: 'fira-sans', weights: [400, 500, 600], subsets: ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext'] },
  {
    name: 'Fira Sans Extra Condensed',
    id: 'fira-sans-extra-condensed',
    weights: [500, 600, 700],
    subsets: ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext'],
  },
];

export const RANGES = {
  latin:
    'U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, ' +
    'U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD',
  'latin-ext':
    'U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, ' +
    'U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C4, U+2113, U+2C60-2C7F, U+A720-A7FF',
  cyrillic: 'U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116',
  'cyrillic-ext': 'U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F',
};

// Within a family and weight the extended subset comes first, so the basic one wins where they overlap.
const ORDER = { 'latin-ext': 0, latin: 1, 'cyrillic-ext': 0, cyrillic: 1 };

export function fontFileName(family, weight, subset) {
  return `${family.id}-${weight}-${subset}.woff2`;
}

export function fontsCss() {
  const faces = [];
  for (const family of FAMILIES) {
    for (const weight of family.weights) {
      const subsets = [...family.subsets].sort((a, b) => ORDER[a] - ORDER[b]);
      for (const subset of subsets) {
        faces.push(
          `/* ${family.name} ${weight}, ${subset} */\n` +
            `@font-face {\n` +
            `  font-family: "${family.name}";\n` +
            `  font-style: normal;\n` +
            `  font-weight: ${weight};\n` +
            `  font-display: swap;\n` +
            `  src: url("${fontFileName(family, weight, subset)}") format("woff2");\n` +
            `  unicode-range: ${RANGES[subset]};\n` +
            `}\n`,
        );
      }
    }
  }
  return (
    '/* The launcher\'s embedded fonts (SIL Open Font License 1.1, see licenses/). Written by tools/copy-fonts.mjs. */\n\n' +
    faces.join('\n')
  );
}

// The project notice of a package's licence, trimmed to its first copyright line, then the licence text.
function licenceText(id) {
  const text = readFileSync(join(packages, id, 'LICENSE'), 'utf8');
  const body = text.slice(text.indexOf('This Font Software is licensed'));
  const first = text.split('\n')[0];
  const notice = first.includes('.ttf:') ? first.slice(0, first.indexOf(' ', first.indexOf(')') )) : first;
  return `${notice.trim()}\n\n${body}`;
}

function copyAll() {
  mkdirSync(join(out, 'licenses'), { recursive: true });
  for (const family of FAMILIES) {
    for (const weight of family.weights) {
      for (const subset of family.subsets) {
        const from = join(packages, family.id, 'files', `${family.id}-${subset}-${weight}-normal.woff2`);
        copyFileSync(from, join(out, fontFileName(family, weight, subset)));
      }
    }
    const licence = family.id === 'barlow-condensed' ? licenceText('barlow') : licenceText(family.id);
    writeFileSync(join(out, 'licenses', `${family.id}-OFL.txt`), licence);
  }
  writeFileSync(join(out, 'fonts.css'), fontsCss());
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--check')) {
    const same = readFileSync(join(out, 'fonts.css'), 'utf8') === fontsCss();
    if (!same) console.error('src/fonts/fonts.css differs from what tools/copy-fonts.mjs writes');
    process.exit(same ? 0 : 1);
  }
  copyAll();
}
