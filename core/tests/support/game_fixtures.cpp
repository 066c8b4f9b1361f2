/*
 * Generates Xbox 360 executables, disc images and game folders whose contents follow entirely from
 * small layout structs. Executable bytes are computed from their offset, so large files are
 * streamed in pieces and any range can be produced alone. A disc image is written in two passes:
 * every folder table and file first gets a sector, then the tables are built with those sectors
 * and written with the data. Nodes are identified by address between the passes, so the tree must
 * not move or change. The last functions expose single disc structures and sparse files for
 * hand-made images.
 */
#include "game_fixtures.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// A byte of the file that no header field covers: depends on the offset and the seed only.
std::uint8_t pattern_byte(std::uint64_t offset, std::uint8_t seed) {
    // The seed shifts each byte by a constant, modulo 256: offset 1 gives 0xEF with seed 0 and
    // 0xF8 with seed 9.
    return static_cast<std::uint8_t>(((offset * 0x9E3779B1u) >> 11) + offset / 4096 + seed);
}

// The header's big-endian words: (offset, value).
std::vector<std::pair<std::uint64_t, std::uint32_t>> header_words(const XexLayout& layout) {
    const std::uint32_t entries =
        static_cast<std::uint32_t>(layout.extra_entries.size()) + (layout.execution_info ? 1 : 0);
    // The default puts the record 8 bytes past the entry table, which starts at 24 with 8 bytes
    // per entry. With execution info as the only entry that is 24 + 8 + 8 = 40, so the title id
    // lands at 52.
    const std::uint32_t record = layout.execution_info_offset.value_or(24 + 8 * entries + 8);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> words = {
        {0, 0x58455832}, // "XEX2"
        {4, 0},
        {8, layout.header_size},
        {12, 0},
        {20, layout.entry_count.value_or(entries)},
    };
    std::uint64_t at = 24;
    for (auto [key, value] : layout.extra_entries) {
        words.push_back({at, key});
        words.push_back({at + 4, value});
        at += 8;
    }
    if (layout.execution_info) {
        words.push_back({at, EXECUTION_INFO_KEY});
        words.push_back({at + 4, record});
        words.push_back({record, layout.media_id});
        words.push_back({record + 4, 0x00000000}); // version
        words.push_back({record + 8, 0x00000000}); // base version
        words.push_back({record + 12, layout.title_id});
    }
    return words;
}

// Reports errno, so it belongs directly after the system call it checks.
void check_io(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // pwrite may store fewer bytes than asked, so the loop goes on from where it stopped. It
        // takes an explicit offset, which lets callers write pieces in any order.
        ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        check_io(n > 0, "pwrite");
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

// Streams a file node's bytes to `fd` at `offset`.
void write_node_data(int fd, std::uint64_t offset, const DiscNode& node) {
    if (!node.xex) {
        write_at(fd, offset, node.data.data(), node.data.size());
        return;
    }
    // One reused 1 MiB buffer bounds the memory, whatever the size: 2.5 MiB goes out as 1, 1 and
    // 0.5 MiB.
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t done = 0; done < node.xex->size;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), node.xex->size - done));
        xex_bytes(*node.xex, done, std::span(chunk.data(), n));
        write_at(fd, offset + done, chunk.data(), n);
        done += n;
    }
}

std::uint64_t node_size(const DiscNode& node) { return node.xex ? node.xex->size : node.data.size(); }

// 14 fixed bytes plus the name, rounded up to a multiple of 4: "default.xex" takes 25, so 28. This
// must agree with the padding in directory_entry, because table space is reserved from this figure
// before the table exists.
std::size_t entry_size(const DiscNode& node) { return (14 + node.name.size() + 3) / 4 * 4; }

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The sector counts from the start of the partition, not of the image; the size is in bytes and
// not rounded up.
struct Place {
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
};

// Orders by name without regard to ASCII case, as lookups in the tree depend on it. The pointers
// refer to the caller's vector and serve as keys into the place map, so copying the nodes would
// break build_table.
std::vector<const DiscNode*> sorted_children(const std::vector<DiscNode>& children) {
    std::vector<const DiscNode*> sorted;
    for (const auto& child : children) sorted.push_back(&child);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const DiscNode* a, const DiscNode* b) { return upper(a->name) < upper(b->name); });
    return sorted;
}

std::uint32_t table_size(const std::vector<DiscNode>& children) {
    std::size_t size = 0;
    for (const auto& child : children) size += entry_size(child);
    return static_cast<std::uint32_t>(size);
}

// A directory table as a balanced binary tree, the middle entry first.
std::string build_table(const std::vector<DiscNode>& children, const std::map<const DiscNode*, Place>& places) {
    auto sorted = sorted_children(children);
    std::string table;
    // Writes the half-open range [lo, hi) as a subtree and returns its top entry's offset in
    // 4-byte units. An empty range returns 0, meaning no child; that is unambiguous because offset
    // 0 holds the table's root, which is nobody's child.
    std::function<std::uint16_t(std::size_t, std::size_t)> emit = [&](std::size_t lo, std::size_t hi) -> std::uint16_t {
        if (lo >= hi) return 0;
        std::size_t mid = (lo + hi) / 2;
        const DiscNode& node = *sorted[mid];
        std::size_t at = table.size();
        const Place& place = places.at(&node);
        // The links are zero for now, as the children's offsets are known only once they have been
        // appended.
        table += directory_entry(0, 0, place.sector, place.size, node.directory ? 0x10 : 0x80, node.name);
        std::uint16_t left = emit(lo, mid);
        std::uint16_t right = emit(mid + 1, hi);
        // Patches through the index `at`, since the recursive calls may have reallocated the
        // string. If the root entry takes 28 bytes, its left child starts at 28 and the link is 7.
        table[at] = static_cast<char>(left & 0xFF);
        table[at + 1] = static_cast<char>(left >> 8);
        table[at + 2] = static_cast<char>(right & 0xFF);
        table[at + 3] = static_cast<char>(right >> 8);
        return static_cast<std::uint16_t>(at / 4);
    };
    emit(0, sorted.size());
    return table;
}

std::string le32(std::uint32_t v) {
    // The brace list makes a string of exactly four characters, zero bytes included.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
            static_cast<char>(v >> 24)};
}

} // namespace

// The three named editions keep the default seed and differ only in the media id; the unknown one
// changes the body as well.
XexLayout edition_xex(Edition edition) {
    XexLayout layout;
    switch (edition) {
    case Edition::World: layout.media_id = 0x5A5A0001; break;
    case Edition::Spain: layout.media_id = 0x5A5A0002; break;
    case Edition::Latam: layout.media_id = 0x5A5A0003; break;
    case Edition::Unknown:
        layout.media_id = 0x5A5A0009;
        layout.body_seed = 9;
        break;
    }
    return layout;
}

void xex_bytes(const XexLayout& layout, std::uint64_t offset, std::span<std::uint8_t> out) {
    // The pattern goes in first and the header words overwrite it, so header offsets without a
    // word, such as 16, keep pattern bytes.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pattern_byte(offset + i, layout.body_seed);
    const std::uint64_t end = offset + out.size();
    for (auto [at, value] : header_words(layout)) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t position = at + static_cast<std::uint64_t>(k);
            // Checked byte by byte because a range may begin or end inside a word. A range
            // starting at 10 gets only the last two bytes of the word at 8, which keeps chunked
            // output identical to a single pass.
            if (position >= offset && position < end)
                out[position - offset] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
        }
    }
}

std::string make_xex(const XexLayout& layout) {
    std::string bytes(layout.size, '\0');
    xex_bytes(layout, 0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
}

void write_xex(const fs::path& path, const XexLayout& layout) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check_io(fd >= 0, "open " + path.string());
    // The node only carries the layout to the streaming writer; its name does not reach the file.
    write_node_data(fd, 0, DiscNode::xex_file("default.xex", layout));
    ::close(fd);
}

DiscNode DiscNode::file(std::string name, std::string data) {
    DiscNode node;
    node.name = std::move(name);
    node.data = std::move(data);
    return node;
}

DiscNode DiscNode::xex_file(std::string name, XexLayout layout) {
    DiscNode node;
    node.name = std::move(name);
    // A node with a layout has its size and bytes taken from it, and `data` is ignored.
    node.xex = std::move(layout);
    return node;
}

DiscNode DiscNode::folder(std::string name, std::vector<DiscNode> children) {
    DiscNode node;
    node.name = std::move(name);
    node.directory = true;
    node.children = std::move(children);
    return node;
}

std::vector<DiscNode> game_tree(const XexLayout& xex, const std::vector<std::string>& languages) {
    std::vector<DiscNode> cooked;
    for (const auto& code : languages) cooked.push_back(DiscNode::file("Coalesced_" + code + ".bin", "lang " + code));
    cooked.push_back(DiscNode::file("SP_Bank_P.xxx", "bank"));
    // default.xex comes last so that it ends the image.
    return {DiscNode::folder("StoneGame", {DiscNode::folder("CookedXbox360", std::move(cooked))}),
            DiscNode::xex_file("default.xex", xex)};
}

std::uint64_t write_disc_image(const fs::path& path, const DiscLayout& layout) {
    // Holds the tree for the whole call: the place map and both lists below point into it.
    const DiscNode root = DiscNode::folder("", layout.root);
    std::map<const DiscNode*, Place> places;
    std::vector<const DiscNode*> folders, files;
    // Visits parents before children, so the root is the first folder and its table gets the first
    // free sector. Files keep their order in the tree.
    std::function<void(const DiscNode&)> collect = [&](const DiscNode& node) {
        (node.directory ? folders : files).push_back(&node);
        for (const auto& child : node.children) collect(child);
    };
    collect(root);

    std::uint64_t sector = DISC_FIRST_FREE_SECTOR;
    std::uint64_t end = DISC_FIRST_FREE_SECTOR * 2048;
    auto place = [&](const DiscNode* node, std::uint64_t size) {
        places[node] = Place{static_cast<std::uint32_t>(sector), static_cast<std::uint32_t>(size)};
        // `end` keeps the exact last byte while `sector` moves on in whole sectors. A node of 2049
        // bytes takes two sectors, yet if it is last the image stops right after its data.
        end = std::max(end, sector * 2048 + size);
        sector += (size + 2047) / 2048;
    };
    // Table sizes depend only on names, so tables can be placed before the sectors they will list
    // are known.
    for (const auto* folder : folders) place(folder, table_size(folder->children));
    for (const auto* file : files) place(file, node_size(*file));

    const std::uint64_t image_size = layout.partition_offset + end;
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check_io(fd >= 0, "open " + path.string());
    // Setting the full size first makes all gaps read as zeros, including the padding after each
    // table and file.
    check_io(::ftruncate(fd, static_cast<off_t>(image_size)) == 0, "ftruncate");
    const Place& root_place = places.at(&root);
    std::string descriptor = volume_descriptor(root_place.sector, root_place.size);
    // The descriptor sits 0x10000 bytes into the partition and is the way in to the root table.
    write_at(fd, layout.partition_offset + 0x10000, descriptor.data(), descriptor.size());
    for (const auto* folder : folders) {
        std::string table = build_table(folder->children, places);
        write_at(fd, layout.partition_offset + std::uint64_t{places.at(folder).sector} * 2048, table.data(), table.size());
    }
    for (const auto* file : files)
        write_node_data(fd, layout.partition_offset + std::uint64_t{places.at(file).sector} * 2048, *file);
    ::close(fd);
    return image_size;
}

void write_game_folder(const fs::path& folder, const XexLayout& xex, const std::vector<std::string>& languages) {
    write_xex(folder / "default.xex", xex);
    fs::path cooked = folder / "StoneGame/CookedXbox360";
    fs::create_directories(cooked);
    for (const auto& code : languages) {
        // Creates an empty file: here only the name carries the language, unlike game_tree, which
        // also gives the files contents.
        int fd = ::open((cooked / ("Coalesced_" + code + ".bin")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        check_io(fd >= 0, "open language file");
        ::close(fd);
    }
}

// Writes the links as given, in 4-byte units, so a test can also build a broken tree. The name
// length is stored in one byte, so names must stay within 255 characters. "StoneGame" makes 23
// bytes and gets one 0xFF, for 24.
std::string directory_entry(std::uint16_t left, std::uint16_t right, std::uint32_t sector, std::uint32_t size,
                            std::uint8_t attributes, const std::string& name) {
    std::string entry;
    entry += static_cast<char>(left & 0xFF);
    entry += static_cast<char>(left >> 8);
    entry += static_cast<char>(right & 0xFF);
    entry += static_cast<char>(right >> 8);
    entry += le32(sector);
    entry += le32(size);
    entry += static_cast<char>(attributes);
    entry += static_cast<char>(name.size());
    entry += name;
    while (entry.size() % 4) entry += '\xFF';
    return entry;
}

// Gives 28 bytes: the 20-character signature, then the root table's sector and its size in bytes.
std::string volume_descriptor(std::uint32_t root_sector, std::uint32_t root_size) {
    return "MICROSOFT*XBOX*MEDIA" + le32(root_sector) + le32(root_size);
}

void write_sparse_file(const fs::path& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check_io(fd >= 0, "open " + path.string());
    check_io(::ftruncate(fd, static_cast<off_t>(size)) == 0, "ftruncate");
    // Pieces are written in order, so a later one wins where they overlap, and one reaching past
    // `size` makes the file longer.
    for (const auto& [offset, bytes] : pieces) write_at(fd, offset, bytes.data(), bytes.size());
    ::close(fd);
}

} // namespace testing_support
