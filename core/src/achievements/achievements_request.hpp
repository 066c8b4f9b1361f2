// What get_achievements does for the Achievements page: the game check, the base export (made when missing),
// the content packs, the unlock times and the list, in that order.
#pragma once

#include "achievements/achievements.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace achievements {

/// The page's question: the game folder (null while no game is recognised), the chosen game language and
/// the interface language.
struct AchievementsRequest {
    std::optional<std::string> game_folder;
    std::optional<std::string> game_language;
    std::string ui_locale;
};

/// The installed packs that carry achievements, for a saves folder (installed_pack_sources by default).
using PackLister = std::function<std::vector<PackSource>(const std::filesystem::path& saves_folder)>;

/// Answers the request: noGame without a recognised game (nothing resolved or read for a null folder);
/// noRuntime when the base export is missing and the runtime is not ready; unavailable with the export's
/// failure text; else ok with the list. Fails only with the text of a per-user path that cannot be resolved
/// or a launcher.toml that cannot be read.
std::expected<AchievementsAnswer, std::string>
answer_achievements(const AchievementsRequest& request, const PackLister& packs = installed_pack_sources);

} // namespace achievements
