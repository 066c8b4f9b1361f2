// Progress of a kit build, shown on the build card of Play.
import { onRuntimeBuildProgress } from './platform.js';

/** Follows the build's progress events; sends no command. */
export function setupBuildProgress({ state, renderPlay }) {
  onRuntimeBuildProgress((progress) => {
    state.buildProgress = progress;
    renderPlay();
  });
}
