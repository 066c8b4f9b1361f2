/*
 * Derives the launcher's per-user paths and decides where the runtime comes from. data_dir is the
 * root the other paths hang from: entry joins one name to it, and build_dir adds the version id
 * below that. Nothing is cached here, and a failed lookup of the data folder passes through each
 * step unchanged, so callers see its error text.
 */
#include "build/paths.hpp"

#include "app_identity.hpp"
#include "build/builder.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime.hpp"

namespace paths {

std::expected<std::filesystem::path, std::string> data_dir() {
    auto base = platform::user_data_folder();
    if (!base) return std::unexpected(base.error());
    return *base / lib::APP_IDENTIFIER;
}

namespace {
std::expected<std::filesystem::path, std::string> entry(const char* name) {
    auto base = data_dir();
    if (!base) return std::unexpected(base.error());
    return *base / name;
}
} // namespace

std::expected<std::filesystem::path, std::string> runtime_dir() { return entry("runtime"); }
std::expected<std::filesystem::path, std::string> cache_dir() { return entry("cache"); }
std::expected<std::filesystem::path, std::string> achievements_dir() { return entry("achievements"); }

std::expected<std::filesystem::path, std::string> build_dir(const std::string& version_id) {
    auto build = entry("build");
    if (!build) return build;
    return *build / version_id;
}

std::string_view source_name(const RuntimeSource& source) {
    if (std::holds_alternative<RuntimeSourceBuild>(source)) return "build";
    if (std::holds_alternative<RuntimeSourceKit>(source)) return "kit";
    return "none";
}

RuntimeSource find_runtime_source() {
    const bool build_var = platform::has_env("ORVAN_RUNTIME_BUILD");
    const bool kit_var = platform::has_env("ORVAN_KIT");
    // The developer search is skipped only when ORVAN_KIT is set alone; with both variables set it
    // still goes first. A search that finds nothing falls through to the kit.
    if (build_var || !kit_var) {
        if (auto folder = runtime::find_dev_runtime_build()) return RuntimeSourceBuild{*folder};
    }
    if (auto kit = builder::find_kit(platform::resource_folder())) return RuntimeSourceKit{*kit};
    return RuntimeSourceNone{};
}

} // namespace paths
