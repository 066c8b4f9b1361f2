// The Report a problem panel of the Installation view: lists what a diagnostic file would hold, lets the player
// untick members, saves the file where the player chooses and shows it in the file manager.

import * as platform from './platform.js';
import { setText } from './dom.js';

const KNOWN_FAILURES = new Set(['nothingChosen', 'diskFull', 'unwritable']);

let ctx = null;
let open = null;
let plan = null;
let list = null;
let save = null;
let cancel = null;
let result = null;
let show = null;
let entries = null;
let last = null;
let busy = false;

const $ = (id) => document.getElementById(id);

/** The game output to send now: a fresh list of text lines. */
function currentGameOutput() {
  try {
    const lines = typeof ctx.gameOutput === 'function' ? ctx.gameOutput() : [];
    return Array.isArray(lines) ? lines.map((line) => String(line)) : [];
  } catch (error) {
    console.error('Reading the game output failed:', error);
    return [];
  }
}

/** The result line of a failed save: the fixed text of a known kind, else the io text with its detail. */
export function failureResult(error) {
  const kind = error && typeof error === 'object' && KNOWN_FAILURES.has(error.kind) ? error.kind : 'io';
  return { key: `diagnostic.error.${kind}`, vars: { detail: platform.failureText(error) }, state: 'error' };
}

function detailText(entry) {
  const parts = [ctx.t(`diagnostic.kind.${entry.kind}`)];
  if (entry.bytes !== 0) parts.push(ctx.formatSize(entry.bytes));
  return parts.join(' · ');
}

function renderList() {
  const rows = (entries ?? []).map((entry, index) => {
    const row = document.createElement('li');
    const label = document.createElement('label');
    label.className = 'diagnostic-entry';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = entry.included;
    box.disabled = busy;
    box.addEventListener('change', () => {
      entries[index].included = box.checked;
      render();
      // The redraw made new boxes: keep the keyboard's place on this one.
      focus(list.querySelectorAll('input[type="checkbox"]')[index]);
    });
    const name = document.createElement('span');
    name.className = 'diagnostic-name';
    name.textContent = entry.name;
    const detail = document.createElement('span');
    detail.className = 'diagnostic-detail';
    detail.textContent = detailText(entry);
    label.append(box, name, detail);
    row.append(label);
    return row;
  });
  list.replaceChildren(...rows);
}

function render() {
  plan.hidden = entries === null;
  open.hidden = entries !== null;
  const anyTicked = (entries ?? []).some((entry) => entry.included);
  save.disabled = busy || !anyTicked;
  cancel.disabled = busy;
  setText(save, ctx.t(busy ? 'diagnostic.saving' : 'diagnostic.save'));
  renderList();
  result.hidden = last === null;
  if (last) {
    result.textContent = ctx.t(last.key, last.vars);
    result.dataset.state = last.state;
  } else {
    result.textContent = '';
    delete result.dataset.state;
  }
  show.hidden = last?.state !== 'ok';
}

function focus(element) {
  element?.focus({ preventScroll: true });
}

/**
 * Wires the panel and draws it once; returns its handle {render}. `context`: t, formatSize (words a byte count),
 * gameOutput (optional: answers the lines the Play view's log shows, drawn then waiting, oldest first; without it,
 * and before the first game start, the output sent is an empty list). Without the panel in the page it does nothing.
 */
export function setupDiagnostics(context) {
  ctx = context;
  if (!$('diagnostic-panel')) return { render() {} };
  open = $('diagnostic-open');
  plan = $('diagnostic-plan');
  list = $('diagnostic-list');
  save = $('diagnostic-save');
  cancel = $('diagnostic-cancel');
  result = $('diagnostic-result');
  show = $('diagnostic-show');

  open.addEventListener('click', async () => {
    last = null;
    try {
      const answer = await platform.diagnosticPlan();
      entries = Array.isArray(answer) ? answer.map((entry) => ({ ...entry })) : [];
    } catch (error) {
      console.error('The diagnostic plan failed:', error);
      last = { key: 'diagnostic.error.io', vars: { detail: platform.failureText(error) }, state: 'error' };
    }
    render();
    focus(list.querySelector('input[type="checkbox"]'));
  });

  cancel.addEventListener('click', () => {
    entries = null;
    render();
    focus(open);
  });

  save.addEventListener('click', async () => {
    if (busy || entries === null) return;
    busy = true;
    render();
    const leftOut = entries.filter((entry) => !entry.included).map((entry) => entry.name);
    try {
      const file = await platform.createDiagnostic(leftOut, currentGameOutput());
      if (file) {
        entries = null;
        last = { key: 'diagnostic.created', vars: { path: file.path, size: ctx.formatSize(file.bytes) }, state: 'ok' };
      }
    } catch (error) {
      last = failureResult(error);
    }
    busy = false;
    render();
    focus(!show.hidden ? show : !open.hidden ? open : save);
  });

  show.addEventListener('click', async () => {
    try {
      await platform.showDiagnostic();
    } catch (error) {
      console.error('Showing the diagnostic file failed:', error);
    }
  });

  render();
  return { render };
}
