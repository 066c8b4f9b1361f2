/*
 * Moves the saves between folders so that a move cut off at any point can be finished or undone
 * later. A journal naming both folders and the entries is written before the first entry moves and
 * again once all have moved; what the destination held is only set aside until then. Storing the
 * new folder in the settings is the commit point: before it recovery puts everything back, after
 * it recovery just clears the set-aside entries. The functions that change or recover saves expect
 * the saves lock to be held, and leftovers of an earlier move are settled before a new one starts.
 */
#include "saves/saves_move.hpp"


#include "util/ascii.hpp"
#include "content/dlc_store.hpp"
#include "settings/launcher_file.hpp"
#include "util/strict_json.hpp"
#include "build/paths.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "saves/save_backups.hpp"
#include "saves/saves_location.hpp"
#include "settings/settings.hpp"

#include <set>

namespace saves {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Looks at the entry itself and not at what a link points to, so a dangling link still counts as
// present and is moved or set aside like any other entry.
bool exists_itself(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The dot-named siblings a move uses beside an entry; the entry filter never lists them.
fs::path sibling(const fs::path& path, std::string_view role) {
    // For "/s/a.sav" and the role "replaced" this gives "/s/.orvan-replaced.a.sav". Staying in the
    // same folder lets an entry be set aside and put back by a plain rename.
    return path.parent_path() / (".orvan-" + std::string(role) + "." + path.filename().string());
}

// Paths and names are kept as hexadecimal bytes, so a name that is not UTF-8 comes back exactly.
std::string hex_of(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // The byte must be unsigned: a negative char would index outside the digits. Byte 233 gives 14
    // and 9, so "e9".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// The reverse of hex_of: "e9" gives 14 * 16 + 9 = 233. An odd length or a character that is no hex
// digit gives none, while empty text gives an empty string.
std::optional<std::string> bytes_of(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = ascii::hex_value(hex[i]), low = ascii::hex_value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// What the journal of one move holds.
struct Journal {
    fs::path from;
    fs::path to;
    // In the order they are moved; an undo walks the list backwards.
    std::vector<std::string> names;    ///< the entries being moved
    // A subset of the names. It is fixed before anything moves, because afterwards an entry at the
    // destination no longer tells whose it was.
    std::set<std::string> replaced;    ///< those the destination held before the move
    // None when the move changes no setting, as in take_over_saves; recovery then judges by
    // `moved` alone.
    std::optional<std::string> folder; ///< the folder text stored when the move completes
    bool moved = false;                ///< every entry had moved
};

// Called twice for one move, over the same path. The atomic write means a reader finds either the
// "moving" or the "moved" form, never half of one.
std::expected<void, std::string> write_journal(const fs::path& path, const Journal& journal) {
    Json json;
    json["from"] = hex_of(journal.from.native());
    json["to"] = hex_of(journal.to.native());
    json["names"] = Json::array();
    for (const auto& name : journal.names)
        json["names"].push_back(hex_of(name));
    json["replaced"] = Json::array();
    for (const auto& name : journal.replaced)
        json["replaced"].push_back(hex_of(name));
    json["folder"] = journal.folder ? Json(*journal.folder) : Json(nullptr);
    json["phase"] = journal.moved ? "moved" : "moving";
    if (auto written = platform::write_file_atomic(path, json.dump(), 0600); !written)
        return std::unexpected(platform::path_text(path) + ": " + written.error().message());
    return {};
}

// Gives none for anything missing or malformed, so that recovery never acts on part of a journal.
// Two values are read leniently: a folder that is not a string counts as none, and a phase other
// than "moved" counts as still moving, which leads to an undo.
std::optional<Journal> read_journal(const fs::path& path) {
    auto text = platform::read_small_file(path);
    if (!text) return std::nullopt;
    auto doc = util::parse_strict_json(*text);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    const auto& json = doc->value;
    auto text_at = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return bytes_of(it->get<std::string>());
    };
    // One bad name rejects the whole list. The names are joined to both folders for renames and
    // removals, so a ".." would reach outside them.
    auto list_at = [&](const char* key) -> std::optional<std::vector<std::string>> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (const auto& item : *it) {
            if (!item.is_string()) return std::nullopt;
            auto bytes = bytes_of(item.get<std::string>());
            // A name is one plain component: never a separator, "." or "..".
            if (!bytes || bytes->empty() || bytes->find('/') != std::string::npos || *bytes == "." || *bytes == "..")
                return std::nullopt;
            list.push_back(*bytes);
        }
        return list;
    };
    auto from = text_at("from"), to = text_at("to");
    auto names = list_at("names"), replaced = list_at("replaced");
    auto phase = json.find("phase");
    auto folder = json.find("folder");
    if (!from || !to || !names || !replaced || phase == json.end() || !phase->is_string() || folder == json.end())
        return std::nullopt;
    Journal journal;
    journal.from = *from;
    journal.to = *to;
    journal.names = *names;
    journal.replaced = {replaced->begin(), replaced->end()};
    if (folder->is_string()) journal.folder = folder->get<std::string>();
    journal.moved = phase->get<std::string>() == "moved";
    return journal;
}

// Clears four paths for each name, two roles on both sides. The "replaced" sibling is left out on
// purpose: it holds the destination's own entry, which an undo still has to put back.
void remove_move_leftovers(const fs::path& from, const fs::path& to, const std::string& name) {
    for (const auto& side : {from / name, to / name})
        for (auto role : {"moving", "removing"})
            (void)platform::remove_path(sibling(side, role));
}

// Puts both folders back as they were before the entries of `journal` started moving. Safe to repeat: each
// step looks at what is there, so an undo that is itself cut off is finished by the next one.
void undo_entries(const Journal& journal) {
    for (auto name = journal.names.rbegin(); name != journal.names.rend(); ++name) {
        const auto source = journal.from / *name;
        const auto target = journal.to / *name;
        const auto set_aside = sibling(target, "replaced");
        // Together with the set-aside sibling this tells whose entry lies at the target. If the
        // destination held "b" and no set-aside "b" exists, the target is still the destination's
        // own and must stay untouched.
        const bool was_there = journal.replaced.contains(*name);
        // The destination's own entry, not yet set aside: this entry's turn never came.
        const bool ours = !was_there || exists_itself(set_aside);
        if (ours && exists_itself(target)) {
            // Both exist when the move stopped after the copy was in place but before the source
            // was taken away. With only the target left, it is the sole complete copy and has to
            // travel back.
            if (exists_itself(source))
                (void)platform::remove_path(target); // both complete: the source is kept
            else
                (void)move_path(target, source);
        }
        remove_move_leftovers(journal.from, journal.to, *name);
        // The destination's entry returns only once its name is free; a rename over a file still
        // lying there could replace it.
        if (was_there && exists_itself(set_aside) && !exists_itself(target)) {
            std::error_code ec;
            fs::rename(set_aside, target, ec);
        }
    }
}

// Deletes the entries that were set aside, after which the move can no longer be undone. It may
// run only when every entry has moved and, if a folder was to be stored, the settings name it.
void finish_entries(const Journal& journal) {
    for (const auto& name : journal.names) {
        (void)platform::remove_path(sibling(journal.to / name, "replaced"));
        remove_move_leftovers(journal.from, journal.to, name);
    }
}

// Clears an older set-aside entry first, since a rename onto a folder that is not empty fails. The
// sibling left here is also the sign by which undo_entries knows that this entry's turn came.
std::expected<void, std::error_code> set_aside(const fs::path& target) {
    const auto aside = sibling(target, "replaced");
    (void)platform::remove_path(aside);
    std::error_code ec;
    fs::rename(target, aside, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

// The content lock, so that no content install, removal or patch runs while the saves and the installed
// content move.
std::expected<dlc::ContentLock, SavesError> take_content_lock_for_move() {
    auto lock = dlc::lock_content();
    if (!lock) return std::unexpected(SavesError::io(lock.error()));
    return std::move(*lock);
}

} // namespace

// One fixed name means one journal at a time: a new move would overwrite an unfinished one, so
// recovery has to run first.
std::expected<fs::path, std::string> move_journal_path() {
    auto data = paths::data_dir();
    if (!data) return std::unexpected(data.error());
    return *data / "saves-move.json";
}

namespace {

// Moves the given entries of `from` into `to` (created first) under a journal; see move_saves.
std::expected<std::size_t, SavesError> move_entries(const fs::path& from, const fs::path& to,
                                                    const std::vector<fs::path>& entries,
                                                    const std::optional<fs::path>& journal_path,
                                                    const std::optional<std::string>& settings_folder) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(path_error(to, ec));

    Journal journal{from, to, {}, {}, settings_folder, false};
    // With entries "a" and "b" and a destination that already holds "b", names becomes a, b and
    // replaced becomes b. A dangling link at the destination counts as held too.
    for (const auto& entry : entries) {
        journal.names.push_back(entry.filename().native());
        if (exists_itself(to / entry.filename())) journal.replaced.insert(entry.filename().native());
    }
    // The journal must be on disk before the first rename; otherwise a process killed midway would
    // leave the saves split over two folders with no record of it.
    if (journal_path)
        if (auto written = write_journal(*journal_path, journal); !written)
            return std::unexpected(SavesError::io(written.error()));

    // Undoes in place, without waiting for recovery. The journal also names entries not reached
    // yet, which undo_entries recognises and leaves alone. It is removed last, so an undo cut off
    // here can be repeated.
    auto fail = [&](SavesError error) -> std::expected<std::size_t, SavesError> {
        undo_entries(journal);
        if (journal_path) (void)platform::remove_path(*journal_path);
        return std::unexpected(std::move(error));
    };
    for (const auto& name : journal.names) {
        const auto target = to / name;
        if (journal.replaced.contains(name))
            if (auto aside = set_aside(target); !aside) return fail(path_error(target, aside.error()));
        if (auto moved = move_path(from / name, target); !moved) return fail(path_error(moved.error()));
    }
    // With a journal the set-aside entries stay, because the caller may still need to undo, and
    // finish_move deletes them later. Without one nobody could undo, so they go at once. If this
    // second write fails, the whole move is taken back.
    journal.moved = true;
    if (journal_path) {
        if (auto written = write_journal(*journal_path, journal); !written)
            return fail(SavesError::io(written.error()));
    } else {
        finish_entries(journal);
    }
    return journal.names.size();
}

// Whether `from` and `to` are one folder (nothing to move); folders inside one another are refused.
std::expected<bool, SavesError> same_or_nested(const fs::path& from, const fs::path& to) {
    // Canonical forms make two spellings of one folder, or a link to it, compare equal, and they
    // also work for a destination that does not exist yet.
    const auto source = canonical_path(from);
    const auto destination = canonical_path(to);
    if (source == destination) return true;
    if (lies_within(source, destination) || lies_within(destination, source))
        return std::unexpected(SavesError{SavesError::Kind::NestedFolders, {}});
    return false;
}

} // namespace

// Returns how many entries moved; 0 means nothing was touched and no journal written. An empty
// source is answered before the destination is looked at, so it never reports a conflict.
// Replacing works by name: source a, b into destination b, c leaves the source's a and b beside
// the destination's c.
std::expected<std::size_t, SavesError> move_saves(const fs::path& from, const fs::path& to, bool replace,
                                                  const std::optional<fs::path>& journal_path,
                                                  const std::optional<std::string>& settings_folder) {
    auto same = same_or_nested(from, to);
    if (!same) return std::unexpected(same.error());
    if (*same) return 0;
    auto entries = saves_folder_entries(from);
    if (entries.empty()) return 0;
    // Every entry counts here, the launcher's own files too: another installation's identity.toml is
    // replaced only when the player said so.
    if (!replace && !saves_folder_entries(to).empty())
        return std::unexpected(SavesError{SavesError::Kind::DestinationHasSaves, platform::path_text(to)});
    return move_entries(from, to, entries, journal_path, settings_folder);
}

// Never replaces anything: an entry whose name the destination already has stays behind in the
// source. When both hold identity.toml, for example, the destination keeps its own and the rest is
// moved.
std::expected<std::size_t, SavesError> take_over_saves(const fs::path& from, const fs::path& to,
                                                       const std::optional<fs::path>& journal_path) {
    auto same = same_or_nested(from, to);
    if (!same) return std::unexpected(same.error());
    if (*same) return 0;
    if (folder_has_saves(to))
        return std::unexpected(SavesError{SavesError::Kind::DestinationHasSaves, platform::path_text(to)});
    std::vector<fs::path> entries;
    for (auto& entry : saves_folder_entries(from))
        if (!exists_itself(to / entry.filename())) entries.push_back(std::move(entry));
    if (entries.empty()) return 0;
    return move_entries(from, to, entries, journal_path, std::nullopt);
}

// The journal goes last, so a cleanup that is cut off is done again by the next recovery. When the
// journal is missing or unreadable, no entry is touched.
void finish_move(const fs::path& journal_path) {
    if (auto journal = read_journal(journal_path)) finish_entries(*journal);
    (void)platform::remove_path(journal_path);
}

void undo_move(const fs::path& journal_path) {
    if (auto journal = read_journal(journal_path)) undo_entries(*journal);
    (void)platform::remove_path(journal_path);
}

// Picks between finishing and undoing from two facts: whether all entries had moved and whether
// the settings already name the new folder. Moved to "/new" while the settings still say "/old" is
// undone, since the saves would otherwise not be where the launcher looks.
void recover_interrupted_move(const settings::SettingsPaths& paths) {
    auto journal_path = move_journal_path();
    if (!journal_path || !exists_itself(*journal_path)) return;
    auto journal = read_journal(*journal_path);
    if (!journal) {
        // Unreadable: nothing can be told about it, so nothing is moved; it is kept aside for a person.
        std::error_code ec;
        // Under the new name the journal no longer counts as an interrupted move, so later
        // recoveries and moves are not held up by it.
        fs::rename(*journal_path, journal_path->string() + ".bad", ec);
        return;
    }
    // Settings that cannot be read leave this false when a folder was to be stored, so the move is
    // undone.
    bool stored = !journal->folder;
    if (journal->folder)
        if (auto current = settings::effective_saves_folder(paths))
            stored = platform::path_text(*current) == *journal->folder;
    if (journal->moved && stored)
        finish_move(*journal_path);
    else
        undo_move(*journal_path);
}

// Repeats the checks of move_saves, so no backup is made for a move that would do nothing or be
// refused; an empty list means just that, and move_saves then reports the reason. A failed backup
// is an error that stops the move before any entry is touched.
std::expected<std::vector<SaveBackup>, SavesError> backup_before_move(const fs::path& from, const fs::path& to,
                                                                      bool replace) {
    auto backups = backups_dir();
    if (!backups) return std::unexpected(backups.error());
    const auto source = canonical_path(from);
    const auto destination = canonical_path(to);
    if (source == destination || lies_within(source, destination) || lies_within(destination, source)) return {};
    if (saves_folder_entries(from).empty()) return {};
    const bool destination_has_saves = !saves_folder_entries(to).empty();
    if (!replace && destination_has_saves) return {};

    std::vector<SaveBackup> made;
    const auto now = clock_seconds();
    auto before_move = create_backup_locked(*backups, save_content_path(from), BackupKind::BeforeMove, now);
    if (!before_move) return std::unexpected(before_move.error());
    made.push_back(*before_move);
    // Reached with saves at the destination only when replacing was asked for, so their content is
    // backed up as well, under the same time as the first backup.
    if (destination_has_saves) {
        auto before_replace = create_backup_locked(*backups, save_content_path(to), BackupKind::BeforeReplace, now);
        if (!before_replace) return std::unexpected(before_replace.error());
        made.push_back(*before_replace);
    }
    return made;
}

// Both directions are refused, and the launcher's folder itself falls under the first. The
// comparison uses canonical forms, so a link cannot hide the nesting, while the messages show the
// path as the launcher knows it.
std::expected<void, SavesError> check_new_saves_folder(const fs::path& folder) {
    if (folder.empty() || !folder.is_absolute())
        return std::unexpected(SavesError::io("the saves folder must be an absolute path"));
    auto data = paths::data_dir();
    if (!data) return std::unexpected(SavesError::io(data.error()));
    const auto inner = canonical_path(folder);
    const auto own = canonical_path(*data);
    if (lies_within(inner, own))
        return std::unexpected(
            SavesError::io("the saves folder cannot be inside the launcher's folder " + platform::path_text(*data)));
    if (lies_within(own, inner))
        return std::unexpected(
            SavesError::io("the saves folder cannot contain the launcher's folder " + platform::path_text(*data)));
    return {};
}

// Takes the saves lock, then the content lock, and holds both until the change is done or undone.
// Callers of the locked form must already hold them.
std::expected<std::string, SavesError> change_saves_folder(const std::string& folder, bool replace) {
    auto lock = lock_saves();
    if (!lock) return std::unexpected(lock.error());
    auto content_lock = take_content_lock_for_move();
    if (!content_lock) return std::unexpected(content_lock.error());
    return change_saves_folder_locked(folder, replace);
}

std::expected<std::string, SavesError> change_saves_folder_locked(const std::string& folder, bool replace) {
    auto paths = settings::settings_paths();
    if (!paths) return std::unexpected(SavesError::io(paths.error()));
    // Comes before the current folder is used: an interrupted move may still have its entries in
    // the other folder, and its journal would be overwritten by the new one.
    recover_interrupted_move(*paths);
    auto current = settings::effective_saves_folder(*paths);
    if (!current) return std::unexpected(SavesError::io(current.error()));
    recover_interrupted_changes(*current);

    const fs::path destination(folder);
    if (auto checked = check_new_saves_folder(destination); !checked) return std::unexpected(checked.error());
    fs::path source = *current;
    // When the current folder has no saves but the legacy folder does, those are what the player
    // would expect to find in the new place.
    if (!folder_has_saves(*current) && folder_has_saves(legacy_saves_folder())) source = legacy_saves_folder();

    if (auto backups = backup_before_move(source, destination, replace); !backups)
        return std::unexpected(backups.error());
    auto journal = move_journal_path();
    if (!journal) return std::unexpected(SavesError::io(journal.error()));
    // The folder text goes into the journal so that recovery can compare it with the settings.
    auto moved = move_saves(source, destination, replace, *journal, folder);
    if (!moved) return std::unexpected(moved.error());

    std::error_code ec;
    // Needed because move_saves returns without creating the destination when there was nothing to
    // move.
    fs::create_directories(destination, ec);
    if (ec) {
        undo_move(*journal);
        return std::unexpected(SavesError::io(ec.message()));
    }
    // The commit point. A failure up to here puts the entries back, matching settings that still
    // name the old folder; once stored, only the cleanup remains.
    if (auto stored = settings::set_saves_folder(*paths, destination); !stored) {
        undo_move(*journal);
        return std::unexpected(SavesError::io(stored.error()));
    }
    finish_move(*journal);
    return folder;
}

// Without the lock nothing is recovered, because a running operation's journal would look just
// like an interrupted one.
void recover_saves_operations(bool wait) {
    auto lock = lock_saves(wait);
    if (!lock) return;
    recover_saves_operations_locked();
}

void recover_saves_operations_locked() {
    auto paths = settings::settings_paths();
    if (!paths) return;
    // The move is settled first, so that the changes recovered next are looked for in a folder
    // whose entries are back in place.
    recover_interrupted_move(*paths);
    if (auto current = settings::effective_saves_folder(*paths)) recover_interrupted_changes(*current);
    clear_backup_staging();
}

} // namespace saves
