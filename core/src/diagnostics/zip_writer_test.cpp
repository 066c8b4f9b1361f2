/*
 * Writes archives to disk and has the system's unzip and zipinfo read them back, so the format is
 * judged by other programs than the writer. One test also looks at raw header bytes, one forces a
 * write error, and one streams a large entry in pieces.
 */
#include "platform/process.hpp"
#include "temp_env.hpp"
#include "diagnostics/zip_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// A failure comes back as text naming the program, so the caller's comparison fails with a
// readable message.
std::string run(const std::string& program, std::vector<std::string> args) {
    platform::Command command;
    command.program = program;
    command.args = std::move(args);
    command.out = platform::Stdio::Pipe;
    auto done = platform::run_to_end(command);
    return done && done->status.code == 0 ? done->out : "<" + program + " failed>";
}

// Starts at the highest byte and shifts down to the lowest, so 50 4b 01 02 gives 0x02014b50.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace

TEST(ZipWriter, EntriesReadBackWithUnzip) {
    TempDir dir;
    const auto archive = dir.path() / "a.zip";
    std::string big;
    // Only 97 different lines repeat, so the archive must come out below a tenth of the size.
    for (int i = 0; i < 200000; ++i)
        big += "line " + std::to_string(i % 97) + "\n";
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Covers an entry without bytes, a name with a folder and a name outside ASCII.
    ASSERT_TRUE(zip_writer::write_zip(
        fd, {{"empty.txt", ""}, {"folder/big.txt", big}, {"caf\xc3\xa9.txt", "caf\xc3\xa9\n"}}));
    ::close(fd);
    EXPECT_LT(fs::file_size(archive), big.size() / 10);

    EXPECT_EQ(run("/usr/bin/zipinfo", {"-1", archive.string()}),
              "empty.txt\nfolder/big.txt\ncaf\xc3\xa9.txt\n");
    EXPECT_EQ(run("/usr/bin/unzip", {"-p", archive.string(), "folder/big.txt"}), big);
    EXPECT_EQ(run("/usr/bin/unzip", {"-p", archive.string(), "empty.txt"}), "");
    EXPECT_NE(run("/usr/bin/unzip", {"-tq", archive.string()}).find("No errors detected"), std::string::npos);

    // Every central record: made by Unix 2.0, date 1980-01-01 00:00, no extra field, mode 0100644.
    auto bytes = read_file(archive);
    std::size_t records = 0;
    // Offsets in the checks count from the record's signature: 4 is the maker, 12 the time and
    // date, 30 the length of the extra field, 38 the external attributes.
    for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        ++records;
        EXPECT_EQ(le32(bytes, at + 4) & 0xffff, 0x0314u);
        EXPECT_EQ(le32(bytes, at + 12), 0x00210000u); // time 0, date (0 << 9 | 1 << 5 | 1)
        EXPECT_EQ(le32(bytes, at + 30) & 0xffff, 0u);
        EXPECT_EQ(le32(bytes, at + 38), 0100644u << 16);
    }
    EXPECT_EQ(records, 3u);
}

TEST(ZipWriter, WriteFailureCarriesTheSystemError) {
    // Opening /dev/full works but writing to it fails with ENOSPC, so the first header already
    // brings the error.
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto written = zip_writer::write_zip(fd, {{"a", "text"}});
    ::close(fd);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().io, std::error_code(ENOSPC, std::system_category()));
}

// An entry given in many pieces, larger than the writer's buffers, is one entry with the pieces' bytes in
// order: the header written before its data carries the checksum and sizes known only at its end.
TEST(ZipWriter, EntriesStreamedInPieces) {
    TempDir dir;
    const auto archive = dir.path() / "s.zip";
    std::string expected;
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        zip_writer::ZipStream zip(fd);
        // A small entry first puts the streamed one at an offset above 0, so filling in its header
        // at the wrong place would show.
        ASSERT_TRUE(zip.begin_entry("first.txt"));
        ASSERT_TRUE(zip.write("one\n"));
        ASSERT_TRUE(zip.end_entry());
        ASSERT_TRUE(zip.begin_entry("logs/streamed.log"));
        std::uint64_t state = 1;
        for (int piece = 0; piece < 64; ++piece) {
            std::string text;
            while (text.size() < 100000) {
                // A generator with a fixed start gives the same poorly compressible numbers on
                // every run. The 64 pieces of at least 100,000 bytes make over 6.4 MB, whose
                // compressed form fills the 256 KiB output buffer several times.
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                text += "frame " + std::to_string(state >> 40) + "\n";
            }
            expected += text;
            ASSERT_TRUE(zip.write(text));
        }
        ASSERT_TRUE(zip.end_entry());
        ASSERT_TRUE(zip.finish());
    }
    ::close(fd);
    EXPECT_EQ(run("/usr/bin/zipinfo", {"-1", archive.string()}), "first.txt\nlogs/streamed.log\n");
    // Equal only if the pieces were joined in order with nothing lost at their borders.
    EXPECT_EQ(run("/usr/bin/unzip", {"-p", archive.string(), "logs/streamed.log"}), expected);
    EXPECT_NE(run("/usr/bin/unzip", {"-tq", archive.string()}).find("No errors detected"), std::string::npos);
}
