// The update window's page: shows what the core's update does, in the launcher's language. It decides nothing.
import { getUpdateState, loadSettings, onRuntimeBuildProgress, onUpdatePhase, onUpdateProgress } from './platform.js';
import { initI18n, t, translatePage } from './i18n.js';
import { UPDATE_STEPS, percentOf, stepIndex, updateBarValue } from './updateSteps.js';

const $ = (id) => document.getElementById(id);

/** The view: the step under way and the download's and the game build's percents (null while unknown). */
export const view = { phase: 'download', download: null, build: null };


function renderStatus(status) {
  $('update-from').textContent = status.from ?? '';
  $('update-to').textContent = status.to ?? '';
  $('update-versions').classList.toggle('only-from', !status.to);
  const notes = Array.isArray(status.notes) ? status.notes : [];
  $('update-notes-title').textContent = t('updateWindow.notes', { version: status.to ?? '' });
  $('update-notes-list').replaceChildren(
    ...notes.map((note) => {
      const item = document.createElement('li');
      item.textContent = String(note);
      return item;
    }),
  );
  $('update-notes').hidden = notes.length === 0;
}

export function renderSteps() {
  const checking = view.phase === 'check';
  $('update-main').classList.toggle('checking', checking);
  $('update-title').textContent = t(checking ? 'updateWindow.checking' : 'updateWindow.title');
  const now = stepIndex(view.phase);
  $('update-steps').replaceChildren(
    ...UPDATE_STEPS.map((step, index) => {
      const item = document.createElement('li');
      item.textContent = t(`updateWindow.step.${step}`);
      if (index < now) item.classList.add('done');
      if (index === now) item.classList.add('now');
      return item;
    }),
  );
  $('update-step-now').textContent = t(`updateWindow.doing.${view.phase}`);
  const value = updateBarValue(view.phase, view.download, view.build);
  const bar = $('update-bar');
  bar.classList.toggle('busy', value === null);
  if (value === null) {
    bar.removeAttribute('aria-valuenow');
    $('update-fill').style.width = '';
  } else {
    bar.setAttribute('aria-valuenow', String(Math.round(value)));
    $('update-fill').style.width = `${value}%`;
  }
}

async function start() {
  const settings = await loadSettings().catch(() => null);
  await initI18n(settings?.uiLanguage ?? 'auto');
  translatePage();
  const status = await getUpdateState();
  if (status) {
    renderStatus(status);
    view.phase = status.phase;
  }
  renderSteps();
  await onUpdatePhase(async (phase) => {
    if (view.phase === 'check' && phase !== 'check') {
      // The check found a version and its install begins: show what installs.
      const now = await getUpdateState().catch(() => null);
      if (now) renderStatus(now);
    }
    view.phase = phase;
    renderSteps();
  });
  await onUpdateProgress((progress) => {
    view.download = percentOf(progress?.downloaded, progress?.total);
    renderSteps();
  });
  await onRuntimeBuildProgress((progress) => {
    view.build = percentOf(progress?.done, progress?.total);
    renderSteps();
  });
}

/** Settles once the page has drawn its first status and listens for the update's events. */
export const ready = start().catch((error) => console.error('The update window could not start:', error));
