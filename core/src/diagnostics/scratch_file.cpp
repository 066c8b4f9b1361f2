/*
 * Keeps temporary text in a file that has no name in its folder, and reads it back line by line
 * within a bounded buffer. ScratchFile::create opens the file, append writes at the end and counts
 * the size, and read_at fetches any range. LineReader::next hands out lines from its buffer and
 * calls fill when it needs more. A returned line is a view into that buffer, so it must be used or
 * copied before the next call.
 */
#include "diagnostics/scratch_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <unistd.h>

namespace diagnostics {

namespace {

// Must come right after the failed call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// True for 0x80 to 0xbf, the bytes of a UTF-8 character after its first.
bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// A file created exclusively under a fresh name and removed again, for file systems without O_TMPFILE.
std::expected<platform::Fd, std::error_code> named_then_removed(const std::filesystem::path& folder) {
    static thread_local std::mt19937_64 bits{std::random_device{}()};
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto path = folder / fmt::format(".diagnostic-scratch.{}.{:016x}", ::getpid(), bits());
        platform::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            // Only a name already taken is worth another try with new random bits.
            if (errno == EEXIST) continue;
            return std::unexpected(last_error());
        }
        ::unlink(path.c_str());
        return fd;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

} // namespace

std::expected<ScratchFile, std::error_code> ScratchFile::create(const std::filesystem::path& folder) {
    platform::Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valid()) return ScratchFile(std::move(fd));
    // These codes can mean that O_TMPFILE is not supported here; others, such as a missing folder,
    // are returned at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(last_error());
    auto named = named_then_removed(folder);
    if (!named) return std::unexpected(named.error());
    return ScratchFile(std::move(*named));
}

std::expected<void, std::error_code> ScratchFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may be partial, so size_ grows with each one and the next continues there.
        auto n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<void, std::error_code> ScratchFile::read_at(std::uint64_t offset, std::size_t length,
                                                          std::string& into) const {
    into.resize(length);
    std::size_t got = 0;
    while (got < length) {
        auto n = ::pread(fd_.get(), into.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // At the end of the file the result is shorter than asked for, not an error.
    into.resize(got);
    return {};
}

// The minimum of 8 makes sure a piece is never empty: a kept carriage return and a whole four-byte
// character still leave three bytes.
LineReader::LineReader(const ScratchFile& file, std::size_t line_limit)
    : file_(file), limit_(std::max<std::size_t>(line_limit, 8)) {
    // fill runs with less than limit_ bytes left and adds at most limit_.
    buffer_.reserve(2 * limit_);
}

// Reads up to `limit_` more bytes behind what is left, which moves to the front; false at the end or on a
// failure, with the buffer as it was.
bool LineReader::fill() {
    if (offset_ >= file_.size()) return false;
    if (auto read = file_.read_at(offset_, limit_, chunk_); !read) {
        error_ = read.error();
        return false;
    }
    if (chunk_.empty()) return false;
    offset_ += chunk_.size();
    buffer_.erase(0, start_);
    start_ = 0;
    buffer_ += chunk_;
    return true;
}

std::optional<LineReader::Line> LineReader::next() {
    for (;;) {
        std::string_view rest = std::string_view(buffer_).substr(start_);
        if (auto feed = rest.find('\n'); feed != std::string_view::npos) {
            auto text = rest.substr(0, feed);
            if (text.ends_with('\r')) text.remove_suffix(1);
            start_ += feed + 1;
            Line line{text, !in_long_line_, true};
            in_long_line_ = false;
            return line;
        }
        if (rest.size() >= limit_) {
            // A piece of a long line: cut before a whole character, keeping a carriage return for the next
            // piece in case a line feed follows it.
            std::size_t cut = rest.size();
            if (rest[cut - 1] == '\r') --cut;
            std::size_t back = cut;
            while (back > 0 && cut - back < 4 && continuation_byte(rest[back - 1]))
                --back;
            // Moves the last multi-byte character to the next piece: "ab" followed by 0xc3 0x96 is
            // cut after "ab".
            if (back > 0 && cut - back < 4 && static_cast<unsigned char>(rest[back - 1]) >= 0xc0) cut = back - 1;
            start_ += cut;
            in_long_line_ = true;
            return Line{rest.substr(0, cut), false, false};
        }
        if (!fill()) {
            // After a read error the unfinished rest is held back, so a broken line is not taken
            // for a whole one.
            if (!error_ && !rest.empty()) {
                start_ = buffer_.size();
                Line line{rest, !in_long_line_, true};
                in_long_line_ = false;
                return line;
            }
            return std::nullopt;
        }
    }
}

} // namespace diagnostics
