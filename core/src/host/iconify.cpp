#include "host/iconify.hpp"

namespace host {

void minimise_requested(IconifyState& state) {
    state.minimise_pending = !state.iconified;
    state.restore_owed = false;
}

bool restore_requested(IconifyState& state) {
    // A game that ends at once is restored twice, by its launch and by its end: the second keeps the first's debt.
    state.restore_owed = state.restore_owed || state.minimise_pending;
    state.minimise_pending = false;
    return !state.restore_owed;
}

bool iconified_reported(IconifyState& state, bool iconified) {
    state.iconified = iconified;
    if (!iconified) return false;
    state.minimise_pending = false;
    bool restore = state.restore_owed;
    state.restore_owed = false;
    return restore;
}

bool counts_as_minimised(const IconifyState& state) {
    return state.iconified || state.minimise_pending || state.restore_owed;
}

} // namespace host
