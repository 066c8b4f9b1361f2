// Writing zip archives of deflated files, on zlib: every entry a regular file (mode 0644, made by Unix) dated
// 1980-01-01 00:00, without extra fields, folder entries, comments or zip64. Entries are compressed as their
// bytes arrive, so an entry of any size passes through fixed buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zip_writer {

/// A failure of the writer: `io` is set when the file underneath failed, else `message` says what was wrong.
struct ZipError {
    std::error_code io;
    std::string message;
};

/// One archive written into an open, seekable file (not owned) from its current position: begin_entry,
/// write any number of times, end_entry, for each entry in order, then finish for the central directory.
/// An entry's header is written first and its checksum and sizes filled in at end_entry. After a failure the
/// archive is unusable. Fails with the system's error of a write, when zlib refuses, or when the archive
/// would need zip64 (an entry or the archive of 4 GiB or more, 65,535 entries or more).
class ZipStream {
  public:
    explicit ZipStream(int fd, int level = 6);
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    std::expected<void, ZipError> begin_entry(std::string name);
    std::expected<void, ZipError> write(std::string_view bytes);
    std::expected<void, ZipError> end_entry();
    std::expected<void, ZipError> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/// One whole archive of in-memory files, in order: each (name, bytes) deflated at level 6.
std::expected<void, ZipError> write_zip(int fd,
                                        const std::vector<std::pair<std::string, std::string_view>>& files);

} // namespace zip_writer
