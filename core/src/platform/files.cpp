#include "platform/files.hpp"

#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

namespace {

// A name no other writer picks: the target's name, the process id and random bits, dot-named so the saves and
// content listings, which skip dot names, never show it.
std::filesystem::path unique_temporary_for(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 bits{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%d.%016llx.tmp", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(bits()));
    return path.parent_path() / ("." + path.filename().string() + suffix);
}

} // namespace

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode) {
    Fd fd;
    std::filesystem::path temporary;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temporary = unique_temporary_for(path);
        fd = Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
        if (!fd.valid() && errno != EEXIST) return std::unexpected(last_error());
    }
    if (!fd.valid()) return std::unexpected(std::make_error_code(std::errc::file_exists));
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        fd.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(ec);
    };
    for (std::string_view rest = bytes; !rest.empty();) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (auto ec = close_now(fd)) return fail(ec);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());
    auto folder = path.parent_path();
    (void)sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    return {};
}

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(last_error());
    return {};
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing the descriptor releases the flock
}

std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path& lock_path, bool wait) {
    Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(last_error());
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::unexpected(last_error());
    }
    return FileLock(fd.release());
}

std::filesystem::path lock_path_for(const std::filesystem::path& path) {
    return path.parent_path() / (path.filename().string() + ".lock");
}

std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (static_cast<unsigned long long>(info.st_size) > limit)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<size_t>(n) > limit) // grew while being read
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        bytes.append(buffer, static_cast<size_t>(n));
    }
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
