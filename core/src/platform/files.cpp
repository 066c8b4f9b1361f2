#include "platform/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor once, keeping the first error seen.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    /// Closes now and reports a failed close (a deferred write error on some file systems).
    std::error_code close() {
        int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? last_error() : std::error_code{};
    }

private:
    int fd_;
};

} // namespace

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(last_error());
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    if (auto ec = fd.close()) return std::unexpected(ec);
    return {};
}

std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    return {};
}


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
