// The known builds of the game and the recognition of the player's copy: a game folder or an Xbox 360 disc
// image is recognised by the SHA-256 of its default.xex against the registry built into the program.
#pragma once

#include "build/build_records.hpp"
#include "build/disc_image.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib {
struct App;
}

namespace versions {

/// The title id of the game the launcher builds: its save and content folders are named with it and the
/// online service knows the game by it. The registry names the same id for recognition.
inline constexpr const char* GAME_TITLE_ID = "3E7B19C4";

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

/// The registry text built into this executable (versions.toml; test builds embed a fixture registry).
std::string_view registry_text();

/// Reads a registry text: a `title_id` and the `versions` tables (or arrays of their five values), in text
/// order; other keys and tables are ignored. Fails with the reader's message.
std::expected<Registry, std::string> parse_registry(std::string_view text);

/// The built-in registry, parsed anew on every call. The built-in text always parses; should it not, the
/// program stops with a message naming the fault.
Registry load_registry();

/// The first known build whose `xex_sha256` equals the digest ignoring ASCII case, or nothing.
std::optional<KnownVersion> find_known_version(const Registry& registry, std::string_view digest);

/// Bytes as lower-case hexadecimal text, two digits a byte.
std::string digest_to_hex(std::span<const std::uint8_t> bytes);

/// What the XEX2 header of default.xex tells: the ids and where the executable's image starts.
struct XexInfo {
    std::uint32_t media_id = 0;
    std::uint32_t title_id = 0;
    std::uint32_t header_size = 0;
};

/// Reads the header from the first bytes of default.xex (at most 1 MiB are given); nothing when it is not
/// a usable XEX2 header with an execution-info record inside the given bytes.
std::optional<XexInfo> parse_xex_header(std::span<const std::uint8_t> bytes);

/// How many bytes of default.xex are read for its header.
constexpr std::size_t XEX_HEADER_READ_LIMIT = 1 << 20;

/// The statuses of a game check, in the order they are decided.
enum class CheckStatus {
    Ok,
    UnsupportedVersion,
    WrongGame,
    NotADirectory,
    NotADiscImage,
    MissingXexInImage,
    MissingXex,
    InvalidXex,
};

/// The result of checking a path. Every status carries `folder`; the other fields are set and serialised
/// only for the statuses that carry them (see serialize_game_check).
struct GameSourceCheck {
    CheckStatus status = CheckStatus::NotADirectory;
    std::string folder;
    std::string title_id;     ///< Ok, UnsupportedVersion, WrongGame
    std::string media_id;     ///< Ok, UnsupportedVersion
    std::string version_id;   ///< Ok
    std::string version_name; ///< Ok
    std::vector<std::string> languages; ///< Ok, UnsupportedVersion
    std::string xex_sha256;   ///< UnsupportedVersion
    std::string image_sha256; ///< UnsupportedVersion
};

std::string_view status_name(CheckStatus status);

/// The check as JSON: `status` first, then the status's own fields in their fixed order.
nlohmann::ordered_json to_json(const GameSourceCheck& check);

/// The JSON text of to_json.
std::string serialize_game_check(const GameSourceCheck& check);

/// Checks whether a path (a game folder, the folder right above it, or a disc image) holds a known build of
/// the game. Never fails: every problem is a status. Reads default.xex once for the digests.
GameSourceCheck inspect_game_source(const std::filesystem::path& path, const Registry& registry);

/// The folder that holds default.xex: the given one, else its first subfolder in byte order that does.
std::optional<std::filesystem::path> find_game_folder(const std::filesystem::path& path);

/// The language code of a "Coalesced_CODE.bin" file name (CODE in upper case), or nothing.
std::optional<std::string> language_from_file_name(std::string_view name);

/// The sorted language codes of a disc directory's entries.
std::vector<std::string> collect_disc_languages(const std::vector<disc_image::DirEntry>& entries);

/// The sorted language codes of a folder's entries; none when it cannot be listed.
std::vector<std::string> collect_folder_languages(const std::filesystem::path& folder);

/// The game found at a configured game folder: unsupportedGame when none is set or the check is not ok.
std::expected<RecognisedBuild, builder::BuildError>
recognise_game_folder(const std::optional<std::string>& game_folder, const Registry& registry);

/// The configured game of the player's settings with its known build; io when the settings cannot be
/// located or read, unsupportedGame otherwise.
std::expected<RecognisedBuild, builder::BuildError> recognised_game_build();

/// The first candidate that holds StoneGame/CookedXbox360/SP_Bank_P.xxx as a file, or nothing.
std::optional<std::filesystem::path> find_game_data_folder(std::span<const std::filesystem::path> candidates);

} // namespace versions
