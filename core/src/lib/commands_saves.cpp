/*
 * Turns the pages' save requests into calls on the saves functions and their results into JSON
 * answers. The commands that move, repair, reset or restore saves first check whether the game is
 * running; reading the status, opening the folder and making a backup go ahead regardless. In each
 * command the first failure ends the work and becomes the answer.
 */
#include "launcher_file.hpp"
#include "lib/child.hpp"
#include "lib/commands.hpp"
#include "platform/folders.hpp"
#include "save_backups.hpp"
#include "saves.hpp"
#include "saves_move.hpp"
#include "settings.hpp"

namespace lib {

namespace {

// Sends the error as the JSON that saves::to_json makes of it, while the commands that only open
// or inspect the folder answer through fail.
Answer saves_failure(const saves::SavesError& error) { return std::unexpected(saves::to_json(error)); }

// Refuses an operation that removes or renames folders the running game writes.
std::optional<Answer> refuse_while_running(App& app) {
    // A filled optional is the refusal, which the caller must return at once; nullopt lets the
    // command go on.
    if (app.states.game_process->load()) return saves_failure(saves::SavesError::io("the game is running"));
    return std::nullopt;
}

// Wraps a failed lookup as an io SavesError, so that a command reports one form of error for
// finding the folder and for the work after it.
std::expected<std::filesystem::path, saves::SavesError> saves_folder() {
    auto folder = settings::saves_folder_for();
    if (!folder) return std::unexpected(saves::SavesError::io(folder.error()));
    return *folder;
}

} // namespace

Answer cmd_pick_saves_folder(App& app, const Args&) {
    DialogRequest request;
    request.kind = DialogKind::PickFolder;
    auto folder = app.host.dialog(request);
    // No chosen folder is answered with null rather than a failure.
    if (!folder) return Json(nullptr);
    return Json(platform::path_text(*folder));
}

Answer cmd_change_saves_folder(App& app, const Args& args) {
    if (auto refused = refuse_while_running(app)) return *refused;
    auto changed = saves::change_saves_folder(args.text("folder"), args.boolean("replace"));
    if (!changed) return saves_failure(changed.error());
    return Json(*changed);
}

Answer cmd_open_saves_folder(App& app, const Args&) {
    auto folder = settings::saves_folder_for();
    if (!folder) return fail(folder.error());
    // The path to open comes back through the callback, so it is reveal_save_content that decides
    // what is shown.
    auto shown = saves::reveal_save_content(
        *folder, [&app](const std::filesystem::path& content) { return open_folder_in_explorer(app, content); });
    if (!shown) return fail(shown.error());
    return Json(nullptr);
}

Answer cmd_get_save_status(App&, const Args&) {
    auto folder = settings::saves_folder_for();
    if (!folder) return fail(folder.error());
    // Recovery runs before the status is read, so that the answer describes the folder as recovery
    // leaves it.
    saves::recover_saves_operations(false);
    return saves::to_json(saves::save_status(*folder));
}

Answer cmd_repair_saves(App& app, const Args&) {
    if (auto refused = refuse_while_running(app)) return *refused;
    auto folder = saves_folder();
    if (!folder) return saves_failure(folder.error());
    auto repaired = saves::repair_save_content(*folder);
    if (!repaired) return saves_failure(repaired.error());
    return Json(*repaired);
}

Answer cmd_reset_saves(App& app, const Args&) {
    if (auto refused = refuse_while_running(app)) return *refused;
    auto folder = saves_folder();
    if (!folder) return saves_failure(folder.error());
    if (auto reset = saves::reset_save_content(*folder); !reset) return saves_failure(reset.error());
    return Json(nullptr);
}

Answer cmd_create_save_backup(App&, const Args&) {
    auto folder = saves_folder();
    if (!folder) return saves_failure(folder.error());
    auto backup = saves::create_manual_backup(*folder);
    if (!backup) return saves_failure(backup.error());
    return saves::to_json(*backup);
}

Answer cmd_restore_save_backup(App& app, const Args& args) {
    if (auto refused = refuse_while_running(app)) return *refused;
    auto folder = saves_folder();
    if (!folder) return saves_failure(folder.error());
    if (auto restored = saves::restore_backup(*folder, args.text("backupId")); !restored)
        return saves_failure(restored.error());
    return Json(nullptr);
}

} // namespace lib
