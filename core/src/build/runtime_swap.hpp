// Putting a newly built runtime in place by renaming folders, and finishing or undoing at start-up a
// replacement an earlier run left half done. The player's runtime settings and game logs move along.
#pragma once

#include "build/build_records.hpp"
#include "platform/files.hpp"

#include <expected>
#include <filesystem>
#include <system_error>

namespace builder {

/// runtime.next beside the runtime folder: where the new runtime is assembled. Complete once it holds
/// orvan.exe, which the build puts there last.
std::filesystem::path staging_folder(const std::filesystem::path& runtime);
/// runtime.old beside the runtime folder: the previous runtime during a replacement.
std::filesystem::path previous_folder(const std::filesystem::path& runtime);

/// An exclusive hold on the runtime folder across launcher processes (flock on runtime.lock beside it),
/// released when the object goes.
using RuntimeLock = platform::FileLock;

/// Why the hold was not taken.
struct LockRefused {
    bool busy = false;     ///< another process holds it
    std::error_code error; ///< otherwise: the lock file could not be made
};

/// Takes the hold without waiting, creating the per-user folder and the lock file when needed.
std::expected<RuntimeLock, LockRefused> lock_runtime(const std::filesystem::path& runtime);

/// Replaces the runtime folder by the staging folder; the caller holds the runtime lock. A leftover
/// runtime.old is dealt with first. Fails with io when one of the two renames fails.
std::expected<void, BuildError> install_built_runtime(const std::filesystem::path& staging,
                                                      const std::filesystem::path& runtime);

/// The start-up repair: completes a replacement whose staging folder is complete, else rolls it back, and
/// removes runtime.old after carrying the player's items over. Does nothing while another launcher process
/// holds the runtime lock (it is building). Never fails; every error is ignored.
void recover_runtime_install(const std::filesystem::path& runtime);

/// Moves "orvan.toml" and "logs" from the previous runtime folder into the new one where the new one lacks
/// them. Errors are ignored.
void keep_user_files(const std::filesystem::path& previous, const std::filesystem::path& next);

} // namespace builder
