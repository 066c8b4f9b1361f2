// The per-user folder, its entries, and where the runtime comes from.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace versions {
struct KnownVersion;
}

namespace paths {

/// The per-user folder: the user's data folder joined with the application identifier. Resolved anew on
/// every call; fails with "unknown path" when no data folder can be found. Creates nothing.
std::expected<std::filesystem::path, std::string> data_dir();

/// The installed runtime's folder.
std::expected<std::filesystem::path, std::string> runtime_dir();
/// The build folder of one known game build: build/<id>.
std::expected<std::filesystem::path, std::string> build_dir(const std::string& version_id);
/// The runtime's cache (shader storage).
std::expected<std::filesystem::path, std::string> cache_dir();
/// Exported achievements.
std::expected<std::filesystem::path, std::string> achievements_dir();

/// Where the runtime is to come from.
struct RuntimeSourceBuild {
    std::filesystem::path folder; ///< a developer build folder holding orvan.exe
};
struct RuntimeSourceKit {
    std::filesystem::path folder;
};
struct RuntimeSourceNone {};
using RuntimeSource = std::variant<RuntimeSourceBuild, RuntimeSourceKit, RuntimeSourceNone>;

/// "build", "kit" or "none".
std::string_view source_name(const RuntimeSource& source);

/// A developer build (ORVAN_RUNTIME_BUILD, or found above the launcher unless ORVAN_KIT is set), else a
/// kit, else none. Looks at the environment and the folders anew on every call; never fails.
RuntimeSource find_runtime_source();

} // namespace paths
