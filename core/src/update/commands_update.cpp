/*
 * Turns the updater's results into command answers: a value becomes JSON, nothing becomes JSON
 * null, and a failed check becomes an error answer. The handlers keep no state of their own and
 * pass the app on where the updater needs it.
 */
#include "app/commands.hpp"
#include "update/release_notes.hpp"
#include "update/updater.hpp"

namespace lib {

Answer cmd_get_release_notes(App&, const Args&) {
    auto notes = updater::release_notes_for(updater::update_source().version);
    if (!notes) return Json(nullptr);
    return updater::serialize_release_notes(*notes);
}

Answer cmd_check_for_update(App& app, const Args&) {
    auto source = updater::update_source();
    updater::remove_leftovers(app, source);
    auto found = updater::check(source);
    if (!found) return fail(found.error());
    // The result has two layers: the outer one tells whether the check worked, the inner one
    // whether it found an update. Finding none is a normal answer, not an error.
    if (!*found) return Json(nullptr);
    return updater::to_json(**found);
}

Answer cmd_install_update(App& app, const Args&) { return fail(updater::install(app, updater::update_source())); }

Answer cmd_finish_update(App& app, const Args&) {
    auto removed = updater::finish(app);
    if (!removed) return Json(nullptr);
    return updater::to_json(*removed);
}

Answer cmd_end_update_check(App& app, const Args&) { return Json(updater::end_check(app)); }


Answer cmd_update_state(App& app, const Args&) {
    auto update = updater::current_update(app);
    if (!update) return Json(nullptr);
    return updater::to_json(*update);
}

} // namespace lib
