/*
 * Writes a zip archive straight to a file descriptor, compressing each entry as its bytes arrive.
 * begin_entry writes a local header with placeholder checksum and sizes, write feeds the bytes
 * through deflate, and end_entry drains the compressor and goes back to fill in the header. finish
 * then builds the central directory from the records kept in State. State::offset counts the bytes
 * written in sequence, which gives every header its position. Whatever would not fit the format's
 * 16-bit and 32-bit fields is refused.
 */
#include "diagnostics/zip_writer.hpp"

#include <cerrno>
#include <limits>
#include <unistd.h>
#include <zlib.h>

namespace zip_writer {

namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint16_t version_needed = 20;               // deflate
// The high byte 3 tells readers that the external attributes carry a Unix mode.
constexpr std::uint16_t version_made_by = (3u << 8) | 20u; // Unix, 2.0
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t dos_time_midnight = 0;
// The year since 1980 stands above bit 9, the month in bits 5 to 8 and the day below. Month and
// day count from 1, so the earliest date is 0x0021, not 0.
constexpr std::uint16_t dos_date_1980_01_01 = (0u << 9) | (1u << 5) | 1u;
constexpr std::uint32_t unix_regular_0644 = 0100644u << 16;
constexpr std::uint16_t flag_utf8_name = 1u << 11;
// The comparisons with this use >=, because zip64 reserves the all-ones value itself as a marker.
constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
// Where the checksum and the two sizes stand in a local header.
constexpr std::uint64_t local_crc_offset = 14;
constexpr std::size_t output_buffer_size = 256u << 10;
// zlib counts input in a uInt, which can be narrower than size_t; steps of 1 GiB fit it.
constexpr std::size_t max_input_step = 1u << 30;

struct EntryRecord {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;       ///< uncompressed
    std::uint64_t compressed = 0; ///< raw deflate stream
    std::uint64_t offset = 0;     ///< of its local header
};

// Zip fields are little-endian whatever the host's order: 0x0314 goes out as 14 03.
void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The flag is set only when a name has a byte outside ASCII, so plain names carry no flag.
std::uint16_t flags_for(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return flag_utf8_name;
    return 0;
}

// The fields the local header and the central record share, from "version needed" to the name's length.
void put_common(std::string& out, const EntryRecord& entry) {
    // The order and widths are fixed by the format. In a local header a 4-byte signature comes
    // first, then five 16-bit fields, so the checksum lands at 4 + 10 = 14, which is
    // local_crc_offset.
    put16(out, version_needed);
    put16(out, flags_for(entry.name));
    put16(out, method_deflate);
    put16(out, dos_time_midnight);
    put16(out, dos_date_1980_01_01);
    put32(out, entry.crc);
    put32(out, static_cast<std::uint32_t>(entry.compressed));
    put32(out, static_cast<std::uint32_t>(entry.size));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, 0); // no extra field
}

// Call it straight after the failed system call, before anything else can change errno.
std::unexpected<ZipError> system_error() {
    return std::unexpected(ZipError{std::error_code(errno, std::system_category()), {}});
}

std::unexpected<ZipError> too_large() {
    return std::unexpected(ZipError{{}, "the archive is too large for a zip file without zip64"});
}

} // namespace

struct ZipStream::State {
    int fd = -1;
    z_stream stream{};
    bool zlib_ready = false;
    bool in_entry = false;
    std::uint64_t offset = 0; ///< bytes of the archive written so far
    std::vector<EntryRecord> entries;
    std::string output = std::string(output_buffer_size, '\0');

    // A write may take only part of the bytes, so it repeats with the rest. The offset grows by
    // what was really written, and an interrupted call is simply tried again.
    std::expected<void, ZipError> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return system_error();
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    // Runs deflate over the input set in `stream` with `flush`, writing every full output buffer.
    std::expected<void, ZipError> deflate_input(int flush) {
        // Each round offers an empty output buffer. Without a finish, room left in the buffer
        // means all input was consumed; a full one may hide more output. With Z_FINISH only
        // Z_STREAM_END ends the loop. For example, 600 KiB of output takes rounds of 256, 256 and
        // 88 KiB. Z_BUF_ERROR is no failure here: it only says that a further round had nothing to
        // do.
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            int status = ::deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) return std::unexpected(ZipError{{}, "zlib could not deflate"});
            const std::size_t produced = output.size() - stream.avail_out;
            entries.back().compressed += produced;
            if (auto written = write_all(std::string_view(output.data(), produced)); !written) return written;
            if (flush == Z_FINISH ? status == Z_STREAM_END : stream.avail_out != 0) return {};
        }
    }
};

ZipStream::ZipStream(int fd, int level) : state_(std::make_unique<State>()) {
    state_->fd = fd;
    // Offsets count from the start of the file, as pwrite needs, even when the archive begins
    // further in. A failed lseek counts as 0.
    auto position = ::lseek(fd, 0, SEEK_CUR);
    state_->offset = position > 0 ? static_cast<std::uint64_t>(position) : 0;
    // Negative window bits give raw deflate without zlib's own header and trailer, as zip
    // requires. A constructor cannot return the failure, so begin_entry reports it.
    state_->zlib_ready =
        deflateInit2(&state_->stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

ZipStream::~ZipStream() {
    if (state_->zlib_ready) deflateEnd(&state_->stream);
}

std::expected<void, ZipError> ZipStream::begin_entry(std::string name) {
    auto& s = *state_;
    if (!s.zlib_ready) return std::unexpected(ZipError{{}, "zlib could not start deflate"});
    // The name's length and the number of entries are 16-bit fields. The + 1 counts the entry
    // being added, so 65,534 entries are the most accepted.
    if (name.size() > 0xffff || s.entries.size() + 1 >= 0xffff || s.offset >= max32) return too_large();
    // Starts a fresh stream while keeping the memory and level from deflateInit2.
    if (deflateReset(&s.stream) != Z_OK) return std::unexpected(ZipError{{}, "zlib could not start deflate"});
    EntryRecord entry;
    entry.name = std::move(name);
    entry.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    entry.offset = s.offset;
    std::string local;
    put32(local, local_signature);
    put_common(local, entry);
    local += entry.name;
    // The record must be in the list before any data comes, since write and deflate_input add to
    // entries.back(). The header text already holds its copy of the name.
    s.entries.push_back(std::move(entry));
    s.in_entry = true;
    return s.write_all(local);
}

std::expected<void, ZipError> ZipStream::write(std::string_view bytes) {
    auto& s = *state_;
    // Needs an entry begun before; the checksum and size cover the uncompressed bytes.
    auto& entry = s.entries.back();
    entry.crc = static_cast<std::uint32_t>(
        crc32_z(entry.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    entry.size += bytes.size();
    if (entry.size >= max32) return too_large();
    while (!bytes.empty()) {
        auto step = std::min(bytes.size(), max_input_step);
        // The cast is only for zlib's non-const pointer type; deflate does not change its input.
        s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        s.stream.avail_in = static_cast<uInt>(step);
        if (auto done = s.deflate_input(Z_NO_FLUSH); !done) return done;
        bytes.remove_prefix(step);
    }
    return {};
}

std::expected<void, ZipError> ZipStream::end_entry() {
    auto& s = *state_;
    // With no new input, Z_FINISH drains what deflate still holds. An entry without bytes also
    // passes here and gets its short but complete stream.
    s.stream.next_in = nullptr;
    s.stream.avail_in = 0;
    if (auto done = s.deflate_input(Z_FINISH); !done) return done;
    s.in_entry = false;
    const auto& entry = s.entries.back();
    // Checked apart from the uncompressed size, because data that does not compress grows
    // slightly.
    if (entry.compressed >= max32) return too_large();
    std::string fields;
    put32(fields, entry.crc);
    put32(fields, static_cast<std::uint32_t>(entry.compressed));
    put32(fields, static_cast<std::uint32_t>(entry.size));
    // Overwrites the 12 bytes from 14 to 25 of the entry's header. pwrite leaves the file position
    // alone, so the next entry still goes at the end.
    auto at = static_cast<off_t>(entry.offset + local_crc_offset);
    std::string_view left = fields;
    while (!left.empty()) {
        auto n = ::pwrite(s.fd, left.data(), left.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error();
        }
        left.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return {};
}

std::expected<void, ZipError> ZipStream::finish() {
    auto& s = *state_;
    if (s.offset >= max32) return too_large();
    std::string central;
    for (const auto& entry : s.entries) {
        put32(central, central_signature);
        put16(central, version_made_by);
        put_common(central, entry);
        put16(central, 0); // no comment
        put16(central, 0); // disk 0
        put16(central, 0); // internal attributes
        put32(central, unix_regular_0644);
        put32(central, static_cast<std::uint32_t>(entry.offset));
        central += entry.name;
    }
    if (central.size() >= max32) return too_large();
    // Taken before write_all moves the offset past the directory.
    const auto central_offset = s.offset;
    std::string end;
    put32(end, end_signature);
    put16(end, 0);
    put16(end, 0);
    // The format wants the count twice: for this disk and for the whole archive.
    put16(end, static_cast<std::uint16_t>(s.entries.size()));
    put16(end, static_cast<std::uint16_t>(s.entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(central_offset));
    put16(end, 0); // no comment
    if (auto written = s.write_all(central); !written) return written;
    return s.write_all(end);
}

// Stops at the first failure and leaves the descriptor open with whatever was written. An empty
// list gives just the 22-byte end record.
std::expected<void, ZipError> write_zip(int fd,
                                        const std::vector<std::pair<std::string, std::string_view>>& files) {
    ZipStream zip(fd);
    for (const auto& [name, bytes] : files) {
        if (auto done = zip.begin_entry(name); !done) return done;
        if (auto done = zip.write(bytes); !done) return done;
        if (auto done = zip.end_entry(); !done) return done;
    }
    return zip.finish();
}

} // namespace zip_writer
