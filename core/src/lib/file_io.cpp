/*
 * Reads and writes whole files through POSIX descriptors, looping because one call may move only
 * part of the bytes. Calls interrupted by a signal are repeated, and other failures close the
 * descriptor and return the system's error.
 */
#include "lib/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lib {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
} // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        // A folder can be opened read-only, so it is this read that fails for one, with EISDIR.
        if (got < 0) {
            if (errno == EINTR) continue;
            // Taken before close, which may overwrite errno.
            auto error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// The old content is gone once open succeeds, so a later failure leaves an empty or partly written
// file. Mode 0644 matters only when the file is created.
std::error_code write_file_in_place(const std::filesystem::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            auto error = last_error();
            ::close(fd);
            return error;
        }
        // A short write keeps the rest for the next pass: 60 of 100 bytes written leaves 40.
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return last_error();
    return {};
}

} // namespace lib
