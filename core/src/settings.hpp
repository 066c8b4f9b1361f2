// The settings files of the per-user folder.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace settings {

/// The two settings files: the runtime's first, the launcher's second.
struct SettingsPaths {
    std::filesystem::path runtime_file;  ///< runtime/orvan.toml
    std::filesystem::path launcher_file; ///< launcher.toml
};

/// The graphics values of the settings object.
struct GraphicsValues {
    std::optional<std::string> render_resolution; ///< "auto" or WIDTHxHEIGHT
};

/// The settings object the interface edits, kept in the two settings files.
struct Settings {
    std::optional<std::string> game_folder;
    std::optional<std::string> user_name;
    bool fullscreen = false;
    GraphicsValues graphics;
    std::string ui_language = "auto";
    std::optional<std::string> game_language;
    bool game_language_chosen = false;
    std::string achievements_view = "list";
    std::optional<std::string> seen_release_notes;
    std::optional<std::string> gpu;
    std::string saves_folder;
    bool minimize_while_playing = true;
    std::optional<std::string> account;
    std::string overlay_key = "F1";
};

/// Reads both settings files into the settings object; fails with a text when a file exists but cannot be
/// read or is not valid TOML.
std::expected<Settings, std::string> load_settings(const SettingsPaths& paths);

/// Both settings paths in the per-user folder; fails with the folder resolver's text.
std::expected<SettingsPaths, std::string> settings_paths();

/// Whether a JSON value can be read as the settings object; the refusal reason otherwise.
std::expected<void, std::string> check_settings_value(const nlohmann::ordered_json& value);

} // namespace settings
