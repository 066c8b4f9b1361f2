// The downloadable-content rows of the Installation view: one row per known content with its light and
// status, a row for other installed packages, a row for the package being installed, Remove buttons and the
// add button. It only calls the four content commands and shows their answers; nothing is kept between starts.
import * as platform from './platform.js';

/** The panel state: the last content state answered (or null) and the file name being installed (or null). */
export const dlc = { state: null, installing: null };

let ctx = null;

const ROW_STATES = {
  ready: 'ok',
  installed: 'ok',
  needsRuntime: 'pending',
  notInstalled: 'warn',
  unsupported: 'warn',
};

/** One row: a light, the name in bold, the status line, and a Remove button when `remove` is given. */
export function dlcRow(name, detail, state, remove) {
  const row = document.createElement('li');
  row.className = 'status';
  row.dataset.state = state;
  const light = document.createElement('span');
  light.className = 'dot';
  const text = document.createElement('div');
  const title = document.createElement('strong');
  title.textContent = name;
  const line = document.createElement('div');
  line.className = 'status-detail';
  line.textContent = detail;
  text.append(title, line);
  row.append(light, text);
  if (remove) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn btn-small';
    button.textContent = ctx.t('install.dlcRemove');
    button.disabled = dlc.installing !== null;
    button.addEventListener('click', remove);
    row.append(button);
  }
  return row;
}

/** Draws the rows from memory; does nothing when the list or the add button is missing. */
export function renderDlc() {
  const list = document.getElementById('dlc-list');
  const add = document.getElementById('add-dlc');
  if (!list || !add) return;
  add.disabled = dlc.installing !== null;
  const rows = [];
  if (dlc.installing !== null) {
    rows.push(dlcRow(dlc.installing, ctx.t('install.dlcStatus.installing'), 'progress'));
  }
  for (const entry of dlc.state?.entries ?? []) {
    const remove = entry.status !== 'notInstalled' ? () => removeDlcEntry(entry.id) : undefined;
    rows.push(
      dlcRow(ctx.t(`install.dlcNames.${entry.id}`), ctx.t(`install.dlcStatus.${entry.status}`), ROW_STATES[entry.status] ?? 'warn', remove),
    );
  }
  const others = Number(dlc.state?.otherPackages ?? 0);
  if (others !== 0) {
    rows.push(dlcRow(ctx.t('install.dlcOthers'), ctx.t('install.dlcOthersCount', { count: others }), 'ok'));
  }
  list.replaceChildren(...rows);
  list.hidden = rows.length === 0;
}

/** Reads the content state again (null when that fails), then draws. */
export async function refreshDlc() {
  try {
    dlc.state = await platform.dlcState();
  } catch (error) {
    console.error('Reading the content state failed:', error);
    dlc.state = null;
  }
  renderDlc();
}

/** Removes one content without asking, says how it went and reads the state again. */
export async function removeDlcEntry(key) {
  try {
    await platform.removeDlc(key);
    ctx.toast(ctx.t('install.dlcRemoved', { name: ctx.t(`install.dlcNames.${key}`) }));
  } catch (error) {
    ctx.toast(ctx.t('install.dlcRemoveFailed', { detail: platform.failureText(error) }));
  }
  await refreshDlc();
}

/** Lets the player choose a package and installs it, showing it as the first row meanwhile. */
export async function addDlc() {
  const path = await platform.pickDlcPackage();
  if (path === null || path === undefined) return;
  dlc.installing = String(path).split(/[\\/]/).pop();
  renderDlc();
  try {
    const name = await platform.installDlc(path);
    ctx.toast(ctx.t('install.dlcInstalled', { name }));
  } catch (error) {
    ctx.toast(ctx.t('install.dlcFailed', { detail: platform.failureText(error) }));
  }
  dlc.installing = null;
  await refreshDlc();
}

/** The content part of the Installation view's setup: wires the add button and reads the state once. */
export function setupDlc(context) {
  ctx = context;
  document.getElementById('add-dlc')?.addEventListener('click', () => {
    addDlc().catch((error) => console.error('Adding content failed:', error));
  });
  return refreshDlc();
}
