// The known builds of the game and the recognition of the player's copy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace versions {

/// One known build of the game.
struct KnownVersion {
    std::string id;
    std::string name;
    std::string media_id;
    std::string xex_sha256;
    std::string manifest;
};

/// The built-in registry of known builds.
struct Registry {
    std::string title_id;
    std::vector<KnownVersion> versions;
};

/// The configured game's folder (or disc image path) and its known build.
struct RecognisedBuild {
    std::filesystem::path folder;
    KnownVersion version;
};

} // namespace versions
