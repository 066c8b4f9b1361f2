// What's new: the running version's notes, shown once per version until the player dismisses them, and the
// rail link that opens them again.
import * as platform from './platform.js';

const $ = (id) => document.getElementById(id);
let ctx = null;
let shown = false; // the player sees the dialog: it is open and no welcome screen lies over it

// What's new waits below the welcome screen, which hides it, and is seen once the player has chosen.
const welcomeOpen = () => $('welcome')?.hidden === false;

/** Draws the dialog and the rail link from the state; also runs after every language change. */
export function renderReleaseNotes() {
  if (!ctx) return;
  const { state, t } = ctx;
  const notes = state.releaseNotes;
  const dismissed = Boolean(notes) && notes.version === state.seenReleaseNotes;
  const hidden = !notes || (dismissed && !state.releaseNotesReopened);
  $('release-notes').hidden = hidden;
  $('release-notes-show').hidden = !notes || !hidden;
  if (!hidden) {
    $('release-notes-title').textContent = t('releaseNotes.title', { version: notes.version });
    $('release-notes-list').replaceChildren(
      ...notes.items.map((text) => {
        const item = document.createElement('li');
        item.textContent = String(text);
        return item;
      }),
    );
    if (!shown && !welcomeOpen()) {
      $('release-notes-list').scrollTop = 0;
      $('release-notes-dismiss').focus({ preventScroll: true });
    }
  }
  shown = !hidden && !welcomeOpen();
}

function dismiss() {
  const { state, persist } = ctx;
  state.seenReleaseNotes = state.releaseNotes?.version ?? null;
  state.releaseNotesReopened = false;
  persist();
  renderReleaseNotes();
}

/** Wires the dialog and reads the notes once. `context`: { state, t, persist }. */
export async function setupReleaseNotes(context) {
  ctx = context;
  $('release-notes-dismiss').addEventListener('click', dismiss);
  $('release-notes-show').addEventListener('click', () => {
    ctx.state.releaseNotesReopened = true;
    renderReleaseNotes();
  });
  if ($('welcome')) new MutationObserver(renderReleaseNotes).observe($('welcome'), { attributes: true, attributeFilter: ['hidden'] });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || $('release-notes').hidden || !$('update-confirm').hidden || welcomeOpen()) return;
    event.preventDefault();
    dismiss();
  });
  try {
    ctx.state.releaseNotes = await platform.getReleaseNotes();
  } catch (error) {
    console.error('Release notes could not be read:', error);
    ctx.state.releaseNotes = null;
  }
  renderReleaseNotes();
}
