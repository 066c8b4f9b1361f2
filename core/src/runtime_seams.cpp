#include "runtime_seams.hpp"

#include "platform/env.hpp"
#include "runtime.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace runtime_seams {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_text_or_empty(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::status(file, ec)) && ec == std::errc::no_such_file_or_directory) return std::string();
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("cannot read the file"));
    return text.str();
}

std::expected<void, std::string> save_settings(const settings::SettingsPaths&, const settings::Settings&) {
    return {};
}

std::expected<fs::path, std::string> effective_saves_folder(const settings::SettingsPaths& paths) {
    auto loaded = settings::load_settings(paths);
    if (!loaded) return std::unexpected(loaded.error());
    if (!loaded->saves_folder.empty()) return fs::path(loaded->saves_folder);
    return default_saves_folder();
}

namespace {
// HOME, else USERPROFILE, else "/"; the relative text is appended with one separator between.
fs::path home_joined(const char* relative) {
    auto home = platform::get_env("HOME");
    if (!home) home = platform::get_env("USERPROFILE");
    return fs::path(home.value_or("/")) / relative;
}
} // namespace

fs::path default_saves_folder() {
    return home_joined("Documents/Games Saves/Stonereach3-Orvan");
}

fs::path legacy_saves_folder() {
    return home_joined(".local/share/orvan");
}

std::vector<std::string> campaign_launch_arguments(const fs::path&, const std::optional<fs::path>&,
                                                   const fs::path&) {
    return {};
}

std::expected<runtime::RuntimeStatus, std::string> kit_runtime_status(const fs::path& runtime_folder,
                                                                      const fs::path&) {
    auto status = runtime::runtime_status(runtime_folder, std::nullopt);
    status.source = "kit";
    status.build_found = true;
    status.update_kind = "build";
    status.update_available = true;
    return status;
}

std::expected<void, builder::BuildError> install_from_kit(lib::App&, const fs::path&, const fs::path&) {
    return std::unexpected(builder::BuildError::of(builder::BuildError::Kind::NoKit));
}

} // namespace runtime_seams
