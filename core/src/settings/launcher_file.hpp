// launcher.toml: the launcher's own preferences, the file helpers both settings files share, and the
// saves folder chosen by the player.
#pragma once

#include "platform/files.hpp"
#include "settings/settings.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace settings {

/// The record of launcher.toml; the member defaults are the values of absent keys.
struct LauncherFile {
    bool resolution_auto = true; ///< legacy marker: read, never written
    std::string ui_language = "auto";
    std::optional<std::string> game_language;
    bool game_language_chosen = false;
    std::string achievements_view = "list";
    std::optional<std::string> seen_release_notes;
    std::optional<std::string> gpu;
    std::optional<std::string> saves_folder; ///< absent: the default saves folder
    bool minimize_while_playing = true;
    std::optional<std::string> account;
};

/// A settings file's whole content as UTF-8 text; a missing file is the empty text. Read as a small file:
/// a pipe, device or socket at the name, or a file over the small-file limit, is refused at once with a
/// message naming the path. Any other failure gives the system's message (content that is not UTF-8:
/// "stream did not contain valid UTF-8").
std::expected<std::string, std::string> read_text_or_empty(const std::filesystem::path& path);

/// Replaces a settings file in one rename: creates the missing parent folders, removes the temporary files
/// that earlier writes of it left when they were killed, then platform::write_file_atomic. A link at `path`
/// that leads to a regular file is written through: that file is replaced, beside it, keeping its mode (a
/// link players make to keep their settings elsewhere stays theirs). Fails with the message of the step that
/// failed; the old file then stays as it was.
std::expected<void, std::string> write_atomically(const std::filesystem::path& path, std::string_view text);

/// Reads launcher.toml's text: keys in any order, unknown keys ignored, absent keys defaulted. A known key
/// holding another TOML type makes the whole text unusable, as invalid TOML does.
std::expected<LauncherFile, std::string> parse_launcher_file(std::string_view text);

/// The file's text: one `key = value` line per present key, in the fixed order, never resolution_auto.
std::string launcher_file_text(const LauncherFile& file);

/// Loads launcher.toml: a missing file, invalid TOML or a mistyped key give the defaults; fails only
/// when the file cannot be read. A link at its name is read through when it leads to a file that reads as
/// launcher settings; any other link (to nothing, a folder, a device, a file that is not launcher settings)
/// is renamed to launcher.toml.bad under the settings files' lock, nothing it leads to read or copied, and
/// gives the defaults, as the save that follows would see it.
std::expected<LauncherFile, std::string> load_launcher_file(const std::filesystem::path& path);

/// load_launcher_file for a caller that holds the settings files' lock.
std::expected<LauncherFile, std::string> load_launcher_file_locked(const std::filesystem::path& path);

/// Loads launcher.toml for a change that will be saved (the caller holds the settings files' lock): as
/// load_launcher_file, but a regular file that does not read as launcher settings is first copied to
/// launcher.toml.bad beside it (private to the user, 0600), so that the save that follows does not lose
/// what it held. A failure to keep that copy, or to set a link aside, fails the load.
std::expected<LauncherFile, std::string> load_launcher_file_for_update(const std::filesystem::path& path);

std::expected<void, std::string> save_launcher_file(const std::filesystem::path& path, const LauncherFile& file);

/// The stored saves folder as written (not made absolute or checked), else the default saves folder.
/// Fails only when launcher.toml exists and cannot be read.
std::expected<std::filesystem::path, std::string> effective_saves_folder(const SettingsPaths& paths);

/// Stores the saves folder in launcher.toml (unrepresentable characters become U+FFFD); every other key
/// keeps the value read.
std::expected<void, std::string> set_saves_folder(const SettingsPaths& paths, const std::filesystem::path& folder);

/// The settings paths, then the effective saves folder; the failure text of either. The saves commands
/// turn a failure into their `io` error.
std::expected<std::filesystem::path, std::string> saves_folder_for();

/// A lock that a move of the saves folder holds too (the saves lock, the content lock), with the saves folder
/// in effect once it is held.
template <class Lock> struct LockedSavesFolder {
    Lock lock;
    std::filesystem::path folder;
};

/// How every saves and content command finds the saves folder: from a lock it already holds, which it keeps,
/// so the folder is read only after the lock is taken. A move that finished while the caller waited for the
/// lock is seen, and none begins before the lock is released. The failure text of saves_folder_for.
template <class Lock> std::expected<LockedSavesFolder<Lock>, std::string> saves_folder_once_locked(Lock lock) {
    auto folder = saves_folder_for();
    if (!folder) return std::unexpected(folder.error());
    return LockedSavesFolder<Lock>{std::move(lock), std::move(*folder)};
}

/// The hold on both settings files of one per-user folder: the process's mutex and the flock on
/// "launcher.toml.lock" beside launcher.toml. Not reentrant.
struct SettingsLock {
    std::unique_lock<std::mutex> in_process;
    platform::FileLock across_processes;
};

/// Held around every read-modify-write of either settings file (settings save, saves-folder change, legacy
/// resolution migration) and around the runtime swap, which carries runtime/orvan.toml into the new
/// runtime folder, so that none writes back what another just replaced, in this process or another one.
/// Waits for the other holders. Creates the per-user folder when missing; fails with the system's message
/// when the lock file cannot be made.
[[nodiscard]] std::expected<SettingsLock, std::string> lock_settings_files(const SettingsPaths& paths);

/// The settings paths of the per-user folder `data_folder`.
SettingsPaths settings_paths_in(const std::filesystem::path& data_folder);

} // namespace settings
