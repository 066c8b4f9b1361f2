#include "platform/files.hpp"

#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(Files, ReadsWholeFilesAndReportsTheSystemsError) {
    TempDir dir;
    std::string big(200000, 'x');
    big += '\0';
    write_file(dir.path() / "big", big);
    EXPECT_EQ(platform::read_file_bytes(dir.path() / "big"), big);
    EXPECT_EQ(platform::read_file_bytes(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::read_file_bytes(dir.path()).error(), std::errc::is_a_directory);

    std::string joined;
    int chunks = 0;
    ASSERT_TRUE(platform::read_file_chunks(dir.path() / "big", [&](std::string_view chunk) {
        joined.append(chunk);
        ++chunks;
    }));
    EXPECT_EQ(joined, big);
    EXPECT_GT(chunks, 1);
    auto never = [](std::string_view) { ADD_FAILURE() << "a chunk of nothing"; };
    EXPECT_EQ(platform::read_file_chunks(dir.path() / "missing", never).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::read_file_chunks(dir.path(), never).error(), std::errc::is_a_directory);
}

TEST(Files, WritesReplaceTheWholeContent) {
    TempDir dir;
    auto file = dir.path() / "f";
    for (auto write : {platform::write_file, platform::write_file_synced}) {
        ASSERT_TRUE(write(file, "a longer first text"));
        ASSERT_TRUE(write(file, "short"));
        EXPECT_EQ(platform::read_file_bytes(file), "short");
        EXPECT_EQ(write(dir.path() / "no/such/folder", "x").error(), std::errc::no_such_file_or_directory);
    }
    EXPECT_TRUE(platform::sync_folder(dir.path()));
    EXPECT_EQ(platform::sync_folder(file).error(), std::errc::not_a_directory);
}

} // namespace
