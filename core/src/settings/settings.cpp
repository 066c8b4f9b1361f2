/*
 * Converts the settings between JSON, the Settings struct and two files on disk. Incoming JSON, an
 * object or an array, is read through one table of field readers, and the first refusal ends the
 * reading. Loading merges the runtime file's fields with the launcher file's. Saving takes the
 * settings files' lock, then writes the runtime file and after it the launcher file. The migration
 * of the old resolution key loads and saves under a single hold of that lock.
 */
#include "settings/settings.hpp"

#include "util/text.hpp"

#include "settings/launcher_file.hpp"
#include "util/strict_json.hpp"
#include "build/paths.hpp"
#include "platform/folders.hpp"
#include "settings/runtime_file.hpp"
#include "saves/saves_location.hpp"

#include <array>
#include <fmt/format.h>

namespace settings {

namespace {

using Json = nlohmann::ordered_json;
using Refusal = std::optional<std::string>;

// The readers answer nothing on success and the error text on refusal, so a result that tests true
// means failure. A refused value leaves the field as it was.
Refusal read_text(const Json& value, std::string& field) {
    if (!value.is_string()) return util::invalid_type(value, "a string");
    field = value.get<std::string>();
    return std::nullopt;
}

// Null clears the field, while a key left out of the object never gets here and keeps its default.
Refusal read_optional_text(const Json& value, std::optional<std::string>& field) {
    if (value.is_null()) {
        field.reset();
        return std::nullopt;
    }
    if (!value.is_string()) return util::invalid_type(value, "a string");
    field = value.get<std::string>();
    return std::nullopt;
}

Refusal read_boolean(const Json& value, bool& field) {
    if (!value.is_boolean()) return util::invalid_type(value, "a boolean");
    field = value.get<bool>();
    return std::nullopt;
}

Refusal read_graphics(const Json& value, GraphicsValues& field) {
    if (value.is_object()) {
        // A missing key keeps the current value, and other keys in the object are ignored.
        auto it = value.find("renderResolution");
        if (it == value.end()) return std::nullopt;
        return read_optional_text(*it, field.render_resolution);
    }
    if (value.is_array()) {
        // The element is read before the length is judged: [5, 6] is refused for the type of 5,
        // while ["auto", "x"] is refused for its length of 2.
        if (!value.empty())
            if (auto refusal = read_optional_text(value[0], field.render_resolution)) return refusal;
        if (value.size() != 1)
            return fmt::format("invalid length {}, expected struct GraphicsValues with 1 element", value.size());
        return std::nullopt;
    }
    return util::invalid_type(value, "struct GraphicsValues");
}

// One row drives both JSON forms: the object form finds it by name, the array form by its
// position.
struct Field {
    std::string_view name;
    bool required; ///< in the object form; the array form requires the first seven
    Refusal (*read)(const Json&, Settings&);
};

// The settings object's fields in order, which is also the order of the array form.
const std::array<Field, 14> FIELDS = {{
    {"gameFolder", false, [](const Json& v, Settings& s) { return read_optional_text(v, s.game_folder); }},
    {"userName", false, [](const Json& v, Settings& s) { return read_optional_text(v, s.user_name); }},
    {"fullscreen", true, [](const Json& v, Settings& s) { return read_boolean(v, s.fullscreen); }},
    {"graphics", false, [](const Json& v, Settings& s) { return read_graphics(v, s.graphics); }},
    {"uiLanguage", true, [](const Json& v, Settings& s) { return read_text(v, s.ui_language); }},
    {"gameLanguage", false, [](const Json& v, Settings& s) { return read_optional_text(v, s.game_language); }},
    {"gameLanguageChosen", true, [](const Json& v, Settings& s) { return read_boolean(v, s.game_language_chosen); }},
    {"achievementsView", false, [](const Json& v, Settings& s) { return read_text(v, s.achievements_view); }},
    {"seenReleaseNotes", false,
     [](const Json& v, Settings& s) { return read_optional_text(v, s.seen_release_notes); }},
    {"gpu", false, [](const Json& v, Settings& s) { return read_optional_text(v, s.gpu); }},
    {"savesFolder", false, [](const Json& v, Settings& s) { return read_text(v, s.saves_folder); }},
    {"minimizeWhilePlaying", false,
     [](const Json& v, Settings& s) { return read_boolean(v, s.minimize_while_playing); }},
    {"account", false, [](const Json& v, Settings& s) { return read_optional_text(v, s.account); }},
    {"overlayKey", false, [](const Json& v, Settings& s) { return read_text(v, s.overlay_key); }},
}};

// Counts the rows up to and including gameLanguageChosen, so it depends on the order of FIELDS. An
// array of 7 is accepted and the other fields keep their defaults; 6 or 15 elements are refused.
constexpr std::size_t REQUIRED_IN_ARRAY = 7;

// The defaults of the fields an argument may leave out.
Settings argument_defaults() {
    Settings settings;
    // A left-out savesFolder thus comes out as empty text, whatever default Settings itself has.
    settings.saves_folder.clear();
    return settings;
}

std::expected<Settings, std::string> settings_from_object(const Json& value) {
    Settings settings = argument_defaults();
    std::array<bool, FIELDS.size()> seen{};
    // Goes in the order of the input, so with two bad values the one that comes first is reported.
    for (const auto& [key, item] : value.items()) {
        for (std::size_t i = 0; i < FIELDS.size(); ++i) {
            // A key that matches no row falls through the loop and is ignored.
            if (FIELDS[i].name != key) continue;
            if (auto refusal = FIELDS[i].read(item, settings)) return std::unexpected(*refusal);
            seen[i] = true;
        }
    }
    // Comes after all values are read, so {"fullscreen": 1} is refused for its type and not for
    // the missing uiLanguage. An empty object reports `fullscreen`, the first required row.
    for (std::size_t i = 0; i < FIELDS.size(); ++i)
        if (FIELDS[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", FIELDS[i].name));
    return settings;
}

std::expected<Settings, std::string> settings_from_array(const Json& value) {
    Settings settings = argument_defaults();
    // Both bounds are needed: a short array ends at its own size, and a long one must not index
    // past FIELDS. As in the object form, a wrong type is reported first, so [1] is refused for
    // the 1 and not for its length.
    for (std::size_t i = 0; i < value.size() && i < FIELDS.size(); ++i)
        if (auto refusal = FIELDS[i].read(value[i], settings)) return std::unexpected(*refusal);
    if (value.size() < REQUIRED_IN_ARRAY || value.size() > FIELDS.size())
        return std::unexpected(
            fmt::format("invalid length {}, expected struct Settings with {} elements", value.size(), FIELDS.size()));
    return settings;
}

// Writes null for a missing text, so the key is present in the JSON either way.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The launcher record a save writes: the launcher-side fields of the settings, the stored saves folder,
// and the account only when it is one of the two known kinds.
LauncherFile launcher_record(const Settings& settings, const LauncherFile& stored) {
    LauncherFile file;
    file.resolution_auto = true;
    file.ui_language = settings.ui_language;
    file.game_language = settings.game_language;
    file.game_language_chosen = settings.game_language_chosen;
    file.achievements_view = settings.achievements_view;
    file.seen_release_notes = settings.seen_release_notes;
    file.gpu = settings.gpu;
    // Loading fills in the default folder when none is stored, so copying the value from the
    // settings would turn that default into a stored choice.
    file.saves_folder = stored.saves_folder;
    file.minimize_while_playing = settings.minimize_while_playing;
    if (settings.account == "local" || settings.account == "tavrine") file.account = settings.account;
    return file;
}

// The save itself; the caller holds the settings files' lock.
std::expected<void, std::string> save_settings_locked(const SettingsPaths& paths, const Settings& settings) {
    // The runtime file goes first because this save removes the legacy scale, and the launcher
    // record then sets resolution_auto. The other way round, a failed runtime save would leave a
    // scale of 2 that now reads as "auto" instead of "2560x1440".
    if (auto saved = save_runtime_file(paths.runtime_file, settings); !saved) return saved;
    // Read again for the stored saves folder, which launcher_record carries over.
    auto stored = load_launcher_file_for_update(paths.launcher_file);
    if (!stored) return std::unexpected(stored.error());
    return save_launcher_file(paths.launcher_file, launcher_record(settings, *stored));
}

} // namespace

nlohmann::ordered_json to_json(const Settings& settings) {
    // The names must match those in FIELDS, or settings_from_json would not read this output back.
    // The doubled braces around renderResolution make it an object with one key.
    return {
        {"gameFolder", optional_json(settings.game_folder)},
        {"userName", optional_json(settings.user_name)},
        {"fullscreen", settings.fullscreen},
        {"graphics", {{"renderResolution", optional_json(settings.graphics.render_resolution)}}},
        {"uiLanguage", settings.ui_language},
        {"gameLanguage", optional_json(settings.game_language)},
        {"gameLanguageChosen", settings.game_language_chosen},
        {"achievementsView", settings.achievements_view},
        {"seenReleaseNotes", optional_json(settings.seen_release_notes)},
        {"gpu", optional_json(settings.gpu)},
        {"savesFolder", settings.saves_folder},
        {"minimizeWhilePlaying", settings.minimize_while_playing},
        {"account", optional_json(settings.account)},
        {"overlayKey", settings.overlay_key},
    };
}

std::expected<Settings, std::string> settings_from_json(const nlohmann::ordered_json& value) {
    if (value.is_object()) return settings_from_object(value);
    if (value.is_array()) return settings_from_array(value);
    return std::unexpected(util::invalid_type(value, "struct Settings"));
}

// Runs the whole conversion and drops the result, so it accepts exactly what settings_from_json
// accepts.
std::expected<void, std::string> check_settings_value(const nlohmann::ordered_json& value) {
    auto settings = settings_from_json(value);
    if (!settings) return std::unexpected(settings.error());
    return {};
}

std::expected<SettingsPaths, std::string> settings_paths() {
    auto base = paths::data_dir();
    if (!base) return std::unexpected(base.error());
    return settings_paths_in(*base);
}

namespace {

// load_settings; `locked` tells whether the caller holds the settings files' lock.
std::expected<Settings, std::string> load_settings_with(const SettingsPaths& paths, bool locked) {
    auto runtime = read_runtime_file(paths.runtime_file);
    if (!runtime) return std::unexpected(runtime.error());
    // The locked variant serves a caller that already holds the lock, as migrate_legacy_resolution
    // does.
    auto launcher = locked ? load_launcher_file_locked(paths.launcher_file) : load_launcher_file(paths.launcher_file);
    if (!launcher) return std::unexpected(launcher.error());

    // Needs the launcher file loaded first, since its resolution_auto decides how a legacy scale
    // is read.
    RuntimeFields fields = runtime_fields(*runtime, launcher->resolution_auto);
    Settings settings;
    settings.game_folder = std::move(fields.game_folder);
    settings.user_name = std::move(fields.user_name);
    settings.fullscreen = fields.fullscreen;
    settings.graphics.render_resolution = std::move(fields.render_resolution);
    settings.ui_language = launcher->ui_language;
    settings.game_language = launcher->game_language;
    settings.game_language_chosen = launcher->game_language_chosen;
    settings.achievements_view = launcher->achievements_view;
    settings.seen_release_notes = launcher->seen_release_notes;
    settings.gpu = launcher->gpu;
    settings.saves_folder = launcher->saves_folder ? *launcher->saves_folder
                                                   : platform::path_text(saves::default_saves_folder());
    settings.minimize_while_playing = launcher->minimize_while_playing;
    settings.account = launcher->account;
    settings.overlay_key = std::move(fields.overlay_key);
    return settings;
}

} // namespace

std::expected<Settings, std::string> load_settings(const SettingsPaths& paths) {
    return load_settings_with(paths, false);
}

std::expected<void, std::string> save_settings(const SettingsPaths& paths, const Settings& settings) {
    // The lock stays in scope until the function returns, so both files are written under it.
    auto lock = lock_settings_files(paths);
    if (!lock) return std::unexpected(lock.error());
    return save_settings_locked(paths, settings);
}

std::expected<std::string, std::string> player_name() {
    auto paths = settings_paths();
    if (!paths) return std::unexpected(paths.error());
    auto settings = load_settings(*paths);
    if (!settings) return std::unexpected(settings.error());
    // The view points into the loaded settings, so the return below copies it into a string of its
    // own. No name and a blank one both become "User".
    std::string_view name = settings->user_name ? util::trim_unicode_space(*settings->user_name) : "";
    return name.empty() ? std::string("User") : std::string(name);
}

std::expected<void, std::string> migrate_legacy_resolution(const SettingsPaths& paths) {
    // Taken before the checks, so that they and the save see the same files.
    auto lock = lock_settings_files(paths);
    if (!lock) return std::unexpected(lock.error());
    auto runtime = read_runtime_file(paths.runtime_file);
    if (!runtime) return std::unexpected(runtime.error());
    // A value of any type counts as present here and ends the migration.
    if (!std::holds_alternative<Absent>(root_value(*runtime, "render_resolution"))) return {};
    // This ends later runs when the scale gave no resolution. A scale of 4 without resolution_auto
    // saves no render_resolution, but the save still removes the scale.
    if (std::holds_alternative<Absent>(root_value(*runtime, "draw_resolution_scale_x"))) return {};
    auto settings = load_settings_with(paths, true);
    if (!settings) return std::unexpected(settings.error());
    // The lock is already held, so this calls the inner save and not save_settings, which would
    // ask for the lock again.
    return save_settings_locked(paths, *settings);
}

} // namespace settings
