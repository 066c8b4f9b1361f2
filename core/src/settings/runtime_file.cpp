/*
 * Reads and edits the root keys of a TOML settings text. Reading goes from text to a root table to
 * typed fields, with fallbacks for what is absent. Saving parses the text into an editable
 * document, sets or removes one key at a time and renders it again, so the lines it does not touch
 * survive. Failures travel up as error texts, and the write comes last, after the read, the parse
 * and the render have succeeded.
 */
#include "settings/runtime_file.hpp"

#include "util/text.hpp"

#include "util/ascii.hpp"
#include "settings/launcher_file.hpp"
#include "platform/folders.hpp"

#include <array>
#include <utility>

namespace settings {

namespace {

// The language number does not identify a row: ESN and ESM share 5 and differ in country, 31 and
// 71. The country is optional because INT has none.
struct LocaleRow {
    std::string_view code;
    std::int64_t language;
    std::optional<std::int64_t> country;
};

// Xbox 360 system language and country numbers; there is no language 10.
constexpr std::array<LocaleRow, 14> LOCALES = {{
    {"INT", 1, std::nullopt},
    {"CZE", 1, 23},
    {"HUN", 1, 42},
    {"JPN", 2, 53},
    {"DEU", 3, 24},
    {"FRA", 4, 34},
    {"ESN", 5, 31},
    {"ESM", 5, 71},
    {"ITA", 6, 50},
    {"KOR", 7, 56},
    {"CHN", 8, 101},
    {"PTB", 9, 13},
    {"POL", 11, 82},
    {"RUS", 12, 88},
}};

// F3, F4 and F7 are left out, so normalize_overlay_key turns them into F1.
constexpr std::array<std::string_view, 9> OVERLAY_KEYS = {"F1", "F2", "F5", "F6", "F8", "F9", "F10", "F11", "F12"};

// Keys an older launcher wrote; every save removes them.
constexpr std::array<std::string_view, 4> LEGACY_KEYS = {"draw_resolution_scale_x", "draw_resolution_scale_y",
                                                         "texture_cache_memory_limit_soft",
                                                         "texture_cache_memory_limit_hard"};

// An absent key and a value of another type both end as nothing, so callers need a single fallback
// for the two.
template <class T> std::optional<T> typed(const RootTable& table, std::string_view key) {
    if (auto* value = std::get_if<T>(&root_value(table, key))) return *value;
    return std::nullopt;
}

// The flag is tested before the number, so a scale of 7 gives "auto" with it and nothing without
// it.
std::optional<std::string> legacy_resolution(std::int64_t scale, bool resolution_auto) {
    if (resolution_auto) return "auto";
    switch (scale) {
    case 1: return "1280x720";
    case 2: return "2560x1440";
    case 3: return "3840x2160";
    default: return std::nullopt;
    }
}

// A present value, built in its place: g++ 12 with the sanitizers misreads a scalar moved into an optional as a
// string read before it was made ("may be used uninitialized"), whichever alternative it holds.
template <class T> std::optional<TomlScalar> scalar(T value) {
    return std::optional<TomlScalar>(std::in_place, std::in_place_type<T>, std::move(value));
}

// Nothing makes set_or_remove_key remove the key, while a present but empty text is still passed
// on as a value.
std::optional<TomlScalar> text_value(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return scalar(*text);
}

std::optional<TomlScalar> number_value(const std::optional<std::int64_t>& number) {
    if (!number) return std::nullopt;
    return scalar(*number);
}

// Nothing here means that the key is left as it stands, not that it is removed. A missing account
// compares unequal to both names and ends there too.
std::optional<std::string> network_mode(const std::optional<std::string>& account) {
    if (account == "local") return "system_link";
    if (account == "tavrine") return "online";
    return std::nullopt;
}

} // namespace

std::string invalid_toml_text(const std::filesystem::path& path, const TomlError& error) {
    return platform::path_text(path) + " is not valid TOML: " + toml_error_text(error);
}

std::expected<RootTable, std::string> read_runtime_file(const std::filesystem::path& path) {
    auto text = read_text_or_empty(path);
    if (!text) return std::unexpected(text.error());
    auto table = read_root_table(*text);
    if (!table) return std::unexpected(invalid_toml_text(path, table.error()));
    return std::move(*table);
}

RuntimeFields runtime_fields(const RootTable& table, bool resolution_auto) {
    RuntimeFields fields;
    fields.game_folder = typed<std::string>(table, "game_data_root");
    fields.user_name = typed<std::string>(table, "user_name");
    fields.fullscreen = typed<bool>(table, "fullscreen").value_or(true);
    fields.render_resolution = typed<std::string>(table, "render_resolution");
    // The legacy key also steps in when render_resolution has the wrong type: the number 2 there
    // beside a scale of 2 gives "2560x1440".
    if (!fields.render_resolution)
        if (auto scale = typed<std::int64_t>(table, "draw_resolution_scale_x"))
            fields.render_resolution = legacy_resolution(*scale, resolution_auto);
    fields.overlay_key = normalize_overlay_key(typed<std::string>(table, "bind_tavrine_overlay"));
    return fields;
}

std::string normalize_overlay_key(const std::optional<std::string>& key) {
    if (!key) return "F1";
    std::string upper = ascii::to_upper(*key);
    for (auto accepted : OVERLAY_KEYS)
        if (upper == accepted) return upper;
    return "F1";
}

ConsoleLocale console_locale(const std::optional<std::string>& game_language) {
    if (game_language)
        for (const auto& row : LOCALES)
            if (*game_language == row.code) return {row.language, row.country};
    return {};
}

std::expected<std::string, std::string> edit_runtime_text(std::string_view text, const Settings& settings,
                                                          const std::filesystem::path& path) {
    // A blank file starts afresh: its white space carries nothing worth keeping ahead of the header.
    bool blank = util::trim_unicode_space(text).empty();
    auto document = parse_document(blank ? std::string() : std::string(text));
    if (!document) return std::unexpected(invalid_toml_text(path, document.error()));

    // A name of nothing but white space leaves this empty, which removes the key; "  Ann \t" is
    // saved as "Ann".
    std::optional<std::string> user_name;
    if (settings.user_name) {
        std::string_view trimmed = util::trim_unicode_space(*settings.user_name);
        if (!trimmed.empty()) user_name = std::string(trimmed);
    }
    ConsoleLocale locale = console_locale(settings.game_language);

    // Keys already in the text keep their place, and new ones are added in the order of these
    // calls, so reordering the calls changes the files written.
    set_or_remove_key(*document, "gpu_plugin", scalar(std::string("xenos")));
    set_or_remove_key(*document, "fullscreen", scalar(settings.fullscreen));
    set_or_remove_key(*document, "game_data_root", text_value(settings.game_folder));
    set_or_remove_key(*document, "user_name", text_value(user_name));
    // Both numbers are replaced together. Going from DEU to INT sets the language from 3 to 1 and
    // removes country 24.
    set_or_remove_key(*document, "user_language", number_value(locale.language));
    set_or_remove_key(*document, "user_country", number_value(locale.country));
    set_or_remove_key(*document, "render_resolution", text_value(settings.graphics.render_resolution));
    if (auto mode = network_mode(settings.account)) set_or_remove_key(*document, "network_mode", scalar(*mode));
    set_or_remove_key(*document, "bind_tavrine_overlay", scalar(normalize_overlay_key(settings.overlay_key)));
    // A scale left behind would be read back as a resolution by runtime_fields whenever
    // render_resolution is absent.
    for (auto key : LEGACY_KEYS) set_or_remove_key(*document, key, std::nullopt);

    auto rendered = render_document(*document);
    if (!rendered) return std::unexpected(rendered.error());
    // The next save finds the header in the text, so the text is no longer blank and the header is
    // not added twice.
    if (blank) return std::string(RUNTIME_FILE_HEADER) + *rendered;
    return std::move(*rendered);
}

// Takes no lock itself. The read and the write are separate steps, so save_settings holds the
// settings files' lock around this call.
std::expected<void, std::string> save_runtime_file(const std::filesystem::path& path, const Settings& settings) {
    auto text = read_text_or_empty(path);
    if (!text) return std::unexpected(text.error());
    auto edited = edit_runtime_text(*text, settings, path);
    if (!edited) return std::unexpected(edited.error());
    return write_atomically(path, *edited);
}

} // namespace settings
