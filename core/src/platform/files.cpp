#include "platform/files.hpp"

#include "platform/process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes the descriptor now, reporting a failed close (a deferred write error on some file systems).
std::error_code close_now(Fd& fd) { return ::close(fd.release()) != 0 ? last_error() : std::error_code{}; }

std::expected<void, std::error_code> write_bytes(const std::filesystem::path& path, std::string_view bytes,
                                                 bool sync) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(last_error());
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (sync && ::fsync(fd.get()) != 0) return std::unexpected(last_error());
    if (auto ec = close_now(fd)) return std::unexpected(ec);
    return {};
}

} // namespace

std::expected<void, std::error_code> read_file_chunks(const std::filesystem::path& path,
                                                      const std::function<void(std::string_view)>& chunk) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return {};
        chunk(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    std::string bytes;
    auto read = read_file_chunks(path, [&](std::string_view chunk) { bytes.append(chunk); });
    if (!read) return std::unexpected(read.error());
    return bytes;
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_bytes(path, bytes, false);
}

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
    return write_bytes(path, bytes, true);
}

std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    return {};
}

namespace fs = std::filesystem;

std::expected<void, std::error_code> remove_path(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(ec);
    }
    if (!fs::exists(status)) return {};
    if (fs::is_directory(status))
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

std::expected<void, std::error_code> copy_tree(const fs::path& from, const fs::path& to, FolderLinks links) {
    std::error_code ec;
    auto status = links == FolderLinks::CopyAsFile ? fs::symlink_status(from, ec) : fs::status(from, ec);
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
    const auto below = links == FolderLinks::FollowSource ? FolderLinks::CopyAsFile : links;
    for (; it != end; it.increment(ec)) {
        auto name = it->path().filename();
        if (auto copied = copy_tree(from / name, to / name, below); !copied) return copied;
    }
    if (ec) return std::unexpected(ec);
    return {};
}

} // namespace platform
