/*
 * Decides which entries of a folder count as saves, moves them between folders and readies the
 * saves and cache folders for a game start. prepare_saves_for_launch draws on the rest: it takes
 * over legacy saves through move_saves, which compares canonical paths, lists the entries and
 * hands each one to move_path. Lower steps report a std::error_code, which becomes a SavesError
 * with a readable text on the way up. No step is rolled back after a failure.
 */
#include "saves.hpp"

#include "saves_location.hpp"

#include "lib/dispatcher.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "runtime_seams.hpp"

namespace saves {

namespace fs = std::filesystem;

namespace {

// Gives the "kind" text of the JSON form. The switch has no default, so compilers can warn about a
// new Kind that isn't handled; the return after it covers values outside the enum.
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

// The same kinds spelled like the enumerators, for debug_text. A new Kind needs an entry here as
// well as in kind_name.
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

// Whether one canonical path equals the other or lies below it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    // Comparing components keeps /a/bc from lying within /a/b, which a comparison of plain text
    // would accept. When the inner path runs out first, it is the shorter one and so not within.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break; // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

} // namespace

nlohmann::ordered_json to_json(const SavesError& error) {
    nlohmann::ordered_json json = {{"kind", kind_name(error.kind)}};
    if (error.kind != SavesError::Kind::NestedFolders) json["detail"] = error.detail;
    return json;
}

std::string debug_text(const SavesError& error) {
    std::string text(variant_name(error.kind));
    if (error.kind != SavesError::Kind::NestedFolders) text += "(" + lib::quoted_debug(error.detail) + ")";
    return text;
}

SavesError path_error(const fs::path& path, const std::error_code& error) {
    return SavesError::io(platform::path_text(path) + ": " + error.message());
}

std::vector<fs::path> saves_folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return entries;
    // An increment that fails sets ec and makes the iterator equal to end, so the loop finishes
    // without throwing.
    for (; it != end; it.increment(ec)) {
        std::string name = platform::path_text(it->path().filename());
        if (name == "cache" || name.starts_with(".")) continue;
        entries.push_back(it->path());
    }
    return entries;
}

bool folder_has_saves(const fs::path& folder) {
    return !saves_folder_entries(folder).empty();
}

// For /data/new/saves where only /data exists, the climb collects "saves" and then "new". Walking
// that list backwards appends new/saves to the canonical form of /data.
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
            for (auto name = missing.rbegin(); name != missing.rend(); ++name)
                canonical /= *name;
            return canonical;
        }
        auto name = current.filename();
        auto parent = current.parent_path();
        // The climb ends where no parent is left to try: at a root, or at the first name of a
        // relative path, whose parent is empty.
        if (name.empty() || parent.empty() || parent == current) return path;
        missing.push_back(name);
        current = parent;
    }
}

std::expected<void, std::error_code> move_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    // Any failed rename leads here, not only one across volumes. If the copy fails, the return
    // comes before the source is removed.
    if (auto copied = platform::copy_tree(from, to, platform::FolderLinks::CopyAsFile); !copied) return copied;
    // A source that is gone once copied fails the move.
    (void)fs::symlink_status(from, ec);
    if (ec) return std::unexpected(ec);
    return platform::remove_path(from);
}

std::expected<std::size_t, SavesError> move_saves(const fs::path& from, const fs::path& to, bool replace) {
    // The canonical forms serve only the comparisons, so that links or a trailing separator can't
    // hide equal or nested folders. The move itself uses the paths as given.
    const auto source = canonical_path(from);
    const auto destination = canonical_path(to);
    // Must come before the nesting check, because lies_within also accepts equal paths and would
    // have them refused.
    if (source == destination) return 0;
    if (lies_within(source, destination) || lies_within(destination, source))
        return std::unexpected(SavesError{SavesError::Kind::NestedFolders, {}});
    auto entries = saves_folder_entries(from);
    // Comes before the look at the destination, so having nothing to move is never reported as a
    // conflict.
    if (entries.empty()) return 0;
    if (!replace && folder_has_saves(to))
        return std::unexpected(SavesError{SavesError::Kind::DestinationHasSaves, platform::path_text(to)});

    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(path_error(to, ec));
    for (const auto& entry : entries) {
        const auto target = to / entry.filename();
        // Clears the way first, since a rename can't replace a folder that has content. An old
        // folder is thus replaced whole and not merged; destination entries with other names stay.
        if (auto removed = platform::remove_path(target); !removed)
            return std::unexpected(path_error(target, removed.error()));
        if (auto moved = move_path(entry, target); !moved)
            return std::unexpected(path_error(entry, moved.error()));
    }
    return entries.size();
}

std::expected<void, SavesError> prepare_saves_for_launch(const fs::path& saves_folder,
                                                         const fs::path& cache_folder) {
    const auto legacy = saves::legacy_saves_folder();
    // Saves already in the new folder win over legacy ones. Passing false for replace means that
    // saves turning up after this check cause a refusal and are not overwritten.
    if (folder_has_saves(legacy) && !folder_has_saves(saves_folder)) {
        if (auto moved = move_saves(legacy, saves_folder, false); !moved)
            return std::unexpected(moved.error());
    }

    std::error_code ec;
    const auto legacy_cache = legacy / "cache";
    // move_saves never carries this folder over, because saves_folder_entries leaves out the name
    // "cache".
    if (fs::is_directory(fs::status(legacy_cache, ec)) && !fs::exists(fs::status(cache_folder, ec))) {
        if (cache_folder.has_parent_path()) {
            fs::create_directories(cache_folder.parent_path(), ec);
            if (ec) return std::unexpected(SavesError::io(ec.message()));
        }
        if (auto moved = move_path(legacy_cache, cache_folder); !moved)
            return std::unexpected(SavesError::io(moved.error().message()));
    }

    // Both folders are created only after the takeovers: a cache folder that exists, even an empty
    // one, would make the step above pass over the legacy cache.
    fs::create_directories(saves_folder, ec);
    if (ec) return std::unexpected(path_error(saves_folder, ec));
    fs::create_directories(cache_folder, ec);
    if (ec) return std::unexpected(path_error(cache_folder, ec));
    return {};
}

} // namespace saves
