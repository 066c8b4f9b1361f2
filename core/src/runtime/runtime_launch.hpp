// Starting the game: the extra options of a Play request, the preparation of folders, settings, saves and
// graphics card, the command line, and the hand-over to the supervisor.
#pragma once

#include "runtime/game_supervisor.hpp"
#include "runtime/gpus.hpp"
#include "platform/files.hpp"
#include "settings/settings.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lib {
struct App;
}

namespace runtime {

/// Why a start failed.
struct LaunchError {
    enum class Kind { RuntimeMissing, AlreadyRunning, SavesUnavailable, StartFailed };
    Kind kind = Kind::StartFailed;
    std::string detail; ///< SavesUnavailable and StartFailed

    static LaunchError of(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }
    static LaunchError start_failed(std::string detail) { return {Kind::StartFailed, std::move(detail)}; }
};

/// {"kind": ...} with "detail" for savesUnavailable and startFailed.
nlohmann::ordered_json serialize_launch_error(const LaunchError& error);

/// The shared "the game runs" flag.
using GameFlag = std::shared_ptr<std::atomic<bool>>;

/// The folders of one start.
struct LaunchFolders {
    std::filesystem::path runtime;
    std::filesystem::path saves;
    std::filesystem::path cache;
    std::optional<std::filesystem::path> game; ///< a game folder or disc image, when one is configured
};

/// Whether a text is a room code: 8 to 16 bytes of ASCII letters, digits and "-".
bool is_room_code(std::string_view code);

/// The extra options of a Play request: "--tavrine_join_code=CODE" for a room code, then
/// "--network_mode=system_link" when offline. A join code that is not a room code fails with startFailed
/// "not a room code: CODE".
std::expected<std::vector<std::string>, LaunchError>
launch_extra_args(const std::optional<std::string>& join_code, bool offline);

/// The options that precede the extra ones: game data root (when a game is configured), user data root,
/// cache root, the campaign add-on's options, the chosen card.
std::vector<std::string> game_arguments(const LaunchFolders& folders, const gpus::GpuChoice& choice);


/// The card to start on: with a configured card, the runtime's list decides; a card that is gone sends
/// gpu-missing and the runtime chooses its own.
gpus::GpuChoice choose_gpu(lib::App& app, const std::filesystem::path& runtime_folder,
                           const std::optional<std::string>& configured);

/// Starts orvan.exe with the game options followed by the extra ones and hands it, with the game's claim
/// (game_lock.hpp), to a supervisor thread; answers the run's end (game_supervisor.hpp). runtimeMissing when
/// orvan.exe is not a file; alreadyRunning when the flag was set (it is taken with one atomic swap);
/// startFailed when the process cannot be created (the flag is cleared again). On every failure the claim is
/// let go.
std::expected<std::shared_ptr<GameEnd>, LaunchError>
launch_runtime(const GameFlag& game_process, lib::App& app, const LaunchFolders& folders,
               const gpus::GpuChoice& choice, const std::vector<std::string>& extra, platform::FileLock claim);

/// Claims the game for a start (game_lock.hpp): waits for the saves and content operations of every
/// launcher process, clears what an interrupted content operation left in the saves folder, and claims
/// the game while it still holds their locks. alreadyRunning when a game runs or starts anywhere.
std::expected<platform::FileLock, LaunchError> claim_game_for_start();

/// The whole start: refuses at once while the game runs, claims the game, then resolves the folders and
/// settings, rewrites a legacy resolution key, readies the saves folder, checks the graphics card and
/// launches; answers the run's end.
std::expected<std::shared_ptr<GameEnd>, LaunchError>
start_runtime_process(lib::App& app, const GameFlag& game_process, const std::vector<std::string>& extra);

/// start_runtime_process, then minimises the main window when the player asked for that (failures of
/// that last step are ignored).
std::expected<void, LaunchError> launch_and_minimize(lib::App& app, const GameFlag& game_process,
                                                     const std::vector<std::string>& extra);

} // namespace runtime
