// The player's achievements: the runtime's export of them (achievements.json and icons), the unlock times the
// game keeps in the saves folder, the content packs' achievements, and the list the Achievements page shows.
// The export run itself lives in achievements_export.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace achievements {

/// Texts by language code, in the order the export lists them.
using TextMap = std::vector<std::pair<std::string, std::string>>;

/// One achievement as the runtime exports it.
struct ExportedAchievement {
    std::uint32_t id = 0;
    std::uint32_t gamerscore = 0;
    std::uint32_t flags = 0;    ///< only the bit of value 8 is used: set = shown while still locked
    std::uint32_t image_id = 0; ///< names icons/<id>.png; 0 = no icon
    TextMap label;
    TextMap description; ///< shown once unlocked
    TextMap unachieved;  ///< shown while locked
};

/// The content of an export's achievements.json.
struct Export {
    std::string title_id;
    std::vector<std::string> languages;
    std::vector<ExportedAchievement> achievements;
};

/// Reads an Export strictly: every key required, a key twice or anything after the value refused, other
/// keys ignored, numbers unsigned 32-bit integers, text maps objects of texts; either record may also come
/// as an array of exactly its values in order. Fails with the reason.
std::expected<Export, std::string> parse_export(std::string_view bytes);

/// The Export of `folder`/achievements.json; nothing when it is missing, unreadable or refused.
std::optional<Export> read_export(const std::filesystem::path& folder);

/// Unlocked achievements: id -> Windows FILETIME of the unlock (never negative; 0 = time unknown).
using UnlockTimes = std::map<std::uint32_t, std::int64_t>;

/// A title id names a file only when it is a plain name: not empty, not "." or "..", and without "/", "\"
/// or NUL.
bool is_plain_file_name(std::string_view name);

/// The unlock file: SAVES/achievements/<title id in ASCII upper case>.toml. Nothing when the title id is
/// not a plain file name, so that the export cannot point the read elsewhere.
std::optional<std::filesystem::path> unlock_file_path(const std::filesystem::path& saves_folder,
                                                      std::string_view title_id);

/// One entry of the unlock file's `unlocked` table: its key and its integer `filetime`, if any.
struct UnlockEntry {
    std::string key;
    std::optional<std::int64_t> filetime;
};

/// Fills `times` from the entries of the `unlocked` table, taken in ascending byte order of their keys: a key
/// that is an unsigned 32-bit decimal ("+" and leading zeros allowed) unlocks that id with its filetime
/// (absent or negative = 0); later keys with the same number replace earlier ones; other keys are skipped.
void collect_unlock_times(std::vector<UnlockEntry> entries, UnlockTimes& times);

/// The unlock times of an unlock file; empty when it is missing, unreadable, not TOML or has no `unlocked`
/// table. Never fails.
UnlockTimes read_unlock_times(const std::filesystem::path& path);

/// The locale of the exported texts for a game language code (INT en, JPN ja, ...); nothing for any other.
std::optional<std::string> game_language_to_locale(std::string_view game_language);

/// The languages tried for each text: the game language's locale when it has one, then `ui_locale`.
std::vector<std::string> language_list(const std::optional<std::string>& game_language,
                                       const std::string& ui_locale);

/// The first language of `languages`, then "en", with a non-empty text in the map; else the map's first
/// non-empty text; else nothing.
std::optional<std::string> choose_text(const TextMap& texts, std::span<const std::string> languages);

/// "data:image/png;base64,..." of EXPORT/icons/<image id>.png; nothing for image id 0 or an unreadable file.
std::optional<std::string> icon_data_url(const std::filesystem::path& export_folder, std::uint32_t image_id);

/// Milliseconds since 1970 of a FILETIME; nothing before 1970 (0 included).
std::optional<std::int64_t> filetime_to_unix_ms(std::int64_t filetime);

/// One entry of the list for the page. A locked secret achievement carries only its id and the two flags.
struct Achievement {
    std::uint32_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::uint32_t> gamerscore;
    bool hidden = false;
    bool unlocked = false;
    std::optional<std::int64_t> unlocked_at;
    std::optional<std::string> icon;
};

/// {"id","name","description","gamerscore","hidden","unlocked","unlockedAt","icon"}, absent values null.
nlohmann::ordered_json to_json(const Achievement& achievement);

/// The Achievement of one exported achievement of the export in `export_folder`. Never fails.
Achievement localize_achievement(const ExportedAchievement& exported,
                                 const std::filesystem::path& export_folder, const UnlockTimes& times,
                                 std::span<const std::string> languages);

/// An export with the folder it was read from (its icons live there).
struct ExportSource {
    Export exported;
    std::filesystem::path folder;
};

/// The content of an "ok" answer.
struct AchievementList {
    std::vector<Achievement> achievements;
    std::uint64_t unlocked_count = 0;
    std::uint32_t earned_gamerscore = 0; ///< wraps like the game's unsigned 32-bit sums
    std::uint32_t total_gamerscore = 0;  ///< locked secret achievements included
    std::optional<std::int64_t> completed_at;
};

/// Every achievement of every source, in source order and file order, with the counts and sums.
/// `completed_at` is the latest unlock time when the list is not empty and all are unlocked.
AchievementList build_achievement_view(std::span<const ExportSource> sources, const UnlockTimes& times,
                                       std::span<const std::string> languages);

struct NoGame {};
struct NoRuntime {};
struct Unavailable {
    std::string detail;
};
/// The answer of get_achievements.
using AchievementsAnswer = std::variant<AchievementList, NoGame, NoRuntime, Unavailable>;

/// The JSON text: {"status":"ok","achievements":[...],"unlockedCount","earnedGamerscore","totalGamerscore",
/// "completedAt"}, {"status":"noGame"}, {"status":"noRuntime"}, {"status":"unavailable","detail":...}; each
/// achievement as to_json writes it. Text that is not valid UTF-8 has U+FFFD in place of its bad bytes.
std::string serialize_achievements_answer(const AchievementsAnswer& answer);

// ---- Content packs ----

/// One row of the table of packs that carry achievements: the pack key and its id range (both ends in).
struct DlcAchievementSource {
    std::string_view key;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

/// ironwatchPack 51-55, duskWarden 56-65, emberTide 66-72, wildReach 73-82, in that order.
inline constexpr std::array<DlcAchievementSource, 4> DLC_ACHIEVEMENT_TABLE{{
    {"ironwatchPack", 51, 55},
    {"duskWarden", 56, 65},
    {"emberTide", 66, 72},
    {"wildReach", 73, 82},
}};

/// An installed pack with its achievement data file (spa.bin), handed to the runtime for its export.
struct PackSource {
    DlcAchievementSource row;
    std::filesystem::path data_file;
};

/// The installed packs that carry achievements, in table order: for each table row whose pack has an installed
/// folder (the campaign add-on: the installed folder holding its campaign data; the others: the folder the
/// content-package list or the content id names), that folder's spa.bin when it is a file.
std::vector<PackSource> installed_pack_sources(const std::filesystem::path& saves_folder);

/// Keeps, in place and in order, the achievements whose id lies in the row's range and is not a base id.
void retain_dlc_range(std::vector<ExportedAchievement>& achievements, const DlcAchievementSource& row,
                      const std::set<std::uint32_t>& base_ids);

/// Runs one export (runtime folder, game data root, target folder, optional data file); see
/// achievements_export.hpp.
using Exporter = std::function<std::expected<Export, std::string>(
    const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&,
    const std::optional<std::filesystem::path>&)>;

/// The packs' exports, each from VERSION/<pack key>, in the order of `packs`: a missing export is made with
/// the pack's data file when `runtime_ready` says so; a pack whose export is missing and cannot be made is
/// left out. Each keeps only its range without the base ids.
std::vector<ExportSource>
dlc_achievements(std::span<const PackSource> packs, const std::filesystem::path& version_folder,
                 const std::filesystem::path& runtime_folder, const std::filesystem::path& game_data_root,
                 const std::set<std::uint32_t>& base_ids, const std::function<bool()>& runtime_ready,
                 const Exporter& exporter);

} // namespace achievements
