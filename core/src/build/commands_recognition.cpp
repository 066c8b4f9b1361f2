/*
 * Answers three commands that inspect a possible game source. Two get the path from a host dialog
 * and one from its arguments, and all pass it to check_answer, so the results have the same form.
 */
#include "app/commands.hpp"
#include "build/versions.hpp"

namespace lib {

namespace {
// Checks a path against a freshly read registry; a cancelled picker answers null.
Answer check_answer(const std::optional<std::filesystem::path>& path) {
    if (!path) return Json(nullptr);
    return versions::to_json(versions::inspect_game_source(*path, versions::load_registry()));
}
} // namespace

Answer cmd_pick_game_folder(App& app, const Args&) {
    DialogRequest request;
    request.kind = DialogKind::PickFolder;
    return check_answer(app.host.dialog(request));
}

Answer cmd_pick_game_image(App& app, const Args&) {
    DialogRequest request;
    request.kind = DialogKind::OpenFile;
    request.filter_name = "Xbox 360 disc image";
    request.extensions = {"iso"};
    return check_answer(app.host.dialog(request));
}

Answer cmd_check_game_folder(App&, const Args& args) {
    // The path is always present here, so null can come only from the pickers.
    return check_answer(std::filesystem::path(args.text("path")));
}

} // namespace lib
