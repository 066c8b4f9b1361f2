/*
 * Tells whether a game runs by trying the lock on game.lock. A claim hands the lock to its caller
 * to keep, while a look takes it without waiting and drops it on return. A look thus holds the
 * file for a moment itself, which a claim at that instant would take for a running game; the
 * content lock keeps the two apart.
 */
#include "runtime/game_lock.hpp"

#include "build/paths.hpp"
#include "content/dlc_store.hpp"
#include "platform/folders.hpp"

namespace runtime {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> game_lock_path() {
    auto data = paths::data_dir();
    if (!data) return std::unexpected(data.error());
    std::error_code ec;
    fs::create_directories(*data, ec);
    if (ec) return std::unexpected(ec.message());
    return *data / "game.lock";
}

std::expected<platform::FileLock, GameClaimRefused> claim_game() {
    auto path = game_lock_path();
    if (!path) return std::unexpected(GameClaimRefused{false, path.error()});
    auto lock = platform::lock_file(*path, false);
    if (lock) return std::move(*lock);
    // Only this code means that another holder has the lock; other errors carry a text instead.
    if (lock.error() == std::errc::resource_unavailable_try_again) return std::unexpected(GameClaimRefused{true, {}});
    return std::unexpected(GameClaimRefused{false, "cannot lock " + platform::path_text(*path) + ": " + lock.error().message()});
}

bool game_is_running(const std::atomic<bool>& in_process) {
    if (in_process.load()) return true;
    auto path = game_lock_path();
    if (!path) return false;
    auto look = platform::lock_file(*path, false);
    return !look && look.error() == std::errc::resource_unavailable_try_again;
}

std::expected<bool, std::string> game_runs_anywhere(const std::atomic<bool>& in_process) {
    if (in_process.load()) return true;
    // Stays held until the return, so it spans the look below.
    auto content_lock = dlc::lock_content();
    if (!content_lock) return std::unexpected(content_lock.error());
    return game_is_running(in_process);
}

} // namespace runtime
