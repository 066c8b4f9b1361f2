// Whether the game runs, known to every launcher process. The launcher that starts a game claims game.lock
// in the per-user folder before it prepares anything and its supervisor holds it for the game's whole life;
// the lock dies with that process, so a crash never leaves a game "running". A start claims it while it
// holds the saves and the content locks, and the saves and content operations ask for it only once they
// hold their own lock (and, while asking, the content lock): so a start waits for an operation in any
// process, an operation that finds no game cannot be overtaken by a start before it is done, and no two
// looks at the lock ever meet.
#pragma once

#include "platform/files.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

namespace runtime {

/// What kept a claim from being taken.
struct GameClaimRefused {
    bool running = false; ///< a game runs or starts in some launcher process
    std::string detail;   ///< otherwise: the per-user folder or the lock file failed
};

/// game.lock in the per-user folder.
std::expected<std::filesystem::path, std::string> game_lock_path();

/// Claims the game for a start without waiting. The caller holds the saves and the content locks.
std::expected<platform::FileLock, GameClaimRefused> claim_game();

/// True while a game runs or starts in this process (`in_process`) or any other launcher process. The
/// caller holds the content lock. A lock file that cannot be made counts as no game.
bool game_is_running(const std::atomic<bool>& in_process);

/// The same look for a caller that holds no content lock: takes it for the look (waiting for a content or
/// saves operation of another process to end); fails with the lock's error text.
std::expected<bool, std::string> game_runs_anywhere(const std::atomic<bool>& in_process);

} // namespace runtime
