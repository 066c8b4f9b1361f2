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
}

TEST(Files, WritesReplaceTheWholeContent) {
    TempDir dir;
    auto file = dir.path() / "f";
    ASSERT_TRUE(platform::write_file_synced(file, "a longer first text"));
    ASSERT_TRUE(platform::write_file_synced(file, "short"));
    EXPECT_EQ(platform::read_file_bytes(file), "short");
    EXPECT_EQ(platform::write_file_synced(dir.path() / "no/such/folder", "x").error(),
              std::errc::no_such_file_or_directory);
    EXPECT_TRUE(platform::sync_folder(dir.path()));
    EXPECT_EQ(platform::sync_folder(file).error(), std::errc::not_a_directory);
}

} // namespace
