// The game runtime: where a developer build of it is found, its status, and installing a developer build.
#pragma once

#include "platform/process.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace lib {
struct App;
}

namespace runtime {

/// The runtime's executable file name, in a developer build and in the runtime folder alike.
inline constexpr const char* RUNTIME_EXE = "orvan.exe";

/// The runtime folder's executable run as a tool, in that folder: the cleaned environment, no input, its output
/// piped, its errors discarded (platform::tool_command).
platform::Command tool_command(const std::filesystem::path& runtime_folder, std::vector<std::string> args);

/// What the interface knows of the installed runtime.
struct RuntimeStatus {
    bool installed = false;        ///< the runtime folder holds orvan.exe as a regular file (not a link)
    bool build_found = false;      ///< there is a source to install from
    bool update_available = false; ///< installing now would bring something newer
    std::string path;              ///< text of the installed orvan.exe's path
    std::string source = "none";   ///< "build", "kit" or "none"
    std::optional<std::string> update_kind; ///< kit only: "link" or "build"
};

/// {"installed","buildFound","updateAvailable","path","source","updateKind"} in that order.
nlohmann::ordered_json to_json(const RuntimeStatus& status);

/// The status of the runtime folder against a developer build folder, or against no source. Never fails:
/// what cannot be read counts as absent (and, for the times, as an update to install).
RuntimeStatus runtime_status(const std::filesystem::path& runtime_folder,
                             const std::optional<std::filesystem::path>& dev_build);

/// The status as the interface asks for it: the runtime folder and the runtime source of this moment.
/// Fails with the text of a folder that cannot be resolved.
std::expected<RuntimeStatus, std::string> current_runtime_status();

/// Installed and nothing newer to install; false when the status cannot be worked out.
bool runtime_ready();

/// Copies a developer build's runtime items into the runtime folder (links followed), orvan.exe last, leaving
/// every other entry there (orvan.toml, logs) alone. Fails with a text; nothing is rolled back.
std::expected<void, std::string> install_runtime_files(const std::filesystem::path& build_folder,
                                                       const std::filesystem::path& runtime_folder);

/// "PATH: MESSAGE".
std::string runtime_file_error(const std::filesystem::path& path, const std::error_code& error);

/// Total size of the stored pipeline files (extension "xpso", exactly) directly in cache/shaders/shareable;
/// 0 when that folder cannot be listed.
std::uint64_t sum_shader_cache_bytes(const std::filesystem::path& cache_folder);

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
