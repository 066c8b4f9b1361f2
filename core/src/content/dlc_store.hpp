// Where installed downloadable content lives in the saves folder, the known map packs, the content-package
// list dlc-packages.json, and the one lock that keeps content operations from overlapping.
#pragma once

#include "platform/files.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dlc {

/// A known map pack: its content key and its Xbox 360 content id as 40 lower-case hexadecimal digits.
struct KnownPack {
    std::string_view key;
    std::string_view content_id;
};

/// The four known packs in order (ironwatchPack, emberTide, wildReach, rivalSurge). Built in from one
/// small source: the shipped table, or the test table (see core/CMakeLists.txt).
std::span<const KnownPack> known_packs();

/// The saves folder joined with 0000000000000000/3E7B19C4/00000002. Creates nothing.
std::filesystem::path content_dir(const std::filesystem::path& saves);

/// The name a removal gives a content folder that it sets aside, in the content folder itself: never an
/// installed package.
inline constexpr std::string_view removal_name = ".dlc-removing";

/// The content folder's sub-folders (links followed) but the removal's, sorted; empty when the folder cannot
/// be read.
std::vector<std::filesystem::path> installed_content(const std::filesystem::path& saves);

/// The first installed folder that holds the campaign add-on's game data
/// (StoneGame/CookedXbox360/SP_Bank_P.xxx).
std::optional<std::filesystem::path> campaign_folder(const std::vector<std::filesystem::path>& installed);

/// The first known pack whose content id equals the text byte for byte.
std::optional<KnownPack> find_known_pack(std::string_view content_id);

/// The installed folder of a content key: the folder the content-package list names for it when that is a
/// plain name of an existing folder; else, for a known pack, the first installed folder whose name
/// (lower-cased) begins with its content id.
std::optional<std::filesystem::path> known_pack_folder(const std::filesystem::path& saves,
                                                       std::string_view key);

using PackageList = std::map<std::string, std::string>;

/// dlc-packages.json of the saves folder; empty when it is missing, unreadable, not UTF-8 or not a JSON
/// object of texts.
PackageList read_dlc_packages(const std::filesystem::path& saves);

/// The list's text: keys in byte order, two-space indentation, no final newline, "{}" when empty.
std::string dlc_packages_text(const PackageList& packages);

/// Writes dlc-packages.json into the existing saves folder (replacing it in one step); fails with
/// "cannot write dlc-packages.json: " and the system's text.
std::expected<void, std::string> write_dlc_packages(const std::filesystem::path& saves,
                                                    const PackageList& packages);

/// Held while content is installed, removed, its campaign patch built or checked, or the saves folder
/// (which carries the content) moved: an in-process mutex and the cross-process lock file content.lock in
/// the per-user folder. Never hold it across a dialog. The runtime's content tool holds it too, for its whole
/// life (held_content_lock), so no launcher works under a tool that outlived the launcher that started it.
class ContentLock {
  public:
    ContentLock(std::unique_lock<std::mutex> local, platform::FileLock shared);
    ContentLock(ContentLock&&) noexcept = default;
    ContentLock& operator=(ContentLock&&) = delete;
    ~ContentLock();

  private:
    std::unique_lock<std::mutex> local_;
    platform::FileLock shared_;
};

/// Takes the content lock, waiting for other holders; fails with the per-user folder's or the lock file's
/// error text.
std::expected<ContentLock, std::string> lock_content();

/// The descriptor of the content lock while this process holds it (there is one holder at a time), for the
/// content tool to inherit; nothing otherwise.
std::optional<int> held_content_lock();

} // namespace dlc
