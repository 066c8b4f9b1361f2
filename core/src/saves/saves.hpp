// The saves folder: which entries count as saves, where the save content lies, how the saves stand, moving
// files safely, and readying the folder before a game start.
#pragma once

#include "platform/files.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace saves {

/// The failure of a saves operation.
struct SavesError {
    enum class Kind { DestinationHasSaves, NestedFolders, BackupMissing, Io };
    Kind kind = Kind::Io;
    std::string detail; ///< every kind but NestedFolders

    static SavesError io(std::string text) { return {Kind::Io, std::move(text)}; }
};

/// {"kind": ...} with "detail" for the kinds that carry one.
nlohmann::ordered_json to_json(const SavesError& error);

/// The developer's form: `Io("text")`, `NestedFolders`, with the text quoted and escaped.
std::string debug_text(const SavesError& error);

/// `io` whose detail is the path's text, ": " and the error's message.
SavesError path_error(const std::filesystem::path& path, const std::error_code& error);

/// `io` whose detail is platform::failure_text: the path a copy or move failed at and why.
SavesError path_error(const platform::PathFailure& failure);

/// Why a backup was made, in the order the interface knows them.
enum class BackupKind { Manual, BeforeRepair, BeforeReset, BeforeMove, BeforeReplace };

/// The word that ends a backup folder's name: "manual", "auto_before_repair", ...
std::string_view folder_word(BackupKind kind);

/// One backup as the interface sees it.
struct SaveBackup {
    std::string id;                        ///< the backup folder's name
    std::optional<std::uint64_t> created_ms; ///< from the name; none when it has no backup form
    std::optional<BackupKind> kind;        ///< from the name; none for an unknown word
    std::uint64_t sequence = 0;            ///< from the name: which backup of its second ("_N" after the word)
    std::uint64_t size_bytes = 0;
};

/// {"id","createdMs","kind","sizeBytes"}, absent values as null.
nlohmann::ordered_json to_json(const SaveBackup& backup);

/// How the saves stand, as get_save_status answers.
struct SaveStatus {
    bool has_saves = false;
    std::uint64_t checkpoint_count = 0;
    bool is_corrupted = false;
    std::string status = "empty"; ///< "corrupted", "ok" or "empty"
    std::string save_path;
    std::optional<std::uint64_t> last_saved_ms;
    std::vector<SaveBackup> backups; ///< newest first
};

/// {"hasSaves","checkpointCount","isCorrupted","status","savePath","lastSavedMs","backups"}.
nlohmann::ordered_json to_json(const SaveStatus& status);

/// The folder's top-level entries that count as saves, in listing order: everything but an entry named
/// exactly "cache" and names beginning with ".". A folder that cannot be listed gives an empty list.
std::vector<std::filesystem::path> saves_folder_entries(const std::filesystem::path& folder);

/// Whether the folder holds the player's saves: an entry that counts as saves other than the files the
/// launcher itself keeps there (identity.toml, the room-join request, the content-package list and their
/// lock files), which it writes on its own and which alone never make a folder worth asking about.
bool folder_has_saves(const std::filesystem::path& folder);

/// The canonical form of a path that may not exist yet: the nearest existing ancestor made canonical,
/// with the missing names appended again; the path as given when nothing above it exists.
std::filesystem::path canonical_path(const std::filesystem::path& path);

/// Whether one canonical path equals the other or lies below it, component by component.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

/// Renames, or, when a rename is not possible (another volume), copies into a dot-named sibling of the
/// destination, renames that into place and then removes the source (renamed away to a dot-named sibling
/// first). So the destination's name only ever appears complete and the source's name only ever disappears
/// whole: a process killed at any moment leaves each name either complete or absent. The destination must
/// not exist. The copy reads through links (to files and to folders, on this drive or another) and copies
/// what they point to; removing the source then removes the links, never what they point to.
std::expected<void, platform::PathFailure> move_path(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

/// The save content folder of a saves folder: B13EBABEBABEBABE/3E7B19C4, else the older 3E7B19C4 when
/// only that exists, else the first form. Never fails.
std::filesystem::path save_content_path(const std::filesystem::path& saves_folder);

/// The checkpoints whose data folder is missing, unreadable or empty, as (header, data folder) pairs in
/// the header folder's listing order. A data path that is not a folder is not damaged. Never fails.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
damaged_checkpoints(const std::filesystem::path& headers_folder, const std::filesystem::path& data_folder);

/// How the saves of a saves folder stand, with the backups folder's list. Never fails: what cannot be
/// read counts as nothing.
SaveStatus save_status(const std::filesystem::path& saves_folder);

/// Creates the save content folder (a failure is ignored) and shows it in the file manager; fails with
/// the text of starting it. `show_folder` opens a folder (the host's).
std::expected<void, std::string>
reveal_save_content(const std::filesystem::path& saves_folder,
                    const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& show_folder);

/// Readies the saves and cache folders before a game start. The first time the saves folder holds no saves,
/// the legacy folder's saves are taken over, and its `cache` folder becomes the cache folder when there is
/// none yet; then both folders are created.
std::expected<void, SavesError> prepare_saves_for_launch(const std::filesystem::path& saves_folder,
                                                         const std::filesystem::path& cache_folder);

} // namespace saves
