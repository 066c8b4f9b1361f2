// The Graphics page: display mode, render resolution, graphics card, overlay key and what the launcher does while
// the game runs. Each change is kept in the state and saved; the runtime's card list fills the card choice.
import { listGpus, onGpuMissing } from './platform.js';
import { mirrorSelects, syncMirrors } from './selectMirror.js';

/** The render sizes the Graphics page offers besides "auto"; the first is the console's own. */
export const RENDER_SIZES = Object.freeze(['1280x720', '1920x1080', '2560x1440', '3840x2160']);
export const OVERLAY_KEYS = Object.freeze(['F1', 'F2', 'F5', 'F6', 'F8', 'F9', 'F10', 'F11', 'F12']);
const CONSOLE_SIZE = RENDER_SIZES[0];

let ctx = null;
let state = null;
let detectedSystem = null;
const $ = (id) => document.getElementById(id);

const sizeText = (size) => size.replace('x', ' × ');

/**
 * The size "auto" stands for on this machine: without a system description the console's own; with one, the
 * largest offered size that fits the screen the window is on.
 */
export function automaticSize(system, screenSize = globalThis.screen) {
  if (!system || !screenSize) return CONSOLE_SIZE;
  const width = Number(screenSize.width) * (Number(globalThis.devicePixelRatio) || 1);
  const height = Number(screenSize.height) * (Number(globalThis.devicePixelRatio) || 1);
  const fitting = RENDER_SIZES.filter((size) => {
    const [w, h] = size.split('x').map(Number);
    return w <= width && h <= height;
  });
  return fitting.at(-1) ?? CONSOLE_SIZE;
}

/** The card list as options: [value, label] pairs, Automatic first. */
export function gpuOptions(gpus, chosen, t) {
  const devices = Array.isArray(gpus?.devices) ? gpus.devices : [];
  const automatic = devices.find((device) => device.uuid === gpus?.automatic)?.name ?? gpus?.automatic;
  const kind = { discrete: 'graphics.gpuDiscrete', integrated: 'graphics.gpuIntegrated' };
  // With no card known, Automatic stands alone rather than naming a card it cannot name.
  const options = [['', automatic ? t('graphics.gpuAuto', { name: automatic }) : t('graphics.gpuAutoUnknown')]];
  for (const device of devices) {
    const type = kind[device.type];
    options.push([device.uuid, type ? `${device.name} · ${t(type)}` : device.name]);
  }
  // A chosen card the list does not hold stays shown, so drawing never changes the player's choice.
  if (chosen && !devices.some((device) => device.uuid === chosen)) options.push([chosen, chosen]);
  return options;
}

function changeOf(id, take) {
  $(id).addEventListener('change', (event) => {
    take(event.target.value);
    ctx.persist();
  });
}

/** Mirrors the view's selects, fills the fixed choices, wires the five controls and the gpu-missing message. */
export function setupGraphics(context) {
  ctx = context;
  state = context.state;
  $('overlay-key').replaceChildren(...OVERLAY_KEYS.map((key) => new Option(key, key)));
  const sizes = $('render-resolution');
  sizes.replaceChildren(new Option('', 'auto'), ...RENDER_SIZES.map((size) => new Option(sizeText(size), size)));
  mirrorSelects(document.querySelector('section.view[data-view="graphics"]') ?? document);
  changeOf('display-mode', (value) => (state.fullscreen = value === 'fullscreen'));
  changeOf('render-resolution', (value) => (state.renderResolution = value));
  changeOf('gpu-choice', (value) => (state.gpu = value === '' ? null : value));
  changeOf('overlay-key', (value) => (state.overlayKey = value));
  changeOf('while-playing', (value) => (state.minimizeWhilePlaying = value === 'minimize'));
  onGpuMissing(() => ctx.toast(ctx.t('toast.gpuMissing')));
}

/** Takes the stored graphics values into the state, each checked, with its default when absent. */
export function applyStoredGraphics(settings) {
  const size = settings?.graphics?.renderResolution;
  state.renderResolution = RENDER_SIZES.includes(size) ? size : 'auto';
  state.fullscreen = settings?.fullscreen === true;
  state.gpu = settings?.gpu ?? null;
  state.minimizeWhilePlaying = settings?.minimizeWhilePlaying ?? true;
  state.overlayKey = settings?.overlayKey ?? 'F1';
}

/** Records the system description; the automatic render resolution is worked out from it. */
export function setDetectedSystem(system) {
  detectedSystem = system ?? null;
}

/** The system description last recorded, or null. */
export function detectedSystemDescription() {
  return detectedSystem;
}

/** Writes the state's graphics values into the controls and draws the card choice. */
export function renderGraphics() {
  if (!ctx) return;
  const { t } = ctx;
  $('display-mode').value = state.fullscreen ? 'fullscreen' : 'windowed';
  const sizes = $('render-resolution');
  const auto = automaticSize(detectedSystem);
  for (const option of sizes.options) {
    if (option.value === 'auto') option.textContent = t('graphics.resolutionAuto', { size: sizeText(auto) });
    else if (option.value === CONSOLE_SIZE) option.textContent = t('graphics.original');
  }
  sizes.value = state.renderResolution;
  const cards = $('gpu-choice');
  cards.replaceChildren(...gpuOptions(state.gpus, state.gpu, t).map(([value, label]) => new Option(label, value)));
  cards.value = state.gpu ?? '';
  $('overlay-key').value = OVERLAY_KEYS.includes(state.overlayKey) ? state.overlayKey : 'F1';
  $('while-playing').value = state.minimizeWhilePlaying ? 'minimize' : 'keep';
  syncMirrors();
}

/** Reads the runtime's graphics cards when the runtime is installed; a failure leaves an empty list. */
export async function refreshGpus() {
  if (!state?.runtime?.installed) return;
  try {
    state.gpus = await listGpus();
  } catch (error) {
    console.error('Listing the graphics cards failed:', error);
    state.gpus = { devices: [], automatic: null };
  }
  renderGraphics();
}
