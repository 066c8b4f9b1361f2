/*
 * Finds a developer build of the runtime by looking for orvan.exe on disk. A folder named in the
 * environment settles the outcome alone; otherwise the launcher's own location starts a climb to
 * the root, and a hit there must also pass the check on folder permissions. Nothing is cached, so
 * each call looks at the disk again.
 */
#include "runtime.hpp"

#include "platform/env.hpp"
#include "platform/folders.hpp"

#include <array>
#include <sys/stat.h>

namespace runtime {

namespace {

// Tried in this order at each level of the climb: RelWithDebInfo wins over Release for the same
// platform, but a Release build in a nearer folder wins over either one higher up.
constexpr std::array<const char*, 8> DEV_BUILD_CANDIDATES = {
    "runtime/out/build/mac-arm64-sdk-source/RelWithDebInfo",
    "runtime/out/build/mac-arm64-sdk-source/Release",
    "runtime/out/build/linux-amd64-sdk-source/RelWithDebInfo",
    "runtime/out/build/linux-amd64-sdk-source/Release",
    "runtime/out/build/linux-arm64-sdk-source/RelWithDebInfo",
    "runtime/out/build/linux-arm64-sdk-source/Release",
    "runtime/out/build/win-amd64-sdk-source/RelWithDebInfo",
    "runtime/out/build/win-amd64-sdk-source/Release",
};

// A path whose metadata can be read and that is not a folder.
bool is_plain_file(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace

bool in_private_folders(const std::filesystem::path& path) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return false;
    // The walk covers folders only: for /a/b/orvan.exe it checks /a/b, /a and then /, and a single
    // failing level refuses the path.
    auto first = std::filesystem::is_directory(real, ec) ? real : real.parent_path();
    for (auto folder = first;; folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return false;
        if (st.st_mode & (S_IWOTH | S_ISVTX)) return false;
        if (folder == folder.root_path()) return true;
    }
}

std::optional<std::filesystem::path> search_dev_build_upwards(const std::filesystem::path& start) {
    for (auto folder = start;; folder = folder.parent_path()) {
        for (const char* candidate : DEV_BUILD_CANDIDATES) {
            auto dir = folder / candidate;
            auto exe = dir / "orvan.exe";
            if (is_plain_file(exe) && in_private_folders(exe)) return dir;
        }
        // Tested after the candidates, so the root itself is searched too; a relative start ends
        // at the empty path.
        if (folder == folder.parent_path() || folder.empty()) return std::nullopt;
    }
}

std::optional<std::filesystem::path> find_dev_runtime_build() {
    if (auto named = platform::get_env("ORVAN_RUNTIME_BUILD")) {
        std::filesystem::path folder(*named);
        if (is_plain_file(folder / "orvan.exe")) return folder;
        return std::nullopt;
    }
    auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return search_dev_build_upwards(exe->parent_path());
}

} // namespace runtime
