// Reading Xbox 360 disc images (XDVDFS) in place: the game partition, directory tables, one file's bytes.
// Every inconsistency of an image is reported as damage; nothing is ever read outside a table or the file.
#pragma once

#include "platform/process.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace disc_image {

/// A failure while reading an image: an error of the system (its text), damage ("damaged disc image: ..."),
/// or a missing part.
struct Error {
    enum class Kind { System, InvalidData, NotFound };
    Kind kind = Kind::System;
    std::string message;
};

template <typename T> using Result = std::expected<T, Error>;

/// Sectors are 2048 bytes, counted from the partition offset.
constexpr std::uint64_t SECTOR_SIZE = 2048;
/// Where the volume descriptor lies inside the partition.
constexpr std::uint64_t DESCRIPTOR_OFFSET = 0x10000;
constexpr std::string_view DESCRIPTOR_MAGIC = "MICROSOFT*XBOX*MEDIA";
/// The partition offsets tried, in order.
constexpr std::array<std::uint64_t, 5> PARTITION_OFFSETS = {0, 0xFB20, 0x20600, 0x2080000, 0xFD90000};
/// The largest directory table read (exactly this size is allowed).
constexpr std::uint32_t MAX_TABLE_SIZE = 0x2000000;

/// One entry of a directory table; `name` is decoded as UTF-8 with invalid sequences replaced by U+FFFD.
struct DirEntry {
    std::string name;
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
    bool directory = false;
};

/// An open image: one file handle, its size, the partition found and the root directory (an entry with the
/// empty name).
struct DiscImage {
    platform::Fd file;
    std::uint64_t size = 0;
    std::uint64_t partition_offset = 0;
    DirEntry root;
};

/// Streams one entry's bytes: each read asks the image for at most what remains of the entry.
class DiscFileReader {
public:
    DiscFileReader(int fd, std::uint64_t position, std::uint64_t remaining)
        : fd_(fd), position_(position), remaining_(remaining) {}
    /// Reads up to buffer.size() bytes; 0 at the end of the entry (or of the image, should it shrink).
    Result<std::size_t> read(std::span<std::uint8_t> buffer);
    std::uint64_t remaining() const { return remaining_; }

private:
    int fd_;
    std::uint64_t position_;
    std::uint64_t remaining_;
};

/// Opens an image and finds its volume descriptor; nothing when no partition offset holds one.
Result<std::optional<DiscImage>> open_disc_image(const std::filesystem::path& path);

/// The entry at a path of parts separated by "/" or "\" (empty parts dropped; the empty path is the root),
/// each part matched ignoring ASCII case; nothing when a part is missing or a file has parts below it.
Result<std::optional<DirEntry>> lookup_path(DiscImage& image, std::string_view path);

/// The entries of a directory's table, in tree order.
Result<std::vector<DirEntry>> read_directory(DiscImage& image, const DirEntry& directory);

/// A reader over a file entry's bytes. A reader borrows the image's file handle: it must not outlive it.
Result<DiscFileReader> open_file(DiscImage& image, const DirEntry& file);

/// The first entry whose name equals `name` ignoring ASCII case, or nothing.
std::optional<DirEntry> find_entry(const std::vector<DirEntry>& entries, std::string_view name);

/// The entry's first byte in the image when all its bytes lie inside the image; damage otherwise.
Result<std::uint64_t> check_extent(std::uint64_t image_size, std::uint64_t partition_offset, const DirEntry& entry);

/// Parses a directory table without recursion: a marked, explicitly stacked walk of its tree.
Result<std::vector<DirEntry>> parse_directory_table(std::span<const std::uint8_t> table);

/// Copies the image's default.xex into a new file at `target` (created or truncated).
Result<void> extract_default_xex(const std::filesystem::path& image_path, const std::filesystem::path& target);

} // namespace disc_image
