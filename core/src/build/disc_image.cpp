/*
 * Finds the game partition in a disc image, walks its directory tables and hands out bounded
 * readers over single files. Opening tries the known partition offsets and keeps the file handle,
 * size and root entry together; a path lookup then loads one table per path part, starting at that
 * root. Extents are checked against the image size before a table or a file is read. Reads give
 * their own position, so they share one handle without moving its offset. Extraction chains these
 * steps and copies the file through an atomic write.
 */
#include "build/disc_image.hpp"

#include "util/ascii.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace disc_image {

namespace {

Error system_error(int code) { return Error{Error::Kind::System, std::error_code(code, std::system_category()).message()}; }

Error damage(std::string detail) { return Error{Error::Kind::InvalidData, "damaged disc image: " + detail}; }

// Little-endian: the bytes 34 12 give 0x1234. Neither this nor le32 checks bounds, so the caller
// must know that the bytes exist.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Each byte is widened to 32 unsigned bits before the shift; as a plain int, a high byte of 0x80
// or more would be shifted into the sign bit.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Reads exactly buffer.size() bytes at `offset`, retrying interrupted reads.
Result<void> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from where the last read
    // stopped.
    while (done < buffer.size()) {
        ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        // The callers check the range against the size taken at opening, so this end is met when
        // the file has become shorter since.
        if (n == 0) return std::unexpected(Error{Error::Kind::System, "unexpected end of file"});
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

Result<std::size_t> DiscFileReader::read(std::span<std::uint8_t> buffer) {
    // The minimum is taken in 64 bits, before narrowing to size_t. An empty buffer also gives 0,
    // the same answer as the end of the entry.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
    if (want == 0) return 0;
    for (;;) {
        ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        // When the image ends early n is 0 and both counters stay, so remaining() is still above 0
        // after such a read.
        position_ += static_cast<std::uint64_t>(n);
        remaining_ -= static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
}

Result<std::optional<DiscImage>> open_disc_image(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a named pipe from stalling the open; it changes nothing for regular files.
    platform::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return std::unexpected(system_error(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(system_error(errno));
    // A size of zero or less becomes 0, which is too small for every partition offset, and the
    // answer is then nothing rather than an error.
    std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

    for (std::uint64_t partition : PARTITION_OFFSETS) {
        // The 28 bytes are the 20 of the magic, then the root table's sector and its size, 4 bytes
        // each. At partition 0 the image must hold at least 0x1001C bytes.
        if (size < partition + DESCRIPTOR_OFFSET + 28) continue;
        std::array<std::uint8_t, 28> descriptor{};
        if (auto read = read_exact_at(file.get(), partition + DESCRIPTOR_OFFSET, descriptor); !read)
            return std::unexpected(read.error());
        if (std::string_view(reinterpret_cast<const char*>(descriptor.data()), DESCRIPTOR_MAGIC.size()) !=
            DESCRIPTOR_MAGIC)
            continue;
        // The root's sector and size are taken as they stand; read_directory checks them when the
        // table is loaded.
        DirEntry root{"", le32(descriptor, 20), le32(descriptor, 24), true};
        return DiscImage{std::move(file), size, partition, std::move(root)};
    }
    return std::nullopt;
}

Result<std::uint64_t> check_extent(std::uint64_t image_size, std::uint64_t partition_offset, const DirEntry& entry) {
    // The sum cannot overflow: a 32-bit sector times 2048 stays below 2^43, and the partition
    // offsets and a 32-bit size add little to that. For partition 0, sector 33 starts at 67584,
    // and 16 bytes there need an image of at least 67600 bytes.
    std::uint64_t start = partition_offset + std::uint64_t{entry.sector} * SECTOR_SIZE;
    if (start + entry.size > image_size) return std::unexpected(damage(entry.name + " lies past the end of the image"));
    return start;
}

// An in-order walk: left subtree, the entry itself, right subtree. Links count 4-byte units from
// the table's start, and 0 means no child, since offset 0 is the root. An entry is met twice on
// the stack: first to mark it and push its left child, then to emit it and push its right child.
Result<std::vector<DirEntry>> parse_directory_table(std::span<const std::uint8_t> table) {
    const std::uint64_t size = table.size();
    std::vector<std::uint8_t> visited(table.size() / 4 + 1, 0);
    struct Step {
        std::uint32_t link;
        bool expanded;
    };
    std::vector<Step> stack{{0, false}};
    std::vector<DirEntry> entries;

    while (!stack.empty()) {
        // A copy, because push_back below may move the stack's storage.
        const Step top = stack.back();
        const std::uint64_t at = std::uint64_t{top.link} * 4;
        if (at + 14 > size) return std::unexpected(damage("an entry lies past its table"));
        if (!top.expanded) {
            // Each link may be expanded once, which ends cycles and also rejects two parents
            // sharing a child.
            if (visited[top.link]) return std::unexpected(damage("a directory table links back to itself"));
            visited[top.link] = 1;
            stack.back().expanded = true;
            if (std::uint16_t left = le16(table, at); left != 0) stack.push_back({left, false});
            continue;
        }
        // Popped before the right child is pushed, so a long chain of right links does not make
        // the stack grow.
        stack.pop_back();
        const std::uint8_t name_length = table[at + 13];
        if (at + 14 + name_length > size) return std::unexpected(damage("a name lies past its table"));
        auto name = table.subspan(at + 14, name_length);
        entries.push_back(DirEntry{
            platform::lossy_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())),
            le32(table, at + 4), le32(table, at + 8), (table[at + 12] & 0x10) != 0});
        if (std::uint16_t right = le16(table, at + 2); right != 0) stack.push_back({right, false});
    }
    return entries;
}

Result<std::vector<DirEntry>> read_directory(DiscImage& image, const DirEntry& directory) {
    if (!directory.directory) return std::unexpected(damage(directory.name + " is not a directory"));
    // Answered before the extent check, so an empty directory may carry any sector number.
    if (directory.size == 0) return std::vector<DirEntry>{};
    // Checked before the allocation below, whose size comes from the image itself.
    if (directory.size > MAX_TABLE_SIZE) return std::unexpected(damage("a directory table is too large"));
    auto start = check_extent(image.size, image.partition_offset, directory);
    if (!start) return std::unexpected(start.error());
    std::vector<std::uint8_t> table(directory.size);
    if (auto read = read_exact_at(image.file.get(), *start, table); !read) return std::unexpected(read.error());
    return parse_directory_table(table);
}

std::optional<DirEntry> find_entry(const std::vector<DirEntry>& entries, std::string_view name) {
    // A plain scan in the given order, so the lookup does not depend on the tree being sorted by
    // name.
    for (const auto& entry : entries)
        if (ascii::equal_ignoring_case(entry.name, name)) return entry;
    return std::nullopt;
}

Result<std::optional<DirEntry>> lookup_path(DiscImage& image, std::string_view path) {
    DirEntry current = image.root;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(begin, end - begin);
        // Steps past the separator, or past the end after the last part, which stops the loop.
        // "StoneGame/Cooked/" gives parts at 0 and 10 and an empty one at 17.
        begin = end + 1;
        if (part.empty()) continue;
        // Tested first because read_directory would report a file here as damage, while a path
        // that goes below a file is simply not found.
        if (!current.directory) return std::nullopt;
        auto entries = read_directory(image, current);
        if (!entries) return std::unexpected(entries.error());
        auto found = find_entry(*entries, part);
        if (!found) return std::nullopt;
        current = std::move(*found);
    }
    return current;
}

Result<DiscFileReader> open_file(DiscImage& image, const DirEntry& file) {
    if (file.directory) return std::unexpected(damage(file.name + " is a directory"));
    auto start = check_extent(image.size, image.partition_offset, file);
    if (!start) return std::unexpected(start.error());
    return DiscFileReader(image.file.get(), *start, file.size);
}

Result<void> extract_default_xex(const std::filesystem::path& image_path, const std::filesystem::path& target) {
    auto opened = open_disc_image(image_path);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::unexpected(Error{Error::Kind::InvalidData, "not an Xbox 360 disc image"});
    // A reference into opened, which must live until the copy ends because the reader borrows its
    // file handle.
    DiscImage& image = **opened;

    auto entry = lookup_path(image, "default.xex");
    if (!entry) return std::unexpected(entry.error());
    // A folder of that name counts as missing; open_file would call it damage.
    if (!*entry || (*entry)->directory)
        return std::unexpected(Error{Error::Kind::NotFound, "the disc image has no default.xex"});
    auto reader = open_file(image, **entry);
    if (!reader) return std::unexpected(reader.error());

    // Written beside the target and renamed into place whole, so a stopped extraction leaves no cut file.
    auto out = platform::AtomicWrite::begin(target);
    if (!out) return std::unexpected(system_error(out.error().value()));
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        auto n = reader->read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        auto written = out->write(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
        if (!written) return std::unexpected(system_error(written.error().value()));
    }
    if (auto committed = out->commit(); !committed) return std::unexpected(system_error(committed.error().value()));
    return {};
}

} // namespace disc_image
