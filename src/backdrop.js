// The spores that drift over the backdrop, made once at the start.
// The backdrop drawn once. Without a GPU the web view paints the whole window again on every frame in which
// anything moves (26 spores make many small changes, which the web view unites into one rectangle), and the
// blurred veins, the body's two gradients and the film grain then cost most of the frame. So, once the window has
// its size, the still parts (the body's gradients, the dim vein layer with its pools, the grain) are drawn into one
// canvas, and each hot vein layer into canvases of its own just as large as the glow of its veins. The stylesheet still pulses
// the hot layers' opacity alone, so a frame is a few image copies. The drawing stays the markup's own: the canvases
// are pictures of the same vector layers, drawn by the same engine, and are drawn again when the window's size or
// pixel density changes. Until then, and wherever drawing one fails, the vector layers show as before.

const SVG_NS = 'http://www.w3.org/2000/svg';
const XHTML_NS = 'http://www.w3.org/1999/xhtml';
/** Quiet time after the last size change before the backdrop is drawn again. */
export const REBAKE_DELAY_MS = 250;
export const SPORE_COUNT = 26;

const $ = (id) => document.getElementById(id);

let generation = 0;
let rebakeTimer = null;

const between = (low, high) => low + Math.random() * (high - low);

/** Fills the backdrop with drifting spores, each already mid-flight. */
export function createSpores() {
  const layer = $('spores');
  for (let i = 0; i < SPORE_COUNT; i += 1) {
    const spore = document.createElement('span');
    spore.className = 'spore';
    spore.style.left = `${between(0, 100)}%`;
    spore.style.setProperty('--size', `${between(2, 4.5)}px`);
    spore.style.setProperty('--dur', `${between(12, 26)}s`);
    spore.style.setProperty('--delay', `${-between(0, 26)}s`);
    spore.style.setProperty('--dx', `${between(-80, 80)}px`);
    layer.append(spore);
  }
}

/**
 * Lets the spores drift, and draws the backdrop once now and again after every change of the window's size or
 * pixel density.
 */
export function setupBackdrop() {
  createSpores();
  window.addEventListener('resize', scheduleBake);
  watchPixelDensity();
  return bakeBackdrop();
}

function watchPixelDensity() {
  const query = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
  query.addEventListener(
    'change',
    () => {
      scheduleBake();
      watchPixelDensity();
    },
    { once: true },
  );
}

// The drawn backdrop is of the old size at once: the vector layers show until the window holds still.
function scheduleBake() {
  unbake();
  clearTimeout(rebakeTimer);
  rebakeTimer = setTimeout(bakeBackdrop, REBAKE_DELAY_MS);
}

/**
 * Draws the still parts and the hot layers into canvases and shows those instead of the vector layers. Answers
 * true when the drawn backdrop shows, false when it was superseded by a newer size or could not be drawn (the
 * vector layers then stay).
 */
export async function bakeBackdrop() {
  const mine = ++generation;
  const backdrop = $('backdrop');
  if (!backdrop || backdrop.classList.contains('is-baked')) return backdrop?.classList.contains('is-baked') ?? false;
  const size = { width: innerWidth, height: innerHeight, scale: window.devicePixelRatio || 1 };
  if (!size.width || !size.height) return false;
  try {
    const still = await drawStill(size);
    const hot = await Promise.all([...backdrop.querySelectorAll('svg.veins-hot')].map((layer) => drawHot(layer, size)));
    if (mine !== generation) {
      release([still, ...hot.flatMap(({ canvases }) => canvases)]);
      return false;
    }
    show(backdrop, still, hot);
    return true;
  } catch (error) {
    console.error('Drawing the backdrop failed; its vector layers stay:', error);
    return false;
  }
}

/** Shows the vector layers again and drops the drawn ones. */
export function unbake() {
  generation += 1;
  const backdrop = $('backdrop');
  if (!backdrop?.classList.contains('is-baked')) return;
  for (const layer of backdrop.querySelectorAll('svg.veins-layer, .grain')) layer.removeAttribute('hidden');
  // A layer shown again starts its pulse afresh; it takes over where its drawn twin was.
  for (const layer of backdrop.querySelectorAll('svg.veins-hot'))
    carryPulse(backdrop.querySelector(`canvas.${hotClass(layer)}`), layer);
  const drawn = [...backdrop.querySelectorAll('canvas')];
  drawn.forEach((canvas) => canvas.remove());
  release(drawn);
  backdrop.classList.remove('is-baked');
}

// A picture drawn from a document of the window's size holds that document and its pixels while the image element
// lives; once drawn into a canvas, the element lets them go.
function forget(images) {
  for (const image of images) image.removeAttribute('src');
}

// A canvas's pixels stay held until the engine collects the canvas itself, which may be long after it left the
// page: each size of the window drew a new set. Emptied, a canvas gives its pixels back at once.
function release(canvases) {
  for (const canvas of canvases) {
    canvas.width = 0;
    canvas.height = 0;
  }
}

function show(backdrop, still, hot) {
  const veins = backdrop.querySelector('.veins');
  veins.prepend(still);
  for (const { layer, canvases } of hot) {
    layer.after(...canvases);
    for (const canvas of canvases) carryPulse(layer, canvas);
  }
  // The vector layers are SVG elements, which have no `hidden` property: the attribute itself hides them.
  for (const layer of backdrop.querySelectorAll('svg.veins-layer, .grain')) layer.setAttribute('hidden', '');
  backdrop.classList.add('is-baked');
}

const hotClass = (element) => [...element.classList].find((name) => /^veins-hot-\d+$/.test(name));

// The pulse of one layer continues on another at the same point of its cycle, running or paused.
function carryPulse(from, to) {
  const source = from?.getAnimations()[0];
  const target = to?.getAnimations()[0];
  if (source && target) target.currentTime = source.currentTime;
}

// ---- Drawing ----------------------------------------------------------------------------------------------------

function canvasOf(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** The body's gradients, the dim vein layer and the grain, in one canvas the size of the window. */
async function drawStill(size) {
  const width = Math.round(size.width * size.scale);
  const height = Math.round(size.height * size.scale);
  const grain = $('grain');
  const [body, dim, noise] = await Promise.all([
    imageOf(bodyBackgroundSvg(size, width, height)),
    imageOf(standaloneSvg(document.querySelector('svg.veins-dim'), width, height)),
    imageFromUrl(cssUrl(getComputedStyle(grain).backgroundImage)),
  ]);
  const canvas = canvasOf(width, height);
  canvas.className = 'veins-still';
  const context = canvas.getContext('2d');
  context.drawImage(body, 0, 0, width, height);
  context.drawImage(dim, 0, 0, width, height);
  context.globalAlpha = Number(getComputedStyle(grain).opacity);
  const tile = grainTile(grain, noise, size.scale);
  context.fillStyle = context.createPattern(tile, 'repeat');
  context.fillRect(0, 0, width, height);
  release([tile]);
  forget([body, dim, noise]);
  return canvas;
}

// One tile of the grain at the size the stylesheet gives it, in device pixels.
function grainTile(grain, noise, scale) {
  const [tileWidth, tileHeight] = getComputedStyle(grain)
    .backgroundSize.split(' ')
    .map((value) => parseFloat(value));
  const width = Math.round((tileWidth || noise.naturalWidth) * scale);
  const height = Math.round((tileHeight || tileWidth || noise.naturalHeight) * scale);
  const tile = canvasOf(width, height);
  tile.getContext('2d').drawImage(noise, 0, 0, width, height);
  return tile;
}

/** One hot layer as canvases covering only its glow, one for each cluster of veins, placed where it draws them. */
async function drawHot(layer, size) {
  const image = await imageOf(
    standaloneSvg(layer, Math.round(size.width * size.scale), Math.round(size.height * size.scale)),
  );
  const canvases = glowBoxes(layer, size).map((box) => {
    const canvas = canvasOf(box.right - box.left, box.bottom - box.top);
    canvas.className = [...layer.classList].join(' ');
    canvas.style.left = `${box.left / size.scale}px`;
    canvas.style.top = `${box.top / size.scale}px`;
    canvas.style.width = `${canvas.width / size.scale}px`;
    canvas.style.height = `${canvas.height / size.scale}px`;
    canvas.getContext('2d').drawImage(image, -box.left, -box.top);
    return canvas;
  });
  forget([image]);
  return { layer, canvases };
}

// The device pixels a hot layer can paint: around each vein as far as its blur reaches, within the group's filter
// region (the veins' box and a tenth of it on every side), mapped to the window and clipped to it. Boxes that
// overlap become one, so no pixel is drawn twice.
function glowBoxes(layer, size) {
  const group = layer.querySelector('g');
  const all = group.getBBox();
  const region = {
    left: all.x - all.width * 0.1,
    top: all.y - all.height * 0.1,
    right: all.x + all.width * 1.1,
    bottom: all.y + all.height * 1.1,
  };
  const reach = blurReach(group);
  const boxes = [...group.children].map((vein) => {
    const box = vein.getBBox();
    return {
      left: Math.max(box.x - reach, region.left),
      top: Math.max(box.y - reach, region.top),
      right: Math.min(box.x + box.width + reach, region.right),
      bottom: Math.min(box.y + box.height + reach, region.bottom),
    };
  });
  const matrix = layer.getScreenCTM();
  return uniteOverlapping(boxes.length ? boxes : [region])
    .map((box) => deviceBox(box, matrix, size))
    .filter((box) => box.right > box.left && box.bottom > box.top);
}

// How far beyond a vein's own box its glow reaches, in the layer's units: four standard deviations of the blur
// (the glow is then below a thousandth of its peak) and the stroke's width. Without a blur it is unbounded, and the
// filter region alone bounds the layer.
function blurReach(group) {
  const id = /url\(#([^)]+)\)/.exec(group.getAttribute('filter') ?? '')?.[1];
  const blur = id ? document.getElementById(id)?.querySelector('feGaussianBlur') : null;
  const deviations = (blur?.getAttribute('stdDeviation') ?? '').trim().split(/[\s,]+/).map(Number);
  const deviation = Math.max(...deviations);
  if (!blur || !Number.isFinite(deviation)) return Infinity;
  return 4 * deviation + (Number(group.getAttribute('stroke-width')) || 1);
}

function uniteOverlapping(boxes) {
  const result = [...boxes];
  for (let i = 0; i < result.length; i += 1) {
    for (let j = i + 1; j < result.length; j += 1) {
      const [a, b] = [result[i], result[j]];
      if (a.left > b.right || b.left > a.right || a.top > b.bottom || b.top > a.bottom) continue;
      result[i] = {
        left: Math.min(a.left, b.left),
        top: Math.min(a.top, b.top),
        right: Math.max(a.right, b.right),
        bottom: Math.max(a.bottom, b.bottom),
      };
      result.splice(j, 1);
      j = i;
    }
  }
  return result;
}

// A box in the layer's units as whole device pixels in the window, a pixel wider on every side for the
// antialiased edge, clipped to the window.
function deviceBox(box, matrix, size) {
  const corners = [new DOMPoint(box.left, box.top), new DOMPoint(box.right, box.bottom)].map((point) =>
    point.matrixTransform(matrix),
  );
  const xs = corners.map((point) => point.x * size.scale);
  const ys = corners.map((point) => point.y * size.scale);
  const clamp = (value, high) => Math.min(Math.max(value, 0), high);
  const right = Math.round(size.width * size.scale);
  const bottom = Math.round(size.height * size.scale);
  return {
    left: clamp(Math.floor(Math.min(...xs)) - 1, right),
    top: clamp(Math.floor(Math.min(...ys)) - 1, bottom),
    right: clamp(Math.ceil(Math.max(...xs)) + 1, right),
    bottom: clamp(Math.ceil(Math.max(...ys)) + 1, bottom),
  };
}

// A vector layer as a document of its own at the given pixel size: the filters, gradients and vein paths it
// refers to come along from the dim layer, which holds them.
function standaloneSvg(layer, width, height) {
  const svg = layer.cloneNode(true);
  svg.removeAttribute('class');
  svg.removeAttribute('hidden');
  svg.setAttribute('width', String(width));
  svg.setAttribute('height', String(height));
  const source = document.querySelector('svg.veins-dim');
  if (layer !== source) {
    const defs = document.createElementNS(SVG_NS, 'defs');
    for (const definition of source.querySelectorAll('defs > *, path[id]')) defs.append(definition.cloneNode(true));
    svg.prepend(defs);
  }
  return new XMLSerializer().serializeToString(svg);
}

// The body's own background, as the stylesheet gives it, in a document of the window's size.
function bodyBackgroundSvg(size, width, height) {
  const style = getComputedStyle(document.body);
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', String(width));
  svg.setAttribute('height', String(height));
  svg.setAttribute('viewBox', `0 0 ${size.width} ${size.height}`);
  const frame = document.createElementNS(SVG_NS, 'foreignObject');
  frame.setAttribute('width', String(size.width));
  frame.setAttribute('height', String(size.height));
  const box = document.createElementNS(XHTML_NS, 'div');
  box.style.width = `${size.width}px`;
  box.style.height = `${size.height}px`;
  box.style.backgroundColor = style.backgroundColor;
  box.style.backgroundImage = style.backgroundImage;
  frame.append(box);
  svg.append(frame);
  return new XMLSerializer().serializeToString(svg);
}

function imageOf(svgText) {
  return imageFromUrl(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svgText)}`);
}

async function imageFromUrl(url) {
  const image = new Image();
  image.src = url;
  await image.decode();
  return image;
}

function cssUrl(value) {
  const match = /^url\("(.*)"\)$/s.exec(value);
  if (!match) throw new Error(`no image in ${value}`);
  return match[1];
}
