#include "saves/saves_location.hpp"

#include "platform/env.hpp"

namespace saves {

namespace {

// An empty HOME would turn the saves folder into a path relative to whatever folder the launcher was
// started from, so it counts as unset.
std::filesystem::path home_folder() {
    for (const char* name : {"HOME", "USERPROFILE"})
        if (auto value = platform::get_env(name); value && !value->empty()) return *value;
    return "/";
}

} // namespace

std::filesystem::path default_saves_folder() { return home_folder() / "Documents/Games Saves/Stonereach3-Orvan"; }

std::filesystem::path legacy_saves_folder() { return home_folder() / ".local/share/orvan"; }

} // namespace saves
