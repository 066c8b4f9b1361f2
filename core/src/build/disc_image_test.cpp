/*
 * Checks the disc image reader against images and directory tables built in the tests. Table tests
 * pass raw bytes straight to the parser, while the fixture's tests write an image into a temporary
 * folder and go through opening, lookup, reading and extraction. Most limits are tried from both
 * sides, with sparse files standing in for large images. Failures are compared by kind or by exact
 * message, so a changed wording breaks these tests.
 */
#include "build/disc_image.hpp"

#include "game_fixtures.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace testing_support;
using disc_image::DirEntry;

// The span borrows the string. Passing a temporary works within one call expression, since the
// temporary lives until that expression ends and the parsed entries hold their own names.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads until the reader answers 0, in pieces of at most `chunk` bytes, which must be above 0. A
// small chunk forces the reader to carry its position from call to call.
std::string read_all(disc_image::DiscFileReader& reader, std::size_t chunk) {
    std::string out;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        auto n = reader.read(buffer);
        EXPECT_TRUE(n.has_value());
        if (!n || *n == 0) return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
}

// Checks the kind on the way, so the callers need to compare only the text.
std::string damage_of(const disc_image::Error& error) {
    EXPECT_EQ(error.kind, disc_image::Error::Kind::InvalidData) << error.message;
    return error.message;
}

class DiscImageTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path image_path = dir.path() / "game.iso";

    // For images that are expected to open; the image is moved out and owns the file handle from
    // then on.
    disc_image::DiscImage open_image() {
        auto opened = disc_image::open_disc_image(image_path);
        EXPECT_TRUE(opened.has_value());
        EXPECT_TRUE(opened && opened->has_value());
        return std::move(**opened);
    }
};

TEST_F(DiscImageTest, FindsTheDescriptorAtEachPartitionOffset) {
    for (std::uint64_t partition : disc_image::PARTITION_OFFSETS) {
        // The same path is written again for each offset, so each round opens a fresh image.
        write_disc_image(image_path, DiscLayout{partition, {DiscNode::file("a.bin", "hello")}});
        auto image = open_image();
        EXPECT_EQ(image.partition_offset, partition);
        EXPECT_EQ(image.root.name, "");
        EXPECT_TRUE(image.root.directory);
        auto entry = disc_image::lookup_path(image, "a.bin");
        ASSERT_TRUE(entry && *entry) << partition;
        auto reader = disc_image::open_file(image, **entry);
        ASSERT_TRUE(reader);
        // Five bytes in chunks of two take reads of 2, 2 and 1 bytes, then one that answers 0.
        EXPECT_EQ(read_all(*reader, 2), "hello");
    }
}

TEST_F(DiscImageTest, FilesWithoutADescriptorAreNotImages) {
    // Too small to hold a descriptor even at offset 0: one byte short.
    write_sparse_file(image_path, 0x1001B, {{0x10000, std::string(disc_image::DESCRIPTOR_MAGIC)}});
    auto small = disc_image::open_disc_image(image_path);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->has_value());

    // The magic at a place no partition offset reaches.
    write_sparse_file(image_path, 0x200000, {{0x10800, volume_descriptor(33, 0)}});
    auto elsewhere = disc_image::open_disc_image(image_path);
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->has_value());

    // A file that cannot be opened is a system error, unlike a file that opens but holds no
    // descriptor.
    auto missing = disc_image::open_disc_image(dir.path() / "nothing.iso");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, disc_image::Error::Kind::System);
}

TEST_F(DiscImageTest, TheSmallestImageHoldsExactlyTheDescriptor) {
    // 0x1001C is the descriptor's offset plus its 28 bytes. The root has size 0, so its listing is
    // empty although no byte follows the descriptor.
    write_sparse_file(image_path, 0x1001C, {{0x10000, volume_descriptor(0, 0)}});
    auto image = open_image();
    auto root = disc_image::read_directory(image, image.root);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->empty());
}

TEST_F(DiscImageTest, LooksUpPathsIgnoringCaseAndSeparators) {
    write_disc_image(image_path, DiscLayout{0, {DiscNode::folder("StoneGame", {DiscNode::folder("Cooked", {DiscNode::file("x.bin", "X")})}),
                                              DiscNode::file("default.xex", "XEX")}});
    auto image = open_image();
    // Separators may be mixed, doubled, leading or trailing, and the name found is spelled as on
    // the disc, not as in the request. The empty path gives the root, whose name is empty. The
    // last three miss in different ways: a part below a file, a name without its dot, and an
    // absent child of a folder.
    struct Case {
        const char* path;
        const char* found; // nullptr: nothing
    } cases[] = {
        {"DEFAULT.XEX", "default.xex"},
        {"/default.xex", "default.xex"},
        {"stonegame\\cooked//X.BIN", "x.bin"},
        {"StoneGame/Cooked/", "Cooked"},
        {"", ""},
        {"default.xex/x", nullptr},
        {"defaultxex", nullptr},
        {"StoneGame/none", nullptr},
    };
    for (const auto& c : cases) {
        auto entry = disc_image::lookup_path(image, c.path);
        // Misses must succeed too: they answer an empty optional, not an error.
        ASSERT_TRUE(entry) << c.path << ": " << entry.error().message;
        if (!c.found) {
            EXPECT_FALSE(entry->has_value()) << c.path;
        } else {
            ASSERT_TRUE(entry->has_value()) << c.path;
            EXPECT_EQ((*entry)->name, c.found);
        }
    }
}

TEST(DirectoryTable, EntriesComeInTreeOrder) {
    // b at 0 with left a (offset 16) and right c (offset 32); a has a right child d (offset 48).
    std::string table = directory_entry(4, 8, 40, 1, 0, "b") + directory_entry(0, 12, 41, 2, 0x10, "a") +
                        directory_entry(0, 0, 42, 3, 0, "c") + directory_entry(0, 0, 43, 4, 0, "d");
    // The walk starts at b and goes left to a first. a has no left child, so it is emitted, then
    // its right child d, then b, and c last.
    auto entries = disc_image::parse_directory_table(bytes_of(table));
    ASSERT_TRUE(entries) << entries.error().message;
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "b", "c"}));
    // Only a carries the 0x10 attribute, and it is the first entry emitted.
    EXPECT_TRUE((*entries)[0].directory);
    EXPECT_EQ((*entries)[0].sector, 41u);
    EXPECT_EQ((*entries)[0].size, 2u);
}

TEST(DirectoryTable, NamesAreDecodedWithReplacement) {
    // The literal is split because a hexadecimal escape would otherwise take the following b as
    // another digit. The lone 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
    auto entries = disc_image::parse_directory_table(bytes_of(directory_entry(0, 0, 1, 1, 0, "a\xFF" "b")));
    ASSERT_TRUE(entries);
    EXPECT_EQ((*entries)[0].name, "a\xEF\xBF\xBD" "b");
}

TEST(DirectoryTable, DamagedTablesNameTheirFault) {
    // Two-letter names make every entry 16 bytes: entry i sits at link 4 * i.
    auto entry = [](std::uint16_t left, std::uint16_t right) { return directory_entry(left, right, 1, 1, 0, "ab"); };
    // The cut two-entry table is 31 bytes long: the second entry starts at 16, its fixed part ends
    // at 30 and fits, but its two-letter name would end at 32. A single 16-byte entry linking to 4
    // points at offset 16, where 14 more bytes do not fit. Thirteen bytes cannot hold even the
    // root entry.
    struct Case {
        std::string table;
        const char* message;
    } cases[] = {
        // The second entry's left link points at itself; a right link returns to an entry already emitted.
        {entry(4, 0) + entry(4, 0), "damaged disc image: a directory table links back to itself"},
        {entry(0, 4) + entry(0, 4), "damaged disc image: a directory table links back to itself"},
        // The last entry's name runs past the end of the table.
        {entry(0, 4) + entry(0, 0).substr(0, 15), "damaged disc image: a name lies past its table"},
        {directory_entry(0, 0, 1, 1, 0, "abcdef").substr(0, 19), "damaged disc image: a name lies past its table"},
        // Links to places where an entry's 14 fixed bytes do not fit.
        {entry(0, 4), "damaged disc image: an entry lies past its table"},
        {entry(0xFFFF, 0), "damaged disc image: an entry lies past its table"},
        {std::string(13, '\0'), "damaged disc image: an entry lies past its table"},
    };
    for (const auto& c : cases) {
        auto entries = disc_image::parse_directory_table(bytes_of(c.table));
        ASSERT_FALSE(entries) << c.message;
        EXPECT_EQ(damage_of(entries.error()), c.message);
    }
}

TEST(DirectoryTable, LongChainsAndCyclesEndWithoutRecursion) {
    // Entry i sits at link 4 * i, so the last one is at 15996, which still fits a 16-bit link.
    const std::uint16_t count = 4000;
    // Builds a chain in which each entry links to the next on one side only; the last one gets
    // `last_link`, where 0 ends the chain.
    auto chain = [&](bool left, std::uint16_t last_link) {
        std::string table;
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint16_t link = i + 1 < count ? static_cast<std::uint16_t>((i + 1) * 4) : last_link;
            table += directory_entry(left ? link : 0, left ? 0 : link, 1, 1, 0, "ab");
        }
        return table;
    };
    // The two sides strain the walk differently: a left chain piles all 4000 entries on the stack
    // before the first is emitted, a right chain emits each entry before going on.
    for (bool left : {true, false}) {
        auto entries = disc_image::parse_directory_table(bytes_of(chain(left, 0)));
        ASSERT_TRUE(entries) << entries.error().message;
        EXPECT_EQ(entries->size(), count);
        // The last entry links back to the second one.
        auto cyclic = disc_image::parse_directory_table(bytes_of(chain(left, 4)));
        ASSERT_FALSE(cyclic);
        EXPECT_EQ(damage_of(cyclic.error()), "damaged disc image: a directory table links back to itself");
    }
}

TEST_F(DiscImageTest, DirectoriesAreBoundedAndChecked) {
    // A root table placed at sector 33 and 32 MiB of zeros after it: one entry with the empty name.
    const std::uint64_t table_start = 33 * 2048;
    // The one byte beyond the largest table lets a table of MAX_TABLE_SIZE + 1 bytes fit into the
    // image, so the first case below is refused for its size and not for its extent.
    write_sparse_file(image_path, table_start + disc_image::MAX_TABLE_SIZE + 1,
                      {{0x10000, volume_descriptor(33, 0)}});
    auto image = open_image();

    // In a table of zeros the root entry has no children and a name of length 0, so the walk ends
    // after one entry.
    auto largest = disc_image::read_directory(image, DirEntry{"big", 33, disc_image::MAX_TABLE_SIZE, true});
    ASSERT_TRUE(largest) << largest.error().message;
    EXPECT_EQ(largest->size(), 1u);

    // Moving the largest table from sector 33 to 34 shifts its end by 2048 bytes; with one spare
    // byte in the image it ends 2047 bytes too far. The last case has a valid extent and fails
    // only because the entry is a file.
    struct Case {
        DirEntry entry;
        const char* message;
    } cases[] = {
        {DirEntry{"big", 33, disc_image::MAX_TABLE_SIZE + 1, true}, "damaged disc image: a directory table is too large"},
        {DirEntry{"far", 34, disc_image::MAX_TABLE_SIZE, true}, "damaged disc image: far lies past the end of the image"},
        {DirEntry{"a.bin", 33, 16, false}, "damaged disc image: a.bin is not a directory"},
    };
    for (const auto& c : cases) {
        auto entries = disc_image::read_directory(image, c.entry);
        ASSERT_FALSE(entries) << c.message;
        EXPECT_EQ(damage_of(entries.error()), c.message);
    }
    // The sector lies far outside the image, but a table of size 0 is never looked up there.
    auto empty = disc_image::read_directory(image, DirEntry{"none", 0xFFFFFFFF, 0, true});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(DiscImageTest, FilesAreReadWithinTheirExtent) {
    std::string data(5000, '\0');
    // Steps of 7 run through all 256 byte values before repeating, so a piece read from a slightly
    // wrong position would show.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    auto size = write_disc_image(image_path, DiscLayout{0x2080000, {DiscNode::folder("dir", {}), DiscNode::file("default.xex", data)}});
    {
        auto image = open_image();
        auto entry = disc_image::lookup_path(image, "default.xex");
        ASSERT_TRUE(entry && *entry);
        auto reader = disc_image::open_file(image, **entry);
        ASSERT_TRUE(reader);
        // 5000 bytes in chunks of 777 make six full reads and one of 338, so the end of the file
        // falls inside a chunk.
        EXPECT_EQ(read_all(*reader, 777), data);

        auto folder = disc_image::lookup_path(image, "dir");
        ASSERT_TRUE(folder && *folder);
        auto opened = disc_image::open_file(image, **folder);
        ASSERT_FALSE(opened);
        EXPECT_EQ(damage_of(opened.error()), "damaged disc image: dir is a directory");
        // The root's name is empty, which leaves two spaces in the message.
        auto root = disc_image::open_file(image, image.root);
        ASSERT_FALSE(root);
        EXPECT_EQ(root.error().message, "damaged disc image:  is a directory");
    }
    // The file's data ends one byte past the end of the image.
    ASSERT_EQ(::truncate(image_path.c_str(), static_cast<off_t>(size - 1)), 0);
    // Opened again because the size is taken at opening. The root table is still whole, so the
    // lookup succeeds and only opening the file finds the missing byte.
    auto image = open_image();
    auto entry = disc_image::lookup_path(image, "default.xex");
    ASSERT_TRUE(entry && *entry);
    auto reader = disc_image::open_file(image, **entry);
    ASSERT_FALSE(reader);
    EXPECT_EQ(damage_of(reader.error()), "damaged disc image: default.xex lies past the end of the image");
    // A failed call leaves the image usable.
    EXPECT_TRUE(disc_image::lookup_path(image, "dir").has_value());
}

TEST_F(DiscImageTest, ExtractsDefaultXex) {
    const std::string xex = make_xex(XexLayout{});
    // The image sits at a partition offset other than 0, so the copy is right only if the offset
    // is added to the file's sector.
    write_disc_image(image_path, DiscLayout{0xFB20, game_tree(XexLayout{}, {"INT"})});
    auto target = dir.path() / "out.xex";
    auto extracted = disc_image::extract_default_xex(image_path, target);
    ASSERT_TRUE(extracted) << extracted.error().message;
    EXPECT_EQ(read_file(target), xex);

    // A folder called default.xex must give the same answer as no such entry at all.
    struct Case {
        DiscLayout layout;
        disc_image::Error::Kind kind;
        const char* message;
    } cases[] = {
        {DiscLayout{0, {DiscNode::file("other.xex", "x")}}, disc_image::Error::Kind::NotFound,
         "the disc image has no default.xex"},
        {DiscLayout{0, {DiscNode::folder("default.xex", {})}}, disc_image::Error::Kind::NotFound,
         "the disc image has no default.xex"},
    };
    for (const auto& c : cases) {
        write_disc_image(image_path, c.layout);
        auto failed = disc_image::extract_default_xex(image_path, target);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_EQ(failed.error().message, c.message);
    }
    // A bare executable in place of an image is told apart from an image without default.xex: the
    // kind is InvalidData, and the message lacks the prefix used for damage.
    write_file(image_path, make_xex(XexLayout{}));
    auto not_image = disc_image::extract_default_xex(image_path, target);
    ASSERT_FALSE(not_image);
    EXPECT_EQ(not_image.error().kind, disc_image::Error::Kind::InvalidData);
    EXPECT_EQ(not_image.error().message, "not an Xbox 360 disc image");
}

} // namespace
