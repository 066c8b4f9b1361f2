/*
 * Joins exported achievement lists with the unlock times of a save and writes the result as one
 * localized JSON answer. Exports come from achievements.json and unlock times from a TOML table;
 * build_achievement_view matches them by id, picks texts by language and adds up the scores, and
 * serialize_achievements_answer prints the list or a bare status. Content packs are found on disk
 * first, then dlc_achievements reads or makes their exports and cuts them to the pack's id range.
 * The file readers report failure as an empty result, while parse_export gives the reason.
 */
#include "achievements/achievements.hpp"

#include "content/dlc_store.hpp"

#include "util/ascii.hpp"
#include "util/strict_json.hpp"
#include "platform/files.hpp"
#include "util/toml_document.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <openssl/evp.h>

namespace achievements {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The largest achievements.json and icon read; anything bigger counts as unreadable.
constexpr std::size_t EXPORT_FILE_LIMIT = 32u << 20;
// A full 16 MiB icon becomes 22369624 Base64 characters, which fits the int that EVP_EncodeBlock
// takes and returns; a higher limit must still do so.
constexpr std::size_t ICON_FILE_LIMIT = 16u << 20;

constexpr std::int64_t FILETIME_1970 = 116444736000000000;
// One bit of an achievement's flags: 9 has it set (8 + 1), 7 does not.
constexpr std::uint32_t SHOWN_WHILE_LOCKED = 8;

// Reads a record given as an object with `keys`, or as an array of exactly their values in order. Each
// field is handed to `read` with its key and value; the first refusal wins.
template <std::size_t N, typename Read>
std::expected<void, std::string> read_record(const Json& value, const std::array<std::string_view, N>& keys,
                                             std::string_view what, Read&& read) {
    // The array form carries no names, so the position alone tells what a value is, and a list
    // that is too short or too long is refused.
    if (value.is_array()) {
        if (value.size() != N)
            return std::unexpected(
                fmt::format("invalid length {}, expected {} with {} elements", value.size(), what, N));
        for (std::size_t i = 0; i < N; ++i)
            if (auto done = read(keys[i], value[i]); !done) return done;
        return {};
    }
    if (!value.is_object()) return std::unexpected(fmt::format("expected {} as an object or an array", what));
    // Walking `keys` fixes which error is found first; members that `keys` does not name are
    // ignored.
    for (auto key : keys) {
        auto it = value.find(std::string(key));
        if (it == value.end()) return std::unexpected(fmt::format("missing field `{}` in {}", key, what));
        if (auto done = read(key, *it); !done) return done;
    }
    return {};
}

// The JSON library reads a negative number, a fraction such as 5.0 or a value past 64 bits as
// another kind, so the first test refuses them.
std::expected<std::uint32_t, std::string> read_u32(std::string_view key, const Json& value) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("`{}` is not an integer from 0 to 4294967295", key));
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::expected<TextMap, std::string> read_text_map(std::string_view key, const Json& value) {
    if (!value.is_object()) return std::unexpected(fmt::format("`{}` is not a map of texts", key));
    TextMap texts;
    texts.reserve(value.size());
    for (const auto& [language, text] : value.items()) {
        if (!text.is_string())
            return std::unexpected(fmt::format("`{}` holds a value that is not a text", key));
        texts.emplace_back(language, text.get<std::string>());
    }
    return texts;
}

std::expected<ExportedAchievement, std::string> read_achievement(const Json& value) {
    // This order is also the layout of the array form, so moving a name changes how such records
    // are read.
    static constexpr std::array<std::string_view, 7> keys{"id",    "gamerscore",  "flags",     "imageId",
                                                          "label", "description", "unachieved"};
    ExportedAchievement a;
    auto done = read_record(value, keys, "an achievement",
                            [&](std::string_view key, const Json& v) -> std::expected<void, std::string> {
                                // A null pointer means the key is one of the three text maps, with
                                // `unachieved` taken as the remainder. A key added to the list
                                // needs its own branch, or it would overwrite that map.
                                std::uint32_t* number = key == "id"           ? &a.id
                                                        : key == "gamerscore" ? &a.gamerscore
                                                        : key == "flags"      ? &a.flags
                                                        : key == "imageId"    ? &a.image_id
                                                                              : nullptr;
                                if (number) {
                                    auto read = read_u32(key, v);
                                    if (!read) return std::unexpected(read.error());
                                    *number = *read;
                                    return {};
                                }
                                auto texts = read_text_map(key, v);
                                if (!texts) return std::unexpected(texts.error());
                                (key == "label"         ? a.label
                                 : key == "description" ? a.description
                                                        : a.unachieved) = std::move(*texts);
                                return {};
                            });
    if (!done) return std::unexpected(done.error());
    return a;
}

std::expected<Export, std::string> read_export_value(const Json& value) {
    static constexpr std::array<std::string_view, 3> keys{"titleId", "languages", "achievements"};
    Export out;
    auto done =
        read_record(value, keys, "an export",
                    [&](std::string_view key, const Json& v) -> std::expected<void, std::string> {
                        if (key == "titleId") {
                            if (!v.is_string())
                                return std::unexpected(std::string("`titleId` is not a text"));
                            out.title_id = v.get<std::string>();
                        } else if (key == "languages") {
                            if (!v.is_array())
                                return std::unexpected(std::string("`languages` is not a list of texts"));
                            for (const auto& language : v) {
                                if (!language.is_string())
                                    return std::unexpected(std::string("`languages` is not a list of texts"));
                                out.languages.push_back(language.get<std::string>());
                            }
                        } else {
                            if (!v.is_array())
                                return std::unexpected(std::string("`achievements` is not a list"));
                            out.achievements.reserve(v.size());
                            for (const auto& element : v) {
                                auto a = read_achievement(element);
                                if (!a) return std::unexpected(a.error());
                                out.achievements.push_back(std::move(*a));
                            }
                        }
                        return {};
                    });
    if (!done) return std::unexpected(done.error());
    return out;
}

// An unsigned 32-bit decimal with an optional leading "+" and leading zeros.
std::optional<std::uint32_t> unlock_key_id(std::string_view key) {
    if (key.starts_with('+')) key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        // The check after each digit keeps the sum from overflowing: it starts a step at
        // 4294967295 or less, and ten times that plus 9 fits 64 bits. "0042" gives 42, while
        // "4294967296" fails at its last digit.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// `prefix` followed by the bytes in Base64 (standard alphabet, padded), written straight into the string's
// room: nothing is filled first only to be overwritten.
std::string base64_after(std::string_view prefix, std::string_view bytes) {
    // One more than the text: EVP_EncodeBlock ends what it writes with a NUL.
    const std::size_t room = prefix.size() + 4 * ((bytes.size() + 2) / 3) + 1;
    std::string out;
    out.resize_and_overwrite(room, [&](char* p, std::size_t) {
        std::memcpy(p, prefix.data(), prefix.size());
        // EVP_EncodeBlock takes an int length; icons are far below that (ICON_FILE_LIMIT).
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(p + prefix.size()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        // The returned length leaves out the closing NUL: the 22 characters of the PNG prefix and
        // 5 bytes of icon take 22 + 8 + 1 = 31 of room and give a string of 30.
        return prefix.size() + static_cast<std::size_t>(std::max(written, 0));
    });
    return out;
}

Json optional_json(const auto& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

std::expected<Export, std::string> parse_export(std::string_view bytes) {
    auto doc = util::parse_strict_json(bytes);
    if (!doc) return std::unexpected(doc.error());
    return read_export_value(doc->value);
}

// A missing file, one over the limit and a text that does not parse look the same to the caller;
// dlc_achievements then tries to have the export made.
std::optional<Export> read_export(const fs::path& folder) {
    auto bytes = platform::read_small_file(folder / "achievements.json", EXPORT_FILE_LIMIT);
    if (!bytes) return std::nullopt;
    auto parsed = parse_export(*bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Keeps a name from leading into another folder once it is joined to a path. The length 3 is
// spelled out because the NUL would otherwise end the set after the two slashes.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The id is checked before it becomes part of a path. Upper case makes "45ab" and "45AB" name the
// same file, 45AB.toml.
std::optional<fs::path> unlock_file_path(const fs::path& saves_folder, std::string_view title_id) {
    if (!is_plain_file_name(title_id)) return std::nullopt;
    return saves_folder / "achievements" / (ascii::to_upper(title_id) + ".toml");
}

// Several keys can spell one id and the last one written wins, so sorting makes the result
// independent of the order of different keys: "+7", "007" and "7" come in that order, and the time
// of "7" stays. Equal keys keep their given order, so the later entry wins.
void collect_unlock_times(std::vector<UnlockEntry> entries, UnlockTimes& times) {
    std::stable_sort(entries.begin(), entries.end(), [](const UnlockEntry& a, const UnlockEntry& b) {
        return std::string_view(a.key) < std::string_view(b.key);
    });
    for (const auto& entry : entries) {
        auto id = unlock_key_id(entry.key);
        if (!id) continue;
        // An entry with no time or a negative one still counts as unlocked and gets 0, which
        // filetime_to_unix_ms later turns into no date.
        times[*id] = std::max<std::int64_t>(entry.filetime.value_or(0), 0);
    }
}

// Every failure gives an empty map, so the view shows everything as locked.
UnlockTimes read_unlock_times(const fs::path& path) {
    UnlockTimes times;
    auto text = platform::read_small_file(path);
    if (!text) return times;
    auto table = settings::read_table_entries(*text, "unlocked", "filetime");
    if (!table || !*table) return times;
    std::vector<UnlockEntry> entries;
    entries.reserve((*table)->size());
    for (auto& entry : **table)
        entries.push_back({std::move(entry.key), entry.field});
    collect_unlock_times(std::move(entries), times);
    return times;
}

std::optional<std::string> game_language_to_locale(std::string_view game_language) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"INT", "en"}, {"JPN", "ja"}, {"DEU", "de"},      {"FRA", "fr"}, {"ESN", "es"}, {"ESM", "es"},
        {"ITA", "it"}, {"KOR", "ko"}, {"CHN", "zh-Hant"}, {"PTB", "pt"}, {"POL", "pl"}, {"RUS", "ru"},
    };
    for (auto [code, locale] : table)
        if (code == game_language) return std::string(locale);
    return std::nullopt;
}

// First means preferred: "DEU" with the locale "fr" gives de, then fr. The locale is added in
// every case, so the list is never empty, and a repeated language does no harm.
std::vector<std::string> language_list(const std::optional<std::string>& game_language,
                                       const std::string& ui_locale) {
    std::vector<std::string> languages;
    if (game_language)
        if (auto locale = game_language_to_locale(*game_language)) languages.push_back(std::move(*locale));
    languages.push_back(ui_locale);
    return languages;
}

// An empty text counts as missing: with de = "" and en = "Win", the languages de and fr give "Win"
// through the English fallback. Codes must match exactly, so "pt-BR" does not find "pt". After
// English, the first text in file order that is not empty is taken.
std::optional<std::string> choose_text(const TextMap& texts, std::span<const std::string> languages) {
    auto non_empty_under = [&](std::string_view language) -> const std::string* {
        for (const auto& [code, text] : texts)
            if (code == language && !text.empty()) return &text;
        return nullptr;
    };
    for (const auto& language : languages)
        if (auto* text = non_empty_under(language)) return *text;
    if (auto* text = non_empty_under("en")) return *text;
    for (const auto& [code, text] : texts)
        if (!text.empty()) return text;
    return std::nullopt;
}

std::optional<std::string> icon_data_url(const fs::path& export_folder, std::uint32_t image_id) {
    if (image_id == 0) return std::nullopt;
    auto bytes = platform::read_small_file(export_folder / "icons" / (std::to_string(image_id) + ".png"),
                                           ICON_FILE_LIMIT);
    if (!bytes) return std::nullopt;
    return base64_after("data:image/png;base64,", *bytes);
}

// Counts in steps of 100 nanoseconds become whole milliseconds, the rest cut off: FILETIME_1970 +
// 25000 gives 2. Anything before 1970 has no date, which covers the 0 stored for an unknown time.
std::optional<std::int64_t> filetime_to_unix_ms(std::int64_t filetime) {
    if (filetime < FILETIME_1970) return std::nullopt;
    return (filetime - FILETIME_1970) / 10000;
}

// The names and their order match what append_achievement writes by hand; a field changed in one
// must change in the other to keep them equal.
Json to_json(const Achievement& a) {
    return Json{{"id", a.id},
                {"name", optional_json(a.name)},
                {"description", optional_json(a.description)},
                {"gamerscore", optional_json(a.gamerscore)},
                {"hidden", a.hidden},
                {"unlocked", a.unlocked},
                {"unlockedAt", optional_json(a.unlocked_at)},
                {"icon", optional_json(a.icon)}};
}

Achievement localize_achievement(const ExportedAchievement& exported, const fs::path& export_folder,
                                 const UnlockTimes& times, std::span<const std::string> languages) {
    Achievement a;
    a.id = exported.id;
    auto unlock = times.find(exported.id);
    a.unlocked = unlock != times.end();
    a.hidden = (exported.flags & SHOWN_WHILE_LOCKED) == 0;
    // A hidden achievement that is still locked leaves with just its id and state, so its name,
    // score and icon stay out of the answer. This return has to come before they are filled in.
    if (!a.unlocked && a.hidden) return a;
    a.name = choose_text(exported.label, languages);
    a.description = choose_text(a.unlocked ? exported.description : exported.unachieved, languages);
    a.gamerscore = exported.gamerscore;
    a.icon = icon_data_url(export_folder, exported.image_id);
    if (a.unlocked) a.unlocked_at = filetime_to_unix_ms(unlock->second);
    return a;
}

AchievementList build_achievement_view(std::span<const ExportSource> sources, const UnlockTimes& times,
                                       std::span<const std::string> languages) {
    AchievementList list;
    bool all_unlocked = true;
    for (const auto& source : sources) {
        for (const auto& exported : source.exported.achievements) {
            Achievement a = localize_achievement(exported, source.folder, times, languages);
            // Taken from the export because a hidden locked achievement carries no score in `a`.
            // With 10 points unlocked and 20 hidden and locked, 10 are earned of a total of 30.
            list.total_gamerscore += exported.gamerscore;
            if (a.unlocked) {
                ++list.unlocked_count;
                list.earned_gamerscore += exported.gamerscore;
                if (a.unlocked_at && (!list.completed_at || *a.unlocked_at > *list.completed_at))
                    list.completed_at = a.unlocked_at;
            } else {
                all_unlocked = false;
            }
            list.achievements.push_back(std::move(a));
        }
    }
    // The latest unlock counts as completion only if nothing is locked: unlocks at 1000 and 3000
    // give 3000, and one locked entry clears it.
    if (list.achievements.empty() || !all_unlocked) list.completed_at.reset();
    return list;
}

namespace {

// The JSON library adds the quotes and escapes. With `replace`, bytes that are not UTF-8 become
// the replacement character; the default handler would throw.
void append_text(std::string& out, std::string_view text) {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_text(out, *text);
    else
        out += "null";
}

void append_optional_number(std::string& out, const auto& number) {
    out += number ? std::to_string(*number) : std::string("null");
}

// Written by hand: the icons make up nearly all of an answer, and as Base64 data URLs they need no escaping.
void append_achievement(std::string& out, const Achievement& a) {
    out += "{\"id\":" + std::to_string(a.id) + ",\"name\":";
    append_optional_text(out, a.name);
    out += ",\"description\":";
    append_optional_text(out, a.description);
    out += ",\"gamerscore\":";
    append_optional_number(out, a.gamerscore);
    out += a.hidden ? ",\"hidden\":true" : ",\"hidden\":false";
    out += a.unlocked ? ",\"unlocked\":true" : ",\"unlocked\":false";
    out += ",\"unlockedAt\":";
    append_optional_number(out, a.unlocked_at);
    out += ",\"icon\":";
    if (a.icon) {
        out += '"';
        out += *a.icon;
        out += '"';
    } else {
        out += "null";
    }
    out += '}';
}

} // namespace

std::string serialize_achievements_answer(const AchievementsAnswer& answer) {
    if (std::holds_alternative<NoGame>(answer)) return R"({"status":"noGame"})";
    if (std::holds_alternative<NoRuntime>(answer)) return R"({"status":"noRuntime"})";
    if (const auto* unavailable = std::get_if<Unavailable>(&answer)) {
        std::string out = R"({"status":"unavailable","detail":)";
        append_text(out, unavailable->detail);
        return out + "}";
    }
    const auto& list = std::get<AchievementList>(answer);
    // An estimate to avoid repeated growth, not a bound: three achievements without icons reserve
    // 256 + 3 * 512 = 1792 bytes, and longer texts let the string grow.
    std::size_t size = 256;
    for (const auto& a : list.achievements)
        size += 512 + (a.icon ? a.icon->size() : 0);
    std::string out;
    out.reserve(size);
    out += R"({"status":"ok","achievements":[)";
    for (std::size_t i = 0; i < list.achievements.size(); ++i) {
        if (i > 0) out += ',';
        append_achievement(out, list.achievements[i]);
    }
    out += "],\"unlockedCount\":" + std::to_string(list.unlocked_count);
    out += ",\"earnedGamerscore\":" + std::to_string(list.earned_gamerscore);
    out += ",\"totalGamerscore\":" + std::to_string(list.total_gamerscore);
    out += ",\"completedAt\":";
    append_optional_number(out, list.completed_at);
    return out + "}";
}

// ---- Content packs ----

std::vector<PackSource> installed_pack_sources(const fs::path& saves_folder) {
    std::vector<PackSource> sources;
    for (const auto& row : DLC_ACHIEVEMENT_TABLE) {
        // The campaign add-on is the installed folder holding its campaign data; the other packs are found by
        // the content-package list and their content ids.
        auto folder = row.key == "duskWarden" ? dlc::campaign_folder(dlc::installed_content(saves_folder))
                                              : dlc::known_pack_folder(saves_folder, row.key);
        if (!folder) continue;
        std::error_code ec;
        auto data_file = *folder / "spa.bin";
        // With the error code, a file that cannot be examined counts as absent instead of
        // throwing, and the other packs are still found.
        if (fs::is_regular_file(data_file, ec)) sources.push_back({row, data_file});
    }
    return sources;
}

// Both ends of the range belong to the pack. With a row from 50 to 60 and 55 among the base ids,
// 49 and 55 go while 50 and 60 stay.
void retain_dlc_range(std::vector<ExportedAchievement>& achievements, const DlcAchievementSource& row,
                      const std::set<std::uint32_t>& base_ids) {
    std::erase_if(achievements, [&](const ExportedAchievement& a) {
        return a.id < row.first || a.id > row.last || base_ids.contains(a.id);
    });
}

std::vector<ExportSource> dlc_achievements(std::span<const PackSource> packs, const fs::path& version_folder,
                                           const fs::path& runtime_folder, const fs::path& game_data_root,
                                           const std::set<std::uint32_t>& base_ids,
                                           const std::function<bool()>& runtime_ready,
                                           const Exporter& exporter) {
    std::vector<ExportSource> sources;
    for (const auto& pack : packs) {
        const fs::path folder = version_folder / std::string(pack.row.key);
        auto exported = read_export(folder);
        if (!exported) {
            // Asked only when an export has to be made, so packs already exported need no runtime.
            // A pack that fails here or in the exporter is skipped and the others still appear.
            if (!runtime_ready()) continue;
            auto made = exporter(runtime_folder, game_data_root, folder, pack.data_file);
            if (!made) continue;
            exported = std::move(*made);
        }
        // Applies to stored and freshly made exports alike; a pack with nothing left still yields
        // a source.
        retain_dlc_range(exported->achievements, pack.row, base_ids);
        sources.push_back({std::move(*exported), folder});
    }
    return sources;
}

} // namespace achievements
