// Formats 2,000 realistic 4 KiB notices and one 60 KB notice of "<a " repeated with the launcher's formatter and
// with DOMPurify (same allowed tags and attributes) in the same Chromium page, and prints the times and ratios.
// Both must make the same documents: each output is parsed as the page would parse it and written out again,
// and the run fails when any two differ.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
const web = fileURLToPath(new URL('../../tests/web/', import.meta.url));
const require = createRequire(web);
const { chromium } = require('playwright-core');
const purify = readFileSync(require.resolve('dompurify/dist/purify.min.js'), 'utf8');
const formatter = readFileSync(new URL('../../src/tavrineService.js', import.meta.url), 'utf8').replace(/^export /gm, '');

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage();
await page.addScriptTag({ content: purify });
await page.addScriptTag({ content: `${formatter}\nwindow.formatNotice = formatNotice; window.ALLOWED_TAGS = [...ALLOWED];` });
const result = await page.evaluate(() => {
  const piece = '<p>Season <b>two</b> starts <em>tonight</em> at 20:00 &amp; runs all week. <span style="color:#ffb000">Gold</span> ' +
    'rooms open first. Read <a href="https://tavrine.example/news/season-two">the notes</a> or write to ' +
    '<a href="mailto:team@tavrine.example">us</a>.</p><ul><li>New maps</li><li>Fixes</li></ul><script>x()</script>';
  // Cut at 4 KiB, and before a tag the cut left unfinished: an operator's notice ends after its last tag, and
  // the two read such a tail differently by design (a browser drops it, the formatter keeps it as text).
  const whole = (text) => (text.lastIndexOf('<') > text.lastIndexOf('>') ? text.slice(0, text.lastIndexOf('<')) : text);
  const notices = Array.from({ length: 2000 }, (_, i) => whole((`<h3>Notice ${i}</h3>` + piece.repeat(20)).slice(0, 4096)));
  const hostile = '<a '.repeat(20000);
  const config = { ALLOWED_TAGS: window.ALLOWED_TAGS, ALLOWED_ATTR: ['href', 'style'] };
  const time = (fn) => { const t0 = performance.now(); fn(); return performance.now() - t0; };
  for (const n of notices.slice(0, 50)) { window.formatNotice(n); window.DOMPurify.sanitize(n, config); }
  const documentOf = (html) => {
    const holder = document.createElement('template');
    holder.innerHTML = html;
    return holder.innerHTML;
  };
  // The hostile text is compared closed by a last ">": left open, a browser drops the unfinished tag, the
  // formatter keeps it as text, again by design.
  const differing = [];
  for (const n of [...notices, `${hostile}>`]) {
    const ours = documentOf(window.formatNotice(n));
    const peer = documentOf(window.DOMPurify.sanitize(n, config));
    if (ours !== peer) differing.push({ ours, peer });
  }
  return {
    compared: notices.length + 1,
    differing: differing.length,
    firstDifference: differing[0] ?? null,
    oursMany: time(() => { for (const n of notices) window.formatNotice(n); }),
    purifyMany: time(() => { for (const n of notices) window.DOMPurify.sanitize(n, config); }),
    oursHostile: time(() => window.formatNotice(hostile)),
    purifyHostile: time(() => window.DOMPurify.sanitize(hostile, config)),
  };
});
await browser.close();
const line = (name, ours, peer) => console.log(`${name}: formatNotice ${ours.toFixed(1)} ms, DOMPurify ${peer.toFixed(1)} ms, ratio ${(ours / peer).toFixed(2)}`);
line('2,000 notices of 4 KiB', result.oursMany, result.purifyMany);
line('60 KB of "<a "', result.oursHostile, result.purifyHostile);
if (result.differing > 0) {
  const { ours, peer } = result.firstDifference;
  let at = 0;
  while (at < ours.length && ours[at] === peer[at]) at++;
  console.log(`documents: ${result.differing} of ${result.compared} differ; the first from character ${at}:`);
  console.log(`  formatNotice ${JSON.stringify(ours.slice(Math.max(0, at - 40), at + 80))}`);
  console.log(`  DOMPurify    ${JSON.stringify(peer.slice(Math.max(0, at - 40), at + 80))}`);
  process.exitCode = 1;
} else {
  console.log(`documents: all ${result.compared} alike`);
}
