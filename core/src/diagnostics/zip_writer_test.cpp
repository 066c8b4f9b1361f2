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

std::string run(const std::string& program, std::vector<std::string> args) {
    platform::Command command;
    command.program = program;
    command.args = std::move(args);
    command.out = platform::Stdio::Pipe;
    auto done = platform::run_to_end(command);
    return done && done->status.code == 0 ? done->out : "<" + program + " failed>";
}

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
    for (int i = 0; i < 200000; ++i)
        big += "line " + std::to_string(i % 97) + "\n";
    std::vector<zip_writer::DeflatedEntry> entries;
    for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"empty.txt", ""}, {"folder/big.txt", big}, {"caf\xc3\xa9.txt", "caf\xc3\xa9\n"}}) {
        auto entry = zip_writer::deflate_entry(name, text);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->size, text.size());
        entries.push_back(std::move(*entry));
    }
    EXPECT_LT(entries[1].data.size(), big.size() / 10);
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(zip_writer::write_zip(fd, {&entries[0], &entries[1], &entries[2]}));
    ::close(fd);

    EXPECT_EQ(run("/usr/bin/zipinfo", {"-1", archive.string()}),
              "empty.txt\nfolder/big.txt\ncaf\xc3\xa9.txt\n");
    EXPECT_EQ(run("/usr/bin/unzip", {"-p", archive.string(), "folder/big.txt"}), big);
    EXPECT_EQ(run("/usr/bin/unzip", {"-p", archive.string(), "empty.txt"}), "");
    EXPECT_NE(run("/usr/bin/unzip", {"-tq", archive.string()}).find("No errors detected"), std::string::npos);

    // Every central record: made by Unix 2.0, date 1980-01-01 00:00, no extra field, mode 0100644.
    auto bytes = read_file(archive);
    std::size_t records = 0;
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
    auto entry = zip_writer::deflate_entry("a", "text");
    ASSERT_TRUE(entry);
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto written = zip_writer::write_zip(fd, {&*entry});
    ::close(fd);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().io, std::error_code(ENOSPC, std::system_category()));
}
