/*
 * Answers the launcher's commands on the saves folder: choosing, changing and opening it, its
 * status, repair, reset and backups. Work on saves happens under the saves lock, and hold_saves
 * reads the folder only once that lock is held. Repair, reset and restore also pass through
 * while_no_game_runs, which refuses them during a game. Opening the folder and reading its status
 * report failures as plain text, the other locked commands as an object with a kind.
 */
#include "content/dlc_store.hpp"
#include "runtime/game_lock.hpp"
#include "settings/launcher_file.hpp"
#include "app/commands.hpp"
#include "platform/folders.hpp"
#include "saves/save_backups.hpp"
#include "saves/saves.hpp"
#include "saves/saves_move.hpp"
#include "settings/settings.hpp"

namespace lib {

namespace {

Answer saves_failure(const saves::SavesError& error) { return std::unexpected(saves::to_json(error)); }

// Goes out as kind io, so a caller can tell this refusal from other io failures only by its text.
const saves::SavesError game_running = saves::SavesError::io("the game is running");

// The saves lock, and the saves folder in effect once it is held.
std::expected<settings::LockedSavesFolder<platform::FileLock>, saves::SavesError> hold_saves() {
    auto lock = saves::lock_saves();
    if (!lock) return std::unexpected(lock.error());
    // The lock moves into the result, so it stays held for as long as the caller keeps that
    // object.
    auto held = settings::saves_folder_once_locked(std::move(*lock));
    if (!held) return std::unexpected(saves::SavesError::io(held.error()));
    return std::move(*held);
}

// An operation that removes or replaces what the running game writes: refused while a game runs in any
// launcher process, else done under the saves lock on the saves folder in effect once the lock is held (a
// move in another process may have finished while this one waited).
template <class Operation> Answer while_no_game_runs(App& app, Operation operation) {
    // A first look at the flag this process holds, which avoids waiting for the lock when its own
    // game is already running.
    if (app.states.game_process->load()) return saves_failure(game_running);
    auto held = hold_saves();
    if (!held) return saves_failure(held.error());
    // Asked again under the lock and across processes, since a game may have started during the
    // wait. If the question itself fails, the operation is refused too.
    auto running = runtime::game_runs_anywhere(*app.states.game_process);
    if (!running) return saves_failure(saves::SavesError::io(running.error()));
    if (*running) return saves_failure(game_running);
    // The lock in held outlives this call, so it covers the whole operation.
    return operation(held->folder);
}

} // namespace

Answer cmd_pick_saves_folder(App& app, const Args&) {
    DialogRequest request;
    request.kind = DialogKind::PickFolder;
    auto folder = app.host.dialog(request);
    // Coming back without a folder is a normal outcome and answers null, not a failure.
    if (!folder) return Json(nullptr);
    return Json(platform::path_text(*folder));
}

Answer cmd_change_saves_folder(App& app, const Args& args) {
    if (app.states.game_process->load()) return saves_failure(game_running);
    auto lock = saves::lock_saves();
    if (!lock) return saves_failure(lock.error());
    // The content lock is taken after the saves lock. Code that needs both has to keep this order,
    // or two holders could end up waiting for each other.
    auto content_lock = dlc::lock_content();
    if (!content_lock) return saves_failure(saves::SavesError::io(content_lock.error()));
    // Repeats the first check because a game may have started while the locks were being waited
    // for.
    if (runtime::game_is_running(*app.states.game_process)) return saves_failure(game_running);
    auto changed = saves::change_saves_folder_locked(args.text("folder"), args.boolean("replace"));
    if (!changed) return saves_failure(changed.error());
    return Json(*changed);
}

Answer cmd_open_saves_folder(App& app, const Args&) {
    std::filesystem::path content;
    {
        auto held = hold_saves();
        if (!held) return fail(held.error().detail);
        (void)saves::reveal_save_content(held->folder, [&content](const std::filesystem::path& folder) {
            // The callback only notes the folder and reports success, so nothing is shown while
            // the lock is held.
            content = folder;
            return std::expected<void, std::string>{};
        });
    }
    // Shown once the lock is released: the file manager may take its time.
    if (auto shown = app.host.show_folder(content); !shown) return fail(shown.error());
    return Json(nullptr);
}

Answer cmd_get_save_status(App&, const Args&) {
    auto held = hold_saves();
    if (!held) return fail(held.error().detail);
    // Runs under the lock and before save_status, so the status describes the folder after any
    // recovery.
    saves::recover_saves_operations_locked();
    return saves::to_json(saves::save_status(held->folder));
}

Answer cmd_repair_saves(App& app, const Args&) {
    return while_no_game_runs(app, [](const std::filesystem::path& folder) -> Answer {
        auto repaired = saves::repair_save_content_locked(folder);
        if (!repaired) return saves_failure(repaired.error());
        return Json(*repaired);
    });
}

Answer cmd_reset_saves(App& app, const Args&) {
    return while_no_game_runs(app, [](const std::filesystem::path& folder) -> Answer {
        if (auto reset = saves::reset_save_content_locked(folder); !reset) return saves_failure(reset.error());
        return Json(nullptr);
    });
}

Answer cmd_create_save_backup(App&, const Args&) {
    // Takes the lock through hold_saves alone, so a running game is no reason for this command to
    // refuse.
    auto held = hold_saves();
    if (!held) return saves_failure(held.error());
    auto backup = saves::create_manual_backup_locked(held->folder);
    if (!backup) return saves_failure(backup.error());
    return saves::to_json(*backup);
}

Answer cmd_restore_save_backup(App& app, const Args& args) {
    const std::string id = args.text("backupId");
    // Capturing id by reference works because while_no_game_runs calls the operation before it
    // returns and doesn't store it.
    return while_no_game_runs(app, [&id](const std::filesystem::path& folder) -> Answer {
        if (auto restored = saves::restore_backup_locked(folder, id); !restored)
            return saves_failure(restored.error());
        return Json(nullptr);
    });
}

} // namespace lib
