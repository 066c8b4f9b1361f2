/*
 * Exercises the build log lookup on real files in a temporary folder: which paths are accepted as
 * a log, what happens before any build exists, and which folder counts as newest. The expected
 * messages are spelled out in full, so a change of wording in checked_build_log shows up here.
 */
#include "diagnostics/build_log.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

using namespace diagnostics;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(BuildLog, PathRules) {
    TempDir dir;
    const auto& data = dir.path();
    write_file(data / "build/v1/build.log", "log\n");
    // This must be a second file beside build.log, so the test counts on a file system that tells
    // letter case apart.
    write_file(data / "build/v1/Build.log", "log\n");
    write_file(data / "build/v1/other.txt", "x\n");
    write_file(data / "outside/build.log", "log\n");
    write_file(data / "buildx/build.log", "log\n");
    fs::create_directories(data / "build/v2");
    // The path of this link lies inside the build folder but its target does not, so only
    // resolving links reveals it. The next link is the reverse: it sits outside and leads in.
    fs::create_symlink(data / "outside/build.log", data / "build/v2/build.log");
    fs::create_symlink(data / "build/v1", data / "v1-link");
    const auto canonical = fs::canonical(data / "build/v1/build.log");
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> error; // nothing: accepted
    };
    // Joining paths does not collapse "..", so the check receives the climb as written, and the
    // error must repeat it unchanged.
    const std::string outside = (data / "build/v1/../../outside/build.log").string();
    const std::vector<Case> cases = {
        {"the build log", (data / "build/v1/build.log").string(), std::nullopt},
        {"through . and a link into the build folder", (data / "v1-link/./build.log").string(), std::nullopt},
        {"climbing out with ..", outside, "not a build log: " + outside},
        {"a link out of the build folder", (data / "build/v2/build.log").string(),
         "not a build log: " + (data / "build/v2/build.log").string()},
        {"another letter case", (data / "build/v1/Build.log").string(),
         "not a build log: " + (data / "build/v1/Build.log").string()},
        {"another file", (data / "build/v1/other.txt").string(),
         "not a build log: " + (data / "build/v1/other.txt").string()},
        {"a folder that merely begins with the build folder's name", (data / "buildx/build.log").string(),
         "not a build log: " + (data / "buildx/build.log").string()},
        {"missing", (data / "build/v9/build.log").string(),
         std::make_error_code(std::errc::no_such_file_or_directory).message()},
    };
    for (const auto& c : cases) {
        auto checked = checked_build_log(data, c.path);
        if (c.error) {
            EXPECT_FALSE(checked.has_value()) << c.name;
            if (!checked) {
                EXPECT_EQ(checked.error(), *c.error) << c.name;
            }
        } else {
            ASSERT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
            // Both accepted spellings must resolve to the same canonical path, without the link or
            // the dot.
            EXPECT_EQ(*checked, canonical) << c.name;
        }
    }
}

TEST(BuildLog, NoBuildFolderYet) {
    TempDir dir;
    // The log itself exists, so resolving it succeeds and the expected error can only come from
    // the absent build folder.
    write_file(dir.path() / "elsewhere/build.log", "log\n");
    auto checked = checked_build_log(dir.path(), (dir.path() / "elsewhere/build.log").string());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_FALSE(newest_build_folder(dir.path()).has_value());
}

TEST(BuildLog, NewestBuildFolder) {
    TempDir dir;
    const auto& data = dir.path();
    // The times are set by hand, five minutes apart, so the result does not hang on how quickly
    // the two files were written.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    write_file(data / "build/old/build.log", "x");
    write_file(data / "build/new/build.log", "x");
    // A folder without a log must neither win nor stop the search.
    fs::create_directories(data / "build/empty");
    fs::last_write_time(data / "build/old/build.log", base);
    fs::last_write_time(data / "build/new/build.log", base + std::chrono::minutes(5));
    auto newest = newest_build_folder(data);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->folder, data / "build/new");
    EXPECT_EQ(newest->time, base + std::chrono::minutes(5));
    EXPECT_FALSE(build_log_time(data / "build/empty").has_value());
}
