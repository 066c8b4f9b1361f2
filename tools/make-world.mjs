#!/usr/bin/env node
// Paints the Tavrine pages' pictures into src/world/: six places (480 x 300) and four mascots (192 x 224, with
// transparency), as small WebP files. Needs cwebp (Debian package "webp"); the outputs are committed, so neither
// the build nor the tests run this.
//
//   node tools/make-world.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { below, box, circle, createCanvas, ellipse, encodePng, mix, noise, paint, random, rgb, subtract, union } from './raster.mjs';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'world');

// ---- Places ------------------------------------------------------------------------------------------------

const W = 480;
const H = 300;

function sky(canvas, top, bottom, seed) {
  const clouds = noise(seed, 70);
  const [a, b] = [rgb(top), rgb(bottom)];
  paint(canvas, { colour: (x, y) => mix(mix(a, b, y / H), [1, 1, 1], 0.35 * Math.max(0, clouds(x, y * 2) - 0.55)) });
}

function hills(canvas, colour, base, height, seed, alpha = 1) {
  const n = noise(seed, 90);
  const m = noise(seed + 1, 23);
  const c = rgb(colour);
  paint(canvas, {
    distance: below((x) => base - height * n(x, 0) - 0.25 * height * m(x, 0)),
    colour: (x, y) => mix(c, [0, 0, 0], 0.25 * ((y - base + height) / H)),
    soft: 2,
    alpha,
  });
}

function glowAt(canvas, cx, cy, radius, colour, strength) {
  const c = rgb(colour);
  paint(canvas, {
    distance: circle(cx, cy, radius),
    colour: (x, y) => [...c, strength * (1 - Math.min(1, Math.hypot(x - cx, y - cy) / radius)) ** 2],
  });
}

function dapple(canvas, seed, amount) {
  const n = noise(seed, 6);
  paint(canvas, { colour: (x, y) => [1, 1, 1, amount * Math.abs(n(x, y) - 0.5)] });
}

const PLACES = {
  arrival(canvas) {
    sky(canvas, '#8fc8ff', '#fde7c0', 11);
    glowAt(canvas, 380, 70, 120, '#fff3c4', 0.8);
    hills(canvas, '#8bbf7a', 210, 70, 12);
    hills(canvas, '#5f9a5c', 255, 60, 13);
    const r = random(14);
    for (let i = 0; i < 60; i += 1) {
      const x = r() * W;
      const y = 230 + r() * 70;
      paint(canvas, { distance: circle(x, y, 1.5 + r() * 2), colour: () => rgb(['#ffe07a', '#ffffff', '#ffb3c7'][i % 3]) });
    }
  },
  plaza(canvas) {
    sky(canvas, '#4a5a85', '#f6c48b', 21);
    hills(canvas, '#6b6f9a', 200, 40, 22);
    paint(canvas, { distance: box(0, 235, W, H), colour: (x, y) => mix(rgb('#d9c7a6'), rgb('#b79f7a'), (y - 235) / 65) });
    for (const x of [70, 170, 310, 410]) {
      paint(canvas, { distance: box(x - 2, 150, x + 2, 240), colour: () => rgb('#3b3350') });
      glowAt(canvas, x, 150, 40, '#ffd866', 0.9);
      paint(canvas, { distance: ellipse(x, 150, 8, 11), colour: () => rgb('#fff0b0') });
    }
  },
  gate(canvas) {
    sky(canvas, '#9fd3ff', '#fff4d6', 31);
    glowAt(canvas, 240, 150, 150, '#fff3c4', 0.7);
    hills(canvas, '#9cc58b', 240, 40, 32);
    const arch = subtract(box(170, 70, 310, 260, 6), union(box(205, 150, 275, 262), circle(240, 150, 35)));
    paint(canvas, { distance: arch, colour: (x, y) => mix(rgb('#f3e6c8'), rgb('#c9a86a'), (y - 70) / 190), soft: 1.5 });
    paint(canvas, { distance: box(160, 60, 320, 76, 4), colour: () => rgb('#d8b866') });
    hills(canvas, '#6fa866', 285, 25, 33);
  },
  vault(canvas) {
    sky(canvas, '#1e2a4f', '#5a6fa5', 41);
    paint(canvas, { distance: box(0, 0, W, H), colour: (x, y) => [0.1, 0.13, 0.25, 0.35 * (y / H)] });
    paint(canvas, { distance: circle(240, 160, 95), colour: (x, y) => mix(rgb('#e8eef8'), rgb('#a7b5d6'), (y - 65) / 190) });
    paint(canvas, { distance: circle(240, 160, 70), colour: () => rgb('#c9d4ec') });
    for (let k = 0; k < 8; k += 1) {
      const a = (k * Math.PI) / 4;
      paint(canvas, { distance: circle(240 + 82 * Math.cos(a), 160 + 82 * Math.sin(a), 5), colour: () => rgb('#d8b866') });
    }
    paint(canvas, { distance: circle(240, 160, 16), colour: () => rgb('#d8b866') });
    dapple(canvas, 42, 0.12);
  },
  observatory(canvas) {
    sky(canvas, '#0f1838', '#4a5a85', 51);
    const r = random(52);
    for (let i = 0; i < 120; i += 1) {
      paint(canvas, { distance: circle(r() * W, r() * 180, 0.6 + r() * 1.2), colour: () => [1, 1, 0.9, 0.5 + 0.5 * r()] });
    }
    hills(canvas, '#2a3560', 230, 50, 53);
    paint(canvas, { distance: union(circle(300, 175, 45), box(255, 175, 345, 235)), colour: () => rgb('#e3f2ff') });
    paint(canvas, { distance: box(296, 128, 336, 142, 3), colour: () => rgb('#9fd3ff') });
    glowAt(canvas, 300, 200, 60, '#ffe07a', 0.35);
  },
  archive(canvas) {
    sky(canvas, '#f1e3c8', '#d9bf94', 61);
    for (let k = 0; k < 5; k += 1) {
      const x = 30 + k * 96;
      paint(canvas, { distance: box(x, 60, x + 60, 260, 3), colour: () => rgb('#8a6a44') });
      for (let s = 0; s < 6; s += 1) {
        const y = 72 + s * 32;
        const rr = random(62 + k * 7 + s);
        for (let b = 0; b < 7; b += 1) {
          const bx = x + 5 + b * 7.5;
          const hue = ['#b3202a', '#1e2a4f', '#8fbf6a', '#c98a10', '#5aa9f0'][Math.floor(rr() * 5)];
          paint(canvas, { distance: box(bx, y + rr() * 6, bx + 6, y + 26), colour: () => rgb(hue) });
        }
      }
    }
    glowAt(canvas, 240, 40, 160, '#fff3c4', 0.6);
    paint(canvas, { distance: box(0, 262, W, H), colour: () => rgb('#7a5a38') });
  },
};

// ---- Mascots -----------------------------------------------------------------------------------------------

const MW = 192;
const MH = 224;

function eyes(canvas, cx, cy, gap, size) {
  for (const dx of [-gap, gap]) {
    paint(canvas, { distance: ellipse(cx + dx, cy, size, size * 1.2), colour: () => rgb('#ffffff') });
    paint(canvas, { distance: circle(cx + dx + size * 0.2, cy + size * 0.15, size * 0.6), colour: () => rgb('#18223f') });
    paint(canvas, { distance: circle(cx + dx + size * 0.4, cy - size * 0.2, size * 0.2), colour: () => rgb('#ffffff') });
  }
}

function shaded(top, bottom, y0, y1) {
  return (x, y) => mix(rgb(top), rgb(bottom), Math.min(1, Math.max(0, (y - y0) / (y1 - y0))));
}

const MASCOTS = {
  welmo(canvas) {
    paint(canvas, { distance: ellipse(96, 214, 50, 8), colour: () => [0.1, 0.13, 0.25, 0.25] });
    paint(canvas, { distance: ellipse(96, 135, 70, 78), colour: shaded('#ffe07a', '#f4b33a', 60, 210) });
    paint(canvas, { distance: ellipse(60, 60, 14, 28), colour: shaded('#ffe07a', '#f4b33a', 30, 90) });
    paint(canvas, { distance: ellipse(132, 60, 14, 28), colour: shaded('#ffe07a', '#f4b33a', 30, 90) });
    eyes(canvas, 96, 125, 24, 12);
    paint(canvas, { distance: ellipse(96, 160, 14, 7), colour: () => rgb('#b3202a') });
    paint(canvas, { distance: ellipse(60, 150, 10, 6), colour: () => [1, 0.6, 0.6, 0.6] });
    paint(canvas, { distance: ellipse(132, 150, 10, 6), colour: () => [1, 0.6, 0.6, 0.6] });
  },
  pellin(canvas) {
    paint(canvas, { distance: ellipse(96, 214, 44, 7), colour: () => [0.1, 0.13, 0.25, 0.25] });
    paint(canvas, { distance: ellipse(96, 140, 58, 70), colour: shaded('#e3f2ff', '#9fd3ff', 70, 210) });
    paint(canvas, { distance: ellipse(40, 140, 20, 40), colour: () => rgb('#5aa9f0') });
    paint(canvas, { distance: ellipse(152, 140, 20, 40), colour: () => rgb('#5aa9f0') });
    eyes(canvas, 96, 115, 20, 10);
    paint(canvas, { distance: ellipse(96, 140, 16, 9), colour: () => rgb('#ffc93c') });
    paint(canvas, { distance: box(66, 165, 126, 200, 4), colour: () => rgb('#fff4c2') });
    paint(canvas, { distance: (x, y) => Math.abs(y - 165 - 0.55 * Math.abs(x - 96)) - 1.5, colour: () => rgb('#c98a10') });
  },
  tobble(canvas) {
    paint(canvas, { distance: ellipse(96, 214, 56, 8), colour: () => [0.1, 0.13, 0.25, 0.25] });
    paint(canvas, { distance: ellipse(96, 150, 76, 64), colour: shaded('#c98a5a', '#8a5a2c', 90, 214) });
    paint(canvas, { distance: ellipse(96, 165, 46, 38), colour: () => rgb('#f3dcb8') });
    paint(canvas, { distance: circle(46, 96, 18), colour: () => rgb('#8a5a2c') });
    paint(canvas, { distance: circle(146, 96, 18), colour: () => rgb('#8a5a2c') });
    eyes(canvas, 96, 132, 26, 11);
    paint(canvas, { distance: ellipse(96, 152, 9, 6), colour: () => rgb('#18223f') });
  },
  mothrin(canvas) {
    paint(canvas, { distance: ellipse(96, 214, 40, 7), colour: () => [0.1, 0.13, 0.25, 0.25] });
    for (const side of [-1, 1]) {
      paint(canvas, { distance: ellipse(96 + side * 52, 110, 48, 62), colour: shaded('#b8daf8', '#4a5a85', 50, 170), alpha: 0.9 });
      paint(canvas, { distance: circle(96 + side * 58, 100, 14), colour: () => rgb('#ffe07a') });
    }
    paint(canvas, { distance: ellipse(96, 140, 34, 66), colour: shaded('#e3f2ff', '#9fb0d6', 80, 205) });
    paint(canvas, { distance: (x, y) => Math.abs(x - 96 - 0.4 * (70 - y)) - 1.5 + (y > 70 || y < 30 ? 100 : 0), colour: () => rgb('#4a5a85') });
    paint(canvas, { distance: (x, y) => Math.abs(x - 96 + 0.4 * (70 - y)) - 1.5 + (y > 70 || y < 30 ? 100 : 0), colour: () => rgb('#4a5a85') });
    eyes(canvas, 96, 112, 14, 9);
  },
};

function writeWebp(canvas, name, temp, quality) {
  const png = join(temp, `${name}.png`);
  writeFileSync(png, encodePng(canvas));
  execFileSync('cwebp', ['-quiet', '-q', String(quality), '-alpha_q', '90', '-m', '6', '-metadata', 'none', png, '-o', join(out, `${name}.webp`)]);
}

const temp = mkdtempSync(join(tmpdir(), 'orvan-world-'));
try {
  for (const [name, draw] of Object.entries(PLACES)) {
    const canvas = createCanvas(W, H);
    draw(canvas);
    writeWebp(canvas, name, temp, 72);
  }
  for (const [name, draw] of Object.entries(MASCOTS)) {
    const canvas = createCanvas(MW, MH);
    draw(canvas);
    writeWebp(canvas, name, temp, 80);
  }
} finally {
  rmSync(temp, { recursive: true, force: true });
}
