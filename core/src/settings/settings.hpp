// The settings object the interface edits, put together from the two settings files of the per-user folder.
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
    bool fullscreen = true;
    GraphicsValues graphics;
    std::string ui_language = "auto";
    std::optional<std::string> game_language;
    bool game_language_chosen = false;
    std::string achievements_view = "list";
    std::optional<std::string> seen_release_notes;
    std::optional<std::string> gpu;
    std::string saves_folder; ///< answered by a load; a save keeps the stored folder whatever this holds
    bool minimize_while_playing = true;
    std::optional<std::string> account;
    std::string overlay_key = "F1";
};

/// The JSON form: all 14 camelCase keys in field order, absent values as null.
nlohmann::ordered_json to_json(const Settings& settings);

/// Reads the settings object from JSON: an object (exact keys, unknown ones ignored; uiLanguage,
/// fullscreen and gameLanguageChosen required, the rest defaulted) or an array of the values in field
/// order (the first seven required, at most 14). The refusal is the JSON reader's message naming the
/// field, the type found and the kind expected, or the count found.
std::expected<Settings, std::string> settings_from_json(const nlohmann::ordered_json& value);

/// Whether a JSON value can be read as the settings object; the refusal reason otherwise.
std::expected<void, std::string> check_settings_value(const nlohmann::ordered_json& value);

/// Both settings paths in the per-user folder; fails with the folder resolver's text.
std::expected<SettingsPaths, std::string> settings_paths();

/// Reads both settings files into the settings object (missing files give the defaults); fails with a
/// text when a file exists but cannot be read, or when the runtime file is not valid TOML. Writes nothing;
/// a link at launcher.toml that leads to no launcher settings is set aside (load_launcher_file).
std::expected<Settings, std::string> load_settings(const SettingsPaths& paths);

/// Writes the settings: the runtime file first (edited in place), then launcher.toml, whose saves folder
/// stays as stored. A failure of the launcher half leaves the runtime half written.
std::expected<void, std::string> save_settings(const SettingsPaths& paths, const Settings& settings);

/// The player's name for the online service: userName trimmed of white space, or "User" when that is
/// empty or absent. Fails with the text of the settings paths or the load.
std::expected<std::string, std::string> player_name();

/// Rewrites a runtime settings file that still holds the legacy resolution key (draw_resolution_scale_x
/// without render_resolution) by loading and saving the settings once; does nothing otherwise. Fails with
/// the read, invalid-TOML, load or save text.
std::expected<void, std::string> migrate_legacy_resolution(const SettingsPaths& paths);

} // namespace settings
