// Stand-ins for functions that other modules provide once they land. Each one says what replaces it; the
// runtime, launch and saves code calls only these, so wiring the real function is a change of one call.
#pragma once

#include "build_records.hpp"
#include "settings.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lib {
struct App;
}

namespace runtime {
struct RuntimeStatus;
}

namespace runtime_seams {

/// The runtime options that make the game use an installed campaign add-on. No content is installed
/// before the content feature lands, so there are none. To be replaced by dlc::campaign_launch_arguments.
std::vector<std::string> campaign_launch_arguments(const std::filesystem::path& runtime_folder,
                                                   const std::optional<std::filesystem::path>& game_folder,
                                                   const std::filesystem::path& saves_folder);

/// The status when the runtime comes from a kit: the file test of the runtime folder with source "kit" and
/// a full build to do. To be replaced by builder::runtime_status, which applies the kit's rules.
std::expected<runtime::RuntimeStatus, std::string>
kit_runtime_status(const std::filesystem::path& runtime_folder, const std::filesystem::path& kit_folder);

/// Installs the runtime by building it from the kit. Until the kit build lands it answers noKit.
/// To be replaced by recognising the configured game (versions::recognised_game_build), resolving its build
/// folder and running builder::blocking_build_task on the blocking pool with progress events.
std::expected<void, builder::BuildError> install_from_kit(lib::App& app,
                                                          const std::filesystem::path& kit_folder,
                                                          const std::filesystem::path& runtime_folder);

} // namespace runtime_seams
