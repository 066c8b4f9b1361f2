// Scratch space for texts too large to hold in memory while the diagnostic archive is written: an unnamed
// file that disappears when closed, and a reader of its lines through a fixed buffer.
#pragma once

#include "platform/process.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace diagnostics {

/// A file without a name in `folder` (removed at once where the file system cannot make one unnamed), read
/// and written by this process only, gone when the object is destroyed or the process ends.
class ScratchFile {
  public:
    static std::expected<ScratchFile, std::error_code> create(const std::filesystem::path& folder);

    /// Adds bytes at the end.
    std::expected<void, std::error_code> append(std::string_view bytes);
    /// Up to `length` bytes from `offset` into `into` (fewer only at the end of the file).
    std::expected<void, std::error_code> read_at(std::uint64_t offset, std::size_t length,
                                                 std::string& into) const;
    std::uint64_t size() const { return size_; }

  private:
    explicit ScratchFile(platform::Fd fd) : fd_(std::move(fd)) {}
    platform::Fd fd_;
    std::uint64_t size_ = 0;
};

/// The lines of a scratch file as text_lines splits them (at line feeds, a carriage return before one
/// removed, no empty line after a final line feed), read through a buffer of about twice `line_limit`. A line
/// longer than `line_limit` comes in pieces, each cut before a whole character, with `whole` false; only the
/// last piece has `ends` true.
class LineReader {
  public:
    static constexpr std::size_t default_line_limit = 1u << 20;

    explicit LineReader(const ScratchFile& file, std::size_t line_limit = default_line_limit);

    struct Line {
        std::string_view text; ///< valid until the next call
        bool whole = true;     ///< a complete line, not a piece of a longer one
        bool ends = true;      ///< the end of its line (followed by a line feed or the end of the file)
    };
    /// The next line or piece; nothing at the end of the file or after a read failure (see error()).
    std::optional<Line> next();
    std::error_code error() const { return error_; }

  private:
    bool fill();
    const ScratchFile& file_;
    std::size_t limit_;
    std::string buffer_;
    std::string chunk_;
    std::size_t start_ = 0;
    std::uint64_t offset_ = 0;
    bool in_long_line_ = false;
    std::error_code error_;
};

} // namespace diagnostics
