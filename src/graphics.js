// The Graphics page's values: the stored display settings, the detected system and the runtime's graphics cards.
import { listGpus, onGpuMissing } from './platform.js';
import { mirrorSelects, syncMirrors } from './selectMirror.js';

/** The render sizes the Graphics page offers besides "auto". */
export const RENDER_SIZES = Object.freeze(['1280x720', '1920x1080', '2560x1440', '3840x2160']);
export const OVERLAY_KEYS = Object.freeze(['F1', 'F2', 'F5', 'F6', 'F8', 'F9', 'F10', 'F11', 'F12']);

let state = null;
let detectedSystem = null;

/** Wires the Graphics view once; sends no command. */
export function setupGraphics({ state: shared, toast, t }) {
  state = shared;
  mirrorSelects(document.querySelector('section.view[data-view="graphics"]') ?? document);
  onGpuMissing(() => toast(t('toast.gpuMissing')));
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

/** Redraws the Graphics controls from the state. */
export function renderGraphics() {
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
