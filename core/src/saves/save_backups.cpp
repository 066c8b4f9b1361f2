#include "saves/save_backups.hpp"

#include "build/paths.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace saves {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kept_backups = 10;

bool exists_itself(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A dot-free sibling name with an extension added: 3E7B19C4 -> 3E7B19C4.restoring.
fs::path with_extension(const fs::path& path, std::string_view extension) {
    return path.parent_path() / (path.filename().string() + "." + std::string(extension));
}

// Where backups are copied before they are complete: inside the backups folder, so that the finished copy
// is renamed in on the same file system wherever that folder really lies (a link or a mount elsewhere),
// and never listed.
constexpr std::string_view staging_name = ".orvan-staging";

fs::path staging_root(const fs::path& backups_folder) { return backups_folder / staging_name; }

std::optional<BackupKind> kind_from_word(std::string_view word) {
    for (auto kind : {BackupKind::Manual, BackupKind::BeforeRepair, BackupKind::BeforeReset, BackupKind::BeforeMove,
                      BackupKind::BeforeReplace})
        if (folder_word(kind) == word) return kind;
    return std::nullopt;
}

// An unsigned decimal number, a leading "+" allowed.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The kind word, alone or followed by "_" and the backup's sequence number within its second.
void read_kind_and_sequence(std::string_view rest, SaveBackup& backup) {
    if ((backup.kind = kind_from_word(rest))) return;
    auto split = rest.rfind('_');
    if (split == std::string_view::npos) return;
    auto digits = rest.substr(split + 1);
    if (digits.empty() || digits.front() == '+') return;
    auto sequence = unsigned_decimal(digits);
    auto kind = kind_from_word(rest.substr(0, split));
    if (!sequence || !kind) return;
    backup.kind = kind;
    backup.sequence = *sequence;
}

// A backup as its folder's name tells it, without its size.
std::optional<SaveBackup> backup_from_name(const std::string& name) {
    if (name.empty() || !platform::is_valid_utf8(name)) return std::nullopt;
    SaveBackup backup;
    backup.id = name;
    std::string_view rest = name;
    if (rest.starts_with("backup_")) {
        rest.remove_prefix(7);
        if (auto split = rest.find('_'); split != std::string_view::npos) {
            if (auto seconds = unsigned_decimal(rest.substr(0, split)); seconds && *seconds <= UINT64_MAX / 1000)
                backup.created_ms = *seconds * 1000;
            read_kind_and_sequence(rest.substr(split + 1), backup);
        }
    }
    return backup;
}

// The backups folder's backups by name, newest first, sizes not measured.
std::vector<SaveBackup> backups_by_name(const fs::path& backups_folder) {
    std::vector<SaveBackup> backups;
    std::error_code ec;
    for (fs::directory_iterator it(backups_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        auto status = it->symlink_status(kind_ec);
        if (kind_ec || !fs::is_directory(status)) continue;
        auto name = it->path().filename().string();
        if (name == staging_name) continue;
        if (auto backup = backup_from_name(name)) backups.push_back(std::move(*backup));
    }
    std::stable_sort(backups.begin(), backups.end(), [](const SaveBackup& a, const SaveBackup& b) {
        if (a.created_ms.has_value() != b.created_ms.has_value()) return a.created_ms.has_value();
        if (a.created_ms && *a.created_ms != *b.created_ms) return *a.created_ms > *b.created_ms;
        if (a.sequence != b.sequence) return a.sequence > b.sequence;
        return a.id > b.id;
    });
    return backups;
}

// When the next backup is made, as its name tells it: never earlier than the newest backup there, so that it
// sorts first whatever the clock did; the clock's second, or the newest backup's second with the next
// sequence number when that is not earlier.
struct Stamp {
    std::uint64_t seconds = 0;
    std::uint64_t sequence = 0;
};

Stamp next_stamp(std::uint64_t now_seconds, const std::vector<SaveBackup>& newest_first) {
    for (const auto& backup : newest_first) {
        if (!backup.created_ms) break; // only undated ones follow
        const auto seconds = *backup.created_ms / 1000;
        if (seconds < now_seconds) break;
        return {seconds, backup.sequence + 1};
    }
    return {now_seconds, 0};
}

// "backup_SECONDS_WORD", with "_SEQUENCE" after the word for a second backup within one second.
std::string backup_name(const Stamp& stamp, BackupKind kind) {
    auto name = "backup_" + std::to_string(stamp.seconds) + "_" + std::string(folder_word(kind));
    if (stamp.sequence > 0) name += "_" + std::to_string(stamp.sequence);
    return name;
}

std::uint64_t size_below(int folder_fd) {
    DIR* dir = ::fdopendir(folder_fd);
    if (!dir) {
        ::close(folder_fd);
        return 0;
    }
    std::uint64_t total = 0;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            int inner = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) total += size_below(inner);
        } else {
            total += static_cast<std::uint64_t>(info.st_size);
        }
    }
    ::closedir(dir);
    return total;
}

// Takes a backup out of the list in one step (renamed into the staging folder), then removes it.
void remove_backup(const fs::path& backups_folder, const std::string& id) {
    const auto root = staging_root(backups_folder);
    std::error_code ec;
    fs::create_directories(root, ec);
    const auto trash = root / ("pruned-" + id);
    (void)platform::remove_path(trash);
    fs::rename(backups_folder / id, trash, ec);
    (void)platform::remove_path(ec ? backups_folder / id : trash);
    fs::remove(root, ec); // only when nothing else is staged there
}

void prune_backups(const fs::path& backups_folder, const std::string& keep) {
    std::size_t kept = 1; // the new backup
    for (const auto& backup : backups_by_name(backups_folder)) {
        if (backup.id == keep) continue;
        if (kept < kept_backups) {
            ++kept;
            continue;
        }
        remove_backup(backups_folder, backup.id);
    }
}

std::expected<fs::path, SavesError> backups_for_operation() { return backups_dir(); }

} // namespace

std::expected<fs::path, SavesError> backups_dir() {
    auto data = paths::data_dir();
    if (!data) return std::unexpected(SavesError::io(data.error()));
    auto folder = *data / "backups";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(path_error(folder, ec));
    return folder;
}

std::expected<platform::FileLock, SavesError> lock_saves(bool wait) {
    auto data = paths::data_dir();
    if (!data) return std::unexpected(SavesError::io(data.error()));
    std::error_code ec;
    fs::create_directories(*data, ec);
    if (ec) return std::unexpected(path_error(*data, ec));
    const auto path = platform::lock_path_for(*data / "saves");
    auto lock = platform::lock_file(path, wait);
    if (!lock) return std::unexpected(path_error(path, lock.error()));
    return std::move(*lock);
}

std::optional<SaveBackup> parse_backup_entry(const fs::path& folder) {
    auto backup = backup_from_name(folder.filename().string());
    if (backup) backup->size_bytes = dir_size(folder);
    return backup;
}

std::vector<SaveBackup> list_backups(const fs::path& backups_folder) {
    auto backups = backups_by_name(backups_folder);
    for (auto& backup : backups)
        backup.size_bytes = dir_size(backups_folder / backup.id);
    return backups;
}

std::uint64_t dir_size(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return size_below(fd);
}

std::int64_t clock_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// A backup copied and renamed into place, not yet counted against the backups kept: see create_backup_locked.
std::expected<std::string, SavesError> publish_backup(const fs::path& backups_folder, const fs::path& content,
                                                      BackupKind kind, std::int64_t now_seconds) {
    const auto root = staging_root(backups_folder);
    (void)platform::remove_path(root); // what a killed backup left; the saves lock keeps others out
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(path_error(root, ec));
    const auto staged = root / "backup";
    auto fail = [&](SavesError error) {
        (void)platform::remove_path(root);
        return std::unexpected(std::move(error));
    };
    if (!exists_itself(content)) {
        fs::create_directory(staged, ec);
        if (ec) return fail(path_error(staged, ec));
    } else if (auto copied = platform::stage_tree(content, staged, platform::FolderLinks::Follow); !copied) {
        // Read through links: a save content folder, or a folder in it, that the player keeps elsewhere
        // is backed up as what it holds.
        return fail(path_error(copied.error()));
    }

    // Renamed in without replacing anything: a name that is taken all the same (made by other means) moves
    // the sequence on.
    const std::uint64_t now = now_seconds < 0 ? 0 : static_cast<std::uint64_t>(now_seconds);
    std::string name;
    for (auto stamp = next_stamp(now, backups_by_name(backups_folder));; ++stamp.sequence) {
        name = backup_name(stamp, kind);
        const auto target = backups_folder / name;
        auto placed = platform::rename_no_replace(staged, target);
        if (placed) break;
        if (placed.error() == std::errc::file_exists || placed.error() == std::errc::directory_not_empty) continue;
        if (placed.error() == std::errc::invalid_argument && !exists_itself(target)) {
            // A file system that cannot refuse to replace in the same step; the saves lock keeps the name free.
            fs::rename(staged, target, ec);
            if (!ec) break;
            return fail(path_error(target, ec));
        }
        return fail(path_error(target, placed.error()));
    }
    (void)platform::sync_folder(backups_folder);
    (void)platform::remove_path(root);
    return name;
}

std::expected<SaveBackup, SavesError> read_back(const fs::path& backups_folder, const std::string& name) {
    auto backup = parse_backup_entry(backups_folder / name);
    if (!backup)
        return std::unexpected(SavesError::io(platform::path_text(backups_folder / name) + ": the backup cannot be read back"));
    return *backup;
}

} // namespace

std::expected<SaveBackup, SavesError> create_backup_locked(const fs::path& backups_folder, const fs::path& content,
                                                           BackupKind kind, std::int64_t now_seconds) {
    auto name = publish_backup(backups_folder, content, kind, now_seconds);
    if (!name) return std::unexpected(name.error());
    prune_backups(backups_folder, *name);
    return read_back(backups_folder, *name);
}

std::expected<SaveBackup, SavesError> create_backup(const fs::path& backups_folder, const fs::path& content,
                                                    BackupKind kind) {
    auto lock = lock_saves();
    if (!lock) return std::unexpected(lock.error());
    return create_backup_locked(backups_folder, content, kind, clock_seconds());
}

std::expected<SaveBackup, SavesError> create_manual_backup(const fs::path& saves_folder) {
    auto lock = lock_saves();
    if (!lock) return std::unexpected(lock.error());
    return create_manual_backup_locked(saves_folder);
}

std::expected<SaveBackup, SavesError> create_manual_backup_locked(const fs::path& saves_folder) {
    recover_interrupted_changes(saves_folder);
    auto backups = backups_for_operation();
    if (!backups) return std::unexpected(backups.error());
    return create_backup_locked(*backups, save_content_path(saves_folder), BackupKind::Manual, clock_seconds());
}

namespace {

// Where a path really lies: its folder made canonical, and a link at its name followed, as often as it takes,
// to the path it names, which need not exist (a folder a reset set aside, a restore renamed away). So a save
// content folder the player keeps elsewhere through a link is changed there, and the link stays.
fs::path real_place(const fs::path& path) {
    auto settle = [](const fs::path& p) {
        std::error_code ec;
        auto folder = fs::weakly_canonical(p.parent_path(), ec);
        return ec ? p : folder / p.filename();
    };
    fs::path place = settle(path);
    for (int links = 0; links < 40; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(place, ec))) break;
        const auto target = fs::read_symlink(place, ec);
        if (ec) break;
        place = settle(target.is_absolute() ? target : place.parent_path() / target);
    }
    return place;
}

// A failed change of the save content, and whether it altered anything before it failed.
struct ChangeFailure {
    SavesError error;
    bool changed = false;
};

ChangeFailure unchanged(const fs::path& path, const std::error_code& error) { return {path_error(path, error), false}; }

// Makes a backup of the save content, then the change. The backup counts against the ones kept only once the
// change altered something: a change that failed before it did takes its backup away again, so that retries
// that change nothing (a read-only drive) never push older backups out.
template <class Change>
auto change_after_backup(const fs::path& content, BackupKind kind, Change change)
    -> std::expected<typename decltype(change())::value_type, SavesError> {
    auto backups = backups_for_operation();
    if (!backups) return std::unexpected(backups.error());
    auto name = publish_backup(*backups, content, kind, clock_seconds());
    if (!name) return std::unexpected(name.error());
    auto done = change();
    if (!done && !done.error().changed) {
        remove_backup(*backups, *name);
        return std::unexpected(std::move(done.error().error));
    }
    prune_backups(*backups, *name);
    if (!done) return std::unexpected(std::move(done.error().error));
    if constexpr (std::is_void_v<typename decltype(change())::value_type>)
        return {};
    else
        return std::move(*done);
}

// The two folders a reset empties, where they really lie: "Headers" and "00000001" of the save content.
struct CheckpointFolders {
    fs::path headers;
    fs::path data;
};

CheckpointFolders checkpoint_folders(const fs::path& saves_folder) {
    const auto content = real_place(save_content_path(saves_folder));
    return {real_place(content / "Headers"), real_place(content / "00000001")};
}

// A checkpoint folder set aside by a reset under way, and the same once the reset is complete (only left to
// remove). Dot-named, so neither counts as saves.
fs::path reset_aside(const fs::path& folder) {
    return folder.parent_path() / (".orvan-resetting." + folder.filename().string());
}
fs::path reset_done(const fs::path& folder) {
    return folder.parent_path() / (".orvan-reset-done." + folder.filename().string());
}

// Completes a reset whose header folder is set aside (the step that made it happen): the data folder set
// aside too when it is not yet, both made again empty, and what was set aside removed. Safe to repeat; without
// a reset under way it only removes what a completed one left.
std::expected<void, SavesError> finish_reset(const CheckpointFolders& folders) {
    auto remove_done = [&]() -> std::expected<void, SavesError> {
        for (const auto& folder : {folders.data, folders.headers})
            if (auto removed = platform::remove_path(reset_done(folder)); !removed)
                return std::unexpected(path_error(reset_done(folder), removed.error()));
        return {};
    };
    // What a completed step left goes first, so that its name is free again.
    if (auto removed = remove_done(); !removed) return removed;
    std::error_code ec;
    const bool under_way = exists_itself(reset_aside(folders.headers));
    if (under_way && !exists_itself(reset_aside(folders.data)) && exists_itself(folders.data)) {
        fs::rename(folders.data, reset_aside(folders.data), ec);
        if (ec) return std::unexpected(path_error(folders.data, ec));
    }
    if (under_way || exists_itself(reset_aside(folders.data))) {
        for (const auto& made : {folders.headers / "00000001", folders.data}) {
            fs::create_directories(made, ec);
            if (ec) return std::unexpected(path_error(made, ec));
        }
        // The data folder's first, so that the header folder's stays the sign of a reset under way.
        for (const auto& folder : {folders.data, folders.headers}) {
            if (!exists_itself(reset_aside(folder))) continue;
            fs::rename(reset_aside(folder), reset_done(folder), ec);
            if (ec) return std::unexpected(path_error(reset_aside(folder), ec));
        }
    }
    return remove_done();
}

// Empties both checkpoint folders whole or not at all: each is set aside by one rename, the header folder's
// first, and from that rename on the reset is complete or is completed by the next recovery.
std::expected<void, ChangeFailure> reset_checkpoint_folders(const CheckpointFolders& folders) {
    std::error_code ec;
    for (const auto& folder : {folders.headers, folders.data}) {
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(unchanged(folder, ec));
    }
    fs::rename(folders.headers, reset_aside(folders.headers), ec);
    if (ec) return std::unexpected(unchanged(folders.headers, ec));
    fs::rename(folders.data, reset_aside(folders.data), ec);
    if (ec) {
        std::error_code back;
        fs::rename(reset_aside(folders.headers), folders.headers, back);
        return std::unexpected(ChangeFailure{path_error(folders.data, ec), static_cast<bool>(back)});
    }
    if (auto finished = finish_reset(folders); !finished) return std::unexpected(ChangeFailure{finished.error(), true});
    return {};
}

} // namespace

std::expected<std::uint64_t, SavesError> repair_save_content(const fs::path& saves_folder) {
    auto lock = lock_saves();
    if (!lock) return std::unexpected(lock.error());
    return repair_save_content_locked(saves_folder);
}

std::expected<std::uint64_t, SavesError> repair_save_content_locked(const fs::path& saves_folder) {
    recover_interrupted_changes(saves_folder);
    const auto content = save_content_path(saves_folder);
    const auto damaged = damaged_checkpoints(content / "Headers" / "00000001", content / "00000001");
    if (damaged.empty()) return 0;
    return change_after_backup(content, BackupKind::BeforeRepair, [&]() -> std::expected<std::uint64_t, ChangeFailure> {
        bool changed = false;
        for (const auto& [header, data] : damaged)
            for (const auto& path : {header, data}) {
                if (auto removed = platform::remove_path(path); !removed)
                    return std::unexpected(ChangeFailure{path_error(path, removed.error()), changed});
                changed = true;
            }
        return damaged.size();
    });
}

std::expected<void, SavesError> reset_save_content(const fs::path& saves_folder) {
    auto lock = lock_saves();
    if (!lock) return std::unexpected(lock.error());
    return reset_save_content_locked(saves_folder);
}

std::expected<void, SavesError> reset_save_content_locked(const fs::path& saves_folder) {
    recover_interrupted_changes(saves_folder);
    const auto folders = checkpoint_folders(saves_folder);
    return change_after_backup(save_content_path(saves_folder), BackupKind::BeforeReset,
                               [&] { return reset_checkpoint_folders(folders); });
}

void clear_backup_staging() {
    auto data = paths::data_dir();
    if (!data) return;
    (void)platform::remove_path(*data / "backups.staging");
    (void)platform::remove_path(staging_root(*data / "backups"));
}

void recover_interrupted_restore(const fs::path& saves_folder) {
    const auto content = real_place(save_content_path(saves_folder));
    const auto restoring = with_extension(content, "restoring");
    const auto previous = with_extension(content, "previous");
    // Killed between renaming the old saves away and renaming the copy in: the old saves come back.
    if (!exists_itself(content) && exists_itself(previous)) {
        std::error_code ec;
        fs::rename(previous, content, ec);
    }
    (void)platform::remove_path(restoring);
    (void)platform::remove_path(previous);
}

void recover_interrupted_reset(const fs::path& saves_folder) { (void)finish_reset(checkpoint_folders(saves_folder)); }

void recover_interrupted_changes(const fs::path& saves_folder) {
    recover_interrupted_restore(saves_folder);
    recover_interrupted_reset(saves_folder);
}

namespace {

bool plain_backup_name(const std::string& id) {
    if (id.empty() || id.starts_with('.')) return false;
    if (id.find('/') != std::string::npos || id.find('\\') != std::string::npos) return false;
    if (id.size() >= 2 && id[1] == ':') return false; // a drive prefix
    return true;
}

// Swaps the restored copy in: one exchange of the two names, or, where the file system cannot exchange,
// the old saves renamed away and the copy renamed in, the old ones returning when that fails.
std::expected<void, SavesError> swap_in(const fs::path& staging, const fs::path& content, const fs::path& previous) {
    std::error_code ec;
    if (!exists_itself(content)) {
        fs::rename(staging, content, ec);
        if (ec) return std::unexpected(path_error(content, ec));
        return {};
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, content.c_str(), RENAME_EXCHANGE) == 0) {
        (void)platform::remove_path(staging); // now the old saves
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(path_error(content, {errno, std::generic_category()}));
    fs::rename(content, previous, ec);
    if (ec) return std::unexpected(path_error(content, ec));
    fs::rename(staging, content, ec);
    if (ec) {
        std::error_code back;
        fs::rename(previous, content, back);
        return std::unexpected(path_error(content, ec));
    }
    (void)platform::remove_path(previous);
    return {};
}

} // namespace

std::expected<void, SavesError> restore_backup(const fs::path& saves_folder, const std::string& backup_id) {
    auto lock = lock_saves();
    if (!lock) return std::unexpected(lock.error());
    return restore_backup_locked(saves_folder, backup_id);
}

std::expected<void, SavesError> restore_backup_locked(const fs::path& saves_folder, const std::string& backup_id) {
    auto backups = backups_for_operation();
    if (!backups) return std::unexpected(backups.error());
    const SavesError missing{SavesError::Kind::BackupMissing, backup_id};
    if (!plain_backup_name(backup_id)) return std::unexpected(missing);
    const fs::path id_path(backup_id);
    if (id_path.has_root_path() || id_path.filename() != id_path) return std::unexpected(missing);
    const auto backup = *backups / id_path;
    std::error_code ec;
    if (!fs::is_directory(fs::status(backup, ec))) return std::unexpected(missing);

    recover_interrupted_changes(saves_folder);
    const auto content = real_place(save_content_path(saves_folder));
    const auto staging = with_extension(content, "restoring");
    const auto previous = with_extension(content, "previous");
    fs::create_directories(content.parent_path(), ec); // a failure shows in the copy
    if (auto copied = platform::stage_tree(backup, staging, platform::FolderLinks::FollowSource); !copied) {
        (void)platform::remove_path(staging);
        return std::unexpected(path_error(copied.error()));
    }
    auto swapped = swap_in(staging, content, previous);
    if (swapped) (void)platform::sync_folder(content.parent_path());
    return swapped;
}

} // namespace saves
