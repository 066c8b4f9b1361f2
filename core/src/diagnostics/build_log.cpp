/*
 * Finds the build folder with the most recent log and vets a path to a log that comes from
 * outside. Both use the error_code forms of the filesystem calls, so a missing folder or file
 * comes back as an empty result or a message and not as an exception.
 */
#include "diagnostics/build_log.hpp"

#include <algorithm>

namespace diagnostics {

std::optional<std::filesystem::file_time_type> build_log_time(const std::filesystem::path& folder) {
    std::error_code error;
    auto time = std::filesystem::last_write_time(folder / "build.log", error);
    if (error) return std::nullopt;
    return time;
}

std::optional<NewestBuild> newest_build_folder(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::directory_iterator it(data_dir / "build", error);
    if (error) return std::nullopt;
    std::optional<NewestBuild> newest;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        auto time = build_log_time(it->path());
        // Entries without a readable build.log, stray files among them, do not count.
        if (!time) continue;
        if (!newest || *time >= newest->time) newest = NewestBuild{it->path(), *time};
    }
    return newest;
}

std::expected<std::filesystem::path, std::string> checked_build_log(const std::filesystem::path& data_dir,
                                                                    std::string_view given) {
    std::error_code error;
    auto file = std::filesystem::canonical(std::filesystem::path(given), error);
    if (error) return std::unexpected(error.message());
    auto builds = std::filesystem::canonical(data_dir / "build", error);
    if (error) return std::unexpected(error.message());
    // Comparing whole components keeps DATA/buildx out, which a plain text prefix would let in.
    // The path is inside when all of the build folder's components match and the file still has at
    // least one more.
    auto [builds_end, file_at] = std::ranges::mismatch(builds, file);
    const bool inside = builds_end == builds.end() && file_at != file.end();
    if (!inside || file.filename().native() != "build.log")
        return std::unexpected("not a build log: " + std::string(given));
    return file;
}

} // namespace diagnostics
