/*
 * Answers one achievements request in stages, the earlier of which can end it: the game check, the
 * version's base export, the saves folder, then packs and unlock times. A missing game, runtime or
 * export is an ordinary answer status, while a path or settings failure is returned as the error
 * text. Exports are kept in a folder per game version, so later requests can read them.
 */
#include "achievements/achievements_request.hpp"

#include "achievements/achievements_export.hpp"
#include "settings/launcher_file.hpp"
#include "build/paths.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "build/versions.hpp"

namespace achievements {

namespace fs = std::filesystem;

std::expected<AchievementsAnswer, std::string> answer_achievements(const AchievementsRequest& request,
                                                                   const PackLister& pack_lister) {
    // This check stays ahead of the path lookups, so a request without a recognised game is
    // answered even when no per-user folder can be resolved.
    if (!request.game_folder) return NoGame{};
    const auto check = versions::inspect_game_source(*request.game_folder, versions::load_registry());
    if (check.status != versions::CheckStatus::Ok) return NoGame{};

    auto runtime_folder = paths::runtime_dir();
    if (!runtime_folder) return std::unexpected(runtime_folder.error());
    auto achievements_folder = paths::achievements_dir();
    if (!achievements_folder) return std::unexpected(achievements_folder.error());

    const fs::path game_data_root = check.folder;
    const fs::path version_folder = *achievements_folder / check.version_id;
    auto base = read_export(version_folder);
    if (!base) {
        // Readiness matters only when no export could be read; a stored one is used even when the
        // runtime is gone.
        if (!runtime::runtime_ready()) return NoRuntime{};
        auto made = export_achievements(*runtime_folder, game_data_root, version_folder, std::nullopt);
        if (!made) return Unavailable{made.error()};
        base = std::move(*made);
    }

    auto settings_paths = settings::settings_paths();
    if (!settings_paths) return std::unexpected(settings_paths.error());
    auto saves_folder = settings::effective_saves_folder(*settings_paths);
    if (!saves_folder) return std::unexpected(saves_folder.error());

    // Ids the base already has, so a pack cannot add them a second time.
    std::set<std::uint32_t> base_ids;
    for (const auto& a : base->achievements)
        base_ids.insert(a.id);
    const auto packs = pack_lister(*saves_folder);
    auto pack_exports = dlc_achievements(
        packs, version_folder, *runtime_folder, game_data_root, base_ids,
        [] { return runtime::runtime_ready(); },
        [](const fs::path& runtime, const fs::path& root, const fs::path& target,
           const std::optional<fs::path>& source) {
            return export_achievements(runtime, root, target, source);
        });

    UnlockTimes times;
    if (auto unlock_file = unlock_file_path(*saves_folder, base->title_id))
        times = read_unlock_times(*unlock_file);
    const auto languages = language_list(request.game_language, request.ui_locale);

    std::vector<ExportSource> sources;
    sources.reserve(1 + pack_exports.size());
    // The base goes first and is moved from, so its ids and title id must have been taken before
    // this line.
    sources.push_back({std::move(*base), version_folder});
    for (auto& pack : pack_exports)
        sources.push_back(std::move(pack));
    return build_achievement_view(sources, times, languages);
}

} // namespace achievements
