/*
 * Loads and saves launcher.toml, and holds the lock, the text reader and the atomic write that
 * changes to the settings files go through. A load passes through read_launcher_text, which sorts
 * what stands at the path into good settings, unparsable text or an unusable link; the load
 * functions differ in what they do with the last two. A change takes lock_settings_files first,
 * loads with load_launcher_file_for_update, edits the record and ends in save_launcher_file while
 * still holding the lock. Failures travel as text in std::expected.
 */
#include "settings/launcher_file.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "saves/saves_location.hpp"
#include "util/toml_document.hpp"

#include <fmt/format.h>

namespace settings {

namespace {

// One mutex for the whole process, whichever folder the paths name, so threads working on two
// different folders still wait for each other.
std::mutex settings_files_mutex;

// Reads one known key into its field; a present value of another type refuses the whole text.
class KeyReader {
public:
    explicit KeyReader(const RootTable& table) : table_(table) {}

    void text(std::string_view key, std::string& field) {
        if (auto* value = typed<std::string>(key, "a string")) field = *value;
    }
    void text(std::string_view key, std::optional<std::string>& field) {
        if (auto* value = typed<std::string>(key, "a string")) field = *value;
    }
    void boolean(std::string_view key, bool& field) {
        if (auto* value = typed<bool>(key, "a boolean")) field = *value;
    }
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    // Gives a pointer into the table, or null when the key is absent, mistyped or a refusal
    // already stands, so the first bad key in reading order is the one reported. Fields read
    // before it keep their new values; the caller must check refusal() before using the record. A
    // text at `minimize_while_playing` yields "invalid type for key `minimize_while_playing`,
    // expected a boolean".
    template <class T> const T* typed(std::string_view key, std::string_view expected) {
        const RootValue& value = root_value(table_, key);
        if (std::holds_alternative<Absent>(value) || refusal_) return nullptr;
        if (auto* typed = std::get_if<T>(&value)) return typed;
        refusal_ = fmt::format("invalid type for key `{}`, expected {}", key, expected);
        return nullptr;
    }

    // Held by reference: the table must outlive the reader and the pointers typed() returns.
    const RootTable& table_;
    std::optional<std::string> refusal_;
};

void add_line(std::string& out, std::string_view key, const TomlScalar& value) {
    out += fmt::format("{} = {}\n", key, toml_scalar_text(value));
}

// An absent value writes no line, since TOML has no null; the next load then finds the key absent
// again.
void add_optional_line(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value) add_line(out, key, *value);
}

// Appends to the whole name, so launcher.toml becomes launcher.toml.bad. The name is fixed, so a
// newer copy takes the place of an older one.
std::filesystem::path bad_copy_path(const std::filesystem::path& path) {
    return std::filesystem::path(path.native() + ".bad");
}

// Looks at the name itself without following it. A failed status counts as no link, which leaves
// the error to the read that follows.
bool is_link(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

// The text for a failure to read a settings file.
std::string read_error_text(const std::filesystem::path& path, const std::error_code& error) {
    if (error == std::errc::invalid_argument) return platform::path_text(path) + " is not a regular file";
    // The limit is in bytes; shifting by 20 turns it into MiB, so 4194304 prints as 4.
    if (error == std::errc::file_too_large)
        return fmt::format("{} is larger than {} MiB", platform::path_text(path), platform::small_file_limit >> 20);
    return error.message();
}

// What stands at launcher.toml, read: its text and what it reads as. A link is read through only when it
// leads to a file that reads as launcher settings; any other link is `unusable_link`, its text unread.
struct Found {
    std::string text;
    // An error here means the text was read but is not launcher settings; `text` still holds it,
    // so it can be copied.
    std::expected<LauncherFile, std::string> file = LauncherFile{};
    bool unusable_link = false;
};

// Two levels of failure: the outer error means the file could not be read and fails every load,
// while a text that does not parse is a success whose `file` holds the error.
std::expected<Found, std::string> read_launcher_text(const std::filesystem::path& path) {
    if (!is_link(path)) {
        auto text = read_text_or_empty(path);
        if (!text) return std::unexpected(text.error());
        auto file = parse_launcher_file(*text);
        return Found{std::move(*text), std::move(file), false};
    }
    auto bytes = platform::read_small_file(path);
    if (!bytes) {
        // A target that cannot serve as a file condemns the link. Other read errors fail the load
        // and leave the link where it is.
        if (platform::is_no_readable_file(bytes.error())) return Found{{}, LauncherFile{}, true};
        return std::unexpected(read_error_text(path, bytes.error()));
    }
    if (!platform::is_valid_utf8(*bytes)) return Found{{}, LauncherFile{}, true};
    auto file = parse_launcher_file(*bytes);
    if (!file) return Found{{}, LauncherFile{}, true};
    return Found{std::move(*bytes), std::move(*file), false};
}

// Renames a link at launcher.toml to launcher.toml.bad: the link itself, nothing it leads to touched.
std::expected<void, std::string> set_link_aside(const std::filesystem::path& path) {
    // rename acts on the link and replaces a file or link already at the .bad name; a folder there
    // makes it fail.
    std::error_code ec;
    std::filesystem::rename(path, bad_copy_path(path), ec);
    if (ec) return std::unexpected("cannot set aside the linked launcher settings: " + ec.message());
    return {};
}

// The settings files' lock of the per-user folder holding launcher.toml at `path`.
std::expected<SettingsLock, std::string> lock_beside(const std::filesystem::path& path) {
    // The runtime path stays empty because lock_settings_files looks only at launcher_file.
    return lock_settings_files(SettingsPaths{{}, path});
}

} // namespace

std::expected<std::string, std::string> read_text_or_empty(const std::filesystem::path& path) {
    auto bytes = platform::read_small_file(path);
    if (!bytes) {
        // Only a missing name counts as empty. A parent that is itself a file gives another error
        // and is reported, so a save does not start from defaults by mistake.
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::string();
        return std::unexpected(read_error_text(path, bytes.error()));
    }
    // The lossy conversion changes only invalid sequences, so any difference proves the bytes were
    // not UTF-8.
    if (platform::lossy_utf8(*bytes) != *bytes) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

std::expected<void, std::string> write_atomically(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    // A bare file name has an empty parent path, which create_directories would refuse.
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    // What earlier writes left behind when they were killed before their rename.
    (void)platform::remove_stale_temporaries(platform::file_replaced_by_write(path, platform::AtLink::WriteThrough));
    if (auto written = platform::write_file_atomic(path, text, 0644, platform::AtLink::WriteThrough); !written)
        return std::unexpected(written.error().message());
    return {};
}

std::expected<LauncherFile, std::string> parse_launcher_file(std::string_view text) {
    auto table = read_root_table(text);
    if (!table) return std::unexpected(toml_error_text(table.error()));
    LauncherFile file;
    KeyReader read(*table);
    read.boolean("resolution_auto", file.resolution_auto);
    read.text("ui_language", file.ui_language);
    read.text("game_language", file.game_language);
    read.boolean("game_language_chosen", file.game_language_chosen);
    read.text("achievements_view", file.achievements_view);
    read.text("seen_release_notes", file.seen_release_notes);
    read.text("gpu", file.gpu);
    read.text("saves_folder", file.saves_folder);
    read.boolean("minimize_while_playing", file.minimize_while_playing);
    read.text("account", file.account);
    // Checked once after all keys: one mistyped key discards the values already read, and the
    // caller never sees a half-filled record.
    if (read.refusal()) return std::unexpected(*read.refusal());
    return file;
}

// Writes from the record alone, so keys the parser ignored are not carried over.
std::string launcher_file_text(const LauncherFile& file) {
    std::string out;
    add_line(out, "ui_language", file.ui_language);
    add_optional_line(out, "game_language", file.game_language);
    add_line(out, "game_language_chosen", file.game_language_chosen);
    add_line(out, "achievements_view", file.achievements_view);
    add_optional_line(out, "seen_release_notes", file.seen_release_notes);
    add_optional_line(out, "gpu", file.gpu);
    add_optional_line(out, "saves_folder", file.saves_folder);
    add_line(out, "minimize_while_playing", file.minimize_while_playing);
    add_optional_line(out, "account", file.account);
    return out;
}

std::expected<LauncherFile, std::string> load_launcher_file_locked(const std::filesystem::path& path) {
    auto found = read_launcher_text(path);
    if (!found) return std::unexpected(found.error());
    // Renaming is allowed here because the caller holds the lock, so no save can be replacing the
    // link meanwhile.
    if (found->unusable_link) (void)set_link_aside(path); // a failure leaves it for the next save to report
    return found->file.value_or(LauncherFile{});
}

// The first look takes no lock, so an ordinary load never waits. Since an unusable link makes it
// take the lock, a caller already holding that lock must use load_launcher_file_locked.
std::expected<LauncherFile, std::string> load_launcher_file(const std::filesystem::path& path) {
    auto found = read_launcher_text(path);
    if (!found) return std::unexpected(found.error());
    if (!found->unusable_link) return found->file.value_or(LauncherFile{});
    // Set aside under the lock, after a second look: a save may have just replaced the link.
    auto lock = lock_beside(path);
    // Without the lock the link stays in place, and the load still gives the defaults the link
    // would have led to.
    if (!lock) return LauncherFile{};
    return load_launcher_file_locked(path);
}

std::expected<LauncherFile, std::string> load_launcher_file_for_update(const std::filesystem::path& path) {
    auto found = read_launcher_text(path);
    if (!found) return std::unexpected(found.error());
    if (found->unusable_link) {
        if (auto set_aside = set_link_aside(path); !set_aside) return std::unexpected(set_aside.error());
        return LauncherFile{};
    }
    if (found->file) return std::move(*found->file);
    // Copied before the caller saves, because that save replaces the only other copy of the text.
    if (auto kept = platform::write_file_atomic(bad_copy_path(path), found->text, 0600); !kept)
        return std::unexpected("cannot keep a copy of the unreadable launcher settings: " + kept.error().message());
    return LauncherFile{};
}

std::expected<void, std::string> save_launcher_file(const std::filesystem::path& path, const LauncherFile& file) {
    return write_atomically(path, launcher_file_text(file));
}

// Must be called without the settings lock, which the load may take to set a link aside.
std::expected<std::filesystem::path, std::string> effective_saves_folder(const SettingsPaths& paths) {
    auto file = load_launcher_file(paths.launcher_file);
    if (!file) return std::unexpected(file.error());
    if (file->saves_folder) return std::filesystem::path(*file->saves_folder);
    return saves::default_saves_folder();
}

std::expected<void, std::string> set_saves_folder(const SettingsPaths& paths, const std::filesystem::path& folder) {
    // Lives until the function returns, so it covers the load, the edit and the save as one step.
    auto lock = lock_settings_files(paths);
    if (!lock) return std::unexpected(lock.error());
    auto file = load_launcher_file_for_update(paths.launcher_file);
    if (!file) return std::unexpected(file.error());
    file->saves_folder = platform::path_text(folder);
    return save_launcher_file(paths.launcher_file, *file);
}

std::expected<std::filesystem::path, std::string> saves_folder_for() {
    auto paths = settings_paths();
    if (!paths) return std::unexpected(paths.error());
    return effective_saves_folder(*paths);
}

std::expected<SettingsLock, std::string> lock_settings_files(const SettingsPaths& paths) {
    // The mutex comes first and the file lock second. On an early return the destructor frees the
    // mutex, and on normal release the file lock goes first, being the later member.
    SettingsLock lock{std::unique_lock(settings_files_mutex), {}};
    std::error_code ec;
    // The folder must exist before the lock file can be made in it; `ec` stays clear when there is
    // no parent to create.
    if (paths.launcher_file.has_parent_path()) std::filesystem::create_directories(paths.launcher_file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    auto held = platform::lock_file(platform::lock_path_for(paths.launcher_file));
    if (!held) return std::unexpected(held.error().message());
    lock.across_processes = std::move(*held);
    return lock;
}

SettingsPaths settings_paths_in(const std::filesystem::path& data_folder) {
    return SettingsPaths{data_folder / "runtime/orvan.toml", data_folder / "launcher.toml"};
}

} // namespace settings
