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
constexpr std::uint16_t version_made_by = (3u << 8) | 20u; // Unix, 2.0
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t dos_time_midnight = 0;
constexpr std::uint16_t dos_date_1980_01_01 = (0u << 9) | (1u << 5) | 1u;
constexpr std::uint32_t unix_regular_0644 = 0100644u << 16;
constexpr std::uint16_t flag_utf8_name = 1u << 11;
constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint16_t flags_for(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return flag_utf8_name;
    return 0;
}

// The fields the local header and the central record share, from "version needed" to the name's length.
void put_common(std::string& out, const DeflatedEntry& entry) {
    put16(out, version_needed);
    put16(out, flags_for(entry.name));
    put16(out, method_deflate);
    put16(out, dos_time_midnight);
    put16(out, dos_date_1980_01_01);
    put32(out, entry.crc);
    put32(out, static_cast<std::uint32_t>(entry.data.size()));
    put32(out, static_cast<std::uint32_t>(entry.size));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, 0); // no extra field
}

std::expected<void, ZipError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ZipError{std::error_code(errno, std::system_category()), {}});
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::unexpected<ZipError> too_large() {
    return std::unexpected(ZipError{{}, "the archive is too large for a zip file without zip64"});
}

} // namespace

std::expected<DeflatedEntry, ZipError> deflate_entry(std::string name, std::string_view bytes, int level) {
    if (bytes.size() >= max32 || name.size() > 0xffff) return too_large();
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(ZipError{{}, "zlib could not start deflate"});
    DeflatedEntry entry;
    entry.name = std::move(name);
    entry.size = bytes.size();
    entry.crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    entry.data.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(entry.data.data());
    stream.avail_out = static_cast<uInt>(entry.data.size());
    int status = deflate(&stream, Z_FINISH);
    entry.data.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return std::unexpected(ZipError{{}, "zlib could not deflate " + entry.name});
    if (entry.data.size() >= max32) return too_large();
    return entry;
}

std::expected<void, ZipError> write_zip(int fd, const std::vector<const DeflatedEntry*>& entries) {
    if (entries.size() >= 0xffff) return too_large();
    std::string central;
    std::uint64_t offset = 0;
    for (const auto* entry : entries) {
        if (offset >= max32) return too_large();
        put32(central, central_signature);
        put16(central, version_made_by);
        put_common(central, *entry);
        put16(central, 0); // no comment
        put16(central, 0); // disk 0
        put16(central, 0); // internal attributes
        put32(central, unix_regular_0644);
        put32(central, static_cast<std::uint32_t>(offset));
        central += entry->name;

        std::string local;
        put32(local, local_signature);
        put_common(local, *entry);
        local += entry->name;
        if (auto written = write_all(fd, local); !written) return written;
        if (auto written = write_all(fd, entry->data); !written) return written;
        offset += local.size() + entry->data.size();
    }
    if (offset >= max32 || central.size() >= max32) return too_large();
    std::string end;
    put32(end, end_signature);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint16_t>(entries.size()));
    put16(end, static_cast<std::uint16_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0); // no comment
    if (auto written = write_all(fd, central); !written) return written;
    return write_all(fd, end);
}

} // namespace zip_writer
