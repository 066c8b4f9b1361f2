#include "platform/files.hpp"

#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using platform::FolderLinks;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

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

TEST(Files, RemovesFilesLinksAndFoldersButNotWhatLinksPointTo) {
    TempDir dir;
    const auto& d = dir.path();
    write_file(d / "file", "f");
    write_file(d / "folder" / "nested" / "x", "x");
    write_file(d / "kept" / "y", "y");
    fs::create_directory_symlink(d / "kept", d / "link");
    for (const char* name : {"file", "folder", "link", "missing"}) {
        EXPECT_TRUE(platform::remove_path(d / name)) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(d / name))) << name;
    }
    EXPECT_EQ(read_file(d / "kept" / "y"), "y");
    write_file(d / "file", "f");
    EXPECT_EQ(platform::remove_path(d / "file" / "below").error(), std::errc::not_a_directory);
}

TEST(CopyTree, CopiesFilesAndFoldersOverTheDestinationInEveryMode) {
    for (auto links : {FolderLinks::Follow, FolderLinks::CopyAsFile, FolderLinks::FollowSource}) {
        TempDir tmp;
        const fs::path from = tmp.path() / "from", to = tmp.path() / "deep" / "to";
        write_file(from / "a.txt", "a");
        write_file(from / "nested" / "inner" / "b.bin", "b");
        fs::create_symlink(from / "a.txt", from / "link.txt");
        write_file(to / "a.txt", "old");
        ASSERT_TRUE(platform::copy_tree(from, to, links));
        EXPECT_EQ(read_file(to / "a.txt"), "a");
        EXPECT_EQ(read_file(to / "nested" / "inner" / "b.bin"), "b");
        EXPECT_FALSE(fs::is_symlink(to / "link.txt"));
        EXPECT_EQ(read_file(to / "link.txt"), "a");

        ASSERT_TRUE(platform::copy_tree(from / "a.txt", tmp.path() / "one.txt", links));
        EXPECT_EQ(read_file(tmp.path() / "one.txt"), "a");
        EXPECT_EQ(platform::copy_tree(tmp.path() / "missing", tmp.path() / "x", links).error(),
                  std::errc::no_such_file_or_directory);
    }
}

TEST(CopyTree, LinksToFoldersAreFollowedOnlyWhereAsked) {
    struct Case {
        const char* what;
        FolderLinks links;
        bool source_is_link; // the source is a link to the tree, else the tree itself
        bool link_inside;    // the tree holds a link to another folder
        bool copied;
    } cases[] = {
        {"follow, a link inside", FolderLinks::Follow, false, true, true},
        {"follow, the source a link", FolderLinks::Follow, true, false, true},
        {"copy as file, a link inside", FolderLinks::CopyAsFile, false, true, false},
        {"copy as file, the source a link", FolderLinks::CopyAsFile, true, false, false},
        {"follow the source, a link inside", FolderLinks::FollowSource, false, true, false},
        {"follow the source, the source a link", FolderLinks::FollowSource, true, false, true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_file(tmp.path() / "elsewhere" / "x.txt", "x");
        write_file(tmp.path() / "tree" / "f.txt", "f");
        if (c.link_inside) fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "tree" / "inner");
        fs::create_directory_symlink(tmp.path() / "tree", tmp.path() / "tree-link");
        const auto source = tmp.path() / (c.source_is_link ? "tree-link" : "tree"), out = tmp.path() / "out";
        auto copied = platform::copy_tree(source, out, c.links);
        ASSERT_EQ(copied.has_value(), c.copied) << c.what;
        if (!c.copied) continue;
        EXPECT_FALSE(fs::is_symlink(out)) << c.what;
        EXPECT_EQ(read_file(out / "f.txt"), "f") << c.what;
        if (c.link_inside) {
            EXPECT_FALSE(fs::is_symlink(out / "inner")) << c.what;
            EXPECT_EQ(read_file(out / "inner" / "x.txt"), "x") << c.what;
        }
    }
}

} // namespace
