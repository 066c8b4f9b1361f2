// runtime/orvan.toml: the game runtime's own settings file, which the in-game settings menu edits too.
// The launcher reads a few keys from it and edits a few in place, keeping everything else as written.
#pragma once

#include "settings/settings.hpp"
#include "util/toml_document.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

/// The fields of the settings object that come from the runtime settings file.
struct RuntimeFields {
    std::optional<std::string> game_folder;
    std::optional<std::string> user_name;
    bool fullscreen = true;
    std::optional<std::string> render_resolution;
    std::string overlay_key = "F1";
};

/// Written in front of a runtime settings file that was empty or blank.
inline constexpr std::string_view RUNTIME_FILE_HEADER =
    "# Orvan runtime settings.\n"
    "#\n"
    "# Written by the launcher and by the in-game settings menu (F4). Every key is a runtime setting\n"
    "# (cvar) name; orvan.default.toml, beside the runtime, documents all of them.\n"
    "\n";

/// "PATH is not valid TOML: MESSAGE", the message naming the line and column.
std::string invalid_toml_text(const std::filesystem::path& path, const TomlError& error);

/// The runtime settings file's root keys; a missing file has none. Fails with the read error's text or
/// the invalid-TOML text.
std::expected<RootTable, std::string> read_runtime_file(const std::filesystem::path& path);

/// The runtime-side settings by the reading rules; a value of another type counts as absent. Without
/// render_resolution, an integer draw_resolution_scale_x gives "auto" when `resolution_auto` (from
/// launcher.toml) is set, else 1, 2, 3 give 1280x720, 2560x1440, 3840x2160 and other numbers nothing.
RuntimeFields runtime_fields(const RootTable& table, bool resolution_auto);

/// The overlay key in upper case when the text names F1, F2, F5, F6, F8, F9, F10, F11 or F12 (ASCII case
/// ignored, nothing trimmed); "F1" for anything else and for no text.
std::string normalize_overlay_key(const std::optional<std::string>& key);

/// The console's system language and country numbers for a three-letter game language code (exact
/// case); either is nothing where the code has none.
struct ConsoleLocale {
    std::optional<std::int64_t> language;
    std::optional<std::int64_t> country;
};
ConsoleLocale console_locale(const std::optional<std::string>& game_language);

/// Applies the settings to a runtime settings text and answers the new text: the launcher's keys set or
/// removed, the legacy keys removed, everything else kept; a blank text gets the header. `path` only
/// names the file in the invalid-TOML text.
std::expected<std::string, std::string> edit_runtime_text(std::string_view text, const Settings& settings,
                                                          const std::filesystem::path& path);

/// Reads, edits and rewrites the runtime settings file (its folder is created when missing). Nothing is
/// written when the file cannot be read or is not valid TOML.
std::expected<void, std::string> save_runtime_file(const std::filesystem::path& path, const Settings& settings);

} // namespace settings
