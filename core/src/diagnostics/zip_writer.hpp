// Writing zip archives of deflated files, on zlib: every entry a regular file (mode 0644, made by Unix) dated
// 1980-01-01 00:00, without extra fields, folder entries, comments or zip64.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zip_writer {

/// One file's bytes, compressed once and ready to be written into any number of archives.
struct DeflatedEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0; ///< uncompressed
    std::string data;       ///< raw deflate stream
};

/// A failure of the writer: `io` is set when the file underneath failed, else `message` says what was wrong.
struct ZipError {
    std::error_code io;
    std::string message;
};

/// Compresses `bytes` with deflate at `level`. Fails (never on I/O) when zlib refuses or the entry would
/// need zip64 (4 GiB or more).
std::expected<DeflatedEntry, ZipError> deflate_entry(std::string name, std::string_view bytes, int level = 6);

/// Writes a whole archive of `entries`, in order, from the current position of the open file `fd`, and its
/// central directory. Fails with the system's error of a write, or when the archive would need zip64.
std::expected<void, ZipError> write_zip(int fd, const std::vector<const DeflatedEntry*>& entries);

} // namespace zip_writer
