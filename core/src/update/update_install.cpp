// The check for a newer launcher and its install: the manifest, the package's signature, the replacement of
// the executable and the restart.
#include "app/app.hpp"
#include "util/strict_json.hpp"
#include "update/minisign.hpp"
#include "runtime/game_lock.hpp"
#include "platform/constants.hpp"
#include "platform/files.hpp"
#include "update/release_notes.hpp"
#include "update/update_download.hpp"
#include "update/updater.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace updater {

namespace {

// 1 MiB for the manifest and, below, 256 MiB for the package; both become max_bytes of their
// download, which is held in memory whole.
constexpr std::uint64_t MAX_MANIFEST_BYTES = 1u << 20;
// The refusal text in parse_manifest spells this limit out as 4 KiB, so the two have to change
// together.
constexpr std::size_t MAX_SIGNATURE_BYTES = 4u << 10;
constexpr std::uint64_t MAX_PACKAGE_BYTES = 256u << 20;
constexpr std::string_view GAME_RUNS = "the game is running: close it to update the launcher";

// Whether a game runs in this or any other launcher process: the launcher is not replaced under it. The
// text to refuse with, if so.
std::optional<std::string> game_refusal(lib::App& app) {
    auto running = runtime::game_runs_anywhere(*app.states.game_process);
    // Not being able to tell whether a game runs counts as a refusal too, with the error as its
    // text.
    if (!running) return running.error();
    if (*running) return std::string(GAME_RUNS);
    return std::nullopt;
}

// A download of the update: every one fails when it crawls; `total_seconds` (zero: none) bounds the whole.
update_download::Request request_for(const UpdateSource& source, std::string url, std::uint64_t limit,
                                     long total_seconds) {
    update_download::Request request;
    request.url = std::move(url);
    request.max_bytes = limit;
    request.slow_seconds = source.slow_seconds;
    request.total_seconds = total_seconds;
    request.ca_file = source.ca_file;
    return request;
}

// Checks the key before any request goes out, so a build without a usable key fails without
// touching the network. The parsed key is dropped here; verify_package parses it again when the
// package has arrived.
std::expected<Manifest, std::string> fetch_manifest(const UpdateSource& source) {
    if (source.pubkey.empty()) return std::unexpected(std::string("updates are off in this build: it has no update key"));
    if (auto key = minisign::parse_public_key_base64(source.pubkey); !key) return std::unexpected(key.error());
    auto text = update_download::download(request_for(source, source.endpoint, MAX_MANIFEST_BYTES, source.manifest_seconds));
    if (!text) return std::unexpected(text.error());
    return parse_manifest(*text, platform::UPDATE_PLATFORM);
}

// The newer version the manifest offers, or nothing.
std::expected<std::optional<UpdateInfo>, std::string> newer_in(const Manifest& manifest, const UpdateSource& source) {
    auto order = compare_versions(manifest.version, source.version);
    if (!order) return std::unexpected("the update manifest's version is not a version: " + manifest.version);
    // Equal and older versions both give an empty optional, which is a success and not an error:
    // with 0.6.14 running, a manifest for 0.6.14 or 0.6.13 offers nothing, so an install cannot go
    // back to an older version.
    if (*order <= 0) return std::optional<UpdateInfo>();
    // Missing notes stay missing in the info, but are read as an empty text for the items, which
    // gives an empty list.
    UpdateInfo info{manifest.version, source.version, manifest.notes, note_items(manifest.notes.value_or(""))};
    return std::optional<UpdateInfo>(std::move(info));
}

// The common way out of an install that failed: clears the status, removes any record so the next
// start does not resume it, and brings the main window back. It hands the text back unchanged so
// that callers can return it in the same statement. Not for use once the new executable is in
// place, because the record is still needed then.
std::string fail_install(lib::App& app, std::string text) {
    store_update(app, std::nullopt);
    if (auto path = pending_path()) (void)platform::remove_path(*path);
    show_launcher(app);
    return text;
}

// Puts the package in the executable's place, keeping the old file's mode; the record goes first, so a
// crash after the rename still finishes the update at the next start.
std::expected<void, std::string> replace_executable(lib::App& app, const PendingUpdate& status,
                                                    const std::filesystem::path& target, std::string_view package) {
    // Checked before anything is written: a missing target or one that is not a regular file ends
    // here, and the mode read now is given to the new file below.
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected("the launcher's executable cannot be found: " + target.string());
    // Asked again although install() asked at its start: the download in between can take minutes,
    // long enough for a game to be started.
    if (auto refused = game_refusal(app)) return std::unexpected(*refused);
    // If the process dies after this line but before the rename, the old version starts next,
    // finds a record whose "to" is not its own version, and resume_pending deletes it.
    if (auto written = write_record(status); !written) return written;
    // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100755
    // becomes 0755.
    if (auto replaced = platform::write_file_atomic(target, package, info.st_mode & 07777); !replaced) {
        // The old executable is still in place, so the record that announces the new one has to
        // go.
        if (auto path = pending_path()) (void)platform::remove_path(*path);
        return std::unexpected(target.string() + ": " + replaced.error().message());
    }
    return {};
}

} // namespace

nlohmann::ordered_json to_json(const UpdateInfo& info) {
    return {{"version", info.version},
            {"currentVersion", info.current_version},
            {"notes", info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr)},
            {"items", info.items}};
}

// Reads the version, the optional notes and the entry of one platform. Members it does not ask
// for, such as pub_date, are ignored, and other platforms' entries are not examined. The first
// problem found ends the parse with a refusal.
std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform) {
    auto doc = util::parse_strict_json(text);
    if (!doc) return std::unexpected("the update manifest cannot be read: " + doc.error());
    const auto& value = doc->value;
    auto refuse = [](std::string why) { return std::unexpected("the update manifest cannot be read: " + why); };
    if (!value.is_object()) return refuse("it is not an object");
    // The order inside the condition matters here and below: indexing a const JSON object with a
    // missing key is undefined, so contains() has to come first.
    if (!value.contains("version") || !value["version"].is_string()) return refuse("no version");
    Manifest manifest;
    manifest.version = value["version"].get<std::string>();
    // A missing member and an explicit null both leave the notes unset; any other type that is not
    // a text refuses the manifest.
    if (value.contains("notes") && !value["notes"].is_null()) {
        if (!value["notes"].is_string()) return refuse("the notes are not a text");
        manifest.notes = value["notes"].get<std::string>();
    }
    if (!value.contains("platforms") || !value["platforms"].is_object()) return refuse("no platforms");
    const auto& platforms = value["platforms"];
    auto entry = platforms.find(std::string(platform));
    if (entry == platforms.end() || !entry->is_object()) return refuse("no package for " + std::string(platform));
    if (!entry->contains("url") || !(*entry)["url"].is_string()) return refuse("no package address");
    if (!entry->contains("signature") || !(*entry)["signature"].is_string()) return refuse("no package signature");
    manifest.url = (*entry)["url"].get<std::string>();
    // The manifest carries the signature file's whole text in Base64. Only the decoding happens
    // here; what it contains is parsed in verify_package.
    auto signature = minisign::decode_base64((*entry)["signature"].get<std::string>(), MAX_SIGNATURE_BYTES);
    if (!signature) return refuse("the signature is not Base64 of at most 4 KiB");
    manifest.signature = std::move(*signature);
    return manifest;
}

// Ties the package to the key, to the manifest and to the platform. The signature is verified over
// the package bytes first, and only the comment that verify() hands back is then searched for the
// version and platform fields, as in "version:0.6.15 platform:linux-x86_64". Any step that fails
// ends the check with its own text.
std::expected<void, std::string> verify_package(std::string_view pubkey_base64, const Manifest& manifest,
                                                std::string_view package, std::string_view platform) {
    auto key = minisign::parse_public_key_base64(pubkey_base64);
    if (!key) return std::unexpected(key.error());
    auto signature = minisign::parse_signature(manifest.signature);
    if (!signature) return std::unexpected(signature.error());
    auto comment = minisign::verify(*key, *signature, package);
    if (!comment) return std::unexpected(comment.error());
    auto version = minisign::comment_field(*comment, "version");
    if (!version) return std::unexpected(version.error());
    auto signed_platform = minisign::comment_field(*comment, "platform");
    if (!signed_platform) return std::unexpected(signed_platform.error());
    // A genuine signature is not enough: if the manifest says 0.6.16 and the signed comment says
    // 0.6.15, an older package is being offered under a newer number and is refused. The texts
    // must be identical, while compare_versions would treat 0.6.15 and 0.6.15+a as equal.
    if (*version != manifest.version)
        return std::unexpected("the package is signed as version " + *version + ", not " + manifest.version);
    if (*signed_platform != platform)
        return std::unexpected("the package is signed for " + *signed_platform + ", not " + std::string(platform));
    return {};
}

// Takes no App, so it cannot change the update status, open windows or send events; it can be
// repeated freely.
std::expected<std::optional<UpdateInfo>, std::string> check(const UpdateSource& source) {
    auto manifest = fetch_manifest(source);
    if (!manifest) return std::unexpected(manifest.error());
    return newer_in(*manifest, source);
}

// A target set in the source wins over the running executable; no value means that neither is
// known.
std::optional<std::filesystem::path> install_target(lib::App& app, const UpdateSource& source) {
    if (source.target) return source.target;
    return app.host.executable();
}

void remove_leftovers(lib::App& app, const UpdateSource& source) {
    if (auto target = install_target(app, source)) (void)platform::remove_stale_temporaries(*target);
}

// Runs the whole install on the calling thread and answers with a text in every case where it
// returns: a refusal, a failure, or the notice that the new version is in place but the restart
// did not happen.
std::string install(lib::App& app, const UpdateSource& source) {
    if (auto refused = game_refusal(app)) return *refused;
    // An early answer that spares the manifest download; begin_install below makes the binding
    // decision under its lock. Both return the text directly, because fail_install would clear the
    // status and close the window of the install that is running.
    if (auto now = current_update(app); now && installing(now->phase))
        return "an update is already being installed";
    remove_leftovers(app, source);

    auto manifest = fetch_manifest(source);
    if (!manifest) return fail_install(app, manifest.error());
    auto newer = newer_in(*manifest, source);
    if (!newer) return fail_install(app, newer.error());
    if (!*newer) return fail_install(app, "no update available");
    // Looked up before the package is fetched, so an unknown executable does not cost a download.
    auto target = install_target(app, source);
    if (!target) return fail_install(app, "the launcher's executable cannot be found");

    PendingUpdate status{source.version, (*newer)->version, (*newer)->items, UpdatePhase::Download};
    // One install at a time: the status changes to "download" only when no install holds it.
    if (!app.states.update_state.begin_install(status)) return "an update is already being installed";
    // begin_install has already stored this phase, so only the event is left to send; set_phase
    // would store the status a second time.
    lib::emit_json(app, "update-phase", phase_name(UpdatePhase::Download));
    if (auto opened = open_update_window(app); !opened) return fail_install(app, opened.error());

    // The hook reports the length of each chunk, so the sum is kept here. Capturing it by
    // reference works because download() returns only after the transfer has ended.
    std::uint64_t received = 0;
    auto progress = [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        lib::emit_json(app, "update-progress",
                       {{"downloaded", received},
                        {"total", total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr)}});
    };
    // The zero means no limit on the whole time, since a large package on a slow line may take
    // long; the slow-transfer rule still ends one that stalls. The manifest, by contrast, must be
    // complete within manifest_seconds.
    auto package = update_download::download(request_for(source, manifest->url, MAX_PACKAGE_BYTES, 0), progress);
    if (!package) return fail_install(app, package.error());
    // Only the event says "verify": the stored status stays at "download" until the install phase,
    // and installing() holds for both.
    lib::emit_json(app, "update-phase", phase_name(UpdatePhase::Verify));
    // The bytes checked here are the same ones in memory that replace_executable writes, with no
    // file in between that could change.
    if (auto verified = verify_package(source.pubkey, *manifest, *package, platform::UPDATE_PLATFORM); !verified)
        return fail_install(app, verified.error());

    set_phase(app, status, UpdatePhase::Install);
    if (auto replaced = replace_executable(app, status, *target, *package); !replaced)
        return fail_install(app, replaced.error());
    // From here on the new version is on disk, so nothing below may go through fail_install, which
    // would delete the record.
    set_phase(app, status, UpdatePhase::Restart);

    // Coming back at all means that this process was not replaced, so a successful result is
    // reported as a failed restart as well, with "it returned" as the reason.
    auto restarted = app.host.restart();
    // The new version is in place and its record written: the next start finishes the update.
    store_update(app, std::nullopt);
    show_launcher(app);
    return fmt::format("Orvan {} is installed, but the launcher could not restart ({}): start it again",
                       status.to, restarted ? std::string("it returned") : restarted.error());
}

} // namespace updater
