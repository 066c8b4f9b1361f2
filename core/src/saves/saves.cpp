/*
 * Turns save errors, backups and the save status into JSON, finds the folder that holds the save
 * content, judges whether its checkpoints are whole, and moves save folders. At launch,
 * prepare_saves_for_launch takes over saves and cache from the legacy folder before it creates the
 * current folders. Moves go through move_path, which tries a rename and otherwise fills a
 * dot-named sibling and renames that into place, so the final name does not appear half filled.
 * Listings skip dot-named entries, which keeps those siblings from being counted as saves.
 */
#include "saves/saves.hpp"
#include "build/versions.hpp"

#include "util/text.hpp"

#include "saves/save_backups.hpp"
#include "saves/saves_location.hpp"
#include "saves/saves_move.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace saves {

namespace fs = std::filesystem;

namespace {

// The switch has no default, so compilers that check enum switches can point out a kind added
// later. The return after it covers a value outside the enumeration.
std::string_view kind_name(SavesError::Kind kind) {
    switch (kind) {
    case SavesError::Kind::DestinationHasSaves:
        return "destinationHasSaves";
    case SavesError::Kind::NestedFolders:
        return "nestedFolders";
    case SavesError::Kind::BackupMissing:
        return "backupMissing";
    case SavesError::Kind::Io:
        return "io";
    }
    return "io";
}

// The kinds as they are spelled in code, for debug_text. A new kind needs an entry here as well as
// in kind_name.
std::string_view variant_name(SavesError::Kind kind) {
    switch (kind) {
    case SavesError::Kind::DestinationHasSaves:
        return "DestinationHasSaves";
    case SavesError::Kind::NestedFolders:
        return "NestedFolders";
    case SavesError::Kind::BackupMissing:
        return "BackupMissing";
    case SavesError::Kind::Io:
        return "Io";
    }
    return "Io";
}

} // namespace

nlohmann::ordered_json to_json(const SavesError& error) {
    nlohmann::ordered_json json = {{"kind", kind_name(error.kind)}};
    // Nested folders are the one kind without a detail, so the key is left out and not written as
    // an empty string. debug_text makes the same exception.
    if (error.kind != SavesError::Kind::NestedFolders) json["detail"] = error.detail;
    return json;
}

std::string debug_text(const SavesError& error) {
    std::string text(variant_name(error.kind));
    if (error.kind != SavesError::Kind::NestedFolders) text += "(" + util::quoted_debug(error.detail) + ")";
    return text;
}

// These words become part of folder names on disk, as in backup_7_auto_before_reset. A changed
// word would no longer match the backups players already have.
std::string_view folder_word(BackupKind kind) {
    switch (kind) {
    case BackupKind::Manual: return "manual";
    case BackupKind::BeforeRepair: return "auto_before_repair";
    case BackupKind::BeforeReset: return "auto_before_reset";
    case BackupKind::BeforeMove: return "auto_before_move";
    case BackupKind::BeforeReplace: return "auto_before_replace";
    }
    return "manual";
}

namespace {
// Kept apart from folder_word, so the JSON spelling and the names on disk do not depend on each
// other.
std::string_view json_word(BackupKind kind) {
    switch (kind) {
    case BackupKind::Manual: return "manual";
    case BackupKind::BeforeRepair: return "beforeRepair";
    case BackupKind::BeforeReset: return "beforeReset";
    case BackupKind::BeforeMove: return "beforeMove";
    case BackupKind::BeforeReplace: return "beforeReplace";
    }
    return "manual";
}
} // namespace

nlohmann::ordered_json to_json(const SaveBackup& backup) {
    nlohmann::ordered_json json;
    json["id"] = backup.id;
    // An unknown time or kind is written as null, so the key is present either way.
    json["createdMs"] = backup.created_ms ? nlohmann::ordered_json(*backup.created_ms) : nullptr;
    json["kind"] = backup.kind ? nlohmann::ordered_json(json_word(*backup.kind)) : nullptr;
    json["sizeBytes"] = backup.size_bytes;
    return json;
}

nlohmann::ordered_json to_json(const SaveStatus& status) {
    nlohmann::ordered_json json;
    json["hasSaves"] = status.has_saves;
    json["checkpointCount"] = status.checkpoint_count;
    json["isCorrupted"] = status.is_corrupted;
    json["status"] = status.status;
    json["savePath"] = status.save_path;
    json["lastSavedMs"] = status.last_saved_ms ? nlohmann::ordered_json(*status.last_saved_ms) : nullptr;
    // Created as an array explicitly, so that no backups gives [] and not null.
    auto backups = nlohmann::ordered_json::array();
    for (const auto& backup : status.backups)
        backups.push_back(to_json(backup));
    json["backups"] = std::move(backups);
    return json;
}

SavesError path_error(const fs::path& path, const std::error_code& error) {
    return SavesError::io(platform::path_text(path) + ": " + error.message());
}

SavesError path_error(const platform::PathFailure& failure) { return SavesError::io(platform::failure_text(failure)); }

// A folder that is missing or unreadable gives an empty list, so callers cannot tell it from an
// empty folder. An error on the way ends the loop with the entries found so far.
std::vector<fs::path> saves_folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return entries;
    for (; it != end; it.increment(ec)) {
        std::string name = platform::path_text(it->path().filename());
        if (name == "cache" || name.starts_with(".")) continue;
        entries.push_back(it->path());
    }
    return entries;
}

namespace {

// Files the launcher writes into the saves folder on its own; alone they are not the player's saves.
bool is_launcher_file(const std::string& name) {
    static constexpr std::string_view own[] = {"identity.toml", "tavrine-join-request.txt", "dlc-packages.json"};
    // Each name also counts with ".lock" added, so a lock file beside one of these files does not
    // pass for a save.
    for (auto file : own)
        if (name == file || name == std::string(file) + ".lock") return true;
    return false;
}

// The metadata of a path itself (a link is not followed); false when it cannot be read.
bool exists_itself(const fs::path& path) {
    std::error_code ec;
    // A link whose target is missing still counts as existing, which is needed both to keep its
    // name from being overwritten and to recognise linked save content.
    return fs::exists(fs::symlink_status(path, ec));
}

// Renames only onto a free name; where the file system cannot refuse to replace in the same step, a free
// name is checked first (saves operations hold the saves lock, so nothing else takes it meanwhile).
std::expected<void, std::error_code> rename_onto_free_name(const fs::path& from, const fs::path& to) {
    auto renamed = platform::rename_no_replace(from, to);
    // Only the two errors that mean "not supported here" lead on to the fallback. Any other
    // failure, such as a name already taken, is final.
    if (renamed || (renamed.error() != std::errc::invalid_argument &&
                    renamed.error() != std::errc::function_not_supported))
        return renamed;
    // A plain POSIX rename silently replaces a file or an empty folder, so the target has to be
    // checked first.
    if (exists_itself(to)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

// A dot-named sibling of `path` for one step of a move: never listed as saves.
fs::path sibling(const fs::path& path, std::string_view role) {
    // For /a/b and "moving" this gives /a/.orvan-moving.b. Lying in the same folder, it can
    // normally be renamed onto the final name without another copy.
    return path.parent_path() / (".orvan-" + std::string(role) + "." + path.filename().string());
}

// Makes a name disappear in one step (renamed to a dot-named sibling), then removes what it held.
std::expected<void, std::error_code> remove_whole(const fs::path& path) {
    // A leftover of an earlier removal is cleared first, because a folder cannot be renamed onto
    // one that is not empty.
    const auto trash = sibling(path, "removing");
    (void)platform::remove_path(trash);
    std::error_code ec;
    fs::rename(path, trash, ec);
    // Without the rename the path is removed where it stands, and then an interruption can leave
    // it half emptied.
    if (ec) return platform::remove_path(path);
    return platform::remove_path(trash);
}

// The seconds must not be negative, as the cast would turn them into a huge number; save_status
// checks this first. 2 s and 500000000 ns give 2500.
std::uint64_t to_ms(const struct timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000u + static_cast<std::uint64_t>(time.tv_nsec) / 1000000u;
}

} // namespace

bool folder_has_saves(const fs::path& folder) {
    for (const auto& entry : saves_folder_entries(folder))
        if (!is_launcher_file(platform::path_text(entry.filename()))) return true;
    return false;
}

// Resolves links even when the end of the path does not exist yet. If /a links to /x and has no b,
// then /a/b/c is cut back to /a, resolved to /x, and rebuilt as /x/b/c.
fs::path canonical_path(const fs::path& path) {
    std::vector<fs::path> missing;
    fs::path current = path;
    // "a/b/" names the folder b, as "a/b" does.
    while (current.filename().empty() && current.has_relative_path())
        current = current.parent_path();
    while (true) {
        std::error_code ec;
        auto canonical = fs::canonical(current, ec);
        if (!ec) {
            // The names were collected from the deepest upwards, so they are put back in reverse.
            for (auto name = missing.rbegin(); name != missing.rend(); ++name)
                canonical /= *name;
            return canonical;
        }
        auto name = current.filename();
        auto parent = current.parent_path();
        // Nothing is left to cut off, so the path is returned as it was given, unresolved.
        if (name.empty() || parent.empty() || parent == current) return path;
        missing.push_back(name);
        current = parent;
    }
}

// Compares whole components, so /a/bc does not lie within /a/b, while a folder does lie within
// itself. No links are resolved here, so both paths should have gone through canonical_path.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break; // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The source is removed last, after the copy has its final name. A failure before that leaves the
// source in place, and a failure in the removal itself is reported although the target is already
// complete.
std::expected<void, platform::PathFailure> move_path(const fs::path& from, const fs::path& to) {
    // Any failed rename leads to the copy, not just one across file systems. If the target name is
    // taken, the copy is made, fails to be placed below, and is removed again.
    if (rename_onto_free_name(from, to)) return {};
    const auto staging = sibling(to, "moving");
    (void)platform::remove_path(staging);
    if (auto copied = platform::stage_tree(from, staging, platform::FolderLinks::Follow); !copied) {
        (void)platform::remove_path(staging);
        return copied;
    }
    if (auto placed = rename_onto_free_name(staging, to); !placed) {
        (void)platform::remove_path(staging);
        return std::unexpected(platform::PathFailure{to, placed.error()});
    }
    (void)platform::sync_folder(to.parent_path());
    // A source that is gone once copied fails the move.
    std::error_code ec;
    (void)fs::symlink_status(from, ec);
    if (ec) return std::unexpected(platform::PathFailure{from, ec});
    if (auto removed = remove_whole(from); !removed) return std::unexpected(platform::PathFailure{from, removed.error()});
    return {};
}

// The first place wins if both exist, and it is also the answer when neither does, so new content
// is created there. A dangling link counts as present, so a linked folder that is out of reach is
// not passed over.
fs::path save_content_path(const fs::path& saves_folder) {
    auto primary = saves_folder / "B13EBABEBABEBABE" / versions::GAME_TITLE_ID;
    if (exists_itself(primary)) return primary;
    auto older = saves_folder / versions::GAME_TITLE_ID;
    if (exists_itself(older)) return older;
    return primary;
}

// A checkpoint is damaged when its data is missing, or is a folder that is empty or cannot be
// listed. Data that is a plain file passes. A headers folder that cannot be read reports no
// damage.
std::vector<std::pair<fs::path, fs::path>> damaged_checkpoints(const fs::path& headers_folder,
                                                               const fs::path& data_folder) {
    std::vector<std::pair<fs::path, fs::path>> damaged;
    std::error_code ec;
    fs::directory_iterator it(headers_folder, ec), end;
    if (ec) return damaged;
    for (; it != end; it.increment(ec)) {
        const auto header = it->path();
        const auto name = header.filename().string();
        // The name without its extension; a name whose only dot is its first character keeps it.
        auto dot = name.rfind('.');
        // "a.b.hdr" looks for the data "a.b", since just the last extension goes, while ".hdr" is
        // kept whole.
        auto stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const auto data = platform::is_valid_utf8(stem) ? data_folder / stem : data_folder / "";
        std::error_code status_ec;
        auto status = fs::status(data, status_ec);
        bool bad = false;
        if (status_ec || !fs::exists(status)) {
            bad = true;
        } else if (fs::is_directory(status)) {
            std::error_code list_ec;
            fs::directory_iterator inside(data, list_ec);
            bad = list_ec || inside == fs::directory_iterator{};
        }
        if (bad) damaged.emplace_back(header, data);
    }
    return damaged;
}

SaveStatus save_status(const fs::path& saves_folder) {
    SaveStatus status;
    const auto content = save_content_path(saves_folder);
    const auto headers = content / "Headers" / "00000001";
    const auto data = content / "00000001";

    std::optional<struct timespec> newest;
    std::error_code ec;
    for (fs::directory_iterator it(headers, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        // stat follows links, so a link to a header file counts, while folders and entries that
        // cannot be read are skipped.
        if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        status.has_saves = true;
        // Nanoseconds are compared only when the seconds are equal, so two headers written within
        // one second are still told apart.
        if (!newest || info.st_mtim.tv_sec > newest->tv_sec ||
            (info.st_mtim.tv_sec == newest->tv_sec && info.st_mtim.tv_nsec > newest->tv_nsec))
            newest = info.st_mtim;
    }
    status.is_corrupted = !damaged_checkpoints(headers, data).empty();

    ec.clear();
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (!fs::is_directory(it->path(), kind_ec)) continue;
        status.has_saves = true;
        std::error_code inner_ec;
        for (fs::directory_iterator file(it->path(), inner_ec), last; !inner_ec && file != last;
             file.increment(inner_ec)) {
            std::error_code size_ec;
            auto size = file->file_size(size_ec);
            // Counts files with content, not data folders: a folder with two such files adds 2,
            // and one with just an empty file adds 0 although it sets has_saves.
            if (!size_ec && size != 0) ++status.checkpoint_count;
        }
    }

    // Damage outweighs everything else. A header whose data is a plain file is not damaged but
    // adds nothing to the count, so on its own it gives "empty" although has_saves is true.
    status.status = status.is_corrupted                                   ? "corrupted"
                    : status.checkpoint_count > 0 && status.has_saves ? "ok"
                                                                      : "empty";
    status.save_path = platform::path_text(content);
    // A time before 1970 is left out, because to_ms works with unsigned numbers.
    if (newest && newest->tv_sec >= 0) status.last_saved_ms = to_ms(*newest);
    if (auto backups = backups_dir()) status.backups = list_backups(*backups);
    return status;
}

// The folder is created first so that there is something to show before the first save. A failure
// to create it is not reported here; the answer is that of show_folder.
std::expected<void, std::string>
reveal_save_content(const fs::path& saves_folder,
                    const std::function<std::expected<void, std::string>(const fs::path&)>& show_folder) {
    const auto content = save_content_path(saves_folder);
    std::error_code ec;
    fs::create_directories(content, ec);
    return show_folder(content);
}

std::expected<void, SavesError> prepare_saves_for_launch(const fs::path& saves_folder,
                                                         const fs::path& cache_folder) {
    const auto legacy = saves::legacy_saves_folder();
    // Legacy saves are taken over only into a folder without saves of its own, so existing saves
    // are not mixed with older ones.
    if (folder_has_saves(legacy) && !folder_has_saves(saves_folder)) {
        // Taken over under the saves lock and a journal when the per-user folder is there; a start
        // without one still takes the saves over, only without the journal.
        auto lock = lock_saves();
        auto journal = move_journal_path();
        std::optional<fs::path> journal_path;
        // The journal is used only while the lock is held. The lock lasts to the end of this block
        // and so covers finish_move too.
        if (lock && journal) journal_path = *journal;
        if (auto moved = take_over_saves(legacy, saves_folder, journal_path); !moved)
            return std::unexpected(moved.error());
        if (journal_path) finish_move(*journal_path);
    }

    std::error_code ec;
    const auto legacy_cache = legacy / "cache";
    // Has to run before the cache folder is created further down: once that exists, this condition
    // is false and the old cache would stay behind.
    if (fs::is_directory(fs::status(legacy_cache, ec)) && !fs::exists(fs::status(cache_folder, ec))) {
        if (cache_folder.has_parent_path()) {
            fs::create_directories(cache_folder.parent_path(), ec);
            if (ec) return std::unexpected(SavesError::io(ec.message()));
        }
        if (auto moved = move_path(legacy_cache, cache_folder); !moved) return std::unexpected(path_error(moved.error()));
    }

    // Done last, after the moves, which need the target names to be free.
    fs::create_directories(saves_folder, ec);
    if (ec) return std::unexpected(path_error(saves_folder, ec));
    fs::create_directories(cache_folder, ec);
    if (ec) return std::unexpected(path_error(cache_folder, ec));
    return {};
}

} // namespace saves
