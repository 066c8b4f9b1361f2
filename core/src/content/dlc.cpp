/*
 * Installs, patches, lists and removes a game's downloadable content, with the actual unpacking
 * and patch building done by runs of the runtime tool. An install goes from the chosen file,
 * through an unpacked .zip if need be, to header checks, the tool run, the pack record and, with
 * the campaign present, the script patch. Launch and state queries share that patch step, which
 * reuses a stored patch as long as its manifest matches the game, the runtime and the installed
 * folders. The state lives on disk: content folders, pack list and patch manifest are read afresh
 * by each operation, so callers keep the content lock across it.
 */
#include "content/dlc.hpp"
#include "runtime/runtime.hpp"

#include "platform/folders.hpp"
#include "util/ascii.hpp"
#include "util/sha256.hpp"
#include "build/versions.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dlc {

namespace fs = std::filesystem;

namespace {

// The part of an Xbox 360 content package's header read here (offsets in bytes, numbers big-endian):
//   0..4     magic: "CON ", "LIVE" or "PIRS"
//   812..832 content id: the 20-byte digest that names the package (the known packs' table is keyed by it)
//   836..840 content type: 2 for downloadable content (a Marketplace package)
//   864..868 title id: the game the package belongs to
constexpr std::size_t header_size = 868;
// These are the bytes of a .zip's first local file header. An empty archive starts with a
// different record, so it is treated as a package and refused by the magic check.
constexpr std::string_view zip_signature{"PK\x03\x04", 4};

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Up to `size` bytes from the start of a file; the system's error number when it cannot be opened or read.
std::expected<std::string, int> read_head(const fs::path& file, std::size_t size) {
    // O_NONBLOCK keeps the open from waiting for a writer when the chosen path is a named pipe,
    // and O_CLOEXEC keeps the descriptor out of child processes.
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(errno);
    std::string bytes(size, '\0');
    std::size_t have = 0;
    // One read may deliver fewer bytes than asked for, so reading goes on until the buffer is full
    // or the file ends; an interrupted call is simply repeated.
    while (have < size) {
        ssize_t got = ::read(fd.get(), bytes.data() + have, size - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    // A file shorter than `size` is no error: the string shrinks to what was read, and callers
    // must check its length before they index into it.
    bytes.resize(have);
    return bytes;
}

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // Each round shifts the earlier bytes up by eight bits, so 00 00 00 02 gives 2 and 00 00 01 02
    // gives 258. The cast to unsigned char stops a byte of 0x80 or more from being sign-extended
    // over the higher bits. The caller guarantees four bytes from `offset`.
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The size and modification time of a file as "SIZE:SECONDS"; nothing when it cannot be read or its time
// lies before 1970.
std::optional<std::string> size_and_time(const fs::path& file) {
    struct stat info {};
    // The time counts in whole seconds: a file of 1000 bytes modified at second 50 gives
    // "1000:50".
    if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
    return std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec);
}

std::string option(std::string_view name, const fs::path& path) {
    return std::string(name) + platform::path_text(path);
}

std::vector<std::string> folder_names(const std::vector<fs::path>& folders) {
    std::vector<std::string> names;
    for (const auto& folder : folders)
        names.push_back(platform::path_text(folder.filename()));
    return names;
}

// The stored patch's kind when its manifest still fits the inputs.
std::optional<ContentKind> reusable_patch(const fs::path& patch, const PatchManifest& current) {
    auto bytes = platform::read_small_file(patch / "dlc_patch.json");
    if (!bytes) return std::nullopt;
    auto stored = parse_patch_manifest(*bytes);
    if (!stored || !stored->kind) return std::nullopt;
    // One differing input is enough to reject the patch. The kind is left out of the comparison
    // because `current` does not have one yet.
    if (stored->game != current.game || stored->runtime != current.runtime ||
        stored->packages != current.packages)
        return std::nullopt;
    std::error_code ec;
    // A manifest can outlast the patch it describes, so the script file itself must be there too,
    // except for kind None, which has no such file. With the error code overload a failed check
    // counts as a missing file instead of throwing.
    if (*stored->kind != ContentKind::None &&
        !fs::is_regular_file(patch / "StoneGame/Patches/ScriptPatch_StoneGame.bin", ec))
        return std::nullopt;
    return stored->kind;
}

// Sets a content folder aside in one rename, to the removal name beside it (the same file system wherever the
// content folder lies), then deletes it there. A removal cut short leaves the content whole or gone from the
// listing, never half there; clear_leftovers finishes it. Where the rename fails nothing is deleted.
std::expected<void, std::error_code> set_aside_and_remove(const fs::path& folder) {
    // A leftover from an earlier removal has to go first, since a folder cannot be renamed onto
    // one that still has entries.
    const fs::path aside = folder.parent_path() / removal_name;
    if (auto cleared = platform::remove_path(aside); !cleared) return cleared;
    std::error_code ec;
    fs::rename(folder, aside, ec);
    if (ec) return std::unexpected(ec);
    (void)platform::sync_folder(folder.parent_path());
    // The content is gone from the listing; what the deletion leaves, the next content command clears.
    (void)platform::remove_path(aside);
    return {};
}

} // namespace

// The name is fixed so that a later command can find and clear what an interrupted extraction
// left.
fs::path extraction_dir(const fs::path& saves) {
    return saves / ".dlc-from-zip";
}

fs::path removal_dir(const fs::path& saves) {
    return content_dir(saves) / removal_name;
}

void clear_leftovers(const fs::path& saves) {
    (void)platform::remove_path(extraction_dir(saves));
    (void)platform::remove_path(removal_dir(saves));
    // Where earlier versions set a removal aside.
    (void)platform::remove_path(saves / removal_name);
}

fs::path patch_dir(const fs::path& runtime_folder) {
    return runtime_folder / "dlc" / "script-patch";
}

std::expected<std::string, std::string> install_content_package(const ContentFolders& folders,
                                                                const fs::path& package,
                                                                std::chrono::milliseconds tool_limit) {
    auto head = read_head(package, header_size);
    if (!head)
        return std::unexpected("cannot read " + platform::path_text(package) + ": " +
                               system_text(head.error()));
    const std::string& header = *head;
    // The magic is tested before the full length, so a short text file is called no package, while
    // a 500-byte file starting with "LIVE" is called damaged. Past both checks every header offset
    // used below is in range.
    if (header.size() < 4 || !is_package_magic(std::string_view(header).substr(0, 4)))
        return std::unexpected(std::string("it is not an Xbox 360 content package"));
    if (header.size() < header_size)
        return std::unexpected(std::string("the package is damaged: its header is cut short"));
    const auto* title_bytes = reinterpret_cast<const std::uint8_t*>(header.data() + 864);
    if (!ascii::equal_ignoring_case(versions::digest_to_hex({title_bytes, 4}), versions::GAME_TITLE_ID))
        return std::unexpected(std::string("it is not content for Stonereach 3"));
    if (big_endian_u32(header, 836) != 2)
        return std::unexpected(std::string("it is not downloadable content (a Marketplace package)"));
    const auto* id_bytes = reinterpret_cast<const std::uint8_t*>(header.data() + 812);
    // An unknown content id does not stop the install; it only means that no pack record is
    // written.
    auto pack = find_known_pack(versions::digest_to_hex({id_bytes, 20}));

    auto report =
        run_runtime_tool(folders.runtime,
                         {option("--game_data_root=", folders.game),
                          option("--user_data_root=", folders.saves), option("--install_content=", package)},
                         tool_limit);
    // Failure comes in two layers: the outer one means the tool gave no usable report, the inner
    // `ok` flag that the runtime reported a failed install.
    if (!report) {
        if (report.error().kind == ToolFailureKind::TimedOut)
            return std::unexpected(std::string("the runtime did not finish the installation"));
        return std::unexpected(report.error().text);
    }
    if (!report->ok) return std::unexpected(report->error);

    // From here on the runtime has already installed the content, so an error returned below does
    // not mean that nothing was installed.
    if (pack && !package.filename().empty()) {
        auto list = read_dlc_packages(folders.saves);
        // Installing the same pack again overwrites its entry with the new file name.
        list[std::string(pack->key)] = platform::path_text(package.filename());
        if (auto written = write_dlc_packages(folders.saves, list); !written)
            return std::unexpected(written.error());
    }
    // The listing is read after the install, so a campaign that has just arrived counts. Without a
    // campaign the patch waits until campaign_launch_arguments asks for it.
    if (campaign_folder(installed_content(folders.saves))) {
        if (auto patched = make_campaign_patch(folders); !patched) return std::unexpected(patched.error());
    }
    return report->display_name;
}

std::expected<std::string, std::string> install_from_file(const ContentFolders& folders, const fs::path& file,
                                                          const ZipLimits& limits,
                                                          std::chrono::milliseconds tool_limit) {
    auto head = read_head(file, 4);
    // An unreadable file also takes this path: install_content_package reads it again and words
    // the error.
    if (!head || *head != zip_signature) return install_content_package(folders, file, tool_limit);

    const fs::path work = extraction_dir(folders.saves);
    (void)platform::remove_path(work);
    // The lambda gathers the early returns, so each of them still passes the removal of the work
    // folder below.
    auto result = [&]() -> std::expected<std::string, std::string> {
        auto extracted = extract_first_package(file, work, limits);
        if (!extracted) return std::unexpected(extracted.error());
        // The outer value tells whether extraction worked, the inner one whether the archive held
        // a package at all.
        if (!*extracted) return std::unexpected(std::string("the .zip has no Xbox 360 content package"));
        return install_content_package(folders, **extracted, tool_limit);
    }();
    (void)platform::remove_path(work);
    return result;
}

std::optional<std::string> game_fingerprint(const fs::path& game) {
    std::error_code ec;
    // A disc image is identified by size and time, which avoids hashing the whole image; for a
    // folder one file is hashed. The "disc image " prefix keeps the two forms apart.
    if (fs::is_regular_file(game, ec)) {
        auto stamp = size_and_time(game);
        if (!stamp) return std::nullopt;
        return "disc image " + *stamp;
    }
    sha256::Hasher hasher;
    // A true result from update_file means the file could not be hashed.
    if (hasher.update_file(game / "StoneGame/CookedXbox360/StoneGame.xxx")) return std::nullopt;
    return hasher.finish_hex();
}

std::optional<std::string> runtime_fingerprint(const fs::path& runtime_folder) {
    return size_and_time(runtime_folder / runtime::RUNTIME_EXE);
}

std::expected<ContentKind, std::string> make_campaign_patch(const ContentFolders& folders) {
    auto game = game_fingerprint(folders.game);
    auto runtime = runtime_fingerprint(folders.runtime);
    if (!game || !runtime)
        return std::unexpected(std::string("the game files or the runtime cannot be read"));
    const auto installed = installed_content(folders.saves);
    // The kind stays empty until the tool has run, as only its report can settle it.
    PatchManifest manifest{*game, *runtime, folder_names(installed), std::nullopt};

    const fs::path patch = patch_dir(folders.runtime);
    if (auto kind = reusable_patch(patch, manifest)) return *kind;

    (void)platform::remove_path(patch);
    auto report =
        run_runtime_tool(folders.runtime,
                         {option("--game_data_root=", folders.game),
                          option("--user_data_root=", folders.saves), option("--make_dlc_patch=", patch)},
                         patch_limit);
    if (!report) return std::unexpected(report.error().text);
    if (!report->ok) return std::unexpected(report->error);
    // The tool's own answer wins. If it names no kind, an installed campaign gives DuskWarden and
    // anything else None.
    manifest.kind = report->kind                 ? *report->kind
                    : campaign_folder(installed) ? ContentKind::DuskWarden
                                                 : ContentKind::None;

    std::error_code ec;
    fs::create_directories(patch, ec);
    if (ec) return std::unexpected("cannot create " + platform::path_text(patch) + ": " + ec.message());
    // The manifest is written last, and the old one went with the folder before the run. A build
    // cut short therefore leaves no manifest, and the next call builds again.
    if (auto written = platform::write_file_atomic(patch / "dlc_patch.json", manifest_text(manifest));
        !written)
        return std::unexpected("cannot write the patch manifest: " + written.error().message());
    return *manifest.kind;
}

std::vector<std::string> campaign_launch_arguments(const fs::path& runtime_folder,
                                                   const std::optional<fs::path>& game,
                                                   const fs::path& saves) {
    // Every failure in this function ends in an empty list, so a content problem costs the add-on
    // but does not report an error to the launch.
    if (!game) return {};
    auto lock = lock_content();
    if (!lock) return {};
    const auto installed = installed_content(saves);
    if (installed.empty()) return {};
    auto kind = make_campaign_patch({runtime_folder, *game, saves});
    if (!kind) return {};
    const std::string update_root = option("--update_data_root=", patch_dir(runtime_folder));
    switch (*kind) {
    case ContentKind::DuskWarden:
        // A DuskWarden patch alone is not enough: without the campaign folder neither option is
        // passed.
        if (campaign_folder(installed)) return {update_root, "--dlc_campaign=true"};
        return {};
    case ContentKind::Characters:
        return {update_root};
    case ContentKind::None:
        return {};
    }
    return {};
}

DlcState collect_dlc_state(const fs::path& runtime_folder, const std::optional<fs::path>& game,
                           const fs::path& saves, bool runtime_ready) {
    const auto installed = installed_content(saves);
    const auto campaign = campaign_folder(installed);

    DlcStatus campaign_status = DlcStatus::NotInstalled;
    if (campaign) {
        // The runtime check comes first, so with both the runtime not ready and no game set the
        // status is NeedsRuntime. The patch is built only when both are there, which can make this
        // query run the tool.
        if (!runtime_ready)
            campaign_status = DlcStatus::NeedsRuntime;
        else if (!game)
            campaign_status = DlcStatus::Unsupported;
        else {
            auto kind = make_campaign_patch({runtime_folder, *game, saves});
            // A failed patch and a patch of another kind both show as Unsupported; the error text
            // is dropped.
            campaign_status =
                kind && *kind == ContentKind::DuskWarden ? DlcStatus::Ready : DlcStatus::Unsupported;
        }
    }

    std::vector<std::string> packs;
    std::vector<fs::path> pack_folders;
    for (const auto& pack : known_packs()) {
        if (auto folder = known_pack_folder(saves, pack.key)) {
            packs.emplace_back(pack.key);
            pack_folders.push_back(*folder);
        }
    }

    DlcState state;
    state.entries = dlc_entries(campaign_status, packs);
    for (const auto& folder : installed) {
        // Only folders that no entry accounts for are counted: with the campaign, one known pack
        // and one unknown package installed, the count rises by one.
        bool claimed = (campaign && *campaign == folder) ||
                       std::ranges::find(pack_folders, folder) != pack_folders.end();
        if (!claimed) ++state.other_packages;
    }
    state.packages = folder_names(installed);
    state.dusk_warden = campaign.has_value();
    state.dusk_warden_playable = campaign_status == DlcStatus::Ready;
    return state;
}

std::expected<void, std::string> remove_installed_dlc(const fs::path& saves, const std::string& id) {
    auto folder =
        id == campaign_key ? campaign_folder(installed_content(saves)) : known_pack_folder(saves, id);
    if (!folder) return std::unexpected(std::string("it is not installed"));
    if (auto removed = set_aside_and_remove(*folder); !removed)
        return std::unexpected("cannot remove " + platform::path_text(*folder) + ": " +
                               removed.error().message());
    // The record goes only after the folder has left the listing, so a failed removal keeps both.
    // The patch is not touched here: its manifest names the old set of folders, so the next
    // make_campaign_patch rebuilds it.
    auto list = read_dlc_packages(saves);
    if (list.erase(id) > 0) {
        if (auto written = write_dlc_packages(saves, list); !written) return std::unexpected(written.error());
    }
    return {};
}

} // namespace dlc
