// Downloadable content: installing packages through the runtime, the campaign add-on's script patch and
// its launch options, the content state and removal. The content operations expect the caller to hold
// the content lock (dlc_store.hpp); campaign_launch_arguments takes it itself.
#pragma once

#include "content/dlc_records.hpp"
#include "content/dlc_store.hpp"
#include "content/dlc_tool.hpp"
#include "content/dlc_zip.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dlc {

/// The folders a content operation works with.
struct ContentFolders {
    std::filesystem::path runtime;
    std::filesystem::path game; ///< the configured game folder or disc image
    std::filesystem::path saves;
};

/// The extraction folder of a .zip install: ".dlc-from-zip" in the saves folder.
std::filesystem::path extraction_dir(const std::filesystem::path& saves);

/// Checks a package's header, has the runtime install it, records a known pack's file in
/// dlc-packages.json and brings the campaign patch up to date when the campaign add-on is installed.
/// Answers the runtime's display name of the content, or the failure text. `tool_limit` bounds the runtime's
/// install (tests shorten it).
std::expected<std::string, std::string>
install_content_package(const ContentFolders& folders, const std::filesystem::path& package,
                        std::chrono::milliseconds tool_limit = install_limit);

/// Installs a chosen file: a .zip (by its first four bytes) has its first package extracted into the
/// extraction folder and installed, the folder removed on every way out; any other file is installed as a
/// package.
std::expected<std::string, std::string>
install_from_file(const ContentFolders& folders, const std::filesystem::path& file,
                  const ZipLimits& limits = {}, std::chrono::milliseconds tool_limit = install_limit);

/// Where a removal puts a content folder before it deletes it: the removal name in the content folder.
std::filesystem::path removal_dir(const std::filesystem::path& saves);

/// Removes what a content operation that was cut short left in the saves folder: the extraction folder of
/// a .zip install and the folders a removal had set aside. The caller holds the content lock.
void clear_leftovers(const std::filesystem::path& saves);

/// The campaign patch folder: the runtime folder joined with dlc/script-patch.
std::filesystem::path patch_dir(const std::filesystem::path& runtime_folder);

/// "disc image SIZE:MTIME" for a file, else the SHA-256 of StoneGame/CookedXbox360/StoneGame.xxx of the
/// folder; nothing when it cannot be read.
std::optional<std::string> game_fingerprint(const std::filesystem::path& game);

/// "SIZE:MTIME" of the runtime folder's orvan.exe; nothing when it cannot be read.
std::optional<std::string> runtime_fingerprint(const std::filesystem::path& runtime_folder);

/// Reuses the campaign patch when its manifest matches the game, the runtime and the installed folders
/// (and its patch file exists unless its kind is none); else has the runtime build it again and writes the
/// manifest. Answers the patch's kind or a failure text.
std::expected<ContentKind, std::string> make_campaign_patch(const ContentFolders& folders);

/// The runtime options that make the game use the installed campaign content; none without a game, without
/// installed content or when the patch fails. Takes the content lock. Never fails.
std::vector<std::string> campaign_launch_arguments(const std::filesystem::path& runtime_folder,
                                                   const std::optional<std::filesystem::path>& game,
                                                   const std::filesystem::path& saves);

/// The content state: the entries, the uncounted other packages, every installed folder's name and the
/// campaign add-on's flags. Builds the patch when the add-on is installed, the runtime ready and a game set.
DlcState collect_dlc_state(const std::filesystem::path& runtime_folder,
                           const std::optional<std::filesystem::path>& game,
                           const std::filesystem::path& saves, bool runtime_ready);

/// Removes the folder of a content key and its entry of dlc-packages.json; fails with "it is not
/// installed", "cannot remove PATH: ERROR" or the list writer's text. The folder is first renamed to the
/// removal folder beside it in one step and only then deleted, so a removal cut short never leaves part of
/// the content installed; clear_leftovers finishes it. A folder that cannot be renamed stays whole.
std::expected<void, std::string> remove_installed_dlc(const std::filesystem::path& saves,
                                                      const std::string& id);

} // namespace dlc
