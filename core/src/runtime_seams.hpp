// Stand-ins for functions that other modules provide once they land. Each one says what replaces it; the
// runtime, launch and saves code calls only these, so wiring the real function is a change of one call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace runtime_seams {

/// The runtime options that make the game use an installed campaign add-on. No content is installed
/// before the content feature lands, so there are none. To be replaced by dlc::campaign_launch_arguments.
std::vector<std::string> campaign_launch_arguments(const std::filesystem::path& runtime_folder,
                                                   const std::optional<std::filesystem::path>& game_folder,
                                                   const std::filesystem::path& saves_folder);

} // namespace runtime_seams
