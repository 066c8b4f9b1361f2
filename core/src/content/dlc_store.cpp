/*
 * Finds installed content folders below a saves folder, keeps the list that maps content keys to
 * folder names, and hands out the lock for content work. A look-up asks the list first and then
 * compares folder names with the known ids. Trouble with reading gives an empty or shorter result,
 * while writing and locking report an error text. The look-up and list functions do not take the
 * lock themselves: a caller that needs exclusion keeps the result of lock_content alive around its
 * calls.
 */
#include "content/dlc_store.hpp"

#include "util/ascii.hpp"
#include "util/strict_json.hpp"
#include "build/paths.hpp"
#include "platform/folders.hpp"
#include "build/versions.hpp"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

namespace dlc {

namespace fs = std::filesystem;

fs::path content_dir(const fs::path& saves) {
    return saves / "0000000000000000" / versions::GAME_TITLE_ID / "00000002";
}

std::vector<fs::path> installed_content(const fs::path& saves) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(content_dir(saves), ec);
    if (ec) return folders;
    // increment(ec) is used because ++ would throw on a failure. The folders found up to then are
    // still sorted and returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // An entry whose type cannot be read counts as no folder, and the walk goes on.
        std::error_code kind_error;
        if (it->path().filename() == removal_name) continue;
        if (fs::is_directory(it->path(), kind_error)) folders.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes "the first folder that matches" the same on
    // each run.
    std::ranges::sort(folders);
    return folders;
}

std::optional<fs::path> campaign_folder(const std::vector<fs::path>& installed) {
    return versions::find_game_data_folder(installed);
}

std::optional<KnownPack> find_known_pack(std::string_view content_id) {
    for (const auto& pack : known_packs())
        if (pack.content_id == content_id) return pack;
    return std::nullopt;
}

namespace {
// One ordinary file name: no separator, not "." or "..", not empty.
bool is_plain_name(const std::string& name) {
    // Keeps a name read from the list from leading out of the content folder. "a/b" has two parts
    // and so has "a/", whose second part is empty; a name that starts at a root is refused before
    // that.
    fs::path path(name);
    if (path.empty() || path.has_root_path()) return false;
    if (std::distance(path.begin(), path.end()) != 1) return false;
    return name != "." && name != "..";
}
} // namespace

std::optional<fs::path> known_pack_folder(const fs::path& saves, std::string_view key) {
    auto listed = read_dlc_packages(saves);
    // The list is asked for any key, known pack or not. When it names a folder that is gone, the
    // search below still runs.
    if (auto it = listed.find(std::string(key)); it != listed.end() && is_plain_name(it->second)) {
        fs::path candidate = content_dir(saves) / it->second;
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    for (const auto& pack : known_packs()) {
        if (pack.key != key) continue;
        // Only the folder's name is lower-cased, so a content_id has to be lower-case itself to
        // match.
        for (const auto& folder : installed_content(saves))
            if (ascii::to_lower(platform::path_text(folder.filename())).starts_with(pack.content_id))
                return folder;
        break;
    }
    return std::nullopt;
}

PackageList read_dlc_packages(const fs::path& saves) {
    PackageList packages;
    auto bytes = platform::read_small_file(saves / "dlc-packages.json");
    if (!bytes || !platform::is_valid_utf8(*bytes)) return packages;
    auto doc = util::parse_strict_json(*bytes);
    if (!doc || !doc->value.is_object()) return packages;
    for (const auto& [key, value] : doc->value.items()) {
        // One value that is not a text discards the whole list, including the entries already
        // read.
        if (!value.is_string()) return {};
        packages[key] = value.get<std::string>();
    }
    return packages;
}

std::string dlc_packages_text(const PackageList& packages) {
    // Made as an object explicitly, as an empty list would otherwise be written as null.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, name] : packages)
        object[platform::lossy_utf8(key)] = platform::lossy_utf8(name);
    return object.dump(2);
}

std::expected<void, std::string> write_dlc_packages(const fs::path& saves, const PackageList& packages) {
    auto written = platform::write_file_atomic(saves / "dlc-packages.json", dlc_packages_text(packages));
    if (!written) return std::unexpected("cannot write dlc-packages.json: " + written.error().message());
    return {};
}

namespace {
// The descriptor of the content lock this process holds, or -1.
std::atomic<int> held_lock_descriptor{-1};
} // namespace

ContentLock::ContentLock(std::unique_lock<std::mutex> local, platform::FileLock shared)
    : local_(std::move(local)), shared_(std::move(shared)) {
    // Reads the member, since the parameter `shared` has been moved from by now.
    held_lock_descriptor.store(shared_.descriptor());
}

ContentLock::~ContentLock() {
    // A moved-from ContentLock is destroyed too, while its successor still holds the lock; the
    // test relies on held() being false for it. This body runs before the members let go, so the
    // descriptor is withdrawn before another holder can store its own.
    if (shared_.held()) held_lock_descriptor.store(-1);
}

std::optional<int> held_content_lock() {
    const int descriptor = held_lock_descriptor.load();
    if (descriptor < 0) return std::nullopt;
    return descriptor;
}

std::expected<ContentLock, std::string> lock_content() {
    auto data = paths::data_dir();
    if (!data) return std::unexpected(data.error());
    std::error_code ec;
    fs::create_directories(*data, ec);
    // One mutex for all calls in the process, taken before the file lock so that threads queue
    // here first. It is not recursive: a thread that still holds a ContentLock must not call this
    // again. If the file lock fails, `local` releases the mutex on return.
    static std::mutex local_mutex;
    std::unique_lock local(local_mutex);
    auto shared = platform::lock_file(platform::lock_path_for(*data / "content"));
    if (!shared)
        return std::unexpected("cannot lock " + platform::path_text(*data / "content.lock") + ": " +
                               shared.error().message());
    return ContentLock(std::move(local), std::move(*shared));
}

} // namespace dlc
