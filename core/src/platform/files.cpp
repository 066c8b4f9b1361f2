#include "platform/files.hpp"

namespace platform {

namespace fs = std::filesystem;

std::expected<void, std::error_code> copy_tree(const fs::path& from, const fs::path& to, FolderLinks links) {
    std::error_code ec;
    auto status = links == FolderLinks::Follow ? fs::status(from, ec) : fs::symlink_status(from, ec);
    if (ec) return std::unexpected(ec);
    if (!fs::is_directory(status)) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(ec);
        return {};
    }
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec);
    fs::directory_iterator it(from, ec), end;
    if (ec) return std::unexpected(ec);
    for (; it != end; it.increment(ec)) {
        auto name = it->path().filename();
        if (auto copied = copy_tree(from / name, to / name, links); !copied) return copied;
    }
    if (ec) return std::unexpected(ec);
    return {};
}

} // namespace platform
