// A window's minimised state as the launcher asked for it and as the window manager reported it. Minimising
// is a request the window manager carries out some time later; a restore asked for in between (a game that
// ended at once, say) would otherwise find nothing to restore and leave the window minimised once the request
// lands.
#pragma once

namespace host {

struct IconifyState {
    bool iconified = false;        ///< as the window manager last reported
    bool minimise_pending = false; ///< asked for and not reported yet
    bool restore_owed = false;     ///< a restore was asked for while the minimise was pending
};

/// The launcher asks the window manager to minimise the window. A restore owed to an earlier request is
/// dropped: this request is the newer one.
void minimise_requested(IconifyState& state);

/// The launcher restores the window. Answers whether to restore it now: while a minimise is pending, the
/// restore is kept until that minimise lands. Restoring at once would race the window manager, which may
/// carry out the minimise after the restore (the window then goes with nobody to bring it back) or drop
/// both without a word (the restore then stays owed).
bool restore_requested(IconifyState& state);

/// The window manager reported the window minimised (`iconified`) or not. Answers true when the window must
/// be restored now: a restore was asked for after the minimise that has just landed.
bool iconified_reported(IconifyState& state, bool iconified);

/// Whether the window counts as minimised for the launcher: reported so, or about to be (and, with a restore
/// owed, until the minimise has landed and the window comes back).
bool counts_as_minimised(const IconifyState& state);

} // namespace host
