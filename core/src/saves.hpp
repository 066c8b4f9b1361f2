// The saves folder: which entries count as saves, moving them, and readying the folder before a game start.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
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

/// The folder's top-level entries that count as saves, in listing order: everything but an entry named
/// exactly "cache" and names beginning with ".". A folder that cannot be listed gives an empty list.
std::vector<std::filesystem::path> saves_folder_entries(const std::filesystem::path& folder);

bool folder_has_saves(const std::filesystem::path& folder);

/// The canonical form of a path that may not exist yet: the nearest existing ancestor made canonical,
/// with the missing names appended again; the path as given when nothing above it exists.
std::filesystem::path canonical_path(const std::filesystem::path& path);

/// Renames, or copies and then removes the source when a rename is not possible (another volume). The copy
/// takes links as the files they point to, so a link to a folder cannot be copied; it stops at the first
/// failure and keeps what was copied.
std::expected<void, std::error_code> move_path(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

/// Moves every entry that counts as saves from one folder to another and answers how many were moved.
/// Equal folders, or a source without saves, move nothing; nested folders are refused; a destination that
/// holds saves is refused unless `replace`, and then its entries of the same names are replaced. Stops at the
/// first failure; what was moved stays moved.
std::expected<std::size_t, SavesError> move_saves(const std::filesystem::path& from,
                                                  const std::filesystem::path& to, bool replace);

/// Readies the saves and cache folders before a game start. The first time the saves folder holds no saves,
/// the legacy folder's saves are taken over, and its `cache` folder becomes the cache folder when there is
/// none yet; then both folders are created.
std::expected<void, SavesError> prepare_saves_for_launch(const std::filesystem::path& saves_folder,
                                                         const std::filesystem::path& cache_folder);

} // namespace saves
