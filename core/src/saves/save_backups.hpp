// Save backups in the per-user backups folder, and the operations that change the save content: repair,
// reset and restore. Every operation that changes saves or backups holds the saves lock, so two of them,
// in one process or two, never interleave.
#pragma once

#include "saves/saves.hpp"

#include "platform/files.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

namespace saves {

/// The backups folder, `backups` in the per-user folder, created with its parents; `io` with the error
/// text of resolving or creating it.
std::expected<std::filesystem::path, SavesError> backups_dir();

/// The lock every changing saves operation holds: "saves.lock" in the per-user folder, waited for unless
/// `wait` is false. `io` with the error text when it cannot be taken (or is held elsewhere and not waited for).
std::expected<platform::FileLock, SavesError> lock_saves(bool wait = true);

/// The backup of one folder: its name read as "backup_SECONDS_WORD", or "backup_SECONDS_WORD_N" for the N-th
/// further backup made within one second, and its size. Nothing when the folder has no name or its name is
/// not valid UTF-8.
std::optional<SaveBackup> parse_backup_entry(const std::filesystem::path& folder);

/// The backups in the folder (sub-folders that are not links, but for the folder a backup is staged in),
/// newest first: by time descending, then by sequence within the second descending, those without a time
/// last, ties by name descending byte by byte. Never fails; a missing folder lists nothing.
std::vector<SaveBackup> list_backups(const std::filesystem::path& backups_folder);

/// The total size of the files below a folder, links counted by their own size and not followed. Never
/// fails: what cannot be read counts 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

/// Backs the save content folder up (an empty folder when there is no save content), then keeps the 10
/// newest. Links are read through: a linked save content folder, or a linked folder in it, is backed up as
/// what it holds (a link back into a folder being copied fails the backup); a pipe, socket or device fails it
/// at once. Failures name their path. The copy is written plainly into a staging folder inside the backups folder (so on its file
/// system wherever it really lies), made durable once and renamed into place only when complete, without
/// replacing anything. Its name is never earlier than the newest backup's: "backup_SECONDS_WORD" at the
/// clock's second, or with "_N" after the word, the next sequence number, when the newest backup has that
/// second or a later one; so backups sort in the order they were made and no name is used twice. A failed
/// copy leaves nothing listed. Pruning never removes the new backup, and a pruned backup disappears whole.
/// The caller holds the saves lock. `now_seconds` is the clock's whole seconds since 1970 (negative counts
/// as 0).
std::expected<SaveBackup, SavesError> create_backup_locked(const std::filesystem::path& backups_folder,
                                                           const std::filesystem::path& content, BackupKind kind,
                                                           std::int64_t now_seconds);

/// create_backup_locked at the current time, taking the saves lock.
std::expected<SaveBackup, SavesError> create_backup(const std::filesystem::path& backups_folder,
                                                    const std::filesystem::path& content, BackupKind kind);

/// The seconds since 1970 now.
std::int64_t clock_seconds();

/// A manual backup of the saves folder's save content.
std::expected<SaveBackup, SavesError> create_manual_backup(const std::filesystem::path& saves_folder);
/// create_manual_backup for a caller that holds the saves lock.
std::expected<SaveBackup, SavesError> create_manual_backup_locked(const std::filesystem::path& saves_folder);

/// Removes the damaged checkpoints after a backup (none is made when nothing is damaged); answers how many
/// were found. A failed backup removes nothing. A removal that fails is an `io` error naming its path; when
/// nothing was removed yet, the backup made for it is taken away again, so it pushes no older backup out.
std::expected<std::uint64_t, SavesError> repair_save_content(const std::filesystem::path& saves_folder);
/// repair_save_content for a caller that holds the saves lock.
std::expected<std::uint64_t, SavesError> repair_save_content_locked(const std::filesystem::path& saves_folder);

/// Backs up the save content, then empties its checkpoint folders ("Headers" and "00000001", each where it
/// really lies when it, or the save content folder, is a link; the links stay); other entries stay. Whole or
/// nothing: both folders are set aside by one rename each, the header folder's first, and a reset killed after
/// that rename is completed by the next recovery. A failed backup removes nothing; a failure is an `io` error
/// naming its path, and one that changed nothing takes its backup away again.
std::expected<void, SavesError> reset_save_content(const std::filesystem::path& saves_folder);
/// reset_save_content for a caller that holds the saves lock.
std::expected<void, SavesError> reset_save_content_locked(const std::filesystem::path& saves_folder);

/// Replaces the save content with a copy of one backup. The id must be one plain name of a folder in the
/// backups folder (else `backupMissing`). The copy is made beside the save content and swapped in by one
/// exchange of names (two renames where the file system cannot exchange), so the saves are either the old
/// ones or the restored ones at every moment.
std::expected<void, SavesError> restore_backup(const std::filesystem::path& saves_folder,
                                               const std::string& backup_id);
/// restore_backup for a caller that holds the saves lock.
std::expected<void, SavesError> restore_backup_locked(const std::filesystem::path& saves_folder,
                                                      const std::string& backup_id);

/// Removes what a killed backup left in its staging folder (and the one older versions kept beside the
/// backups folder). The caller holds the saves lock.
void clear_backup_staging();

/// Puts right what a killed restore left beside the save content: the old saves renamed away while the
/// new ones were not yet in place come back, and leftover copies go. The caller holds the saves lock.
void recover_interrupted_restore(const std::filesystem::path& saves_folder);

/// Completes a reset that a killed process left under way (its header folder set aside), and removes what a
/// completed one left. The caller holds the saves lock.
void recover_interrupted_reset(const std::filesystem::path& saves_folder);

/// recover_interrupted_restore, then recover_interrupted_reset: what every saves operation does first.
void recover_interrupted_changes(const std::filesystem::path& saves_folder);

} // namespace saves
