/*
 * Turns a Play request into a running game and a detached thread that watches over it.
 * launch_and_minimize calls start_runtime_process, which claims the game, resolves folders and
 * settings, readies the saves and picks a card before launch_runtime creates the process. Two
 * guards keep starts apart: an atomic flag shared inside this launcher, and a file lock that is
 * moved from step to step until the supervisor thread owns it, so an early return lets it go.
 * Failures travel back as LaunchError values.
 */
#include "runtime/runtime_launch.hpp"
#include "runtime/runtime.hpp"

#include "settings/launcher_file.hpp"

#include "content/dlc.hpp"
#include "runtime/game_lock.hpp"
#include "runtime/game_supervisor.hpp"
#include "app/app.hpp"
#include "build/paths.hpp"
#include "platform/folders.hpp"
#include "saves/save_backups.hpp"
#include "saves/saves.hpp"

#include <mutex>
#include <system_error>
#include <thread>

namespace runtime {

namespace fs = std::filesystem;

nlohmann::ordered_json serialize_launch_error(const LaunchError& error) {
    using Kind = LaunchError::Kind;
    switch (error.kind) {
    case Kind::RuntimeMissing:
        return {{"kind", "runtimeMissing"}};
    case Kind::AlreadyRunning:
        return {{"kind", "alreadyRunning"}};
    case Kind::SavesUnavailable:
        return {{"kind", "savesUnavailable"}, {"detail", error.detail}};
    case Kind::StartFailed:
        return {{"kind", "startFailed"}, {"detail", error.detail}};
    }
    // Reached only by a value outside the four enumerators, which is then reported as a failed
    // start.
    return {{"kind", "startFailed"}, {"detail", error.detail}};
}

bool is_room_code(std::string_view code) {
    // The length is in bytes. An empty code is refused here too, so an empty join code is an error
    // and does not count as "no code given".
    if (code.size() < 8 || code.size() > 16) return false;
    for (char c : code) {
        // Explicit ASCII ranges do not depend on the locale, and the bytes of a multi-byte UTF-8
        // character fall outside all of them whether char is signed or not.
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::vector<std::string>, LaunchError>
launch_extra_args(const std::optional<std::string>& join_code, bool offline) {
    std::vector<std::string> extra;
    if (join_code) {
        if (!is_room_code(*join_code))
            return std::unexpected(LaunchError::start_failed("not a room code: " + *join_code));
        extra.push_back("--tavrine_join_code=" + *join_code);
    }
    if (offline) extra.emplace_back("--network_mode=system_link");
    return extra;
}

std::vector<std::string> game_arguments(const LaunchFolders& folders, const gpus::GpuChoice& choice) {
    std::vector<std::string> args;
    // Each option is one element of the list, so a path with spaces is added without quotes:
    // "/saves dir" gives "--user_data_root=/saves dir".
    if (folders.game) args.push_back("--game_data_root=" + folders.game->native());
    args.push_back("--user_data_root=" + folders.saves.native());
    args.push_back("--cache_root=" + folders.cache.native());
    for (auto& option : dlc::campaign_launch_arguments(folders.runtime, folders.game, folders.saves))
        args.push_back(std::move(option));
    // Without a uuid the option is left out altogether, which leaves the choice of card to the
    // runtime.
    if (choice.uuid) args.push_back("--vulkan_device_uuid=" + *choice.uuid);
    return args;
}

gpus::GpuChoice choose_gpu(lib::App& app, const fs::path& runtime_folder,
                           const std::optional<std::string>& configured) {
    // Stays empty both when no card is configured and when the listing fails. A failed listing is
    // therefore not taken as proof that the card is gone: resolve_configured_gpu gets no list to
    // judge by. Listing runs the runtime as a tool, so it is skipped when there is nothing to
    // check.
    std::optional<gpus::RuntimeGpuList> list;
    if (configured) {
        if (auto listed = gpus::list_runtime_gpus(runtime_folder)) list = std::move(*listed);
    }
    auto choice = gpus::resolve_configured_gpu(configured, list);
    if (choice.missing) {
        try {
            lib::emit_json(app, "gpu-missing", nullptr);
        } catch (...) {
            // Not being told is no reason to stay in the menu.
        }
    }
    return choice;
}

std::expected<std::shared_ptr<GameEnd>, LaunchError>
launch_runtime(const GameFlag& game_process, lib::App& app, const LaunchFolders& folders,
               const gpus::GpuChoice& choice, const std::vector<std::string>& extra, platform::FileLock claim) {
    const auto exe = folders.runtime / RUNTIME_EXE;
    std::error_code ec;
    // Follows links, so a link to a file can be started, although runtime_status does not count
    // one as installed. This comes before the swap below, so a missing executable leaves the flag
    // untouched.
    auto status = fs::status(exe, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status))
        return std::unexpected(LaunchError::of(LaunchError::Kind::RuntimeMissing));
    // exchange answers the old value: the caller that sees false has taken the flag, and one that
    // sees true leaves without clearing it, since it belongs to the other start. From here on,
    // every failure must store false again.
    if (game_process->exchange(true))
        return std::unexpected(LaunchError::of(LaunchError::Kind::AlreadyRunning));

    auto args = game_arguments(folders, choice);
    args.insert(args.end(), extra.begin(), extra.end());
    auto game = spawn_game_process(app, exe, args, folders.runtime);
    if (!game) {
        game_process->store(false);
        return std::unexpected(LaunchError::start_failed(game.error()));
    }
    // Keep a handle on the process in case the supervisor cannot be started.
    const int pid = game->process.pid;
    // Made before the thread so that the supervisor and the caller share the same object.
    auto end = std::make_shared<GameEnd>();
    try {
        // The process record, the arguments and the claim are moved into the thread's own storage,
        // and may be gone from here even when the thread fails to start; the catch block can
        // therefore rely only on the saved pid. app goes by reference into a detached thread and
        // must outlive it.
        std::thread(game_supervisor_thread, std::move(*game), std::ref(app), exe, std::move(args),
                    folders.runtime, game_process, end, std::move(claim))
            .detach();
    } catch (const std::system_error& e) {
        // Nobody would report the game's end or clear the flag: stop the game rather than leave it orphaned.
        platform::Process orphan;
        orphan.pid = pid;
        // Kill first, then wait, and clear the flag last, so that no new start gets past the flag
        // while this game is still ending.
        orphan.kill_group();
        orphan.wait();
        game_process->store(false);
        return std::unexpected(
            LaunchError::start_failed(std::string("cannot supervise the game: ") + e.what()));
    }
    return end;
}

std::expected<platform::FileLock, LaunchError> claim_game_for_start() {
    // Saves first, then content. Both locks are locals, so they are held until this function
    // returns, by which time the claim is already taken.
    auto saves_lock = saves::lock_saves();
    if (!saves_lock) return std::unexpected(LaunchError::start_failed(saves::debug_text(saves_lock.error())));
    auto content_lock = dlc::lock_content();
    if (!content_lock) return std::unexpected(LaunchError::start_failed(content_lock.error()));
    auto claim = claim_game();
    if (!claim) {
        if (claim.error().running) return std::unexpected(LaunchError::of(LaunchError::Kind::AlreadyRunning));
        return std::unexpected(LaunchError::start_failed(claim.error().detail));
    }
    // Done only once the claim is won, so leftovers are not cleared under a running game. When no
    // saves folder can be resolved the clearing is skipped and the start goes on.
    if (auto saves_folder = settings::saves_folder_for()) dlc::clear_leftovers(*saves_folder);
    return std::move(*claim);
}

std::expected<std::shared_ptr<GameEnd>, LaunchError>
start_runtime_process(lib::App& app, const GameFlag& game_process, const std::vector<std::string>& extra) {
    // A second start is refused before it migrates, moves or lists anything; the swap in launch_runtime
    // still decides between two starts that get this far together.
    if (game_process->load()) return std::unexpected(LaunchError::of(LaunchError::Kind::AlreadyRunning));
    auto claim = claim_game_for_start();
    if (!claim) return std::unexpected(claim.error());

    auto runtime_folder = paths::runtime_dir();
    if (!runtime_folder) return std::unexpected(LaunchError::start_failed(runtime_folder.error()));
    auto cache_folder = paths::cache_dir();
    if (!cache_folder) return std::unexpected(LaunchError::start_failed(cache_folder.error()));
    auto settings_paths = settings::settings_paths();
    if (!settings_paths) return std::unexpected(LaunchError::start_failed(settings_paths.error()));
    // Must come before the settings are loaded, so that they are read from the rewritten file.
    if (auto migrated = settings::migrate_legacy_resolution(*settings_paths); !migrated)
        return std::unexpected(LaunchError::start_failed(migrated.error()));
    auto loaded = settings::load_settings(*settings_paths);
    if (!loaded) return std::unexpected(LaunchError::start_failed(loaded.error()));
    std::optional<fs::path> game_folder;
    if (loaded->game_folder) game_folder = fs::path(*loaded->game_folder);

    auto saves_folder = settings::effective_saves_folder(*settings_paths);
    if (!saves_folder)
        return std::unexpected(LaunchError::of(LaunchError::Kind::SavesUnavailable, saves_folder.error()));
    // Runs while the claim is held. Its failure is reported as savesUnavailable, apart from the
    // general startFailed.
    if (auto prepared = saves::prepare_saves_for_launch(*saves_folder, *cache_folder); !prepared)
        return std::unexpected(
            LaunchError::of(LaunchError::Kind::SavesUnavailable, saves::debug_text(prepared.error())));

    // Read a second time after the saves are ready: the card comes from this read, the game folder
    // from the first one.
    auto reloaded = settings::load_settings(*settings_paths);
    if (!reloaded) return std::unexpected(LaunchError::start_failed(reloaded.error()));
    auto choice = choose_gpu(app, *runtime_folder, reloaded->gpu);

    LaunchFolders folders{*runtime_folder, *saves_folder, *cache_folder, game_folder};
    return launch_runtime(game_process, app, folders, choice, extra, std::move(*claim));
}

std::expected<void, LaunchError> launch_and_minimize(lib::App& app, const GameFlag& game_process,
                                                     const std::vector<std::string>& extra) {
    auto started = start_runtime_process(app, game_process, extra);
    if (!started) return std::unexpected(started.error());
    auto settings_paths = settings::settings_paths();
    // The game is running by now, so whatever goes wrong from here on still answers success; an
    // error would tell the player that the start had failed.
    if (!settings_paths) return {};
    auto loaded = settings::load_settings(*settings_paths);
    if (!loaded || !loaded->minimize_while_playing) return {};
    if (!app.host.window_state("main").exists) return {};
    // The game's end restores what was minimised before it: a game that has already ended is not minimised
    // for, or the window would go after the player had been told the game closed.
    auto& end = **started;
    // Held across both the test and the minimise, so that code setting ended under this mutex
    // cannot slip in between. The reference stays valid because started keeps its own share of the
    // object.
    std::lock_guard lock(end.mutex);
    if (!end.ended) (void)app.host.window("main", lib::WindowOp::Minimize);
    return {};
}

} // namespace runtime
