// The game runtime: where a developer build of it is found.
#pragma once

#include <filesystem>
#include <optional>

namespace runtime {

/// The folder of a developer build holding orvan.exe: the folder named by ORVAN_RUNTIME_BUILD (taken as
/// it is; nothing else is searched while it is set), else the first candidate found walking up from the
/// launcher's own folder. Never fails.
std::optional<std::filesystem::path> find_dev_runtime_build();

/// The walk-up search alone, starting at `start`. Folders that other users can write to (world-writable
/// or sticky, such as /tmp, and everything below them) are never taken, so a file planted there is not run.
std::optional<std::filesystem::path> search_dev_build_upwards(const std::filesystem::path& start);

/// Whether a path lies only in folders that no other user can write to: no folder above it, nor the path
/// itself when it is a folder, is world-writable or sticky (after resolving links).
bool in_private_folders(const std::filesystem::path& path);

} // namespace runtime
