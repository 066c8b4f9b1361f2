// Moving the saves to another folder as one step: entries move one by one under a journal in the per-user
// folder, destination entries being replaced are set aside until the whole move succeeded, and a failure, or
// the next start after a killed move, puts everything back where it was.
#pragma once

#include "saves/saves.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace settings {
struct SettingsPaths;
}

namespace saves {

/// The journal of a move in progress: "saves-move.json" in the per-user folder.
std::expected<std::filesystem::path, std::string> move_journal_path();

/// Moves every entry that counts as saves from one folder to another and answers how many were moved.
/// Equal folders, or a source without entries, move nothing; nested folders are refused; a destination that
/// holds saves is refused unless `replace`. Destination entries of the same names are set aside (dot-named)
/// and removed only once every entry has moved; on a failure the moved entries go back and the set-aside
/// ones return, so both folders are as they were. With a journal path the move is recorded there first, so
/// a killed move is undone by recover_interrupted_move; `settings_folder` is the folder text that a
/// completed move stores in launcher.toml (none: the move changes no settings). The journal stays in place
/// on success: the caller finishes the move with finish_move once the folder is stored.
std::expected<std::size_t, SavesError> move_saves(const std::filesystem::path& from,
                                                  const std::filesystem::path& to, bool replace,
                                                  const std::optional<std::filesystem::path>& journal = {},
                                                  const std::optional<std::string>& settings_folder = {});

/// The first start's takeover of the legacy folder's saves into a saves folder that holds none of the
/// player's saves (folder_has_saves false): every entry moves as in move_saves, except that the launcher's
/// own files the saves folder already holds stay, and the source's files of those names stay where they
/// are. A folder with the player's saves is refused with `destinationHasSaves`.
std::expected<std::size_t, SavesError> take_over_saves(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       const std::optional<std::filesystem::path>& journal = {});

/// Removes what a completed move set aside and its journal.
void finish_move(const std::filesystem::path& journal);

/// Undoes a failed move before its folder was stored: moved entries go back, set-aside ones return, and the
/// journal goes.
void undo_move(const std::filesystem::path& journal);

/// Completes or undoes a move that a killed process left in its journal: a move whose entries had all moved
/// and whose folder is stored in launcher.toml (or that stores none) is finished; any other is undone. Does
/// nothing without a journal. The caller holds the saves lock.
void recover_interrupted_move(const settings::SettingsPaths& paths);

/// The backups a folder change makes before its move: none in the cases the move refuses or that move
/// nothing; else the source's save content (before move) and, when the destination holds saves, the
/// destination's (before replace). The caller holds the saves lock.
std::expected<std::vector<SaveBackup>, SavesError> backup_before_move(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to,
                                                                      bool replace);

/// Refuses a new saves folder that is not absolute, lies inside the per-user folder (its backups are pruned
/// and its runtime replaced) or contains it; `io` with the reason.
std::expected<void, SavesError> check_new_saves_folder(const std::filesystem::path& folder);

/// The folder change: under the saves lock (and the content lock), the destination checked, the source
/// chosen (the folder in use when it holds saves, else the legacy folder when that does, else the folder in
/// use), backed up, moved, the destination created and stored in launcher.toml. A failure at any step
/// after the move started leaves both folders and launcher.toml as they were. Answers the folder text.
std::expected<std::string, SavesError> change_saves_folder(const std::string& folder, bool replace);
/// change_saves_folder for a caller that holds the saves lock and then the content lock.
std::expected<std::string, SavesError> change_saves_folder_locked(const std::string& folder, bool replace);

/// Puts right what killed saves operations left behind: a move in its journal, a restore beside the save
/// content and a reset under way. Takes the saves lock; with `wait` false it does nothing when another
/// operation holds it.
void recover_saves_operations(bool wait);
/// recover_saves_operations for a caller that holds the saves lock.
void recover_saves_operations_locked();

} // namespace saves
