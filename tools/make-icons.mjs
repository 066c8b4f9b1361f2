#!/usr/bin/env node
// Draws the application icon (the brand's toothed wheel with its gold core on a dark tile) into icons/:
// 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (16 to 256 px) and icon.icns. Uses only Node.
//
//   node tools/make-icons.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { box, circle, createCanvas, encodePng, mix, paint, rgb } from './raster.mjs';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'icons');

function drawIcon(size) {
  const canvas = createCanvas(size, size);
  const s = size / 64;
  const soft = Math.max(0.8, s * 0.8);
  paint(canvas, {
    distance: box(2 * s, 2 * s, 62 * s, 62 * s, 14 * s),
    colour: (x, y) => mix(rgb('#262a2f'), rgb('#0a0b0c'), y / size),
    soft,
  });
  const c = 32 * s;
  // The wheel: a ring with eight teeth.
  const ring = (x, y) => Math.abs(Math.hypot(x - c, y - c) - 18 * s) - 2.6 * s;
  const teeth = (x, y) => {
    const angle = Math.atan2(y - c, x - c);
    const nearest = Math.round(angle / (Math.PI / 4)) * (Math.PI / 4);
    const r = Math.hypot(x - c, y - c);
    const across = Math.abs(r * Math.sin(angle - nearest));
    return Math.max(across - 2.6 * s, Math.abs(r - 23 * s) - 4 * s);
  };
  paint(canvas, { distance: (x, y) => Math.min(ring(x, y), teeth(x, y)), colour: () => rgb('#8a919b'), soft });
  paint(canvas, { distance: circle(c, c, 15 * s), colour: () => [1, 0.72, 0.11, 0.25], soft: 6 * s });
  paint(canvas, {
    distance: circle(c, c, 10 * s),
    colour: (x, y) => mix(rgb('#ffe08a'), rgb('#d9750a'), Math.min(1, Math.hypot(x - c, y - c - 2 * s) / (11 * s))),
    soft,
  });
  return encodePng(canvas);
}

// An .ico whose images are PNG files.
function ico(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const at = 6 + 16 * i;
    header[at] = size >= 256 ? 0 : size;
    header[at + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, at + 4);
    header.writeUInt16LE(32, at + 6);
    header.writeUInt32LE(png.length, at + 8);
    header.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((image) => image.png)]);
}

// An .icns with PNG entries (icp4 16, icp5 32, icp6 64, ic07 128, ic08 256).
function icns(entries) {
  const parts = entries.map(([type, png]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

const png = Object.fromEntries([16, 24, 32, 48, 64, 128, 256].map((size) => [size, drawIcon(size)]));
mkdirSync(out, { recursive: true });
writeFileSync(join(out, '32x32.png'), png[32]);
writeFileSync(join(out, '128x128.png'), png[128]);
writeFileSync(join(out, '128x128@2x.png'), png[256]);
writeFileSync(join(out, 'icon.ico'), ico([16, 24, 32, 48, 64, 256].map((size) => ({ size, png: png[size] }))));
writeFileSync(join(out, 'icon.icns'), icns([['icp4', png[16]], ['icp5', png[32]], ['icp6', png[64]], ['ic07', png[128]], ['ic08', png[256]]]));
