// The launcher update: the one shared update status, the record carried across the restart, the update
// window around it, the start's check, and the check and install of a newer version.
#pragma once

#include "update/update_source.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lib {
struct App;
}

namespace updater {

enum class UpdatePhase { Check, Download, Verify, Install, Restart, Game };

/// The update under way, and with the phase "game" the record carried across the restart.
struct PendingUpdate {
    std::string from;               ///< the version that started the update
    std::string to;                 ///< the version being installed; empty during the start's check
    std::vector<std::string> notes; ///< the new version's note items
    UpdatePhase phase = UpdatePhase::Check;

    bool operator==(const PendingUpdate&) const = default;
};

std::string_view phase_name(UpdatePhase phase);
/// The phase named `name`, or nothing for any other text.
std::optional<UpdatePhase> phase_from_name(std::string_view name);

/// {"from","to","notes","phase"} in this order.
nlohmann::ordered_json to_json(const PendingUpdate& update);

/// Reads a status from JSON text: the four keys in any order, each exactly once, other keys ignored; the
/// phase a name (or an object with the name as its only key).
std::expected<PendingUpdate, std::string> read_pending(std::string_view text);

/// Whether a phase belongs to an install that has begun (download, verify, install, restart).
bool installing(UpdatePhase phase);

/// The fifth shared state: a lock around an optional status. Each operation holds the lock only for its
/// copy, replacement or comparison.
class UpdateState {
public:
    std::optional<PendingUpdate> copy() const;
    void replace(std::optional<PendingUpdate> value);
    /// Takes the status out, leaving none.
    std::optional<PendingUpdate> take();
    /// Takes the status out only when it is the start's check, in one step; answers whether it did.
    bool take_check();
    /// Stores `status` unless an install is already under way; answers whether it did.
    bool begin_install(PendingUpdate status);

private:
    mutable std::mutex mutex_;
    std::optional<PendingUpdate> value_;
};

/// Semantic-version order of two version texts ("MAJOR.MINOR.PATCH", an optional "-pre.release" and an
/// ignored "+build"): negative, zero or positive; nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// ---- State, window and record (the status functions never fail)

std::optional<PendingUpdate> current_update(lib::App& app);
void store_update(lib::App& app, std::optional<PendingUpdate> status);
/// Sets the status's phase, stores a copy and sends update-phase with the phase's name.
void set_phase(lib::App& app, PendingUpdate& status, UpdatePhase phase);
/// Shows and focuses the update window (creating it when there is none), then hides the main window.
std::expected<void, std::string> open_update_window(lib::App& app);
/// Shows, restores and focuses the main window, then closes the update window; failures are ignored.
void show_launcher(lib::App& app);
/// The record's path: update-pending.json in the per-user folder.
std::expected<std::filesystem::path, std::string> pending_path();
/// Writes the record (the status with the phase "game").
std::expected<void, std::string> write_record(const PendingUpdate& status);
/// Ends the update or the check: empties the status, deletes the record, shows the launcher; answers the
/// status it removed.
std::optional<PendingUpdate> finish(lib::App& app);
/// Ends the start's check when it is still under way; answers whether it did. An install that has begun is
/// never touched.
bool end_check(lib::App& app);

/// Start-up step: resumes an update whose record names the running version (`version`).
void resume_pending(lib::App& app, std::string_view version);
/// Start-up step: unless an update was resumed, opens the update window for the start's check, hides the
/// main window, hooks the window's close and starts the watchdog that ends a check nobody ended.
void open_check(lib::App& app, std::string_view version,
                std::chrono::milliseconds watchdog = std::chrono::seconds(45));
/// The watchdog's end of a check nobody ended; answers whether it ended one.
bool watchdog_fired(lib::App& app);

// ---- Check and install

/// What a check found: a newer version and its notes.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::vector<std::string> items;
};
nlohmann::ordered_json to_json(const UpdateInfo& info);

/// The update manifest's fields for this platform.
struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature; ///< the .minisig text, decoded from its Base64
};

/// Reads a manifest {"version","notes","pub_date","platforms":{PLATFORM:{"url","signature"}}}.
std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform);

/// Checks a package against the manifest: the minisign signature with `pubkey_base64`, then the signed
/// comment's version and platform against the manifest's.
std::expected<void, std::string> verify_package(std::string_view pubkey_base64, const Manifest& manifest,
                                                std::string_view package, std::string_view platform);

/// Reads the manifest and answers the newer version, or nothing when there is none.
std::expected<std::optional<UpdateInfo>, std::string> check(const UpdateSource& source);

/// Downloads, verifies and installs the newer version, then restarts into it. Answers only with a failure:
/// the status is emptied, the record deleted (unless the new version is already in place) and the launcher
/// shown.
std::string install(lib::App& app, const UpdateSource& source);

/// Removes what killed installs left beside the executable (their temporary copies of a new version); the
/// check and the install call it first.
void remove_leftovers(lib::App& app, const UpdateSource& source);

/// The executable an install replaces and a restart starts: the source's target, else the running one.
std::optional<std::filesystem::path> install_target(lib::App& app, const UpdateSource& source);

} // namespace updater
