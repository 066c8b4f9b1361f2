// Focus geometry, option stepping and key repeat for controller navigation. Nothing here touches the page.

export const REPEAT_DELAY_MS = 380;
export const REPEAT_INTERVAL_MS = 110;
export const CROSS_WEIGHT = 2.5;

const HORIZONTAL = new Set(['left', 'right']);

// Distance from a line at `at` to the span [low, high]; 0 when the line crosses it.
function distanceToSpan(at, low, high) {
  if (at < low) return low - at;
  if (at > high) return at - high;
  return 0;
}

/**
 * The index of the candidate box the focus moves to from `origin` in `direction` ("up", "down", "left",
 * "right"), or -1. Boxes are {left, top, right, bottom} in screen coordinates (y grows downwards). A
 * candidate counts only when its centre lies beyond the origin's edge in the direction; for left and right
 * it must also share some of the origin's height unless `otherRows` is true. The lowest score of distance
 * along plus CROSS_WEIGHT times distance across wins; on equal scores the earlier candidate.
 */
export function nextInDirection(origin, candidates, direction, otherRows = false) {
  const horizontal = HORIZONTAL.has(direction);
  const forward = direction === 'right' || direction === 'down' ? 1 : -1;
  const edge = { right: origin.right, left: origin.left, down: origin.bottom, up: origin.top }[direction];
  const line = horizontal ? (origin.top + origin.bottom) / 2 : (origin.left + origin.right) / 2;
  let best = -1;
  let bestScore = Infinity;
  candidates.forEach((box, index) => {
    const centre = horizontal ? (box.left + box.right) / 2 : (box.top + box.bottom) / 2;
    const along = (centre - edge) * forward;
    if (!(along > 0)) return;
    if (horizontal && !otherRows && !(box.top < origin.bottom && box.bottom > origin.top)) return;
    const across = horizontal ? distanceToSpan(line, box.top, box.bottom) : distanceToSpan(line, box.left, box.right);
    const score = along + CROSS_WEIGHT * across;
    if (score < bestScore) {
      bestScore = score;
      best = index;
    }
  });
  return best;
}

/**
 * The option index one usable step from `selected` (+1 or -1), skipping disabled options. Without a usable
 * option that way the selection stays, unless `wrap` is true: then the search starts again from the other end.
 */
export function stepOption(options, selected, step, wrap = false) {
  const count = options.length;
  for (let i = selected + step; i >= 0 && i < count; i += step) if (!options[i].disabled) return i;
  if (wrap) {
    for (let i = step > 0 ? 0 : count - 1; i >= 0 && i < count && i !== selected; i += step)
      if (!options[i].disabled) return i;
  }
  return selected;
}

/**
 * Repeats held directions: a press moves at once, again after REPEAT_DELAY_MS, then every
 * REPEAT_INTERVAL_MS until released. Directions repeat independently. A repeat that comes due while
 * `blocked()` is true moves nothing and stops every held direction.
 */
export function createRepeater(move, { setTimer = setTimeout, clearTimer = clearTimeout, blocked = () => false } = {}) {
  const timers = new Map();
  const stop = (direction) => {
    if (!timers.has(direction)) return;
    clearTimer(timers.get(direction));
    timers.delete(direction);
  };
  const releaseAll = () => [...timers.keys()].forEach(stop);
  const schedule = (direction, delay) => {
    timers.set(direction, setTimer(() => {
      if (blocked()) {
        releaseAll();
        return;
      }
      move(direction);
      schedule(direction, REPEAT_INTERVAL_MS);
    }, delay));
  };
  return {
    press(direction) {
      stop(direction);
      move(direction);
      schedule(direction, REPEAT_DELAY_MS);
    },
    release: stop,
    releaseAll,
  };
}
