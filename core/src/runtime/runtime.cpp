#include "runtime/runtime.hpp"

#include "build/paths.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/tool_run.hpp"
#include "build/build_state.hpp"
#include "build/versions.hpp"

#include <array>
#include <sys/stat.h>
#include <vector>

namespace runtime {

namespace {

// Where a runtime checkout keeps a developer build, by the preset that built it. The one list, in this order,
// is searched on every platform: the launcher takes the first build it finds whatever preset made it, so the
// list stays the same everywhere; on Linux the mac and win folders are normally absent and cost one look each.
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
            auto exe = dir / RUNTIME_EXE;
            if (is_plain_file(exe) && in_private_folders(exe)) return dir;
        }
        if (folder == folder.parent_path() || folder.empty()) return std::nullopt;
    }
}

std::optional<std::filesystem::path> find_dev_runtime_build() {
    if (auto named = platform::get_env("ORVAN_RUNTIME_BUILD")) {
        std::filesystem::path folder(*named);
        if (is_plain_file(folder / RUNTIME_EXE)) return folder;
        return std::nullopt;
    }
    auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return search_dev_build_upwards(exe->parent_path());
}

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const RuntimeStatus& status) {
    nlohmann::ordered_json json = {{"installed", status.installed},
                                   {"buildFound", status.build_found},
                                   {"updateAvailable", status.update_available},
                                   {"path", status.path},
                                   {"source", status.source},
                                   {"updateKind", nullptr}};
    if (status.update_kind) json["updateKind"] = *status.update_kind;
    return json;
}

namespace {

// The runtime folder's own orvan.exe entry is a regular file; a link or a folder of that name is not.
bool installed_exe_present(const fs::path& exe) {
    std::error_code ec;
    auto status = fs::symlink_status(exe, ec);
    return !ec && fs::is_regular_file(status);
}

std::optional<fs::file_time_type> write_time(const fs::path& file) {
    std::error_code ec;
    auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
}

// The shared libraries beside the executable: names ending in .so, .dll or .dylib, or holding ".so." as a
// versioned library does. Compared exactly as written.
bool is_library_name(const std::string& name) {
    return name.ends_with(".so") || name.ends_with(".dll") || name.ends_with(".dylib") ||
           name.find(".so.") != std::string::npos;
}

constexpr std::array<const char*, 4> NAMED_ITEMS = {"orvan.default.toml", "gamecontrollerdb.txt", "assets",
                                                    "vulkan"};

// The build's items in install order, orvan.exe first (it is copied last, separately).
std::expected<std::vector<std::string>, std::string> collect_items(const fs::path& build_folder) {
    std::vector<std::string> items;
    auto present = [&](const char* name) {
        std::error_code ec;
        return fs::exists(fs::status(build_folder / name, ec));
    };
    if (present(RUNTIME_EXE)) items.emplace_back(RUNTIME_EXE);
    for (const char* name : NAMED_ITEMS)
        if (present(name)) items.emplace_back(name);
    auto folder_error = [&](const std::error_code& ec) {
        return std::unexpected(platform::path_text(build_folder) + ": " + ec.message());
    };
    std::error_code ec;
    fs::directory_iterator it(build_folder, ec), end;
    if (ec) return folder_error(ec);
    for (; it != end; it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (is_library_name(name)) items.push_back(name);
    }
    if (ec) return folder_error(ec);
    return items;
}

} // namespace

RuntimeStatus runtime_status(const fs::path& runtime_folder, const std::optional<fs::path>& dev_build) {
    RuntimeStatus status;
    const auto installed_exe = runtime_folder / RUNTIME_EXE;
    status.installed = installed_exe_present(installed_exe);
    status.build_found = dev_build.has_value();
    status.path = platform::path_text(installed_exe);
    status.source = dev_build ? "build" : "none";
    if (dev_build) {
        if (!status.installed) {
            status.update_available = true;
        } else {
            auto built = write_time(*dev_build / RUNTIME_EXE);
            auto installed = write_time(installed_exe);
            status.update_available = !built || !installed || *built > *installed;
        }
    }
    return status;
}

namespace {
// The status when the runtime comes from a kit: the runtime folder's file test, then the kit's rules for
// whether a build or a relink would bring something newer.
std::expected<RuntimeStatus, std::string> kit_status(const fs::path& runtime_folder, const fs::path& kit_folder) {
    auto status = runtime_status(runtime_folder, std::nullopt);
    status.source = "kit";
    status.build_found = true;
    auto kit = builder::kit_runtime_status(kit_folder, versions::recognised_game_build(), status.installed);
    if (!kit) return std::unexpected(kit.error());
    status.installed = kit->installed;
    status.update_kind = kit->update_kind;
    status.update_available = kit->update_available();
    return status;
}
} // namespace

std::expected<RuntimeStatus, std::string> current_runtime_status() {
    auto runtime_folder = paths::runtime_dir();
    if (!runtime_folder) return std::unexpected(runtime_folder.error());
    auto source = paths::find_runtime_source();
    if (auto* build = std::get_if<paths::RuntimeSourceBuild>(&source))
        return runtime_status(*runtime_folder, build->folder);
    if (auto* kit = std::get_if<paths::RuntimeSourceKit>(&source))
        return kit_status(*runtime_folder, kit->folder);
    return runtime_status(*runtime_folder, std::nullopt);
}

bool runtime_ready() {
    auto status = current_runtime_status();
    return status && status->installed && !status->update_available;
}

std::string runtime_file_error(const fs::path& path, const std::error_code& error) {
    return platform::path_text(path) + ": " + error.message();
}

std::expected<void, std::string> install_runtime_files(const fs::path& build_folder,
                                                       const fs::path& runtime_folder) {
    auto items = collect_items(build_folder);
    if (!items) return std::unexpected(items.error());
    if (items->empty() || items->front() != RUNTIME_EXE)
        return std::unexpected(platform::path_text(build_folder) + " holds no runtime build");

    std::error_code ec;
    fs::create_directories(runtime_folder, ec);
    if (ec) return std::unexpected(ec.message());
    // Without its executable the runtime counts as not installed until the copy below completes.
    if (auto removed = platform::remove_path(runtime_folder / RUNTIME_EXE); !removed)
        return std::unexpected(removed.error().message());
    for (size_t i = 1; i < items->size(); ++i) {
        const auto installed = runtime_folder / (*items)[i];
        auto done = platform::remove_path(installed);
        if (done) done = platform::copy_tree(build_folder / (*items)[i], installed, platform::FolderLinks::Follow);
        if (!done) return std::unexpected(runtime_file_error(installed, done.error()));
    }
    // The executable last, copied beside and renamed in: the runtime is whole or not installed, never a
    // cut-short orvan.exe newer than the build.
    auto copied = platform::copy_file_atomic(build_folder / RUNTIME_EXE, runtime_folder / RUNTIME_EXE);
    if (!copied) return std::unexpected(copied.error().message());
    return {};
}

std::uint64_t sum_shader_cache_bytes(const fs::path& cache_folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(cache_folder / "shaders" / "shareable", ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
        if (it->path().extension().native() != ".xpso") continue;
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;
        auto size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
    }
    return total;
}

platform::Command tool_command(const std::filesystem::path& runtime_folder, std::vector<std::string> args) {
    return platform::tool_command(runtime_folder / RUNTIME_EXE, std::move(args), runtime_folder);
}

} // namespace runtime
