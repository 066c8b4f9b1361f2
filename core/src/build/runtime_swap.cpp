#include "build/runtime_swap.hpp"
#include "runtime/runtime.hpp"

#include "settings/launcher_file.hpp"

#include <array>

namespace builder {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 2> USER_ITEMS = {"orvan.toml", "logs"};

fs::path sibling(const fs::path& runtime, const char* extension) {
    fs::path path = runtime;
    path.replace_extension(extension);
    return path;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

bool holds_runtime(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / runtime::RUNTIME_EXE, ec) && !ec;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The settings files' lock of the per-user folder that holds the runtime folder: while the folders move,
// runtime/orvan.toml is briefly under runtime.old, and a settings save then would start from nothing.
std::expected<settings::SettingsLock, std::string> lock_user_files(const fs::path& runtime) {
    return settings::lock_settings_files(settings::settings_paths_in(runtime.parent_path()));
}

// The repair itself; the caller holds the runtime lock.
void recover_locked(const fs::path& runtime) {
    auto user_files = lock_user_files(runtime); // without it (no lock file possible) the repair still goes on
    const auto next = staging_folder(runtime), old = previous_folder(runtime);
    std::error_code ec;
    bool moved_failed = false;
    if (!present(runtime) && holds_runtime(next)) {
        fs::rename(next, runtime, ec);
        moved_failed = static_cast<bool>(ec);
    }
    if (!moved_failed && !present(runtime) && present(old)) fs::rename(old, runtime, ec);
    if (present(runtime) && present(old)) {
        keep_user_files(old, runtime);
        remove_quietly(old);
    }
}

} // namespace

fs::path staging_folder(const fs::path& runtime) { return sibling(runtime, "next"); }
fs::path previous_folder(const fs::path& runtime) { return sibling(runtime, "old"); }

std::expected<RuntimeLock, LockRefused> lock_runtime(const fs::path& runtime) {
    std::error_code ec;
    fs::create_directories(runtime.parent_path(), ec);
    if (ec) return std::unexpected(LockRefused{false, ec});
    auto lock = platform::lock_file(sibling(runtime, "lock"), false);
    if (lock) return std::move(*lock);
    if (lock.error() == std::errc::resource_unavailable_try_again) return std::unexpected(LockRefused{true, {}});
    return std::unexpected(LockRefused{false, lock.error()});
}

std::expected<void, BuildError> install_built_runtime(const fs::path& staging, const fs::path& runtime) {
    const auto old = previous_folder(runtime);
    if (present(old)) {
        recover_locked(runtime);
        // The repair may have put this very staging folder in place already (when the runtime folder was
        // missing); then the replacement is done.
        if (!present(staging) && holds_runtime(runtime)) return {};
    }
    auto user_files = lock_user_files(runtime);
    if (!user_files) return std::unexpected(io_error("cannot lock the settings files: " + user_files.error()));
    std::error_code ec;
    if (present(runtime)) {
        fs::rename(runtime, old, ec);
        if (ec) return std::unexpected(io_error(ec));
    }
    fs::rename(staging, runtime, ec);
    if (ec) return std::unexpected(io_error(ec));
    keep_user_files(old, runtime);
    remove_quietly(old);
    return {};
}

void recover_runtime_install(const fs::path& runtime) {
    // Nothing to repair without the per-user folder or when the lock file cannot be made, and nothing to
    // touch while another launcher process is installing.
    if (!present(runtime.parent_path())) return;
    auto lock = lock_runtime(runtime);
    if (!lock) return;
    recover_locked(runtime);
}

void keep_user_files(const fs::path& previous, const fs::path& next) {
    for (const char* item : USER_ITEMS) {
        if (!present(previous / item) || present(next / item)) continue;
        std::error_code ec;
        fs::rename(previous / item, next / item, ec);
    }
}

} // namespace builder
