// Where the saves live when the player chose no folder, and where an older release kept them.
#pragma once

#include <filesystem>

namespace saves {

/// The home folder joined with "Documents/Games Saves/Stonereach3-Orvan". The home folder is HOME, else
/// USERPROFILE, else "/"; an empty variable counts as unset. Reads the environment on every call; touches
/// nothing on disk.
std::filesystem::path default_saves_folder();

/// The home folder joined with ".local/share/orvan", the folder an older release kept the saves in.
std::filesystem::path legacy_saves_folder();

} // namespace saves
