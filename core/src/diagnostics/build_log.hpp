// The kit builds' logs for the diagnostics: the newest build folder, and the check that a path the page sends
// names a build log inside the per-user build folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace diagnostics {

/// The last-modification time of FOLDER/build.log, links followed; nothing when it cannot be read.
std::optional<std::filesystem::file_time_type> build_log_time(const std::filesystem::path& folder);

struct NewestBuild {
    std::filesystem::path folder;
    std::filesystem::file_time_type time{};
};

/// The folder of DATA/build whose build.log was written last (on equal times the one listed later); nothing
/// when the folder cannot be listed or no entry holds a build log.
std::optional<NewestBuild> newest_build_folder(const std::filesystem::path& data_dir);

/// The canonical path of `given` when it is a file named exactly "build.log" inside DATA/build (compared
/// component by component after links, "." and ".." are resolved). Fails with the system's message when
/// either path cannot be resolved (it does not exist), else with "not a build log: " and `given` unchanged.
std::expected<std::filesystem::path, std::string> checked_build_log(const std::filesystem::path& data_dir,
                                                                    std::string_view given);

} // namespace diagnostics
