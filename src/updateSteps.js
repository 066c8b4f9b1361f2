// The steps of an update as the update window shows them, and the bar's value for each.

export const UPDATE_STEPS = ['download', 'verify', 'install', 'restart', 'game'];

/** The position of a phase among the steps; 0 for anything else ("check" among them). */
export function stepIndex(phase) {
  const at = UPDATE_STEPS.indexOf(phase);
  return at < 0 ? 0 : at;
}

/**
 * The bar's value from 0 to 100, each step a fifth; null while unknown (the bar runs busy). `download` and
 * `build` are percents or null.
 */
export function updateBarValue(phase, download, build) {
  if (phase === 'check') return null;
  if (phase === 'download') return download === null || download === undefined ? null : (download / 100) * 20;
  if (phase === 'game') return build === null || build === undefined ? null : 80 + (build / 100) * 20;
  return stepIndex(phase) * 20 + 20;
}

/** A part of a whole in percent, at most 100; null when the whole is missing or zero. */
export function percentOf(part, whole) {
  if (!whole) return null;
  return Math.min(100, (Number(part) / Number(whole)) * 100);
}
