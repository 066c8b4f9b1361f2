// The Saves view: how the saves stand, repair, backup and reset, the saves folder with its move, and the
// backups with a restore each. Actions that replace saves ask first, inside the view, with the focus on the
// safe answer. Every text is set as text, never as markup.
import * as platform from './platform.js';
import { intlOf } from './locale.js';
import { setText } from './dom.js';

/** The text key of each backup kind; any other kind, null included, is a plain "Backup". */
export const BACKUP_KIND_KEYS = Object.freeze({
  manual: 'saves.kindManual',
  beforeRepair: 'saves.kindBeforeRepair',
  beforeReset: 'saves.kindBeforeReset',
  beforeMove: 'saves.kindBeforeMove',
  beforeReplace: 'saves.kindBeforeReplace',
});

let ctx = null; // { state, toast, t, getLocale, formatDateTime, formatSize }

const $ = (id) => document.getElementById(id);

function kindKey(kind) {
  return Object.hasOwn(BACKUP_KIND_KEYS, kind ?? '') ? BACKUP_KIND_KEYS[kind] : 'saves.kindOther';
}

/** The player's message for a failed save operation. */
export function savesErrorMessage(error) {
  const { t } = ctx;
  if (error?.kind === 'backupMissing') return t('saves.errorBackupMissing');
  return t('saves.errorFailed', { detail: platform.failureText(error) });
}

function backupDate(backup) {
  return backup?.createdMs ? ctx.formatDateTime(backup.createdMs) : String(backup?.id ?? '');
}

/**
 * Shows a path in a read-only field: the whole path is its value (what assistive technology reads) and its tooltip,
 * and a path longer than the field shows its end, the part that tells folders apart, whenever the field takes a
 * size (the view shown, the window resized) and the player is not in it.
 */
function showPath(field, path) {
  field.value = path;
  field.title = path;
  if (!field.dataset.showsEnd) {
    field.dataset.showsEnd = 'true';
    new ResizeObserver(() => showEnd(field)).observe(field);
    field.addEventListener('blur', () => showEnd(field));
  }
  showEnd(field);
}

function showEnd(field) {
  if (document.activeElement !== field) field.scrollLeft = field.scrollWidth;
}

/** Draws the folder panel: the folder, the change button (not while the game starts or runs) and the conflict. */
export function renderSavesFolder() {
  if (!ctx) return;
  const { state, t } = ctx;
  showPath($('saves-path'), state.savesFolder);
  const busy = state.game !== 'idle';
  const pick = $('pick-saves');
  pick.disabled = busy;
  if (busy) {
    pick.title = t('saves.folderCloseGame');
    state.savesConflict = null;
  } else {
    pick.removeAttribute('title');
  }
  const conflict = $('saves-conflict');
  conflict.hidden = !state.savesConflict;
  $('saves-conflict-text').textContent = state.savesConflict
    ? t('install.savesConflict', { folder: state.savesConflict })
    : '';
}

/** Draws the confirmation row of a pending reset or restore. */
export function renderSavesConfirm() {
  if (!ctx) return;
  const { state, t } = ctx;
  const pending = state.savesPending;
  $('saves-confirm').hidden = !pending;
  if (!pending) return;
  if (pending.action === 'reset') {
    $('saves-confirm-text').textContent = t('saves.confirmReset');
    setText($('saves-confirm-yes'), t('saves.resetConfirm'));
  } else {
    $('saves-confirm-text').textContent = t('saves.confirmRestore', { date: backupDate(pending.backup) });
    setText($('saves-confirm-yes'), t('saves.restore'));
  }
}

function backupRow(backup) {
  const { t, formatSize } = ctx;
  const row = document.createElement('div');
  row.className = 'backup-item';
  const text = document.createElement('div');
  const title = document.createElement('div');
  title.className = 'backup-item-title';
  title.textContent = t(kindKey(backup.kind));
  const meta = document.createElement('div');
  meta.className = 'backup-item-meta';
  meta.textContent = `${backupDate(backup)} · ${formatSize(backup.sizeBytes ?? 0)}`;
  text.append(title, meta);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-small btn-restore-backup';
  button.textContent = t('saves.restore');
  button.dataset.id = backup.id;
  row.append(text, button);
  return row;
}

/** Draws the whole view from the last status read. */
export function renderSaves() {
  if (!ctx) return;
  const { state, t, getLocale, formatDateTime } = ctx;
  renderSavesFolder();
  const status = state.saveStatus;
  if (!status) return;
  const suffix = status.status === 'ok' ? 'Ok' : status.status === 'corrupted' ? 'Corrupted' : 'Empty';
  $('save-status-badge').dataset.state = status.status === 'ok' ? 'ok' : status.status === 'corrupted' ? 'warn' : '';
  $('save-status-text').textContent = t(`saves.state${suffix}`);
  $('save-detail-msg').textContent = t(`saves.detail${suffix}`);
  $('save-checkpoints-count').textContent = intlOf(Intl.NumberFormat, getLocale()).format(status.checkpointCount ?? 0);
  $('save-last-modified').textContent = status.lastSavedMs ? formatDateTime(status.lastSavedMs) : '—';
  showPath($('save-path'), status.savePath ?? '');

  const list = $('backups-list');
  const backups = Array.isArray(status.backups) ? status.backups : [];
  if (backups.length === 0) {
    const none = document.createElement('p');
    none.className = 'help';
    none.textContent = t('saves.noBackups');
    list.replaceChildren(none);
  } else {
    list.replaceChildren(...backups.map(backupRow));
  }
  renderSavesConfirm();
}

/** Reads the status again and redraws; a failed read only goes to the console. */
export async function refreshAndRenderSaves() {
  if (!ctx) return;
  try {
    ctx.state.saveStatus = await platform.getSaveStatus();
    renderSaves();
  } catch (error) {
    console.error('Failed to load save status:', error);
  }
}

// Runs one save operation: a toast for its outcome, then the status is read again either way.
async function runOperation(operation, successText) {
  try {
    const answer = await operation();
    ctx.toast(successText(answer));
  } catch (error) {
    console.error('Save operation failed:', error);
    ctx.toast(savesErrorMessage(error));
  }
  await refreshAndRenderSaves();
}

function ask(pending) {
  ctx.state.savesPending = pending;
  renderSavesConfirm();
  $('saves-confirm-no').focus();
}

/** Moves the saves into `folder`; a destination holding saves makes the view ask before replacing. */
export async function moveSaves(folder, replace) {
  const { state, t, toast } = ctx;
  try {
    const answer = await platform.changeSavesFolder(folder, replace);
    state.savesFolder = answer;
    state.savesConflict = null;
    toast(t('toast.savesMoved'));
  } catch (error) {
    state.savesConflict = null;
    if (error?.kind === 'destinationHasSaves') state.savesConflict = folder;
    else if (error?.kind === 'nestedFolders') toast(t('toast.savesNested'));
    else toast(t('toast.savesFailed', { detail: platform.failureText(error) }));
  }
  renderSavesFolder();
  if (state.savesConflict) $('saves-cancel').focus();
  await refreshAndRenderSaves();
}

/** Wires the view's buttons once. */
export function setupSaves(context) {
  ctx = context;
  const { state, t } = ctx;
  state.saveStatus ??= null;
  state.savesPending ??= null;
  state.savesConflict ??= null;

  $('btn-repair-saves').addEventListener('click', () =>
    runOperation(platform.repairSaves, (count) =>
      count > 0 ? t('saves.repairedToast', { count }) : t('saves.repairedNone'),
    ),
  );
  $('btn-backup-saves').addEventListener('click', () =>
    runOperation(platform.createSaveBackup, () => t('saves.backupToast')),
  );
  $('btn-reset-saves').addEventListener('click', () => ask({ action: 'reset' }));
  $('backups-list').addEventListener('click', (event) => {
    const button = event.target.closest?.('.btn-restore-backup');
    if (!button) return;
    const id = button.dataset.id;
    const backup = state.saveStatus?.backups?.find((b) => b.id === id) ?? { id };
    ask({ action: 'restore', backup });
  });
  $('saves-confirm-no').addEventListener('click', () => {
    state.savesPending = null;
    renderSavesConfirm();
  });
  $('saves-confirm-yes').addEventListener('click', () => {
    const pending = state.savesPending;
    state.savesPending = null;
    renderSavesConfirm();
    if (!pending) return;
    if (pending.action === 'reset') runOperation(platform.resetSaves, () => t('saves.resetToast'));
    else runOperation(() => platform.restoreSaveBackup(pending.backup.id), () => t('saves.restoreToast'));
  });
  $('open-saves-dir').addEventListener('click', async () => {
    try {
      await platform.openSavesFolder();
    } catch (error) {
      console.error('Open folder failed:', error);
    }
  });
  $('pick-saves').addEventListener('click', async () => {
    let folder = null;
    try {
      folder = await platform.pickSavesFolder();
    } catch (error) {
      console.error('Picking the saves folder failed:', error);
    }
    if (typeof folder === 'string' && folder !== state.savesFolder) await moveSaves(folder, false);
  });
  $('saves-replace').addEventListener('click', () => {
    const folder = state.savesConflict;
    if (folder) moveSaves(folder, true);
  });
  $('saves-cancel').addEventListener('click', () => {
    state.savesConflict = null;
    renderSavesFolder();
  });
}
