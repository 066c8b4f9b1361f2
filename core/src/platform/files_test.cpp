/*
 * These tests run the platform file functions against real files, links, pipes and devices made in
 * temporary folders, and compare both results and exact system error codes. Reading, writing,
 * removing, copying, staging, locking and changing modes are each set up through plain filesystem
 * calls, so the function under test is not what prepares its own case. After many operations the
 * whole folder is listed through names_in, because a temporary file left behind shows up only
 * there. Cases that differ in one setting are driven from tables or loops, with a new temporary
 * folder per round wherever an earlier round would disturb the next.
 */
#include "platform/files.hpp"

#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using platform::FolderLinks;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(Files, ReadsWholeFilesAndReportsTheSystemsError) {
    TempDir dir;
    // The content is 200,001 bytes with a NUL at the end, so a reader that stops at a terminator
    // or after one short read returns something different.
    std::string big(200000, 'x');
    big += '\0';
    write_file(dir.path() / "big", big);
    EXPECT_EQ(platform::read_file_bytes(dir.path() / "big"), big);
    EXPECT_EQ(platform::read_file_bytes(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::read_file_bytes(dir.path()).error(), std::errc::is_a_directory);

    std::string joined;
    int chunks = 0;
    // The chunks are joined in the order they arrive. Equality with the whole content rules out
    // gaps, repeats and reordering, and the count above one shows that the file really came in
    // pieces.
    ASSERT_TRUE(platform::read_file_chunks(dir.path() / "big", [&](std::string_view chunk) {
        joined.append(chunk);
        ++chunks;
    }));
    EXPECT_EQ(joined, big);
    EXPECT_GT(chunks, 1);
    // This callback fails the test if it is called at all, so the cases below also prove that the
    // error comes back before any data is handed out.
    auto never = [](std::string_view) { ADD_FAILURE() << "a chunk of nothing"; };
    EXPECT_EQ(platform::read_file_chunks(dir.path() / "missing", never).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::read_file_chunks(dir.path(), never).error(), std::errc::is_a_directory);
    // A pipe without a writer would block a plain open for ever; a device never ends.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(platform::read_file_chunks(dir.path() / "pipe", never).error(), std::errc::invalid_argument);
    // The link is followed to the device behind it, so the refusal must rest on what was opened
    // and not on the name.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    EXPECT_EQ(platform::read_file_chunks(dir.path() / "zero", never).error(), std::errc::invalid_argument);
    EXPECT_EQ(platform::read_file_bytes(dir.path() / "pipe").error(), std::errc::invalid_argument);
    EXPECT_EQ(platform::read_file_bytes(dir.path() / "zero").error(), std::errc::invalid_argument);
}

// A write creates the file or replaces its content, but does not create the folders above it.
TEST(Files, WritesReplaceTheWholeContent) {
    TempDir dir;
    auto file = dir.path() / "f";
    ASSERT_TRUE(platform::write_file_atomic(file, "a longer first text"));
    // The second text is shorter on purpose: written over the first without truncation, it would
    // leave "shortger first text".
    ASSERT_TRUE(platform::write_file_atomic(file, "short"));
    EXPECT_EQ(platform::read_file_bytes(file), "short");
    EXPECT_EQ(platform::write_file_atomic(dir.path() / "no/such/folder", "x").error(),
              std::errc::no_such_file_or_directory);
    EXPECT_TRUE(platform::sync_folder(dir.path()));
    // Syncing a regular file as if it were a folder must fail, not quietly succeed.
    EXPECT_EQ(platform::sync_folder(file).error(), std::errc::not_a_directory);
}

// Removal covers a file, a folder with content, a link to a folder and a name that does not exist.
// The last counts as success, so callers need not check for existence first.
TEST(Files, RemovesFilesLinksAndFoldersButNotWhatLinksPointTo) {
    TempDir dir;
    const auto& d = dir.path();
    write_file(d / "file", "f");
    write_file(d / "folder" / "nested" / "x", "x");
    write_file(d / "kept" / "y", "y");
    fs::create_directory_symlink(d / "kept", d / "link");
    for (const char* name : {"file", "folder", "link", "missing"}) {
        EXPECT_TRUE(platform::remove_path(d / name)) << name;
        // symlink_status looks at the name itself. A plain exists would follow the link, and a
        // link left dangling would pass for removed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(d / name))) << name;
    }
    // Had the removal descended through the link, this file would be gone while the link's own
    // check still passed.
    EXPECT_EQ(read_file(d / "kept" / "y"), "y");
    write_file(d / "file", "f");
    // Success for a missing name does not stretch to a path whose parent is a regular file; that
    // still comes back as an error.
    EXPECT_EQ(platform::remove_path(d / "file" / "below").error(), std::errc::not_a_directory);
}

// The three modes differ only in how they treat links to folders, so a tree without such links
// must copy alike in all of them.
TEST(CopyTree, CopiesFilesAndFoldersOverTheDestinationInEveryMode) {
    for (auto links : {FolderLinks::Follow, FolderLinks::CopyAsFile, FolderLinks::FollowSource}) {
        TempDir tmp;
        const fs::path from = tmp.path() / "from", to = tmp.path() / "deep" / "to";
        write_file(from / "a.txt", "a");
        write_file(from / "nested" / "inner" / "b.bin", "b");
        // A link to a file is copied as the content it leads to, whatever the mode: the result is
        // a regular file holding "a".
        fs::create_symlink(from / "a.txt", from / "link.txt");
        // The destination already exists with an older file. copy_tree merges into it and
        // overwrites, whereas stage_tree refuses a destination that is there.
        write_file(to / "a.txt", "old");
        ASSERT_TRUE(platform::copy_tree(from, to, links));
        EXPECT_EQ(read_file(to / "a.txt"), "a");
        EXPECT_EQ(read_file(to / "nested" / "inner" / "b.bin"), "b");
        EXPECT_FALSE(fs::is_symlink(to / "link.txt"));
        EXPECT_EQ(read_file(to / "link.txt"), "a");

        // The source may also be a single file, in which case the destination names the file
        // itself and not a folder to put it in.
        ASSERT_TRUE(platform::copy_tree(from / "a.txt", tmp.path() / "one.txt", links));
        EXPECT_EQ(read_file(tmp.path() / "one.txt"), "a");
        EXPECT_EQ(platform::copy_tree(tmp.path() / "missing", tmp.path() / "x", links).error(),
                  std::errc::no_such_file_or_directory);
    }
}

// Six cases pair each mode with a link inside the tree and with a source that is itself a link.
// FollowSource is the mixed mode: it follows the source but refuses a folder link below it.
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
    using Copy = std::expected<void, std::error_code> (*)(const fs::path&, const fs::path&, FolderLinks);
    // stage_tree reports a path along with its code. Dropping the path gives it the same signature
    // as copy_tree, so both run through one table; having no captures, the lambda converts to the
    // plain function pointer.
    Copy stage = [](const fs::path& from, const fs::path& to, FolderLinks links) -> std::expected<void, std::error_code> {
        if (auto staged = platform::stage_tree(from, to, links); !staged) return std::unexpected(staged.error().code);
        return {};
    };
    for (Copy copy : {&platform::copy_tree, stage})
    for (const auto& c : cases) {
        TempDir tmp;
        write_file(tmp.path() / "elsewhere" / "x.txt", "x");
        write_file(tmp.path() / "tree" / "f.txt", "f");
        if (c.link_inside) fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "tree" / "inner");
        // This link stands beside the tree, not in it, so it can be made in every case without
        // adding a folder link to what is copied.
        fs::create_directory_symlink(tmp.path() / "tree", tmp.path() / "tree-link");
        const auto source = tmp.path() / (c.source_is_link ? "tree-link" : "tree"), out = tmp.path() / "out";
        auto copied = copy(source, out, c.links);
        // The assertion stops the whole test at the first wrong outcome, since the checks below
        // read files that exist only after a successful copy.
        ASSERT_EQ(copied.has_value(), c.copied) << c.what;
        if (!c.copied) continue;
        // The copy must be a real folder. A recreated link would pass the content checks below,
        // because reading goes through it.
        EXPECT_FALSE(fs::is_symlink(out)) << c.what;
        EXPECT_EQ(read_file(out / "f.txt"), "f") << c.what;
        if (c.link_inside) {
            EXPECT_FALSE(fs::is_symlink(out / "inner")) << c.what;
            EXPECT_EQ(read_file(out / "inner" / "x.txt"), "x") << c.what;
        }
    }
}

// Staging keeps content, empty files, empty folders and permission bits, and adds no entry of its
// own to the result.
TEST(StageTree, CopiesATreeWholeWithModesAndNothingBeside) {
    TempDir tmp;
    const fs::path from = tmp.path() / "from", staging = tmp.path() / "staging";
    std::string big(300000, '\0');
    // The bytes repeat every 251 positions, which divides no power-of-two block size, so a block
    // copied twice or to the wrong offset changes the content. For example, position 36 holds 252
    // % 251 = 1.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 251);
    write_file(from / "big.bin", big);
    write_file(from / "empty", "");
    write_file(from / "deep" / "er" / "run.sh", "#!/bin/sh\n");
    fs::create_directories(from / "empty-folder");
    // The two modes differ from each other, so no single default mode given to new files could
    // satisfy both checks.
    fs::permissions(from / "deep" / "er" / "run.sh", fs::perms(0755));
    fs::permissions(from / "empty", fs::perms(0600));
    fs::create_symlink(from / "big.bin", from / "link.bin");

    ASSERT_TRUE(platform::stage_tree(from, staging, FolderLinks::CopyAsFile));
    EXPECT_EQ(read_file(staging / "big.bin"), big);
    // The link was made with an absolute target in the source, so reading the right bytes is not
    // enough; the next check shows that the staged entry is a file of its own.
    EXPECT_EQ(read_file(staging / "link.bin"), big);
    EXPECT_FALSE(fs::is_symlink(staging / "link.bin"));
    EXPECT_EQ(read_file(staging / "empty"), "");
    EXPECT_TRUE(fs::is_directory(staging / "empty-folder"));
    EXPECT_EQ(fs::status(staging / "deep" / "er" / "run.sh").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(staging / "empty").permissions(), fs::perms(0600));
    // The complete list of relative paths is compared, so an extra entry fails as surely as a
    // missing one. It is sorted because directory iteration has no fixed order.
    std::vector<std::string> all;
    for (auto& entry : fs::recursive_directory_iterator(staging))
        all.push_back(fs::relative(entry.path(), staging).string());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"big.bin", "deep", "deep/er", "deep/er/run.sh", "empty",
                                             "empty-folder", "link.bin"}));

    // A staging name that is taken is refused, not written into; a single file stages as a file.
    auto taken = platform::stage_tree(from, staging, FolderLinks::CopyAsFile);
    // The staging folder still stands from the first call, which makes this second call the
    // refused one.
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, std::errc::file_exists);
    // Here the error names the destination, since that is the path in the way; failures on the
    // source side name the source entry instead.
    EXPECT_EQ(taken.error().path, staging);
    ASSERT_TRUE(platform::stage_tree(from / "big.bin", tmp.path() / "one", FolderLinks::CopyAsFile));
    EXPECT_EQ(read_file(tmp.path() / "one"), big);
}

// What a copy cannot take fails it at once, naming the path: a pipe (which would block a reader until a
// writer comes), a socket, a dangling link, and a followed link that leads back into the tree being copied.
TEST(StageTree, RefusesWhatCannotBeCopiedAtOnceAndNamesIt) {
    // Each case plants one entry that cannot be copied into an otherwise good tree, then names the
    // path and code expected when links are followed.
    struct Case {
        const char* what;
        std::function<void(const fs::path& tree)> plant;
        const char* failing; // below the tree
        std::errc code;
        const char* text; // the end of failure_text
    } cases[] = {
        {"a pipe", [](const fs::path& t) { ASSERT_EQ(::mkfifo((t / "sub/pipe").c_str(), 0600), 0); }, "sub/pipe",
         std::errc::invalid_argument, "not a file, folder or link (a pipe, socket or device cannot be copied)"},
        {"a dangling link", [](const fs::path& t) { fs::create_symlink(t / "nowhere", t / "sub/dangling"); },
         "sub/dangling", std::errc::no_such_file_or_directory, "No such file or directory"},
        {"a link back to the tree", [](const fs::path& t) { fs::create_directory_symlink(t, t / "sub/loop"); },
         "sub/loop", std::errc::too_many_symbolic_link_levels, "Too many levels of symbolic links"},
        {"a relative link back to a folder above", [](const fs::path& t) { fs::create_directory_symlink("..", t / "sub/up"); },
         "sub/up", std::errc::too_many_symbolic_link_levels, "Too many levels of symbolic links"},
    };
    // Every case runs in both modes, because a link that is a loop when followed fails differently
    // when it is not.
    for (const auto& c : cases)
        for (auto links : {FolderLinks::Follow, FolderLinks::CopyAsFile}) {
            TempDir tmp;
            const auto tree = tmp.path() / "tree";
            write_file(tree / "sub/a.txt", "a");
            c.plant(tree);
            // Only the two cases that link back into the tree have an outcome that depends on the
            // mode.
            const bool loops = c.code == std::errc::too_many_symbolic_link_levels;
            auto staged = platform::stage_tree(tree, tmp.path() / "out", links);
            ASSERT_FALSE(staged) << c.what;
            // The path is that of the planted entry in the source, not of its copy and not of what
            // a link leads to. For the relative link it is sub/up, although that resolves to the
            // tree itself.
            EXPECT_EQ(staged.error().path, tree / c.failing) << c.what;
            // Not followed, a link to a folder is copied as a file, which fails as one.
            EXPECT_EQ(staged.error().code, loops && links == FolderLinks::CopyAsFile ? std::errc::is_a_directory : c.code)
                << c.what;
            // The wording is compared only when links are followed, because the table's texts
            // belong to the codes of that mode.
            if (links == FolderLinks::Follow)
                EXPECT_EQ(platform::failure_text(staged.error()), (tree / c.failing).string() + ": " + c.text) << c.what;
            // copy_tree must refuse the same trees; only the failure is checked here, not its code
            // or path.
            EXPECT_FALSE(platform::copy_tree(tree, tmp.path() / "copy", links)) << c.what;
        }
}

// Followed links that lead elsewhere, also twice to one folder, are no loop.
TEST(StageTree, FollowsLinksToFoldersElsewhereAndTwiceToOne) {
    TempDir tmp;
    write_file(tmp.path() / "elsewhere/x.txt", "x");
    write_file(tmp.path() / "tree/f.txt", "f");
    fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "tree/one");
    // A relative target is resolved from the folder holding the link, so this leads from tree up
    // to the same elsewhere as the absolute link above. Loop detection must not mistake a second
    // visit for a cycle.
    fs::create_directory_symlink("../elsewhere", tmp.path() / "tree/two");
    ASSERT_TRUE(platform::stage_tree(tmp.path() / "tree", tmp.path() / "out", FolderLinks::Follow));
    EXPECT_EQ(read_file(tmp.path() / "out/one/x.txt"), "x");
    EXPECT_EQ(read_file(tmp.path() / "out/two/x.txt"), "x");
}

} // namespace

namespace {

// Lists the direct entries by name, hidden ones included, in sorted order so that a comparison
// does not depend on iteration order. It does not descend into folders.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// One target is taken through plain replacement, a link in its place and failing writes, with the
// folder listed after the first and last stages.
TEST(AtomicWrite, ReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto file = dir.path() / "launcher.toml";
    ASSERT_TRUE(platform::write_file_atomic(file, "old"));
    // The mode is given on a write over an existing file, so the check below proves that it
    // applies to replacements and not just to new files.
    ASSERT_TRUE(platform::write_file_atomic(file, "new text", 0600));
    EXPECT_EQ(read_file(file), "new text");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher.toml"});

    // A link standing at the target is replaced, never written through.
    write_file(dir.path() / "victim", "keep");
    // The old file has to go first, since creating a link fails on a name that is taken.
    fs::remove(file);
    fs::create_symlink(dir.path() / "victim", file);
    ASSERT_TRUE(platform::write_file_atomic(file, "mine"));
    EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_file(file), "mine");

    // A failure leaves nothing behind and names the system's error.
    EXPECT_EQ(platform::write_file_atomic(dir.path() / "missing" / "f", "x").error(),
              std::errc::no_such_file_or_directory);
    fs::create_directory(dir.path() / "folder");
    // A folder cannot be replaced by a file. The listing that follows shows that this failure also
    // cleaned up whatever it had written.
    EXPECT_FALSE(platform::write_file_atomic(dir.path() / "folder", "x"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "launcher.toml", "victim"}));
}

// One reader polls the file while four writers replace it, so both lost writes and half-written
// content are caught.
TEST(AtomicWrite, ConcurrentWritersAllSucceedAndReadersNeverSeeAPartialFile) {
    TempDir dir;
    auto file = dir.path() / "orvan.toml";
    // Both texts have the same length and each repeats a single letter, so a truncated file or a
    // mixture of the two equals neither.
    const std::string a(100000, 'a'), b(100000, 'b');
    // The file must exist before the reader starts, because the reader counts a failed read as
    // torn.
    ASSERT_TRUE(platform::write_file_atomic(file, a));
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            auto bytes = platform::read_file_bytes(file);
            // A read error counts too: a target that is absent for a moment between two writes is
            // as wrong as mixed bytes.
            if (!bytes || (*bytes != a && *bytes != b)) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            // Four writers make 100 writes each, 400 in all. Writers 1 and 3 write a, 0 and 2
            // write b, so the content keeps changing.
            for (int i = 0; i < 100; ++i)
                if (!platform::write_file_atomic(file, w % 2 ? a : b)) ++failures;
        });
    // The writers are joined before done is set, so the reader keeps reading until the last write.
    // Both counters are final only after their threads have been joined.
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"orvan.toml"});
}

TEST(AtomicWrite, RenameNoReplaceRefusesAnExistingTarget) {
    TempDir dir;
    write_file(dir.path() / "a", "a");
    write_file(dir.path() / "b", "b");
    EXPECT_EQ(platform::rename_no_replace(dir.path() / "a", dir.path() / "b").error(), std::errc::file_exists);
    // This move succeeds only if the refused one left its source in place, so it checks that as
    // well.
    ASSERT_TRUE(platform::rename_no_replace(dir.path() / "a", dir.path() / "c"));
    EXPECT_EQ(read_file(dir.path() / "c"), "a");
    EXPECT_EQ(read_file(dir.path() / "b"), "b");
}

// The lock lasts as long as the object returned by lock_file. Passing false asks for an immediate
// answer instead of waiting.
TEST(FileLock, SecondHolderWaitsOrIsToldAtOnce) {
    TempDir dir;
    auto lock_path = platform::lock_path_for(dir.path() / "launcher.toml");
    // The lock is a separate file named after the one it guards. An atomic write puts a new file
    // under the target's name, so a lock on the target itself would stay with the old one.
    EXPECT_EQ(lock_path.filename(), "launcher.toml.lock");
    auto first = platform::lock_file(lock_path);
    ASSERT_TRUE(first);
    // flock locks belong to the open file, so a second open in this process contends like another process.
    EXPECT_EQ(platform::lock_file(lock_path, false).error(), std::errc::resource_unavailable_try_again);
    { auto released = std::move(*first); }
    // Moving the lock into a local that ends with its block releases it, although first is still
    // in scope. This attempt would fail if the moved-from object kept its hold.
    EXPECT_TRUE(platform::lock_file(lock_path, false));
}

// A small read must neither hang nor grow without bound, so pipes, devices, folders and oversized
// files each come back as an error.
TEST(SmallFiles, RefuseWhatIsNotASmallRegularFile) {
    TempDir dir;
    write_file(dir.path() / "ok", "text");
    EXPECT_EQ(platform::read_small_file(dir.path() / "ok"), "text");
    EXPECT_EQ(platform::read_small_file(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::read_small_file(dir.path()).error(), std::errc::is_a_directory);

    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0); // no writer: a blocking open would hang
    EXPECT_EQ(platform::read_small_file(dir.path() / "pipe").error(), std::errc::invalid_argument);
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    EXPECT_EQ(platform::read_small_file(dir.path() / "zero").error(), std::errc::invalid_argument);

    {
        std::ofstream big(dir.path() / "big");
        // Seeking to the limit and writing one byte gives a size of exactly one byte too many,
        // without writing out the rest. The block closes the stream so that the byte is on file
        // before the read.
        big.seekp(static_cast<std::streamoff>(platform::small_file_limit));
        big.put('x');
    }
    EXPECT_EQ(platform::read_small_file(dir.path() / "big").error(), std::errc::file_too_large);
    // The limit can be passed in: "text" has 4 bytes, one more than the 3 allowed, and is refused,
    // not cut short.
    EXPECT_EQ(platform::read_small_file(dir.path() / "ok", 3).error(), std::errc::file_too_large);
}

// The same interface is run twice, once committed and once dropped, to show that commit alone
// changes the target.
TEST(AtomicWrite, PiecesReachTheTargetOnlyOnCommit) {
    TempDir dir;
    auto file = dir.path() / "orvan.exe";
    write_file(file, "old");
    {
        auto writer = platform::AtomicWrite::begin(file, 0755);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write("new "));
        ASSERT_TRUE(writer->write("content"));
        // Both pieces are written by now, yet a reader of the target still gets the old content.
        EXPECT_EQ(read_file(file), "old") << "nothing shows before the commit";
        ASSERT_TRUE(writer->commit());
    }
    EXPECT_EQ(read_file(file), "new content");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, static_cast<fs::perms>(0755))
        << "the mode given, whatever the umask";
    {
        // This writer leaves its block without a commit. Its destructor has to discard the pieces,
        // which the content and the listing below confirm.
        auto abandoned = platform::AtomicWrite::begin(file);
        ASSERT_TRUE(abandoned);
        ASSERT_TRUE(abandoned->write("cut sh"));
    }
    EXPECT_EQ(read_file(file), "new content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"orvan.exe"}) << "an abandoned write leaves nothing";
}

// The copy takes its mode from the source, unlike write_file_atomic, which is given one.
TEST(AtomicWrite, CopiesAFileWholeWithItsModeAndNeverThroughALink) {
    TempDir dir;
    const auto& d = dir.path();
    std::string big(300000, 'b');
    write_file(d / "source", big);
    fs::permissions(d / "source", static_cast<fs::perms>(0750));
    write_file(d / "target", "old");
    ASSERT_TRUE(platform::copy_file_atomic(d / "source", d / "target"));
    EXPECT_EQ(read_file(d / "target"), big);
    EXPECT_EQ(fs::status(d / "target").permissions() & fs::perms::all, static_cast<fs::perms>(0750));

    struct Case {
        const char* name;
        fs::path from;
        std::errc error;
    };
    fs::create_directories(d / "folder");
    // The sources fail for three different reasons, all aimed at the same target, so each round
    // also checks that the earlier failures left it alone.
    const Case cases[] = {
        {"missing source", d / "missing", std::errc::no_such_file_or_directory},
        {"folder as source", d / "folder", std::errc::is_a_directory},
        {"device as source", "/dev/zero", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        auto copied = platform::copy_file_atomic(c.from, d / "target");
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(copied.error(), c.error) << c.name;
        EXPECT_EQ(read_file(d / "target"), big) << c.name << ": the target stays whole";
    }
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"folder", "source", "target"}));
}

namespace {

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits: 0100640 becomes 0640. A failed
// lstat is reported and yields 0 from the zeroed struct.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A write through a link replaces the regular file it leads to, from beside that file, in that file's mode;
// a plain write replaces the link itself. Links to anything else are replaced either way.
TEST(AtomicWrite, WritesThroughALinkToARegularFileOnlyWhenAsked) {
    // The link and its final target live in separate folders, so each listing shows whether a
    // temporary file was left on that side.
    TempDir dir, elsewhere;
    const auto target = elsewhere.path() / "kept.toml", link = dir.path() / "settings.toml";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink(target, dir.path() / "first");
    fs::create_symlink(dir.path() / "first", link); // a chain of two links

    // Resolution goes through both links to the final file; with Replace the path comes back as
    // given.
    EXPECT_EQ(platform::file_replaced_by_write(link, platform::AtLink::WriteThrough), target);
    EXPECT_EQ(platform::file_replaced_by_write(link, platform::AtLink::Replace), link);
    // The mode passed here is 0600 but the target has 0640. When writing through, the existing
    // file's mode wins.
    ASSERT_TRUE(platform::write_file_atomic(link, "new", 0600, platform::AtLink::WriteThrough));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0640u) << "the file keeps its mode";
    EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"kept.toml"});
    // The intermediate link must survive as well, since only the file at the end of the chain is
    // replaced.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"first", "settings.toml"}));

    ASSERT_TRUE(platform::write_file_atomic(link, "own", 0600, platform::AtLink::Replace));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_file(link), "own");
    EXPECT_EQ(read_file(target), "new");

    // A link to nothing or to a folder is no file to write through: the link is replaced.
    fs::create_directories(elsewhere.path() / "folder");
    for (const auto& leads_to : {elsewhere.path() / "nothing", elsewhere.path() / "folder"}) {
        // Removing acts on the name itself. In the first round that is the file left by the
        // Replace write, in the second the file written by the round before.
        fs::remove(link);
        fs::create_symlink(leads_to, link);
        EXPECT_EQ(platform::file_replaced_by_write(link, platform::AtLink::WriteThrough), link);
        ASSERT_TRUE(platform::write_file_atomic(link, "x", 0644, platform::AtLink::WriteThrough)) << leads_to;
        EXPECT_FALSE(fs::is_symlink(link)) << leads_to;
        EXPECT_EQ(read_file(link), "x");
    }
    // Writing through a dangling link must not create the file it names, and a linked folder must
    // not receive anything.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "nothing"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path() / "folder"));
}

TEST(Files, MakesARegularFilePrivateButNeverFollowsALink) {
    TempDir dir;
    const auto file = dir.path() / "file", outside = dir.path() / "outside", link = dir.path() / "link";
    write_file(file, "mine");
    write_file(outside, "theirs");
    // The starting modes are set outright, so the change to 0600 shows whatever the umask was when
    // the files were created.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    fs::create_symlink(outside, link);
    ASSERT_TRUE(platform::make_file_private(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(platform::make_file_private(link).error(), std::errc::invalid_argument);
    // The error alone would not prove that nothing was touched; the mode behind the link must be
    // unchanged too.
    EXPECT_EQ(mode_of(outside), 0644u);
    fs::create_directories(dir.path() / "folder");
    // A folder gives invalid_argument here, not is_a_directory as the reading functions do.
    EXPECT_EQ(platform::make_file_private(dir.path() / "folder").error(), std::errc::invalid_argument);
    EXPECT_EQ(platform::make_file_private(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
}

} // namespace
