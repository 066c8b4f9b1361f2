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

/// A file's text, or empty text when it does not exist; other read failures give the system's message.
/// To be replaced by settings::read_text_or_empty.
std::expected<std::string, std::string> read_text_or_empty(const std::filesystem::path& file);

/// Writes the settings object to both settings files. Until the settings files land this writes nothing,
/// so a legacy resolution key stays in place and is looked at again on the next start.
/// To be replaced by settings::save_settings.
std::expected<void, std::string> save_settings(const settings::SettingsPaths& paths,
                                               const settings::Settings& value);

/// The chosen saves folder, else the default one. To be replaced by settings::effective_saves_folder.
std::expected<std::filesystem::path, std::string>
effective_saves_folder(const settings::SettingsPaths& paths);

/// HOME (else USERPROFILE, else "/") joined with "Documents/Games Saves/Stonereach3-Orvan".
/// To be replaced by the saves module's default_saves_folder.
std::filesystem::path default_saves_folder();

/// HOME (else USERPROFILE, else "/") joined with ".local/share/orvan", where an older release kept the saves.
/// To be replaced by the saves module's legacy_saves_folder.
std::filesystem::path legacy_saves_folder();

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
