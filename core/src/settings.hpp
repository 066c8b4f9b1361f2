// The settings files of the per-user folder.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace settings {

/// The two settings files: the runtime's first, the launcher's second.
struct SettingsPaths {
    std::filesystem::path runtime_file;  ///< runtime/orvan.toml
    std::filesystem::path launcher_file; ///< launcher.toml
};

/// Both settings paths in the per-user folder; fails with the folder resolver's text.
std::expected<SettingsPaths, std::string> settings_paths();

/// Whether a JSON value can be read as the settings object; the refusal reason otherwise.
std::expected<void, std::string> check_settings_value(const nlohmann::ordered_json& value);

} // namespace settings
