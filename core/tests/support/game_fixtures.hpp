// Builders of game copies for tests and benchmarks: default.xex files with an XEX2 header, game folders, and
// Xbox 360 disc images (XDVDFS) at any partition offset, written as sparse files. Nothing here uses the core,
// so standalone programs can build the same fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

constexpr std::uint32_t GAME_TITLE_ID = 0x3E7B19C4;
constexpr std::uint32_t EXECUTION_INFO_KEY = 0x00040006;
/// The first sector after the volume descriptor's, where the builder places tables and files.
constexpr std::uint64_t DISC_FIRST_FREE_SECTOR = 33;

/// A default.xex: the header fields the launcher reads, then bytes that depend only on their offset and
/// `body_seed`, so two editions that differ only in the header share everything after `header_size`.
struct XexLayout {
    std::uint32_t title_id = GAME_TITLE_ID;
    std::uint32_t media_id = 0x5A5A0001;
    std::uint32_t header_size = 0x4000;
    std::uint64_t size = 0x6000; ///< the whole file
    std::uint8_t body_seed = 1;
    /// Optional-header entries (key, value) written before the execution-info entry.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> extra_entries;
    bool execution_info = true;                          ///< write the execution-info entry and record
    std::optional<std::uint32_t> entry_count;            ///< the count at offset 20, when not the real one
    std::optional<std::uint32_t> execution_info_offset;  ///< where the record lies, when not right after the entries
};

/// The fixture editions that the fixture registry of known builds lists (and one it does not).
enum class Edition { World, Spain, Latam, Unknown };
XexLayout edition_xex(Edition edition);

/// Fills `out` with the file's bytes from `offset` on.
void xex_bytes(const XexLayout& layout, std::uint64_t offset, std::span<std::uint8_t> out);
/// The whole file in memory (for small sizes).
std::string make_xex(const XexLayout& layout);
/// Writes the file, streaming it in chunks.
void write_xex(const std::filesystem::path& path, const XexLayout& layout);

/// A file or folder inside a disc image.
struct DiscNode {
    std::string name;
    bool directory = false;
    std::vector<DiscNode> children;  ///< a folder's entries
    std::string data;                ///< a file's bytes, unless `xex` is set
    std::optional<XexLayout> xex;      ///< a file generated from this layout

    static DiscNode file(std::string name, std::string data = {});
    static DiscNode xex_file(std::string name, XexLayout layout);
    static DiscNode folder(std::string name, std::vector<DiscNode> children);
};

/// What a disc image holds and where its partition starts.
struct DiscLayout {
    std::uint64_t partition_offset = 0;
    std::vector<DiscNode> root;
};

/// The tree the game has: default.xex and StoneGame/CookedXbox360 with one Coalesced_ file per language.
std::vector<DiscNode> game_tree(const XexLayout& xex, const std::vector<std::string>& languages);

/// Writes an image: descriptor at sector 32 of the partition, directory tables as balanced trees, then file
/// data; the last file listed (depth first) ends the image exactly. Answers the image's size.
std::uint64_t write_disc_image(const std::filesystem::path& path, const DiscLayout& layout);

/// A game folder: default.xex and StoneGame/CookedXbox360 with one Coalesced_ file per language.
void write_game_folder(const std::filesystem::path& folder, const XexLayout& xex,
                       const std::vector<std::string>& languages);

/// One raw directory entry (links in 4-byte units), padded to a multiple of 4 bytes.
std::string directory_entry(std::uint16_t left, std::uint16_t right, std::uint32_t sector, std::uint32_t size,
                            std::uint8_t attributes, const std::string& name);

/// The 28 bytes of a volume descriptor.
std::string volume_descriptor(std::uint32_t root_sector, std::uint32_t root_size);

/// Writes a sparse file of `size` bytes holding the given pieces at their offsets.
void write_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::string>>& pieces);

} // namespace testing_support
