// Generated files in src/ match their generators, and the front end holds what the pages load.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { runesCss, GLYPHS, COLOURWAYS } from '../../../tools/make-runes.mjs';
import { FAMILIES, fontFileName, fontsCss } from '../../../tools/copy-fonts.mjs';

const src = fileURLToPath(new URL('../../../src/', import.meta.url));

test('runes.css is what tools/make-runes.mjs writes', () => {
  assert.equal(readFileSync(join(src, 'runes.css'), 'utf8'), runesCss());
});

test('runes.css defines every glyph in every colourway, the filigrees and the embroideries', () => {
  const css = runesCss();
  assert.equal(Object.keys(GLYPHS).length, 15);
  for (const glyph of Object.keys(GLYPHS)) {
    for (const colourway of Object.keys(COLOURWAYS)) assert.match(css, new RegExp(`--rune-${glyph}-${colourway}: url\\("data:image/svg\\+xml,`));
  }
  for (const name of ['filigree-tl', 'filigree-tr', 'filigree-bl', 'filigree-br', 'embroidery-sun', 'embroidery-vine', 'embroidery-thorn']) {
    assert.match(css, new RegExp(`--${name}: url\\(`));
  }
});

test('fonts.css is what tools/copy-fonts.mjs writes, and its 50 font files and 7 licences are there', () => {
  assert.equal(readFileSync(join(src, 'fonts/fonts.css'), 'utf8'), fontsCss());
  const files = FAMILIES.flatMap((family) =>
    family.weights.flatMap((weight) => family.subsets.map((subset) => fontFileName(family, weight, subset))),
  );
  assert.equal(files.length, 50);
  for (const file of files) assert.ok(statSync(join(src, 'fonts', file)).size > 1000, file);
  assert.deepEqual(readdirSync(join(src, 'fonts/licenses')).sort(), [
    'barlow-OFL.txt', 'barlow-condensed-OFL.txt', 'fira-sans-OFL.txt', 'fira-sans-extra-condensed-OFL.txt', 'oswald-OFL.txt',
    'saira-stencil-one-OFL.txt', 'teko-OFL.txt',
  ]);
});

test('every local file a page, stylesheet or script names exists under src/', () => {
  const texts = readdirSync(src)
    .filter((file) => /\.(html|css|js)$/.test(file))
    .map((file) => [file, readFileSync(join(src, file), 'utf8')]);
  const named = new Set();
  for (const [, text] of texts) {
    for (const match of text.matchAll(/(?:src|href)="([^":#]+)"|url\("?((?:world|fonts)\/[^")]+)"?\)|from '\.\/([^']+)'/g)) {
      named.add(match[1] ?? match[2] ?? match[3]);
    }
  }
  assert.ok(named.size > 10);
  for (const file of named) assert.ok(existsSync(join(src, file)), `${file} is named but missing`);
});

test('the world pictures are the ten small WebP files', () => {
  const files = readdirSync(join(src, 'world')).sort();
  assert.deepEqual(files, [
    'archive.webp', 'arrival.webp', 'gate.webp', 'mothrin.webp', 'observatory.webp', 'pellin.webp', 'plaza.webp',
    'tobble.webp', 'vault.webp', 'welmo.webp',
  ]);
  for (const file of files) {
    const bytes = readFileSync(join(src, 'world', file));
    assert.equal(bytes.toString('latin1', 8, 12), 'WEBP', file);
    assert.ok(bytes.length < 40_000, `${file} is ${bytes.length} bytes`);
  }
});

test('no page or script writes markup from text: no innerHTML, outerHTML, insertAdjacentHTML or document.write', () => {
  for (const file of readdirSync(src).filter((name) => name.endsWith('.js'))) {
    const text = readFileSync(join(src, file), 'utf8');
    assert.doesNotMatch(text, /\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write/, file);
  }
});

test('pages carry no inline script or style', () => {
  for (const page of ['index.html', 'update.html']) {
    const html = readFileSync(join(src, page), 'utf8');
    assert.doesNotMatch(html, /<style|\sstyle=|\son[a-z]+=/i, page);
    for (const match of html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
      assert.match(match[1], /type="module" src="[^"]+"/, page);
      assert.equal(match[2].trim(), '', page);
    }
  }
});

test('src/ holds only the front end that is built into the program', () => {
  const MODULES = new Set([
    'main.js', 'platform.js', 'i18n.js', 'locale.js', 'textRules.js', 'selectMirror.js', 'gamepad.js', 'gamepadNav.js',
    'gamepadGlyphs.js', 'virtualKeyboard.js', 'achievements.js', 'achievementsPage.js', 'graphics.js', 'gameLanguages.js',
    'buildProgress.js', 'play.js', 'install.js', 'account.js', 'tavrineService.js', 'friends.js', 'friendsPanel.js', 'servicePanel.js', 'diagnostics.js', 'update.js',
    'updateSteps.js', 'updateWindow.js', 'dlc.js', 'saves.js', 'updateFlow.js', 'releaseNotes.js', 'backdrop.js', 'dom.js',
  ]);
  const ROOT = new Set(['index.html', 'update.html', 'styles.css', 'runes.css', 'update.css', ...MODULES]);
  const walk = (dir, prefix = '') =>
    readdirSync(join(src, dir), { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory() ? walk(join(dir, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
    );
  const codes = ['en', 'cs', 'de', 'es', 'fr', 'hu', 'it', 'ja', 'ko', 'pl', 'pt', 'ru', 'zh-Hant'];
  const allowed = [
    (file) => ROOT.has(file),
    (file) => codes.some((code) => file === `locales/${code}.json`),
    (file) => file === 'fonts/fonts.css' || /^fonts\/[a-z-]+-\d{3}-(latin|latin-ext|cyrillic|cyrillic-ext)\.woff2$/.test(file),
    (file) => /^fonts\/licenses\/[a-z-]+-OFL\.txt$/.test(file),
    (file) => /^world\/[a-z]+\.webp$/.test(file),
  ];
  const files = walk('.');
  for (const file of files) assert.ok(allowed.some((rule) => rule(file)), `${file} does not belong in src/`);
  assert.ok(files.includes('locales/en.json'));
});
