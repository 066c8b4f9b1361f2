/*
 * Checks how the per-user folder follows XDG_DATA_HOME and HOME, how a developer build is searched
 * for above the executable, and how environment variables pick the runtime's source. The path
 * tests only compare names and need no such folders on disk. The search tests plant small
 * orvan.exe files in a temporary tree and change that tree step by step, so their statements
 * depend on the order they stand in.
 */
#include "build/paths.hpp"

#include "runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(DataDir, ResolvesFromTheXdgFolderOrHomeOnEveryCall) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected; // "" for a failure
    };
    // A relative path counts as no path at all: "relative/data" falls back to HOME, and a relative
    // HOME with no XDG_DATA_HOME is a failure. An empty value is treated like an unset one.
    const Case cases[] = {
        {"/x/data", "/home/p", "/x/data/com.stonereach3orvan.launcher"},
        {"relative/data", "/home/p", "/home/p/.local/share/com.stonereach3orvan.launcher"},
        {"", "/home/p", "/home/p/.local/share/com.stonereach3orvan.launcher"},
        {std::nullopt, "/home/p", "/home/p/.local/share/com.stonereach3orvan.launcher"},
        {std::nullopt, "home/p", ""},
        {std::nullopt, std::nullopt, ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // Both variables are set or unset for each row, so whatever the test process inherited has
        // no influence on the result.
        c.xdg ? env.set("XDG_DATA_HOME", *c.xdg) : env.unset("XDG_DATA_HOME");
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        auto dir = paths::data_dir();
        if (c.expected.empty()) {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.error(), "unknown path");
            EXPECT_EQ(paths::runtime_dir().error(), "unknown path");
            EXPECT_EQ(settings::settings_paths().error(), "unknown path");
        } else {
            ASSERT_TRUE(dir) << c.expected;
            EXPECT_EQ(*dir, c.expected);
        }
    }
}

TEST(DataDir, EntriesOfThePerUserFolder) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", "/d");
    const fs::path base = "/d/com.stonereach3orvan.launcher";
    EXPECT_EQ(*paths::runtime_dir(), base / "runtime");
    EXPECT_EQ(*paths::cache_dir(), base / "cache");
    EXPECT_EQ(*paths::achievements_dir(), base / "achievements");
    EXPECT_EQ(*paths::build_dir("stonereach3-retail"), base / "build/stonereach3-retail");
    auto settings = settings::settings_paths();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->runtime_file, base / "runtime/orvan.toml");
    EXPECT_EQ(settings->launcher_file, base / "launcher.toml");
    // Changing the variable within the same process shows that the folder is not remembered from
    // the calls above.
    env.set("XDG_DATA_HOME", "/e");
    EXPECT_EQ(*paths::runtime_dir(), "/e/com.stonereach3orvan.launcher/runtime");
}

// Plants a build where the search looks for one, below runtime/out/build. platform_folder may span
// several levels, such as "win-amd64-sdk-source/Release".
void plant_build(const fs::path& folder, const char* platform_folder) {
    testing_support::write_file(folder / "runtime/out/build" / platform_folder / "orvan.exe", "x");
}

// Builds pile up in the tree, and each new one is expected to beat those planted before it.
// Reordering the steps would therefore hide which preference is being tested.
TEST(DevBuildSearch, PrefersTheNearestFolderAndTheCandidateOrder) {
    TempDir tmp;
    // The search refuses folders that other users can write, so in such a place it would find
    // nothing and the expectations would fail for an unrelated reason.
    if (!tmp.is_private()) GTEST_SKIP() << "no private folder for the test tree";
    const fs::path top = tmp.path();
    const fs::path exe_dir = top / "a/b/bin";
    fs::create_directories(exe_dir);

    EXPECT_EQ(runtime::search_dev_build_upwards(exe_dir), std::nullopt);

    plant_build(top, "win-amd64-sdk-source/Release");
    EXPECT_EQ(runtime::search_dev_build_upwards(exe_dir), top / "runtime/out/build/win-amd64-sdk-source/Release");

    plant_build(top, "linux-amd64-sdk-source/Release");
    EXPECT_EQ(runtime::search_dev_build_upwards(exe_dir), top / "runtime/out/build/linux-amd64-sdk-source/Release");

    plant_build(top, "linux-amd64-sdk-source/RelWithDebInfo");
    EXPECT_EQ(runtime::search_dev_build_upwards(exe_dir),
              top / "runtime/out/build/linux-amd64-sdk-source/RelWithDebInfo");

    // Distance outranks candidate order: this win-amd64 Release build lost to both linux-amd64
    // ones inside the same folder, yet wins here because a/b is nearer to the executable than the
    // top folder.
    plant_build(top / "a/b", "win-amd64-sdk-source/Release");
    EXPECT_EQ(runtime::search_dev_build_upwards(exe_dir), top / "a/b/runtime/out/build/win-amd64-sdk-source/Release");

    // A folder named orvan.exe is not a build.
    fs::create_directories(exe_dir / "runtime/out/build/mac-arm64-sdk-source/Release/orvan.exe");
    EXPECT_EQ(runtime::search_dev_build_upwards(exe_dir), top / "a/b/runtime/out/build/win-amd64-sdk-source/Release");
}

TEST(DevBuildSearch, NeverTakesABuildFromAFolderOtherUsersCanWrite) {
    TempDir tmp;
    if (!tmp.is_private()) GTEST_SKIP() << "no private folder for the test tree";
    const fs::path shared = tmp.path() / "shared";
    const fs::path exe_dir = shared / "launcher";
    fs::create_directories(exe_dir);
    plant_build(shared, "linux-amd64-sdk-source/Release");
    // Shows that the build is found under the initial permissions, so the refusals below can only
    // come from the changed mode.
    ASSERT_TRUE(runtime::search_dev_build_upwards(exe_dir));

    // The sticky bit alone is enough for a refusal: 01755 gives other users no write permission
    // and is still turned down.
    for (mode_t mode : {mode_t(0777), mode_t(01755), mode_t(01777)}) {
        ::chmod(shared.c_str(), mode);
        EXPECT_EQ(runtime::search_dev_build_upwards(exe_dir), std::nullopt) << std::oct << mode;
    }
    ::chmod(shared.c_str(), 0755);
    // With the mode back at 0755 the same build counts again, so the verdict is formed anew on
    // each search.
    EXPECT_TRUE(runtime::search_dev_build_upwards(exe_dir));

    // /tmp is sticky and world-writable: nothing below it counts.
    char planted[] = "/tmp/orvan-planted-XXXXXX";
    // mkstemp writes the chosen name over the X characters, which is why planted is a writable
    // array and not a pointer to a literal.
    int fd = ::mkstemp(planted);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(runtime::in_private_folders(planted));
    ::unlink(planted);
    EXPECT_TRUE(runtime::in_private_folders(exe_dir));
}

TEST(RuntimeSource, VariablesDecideWhereTheRuntimeComesFrom) {
    TempDir tmp;
    const fs::path dev = tmp.path() / "dev";
    testing_support::write_file(dev / "orvan.exe", "x");
    const fs::path empty = tmp.path() / "empty";
    fs::create_directories(empty);

    ScopedEnv env;
    env.unset("ORVAN_KIT");
    env.set("ORVAN_RUNTIME_BUILD", dev.string());
    EXPECT_EQ(runtime::find_dev_runtime_build(), dev);
    auto source = paths::find_runtime_source();
    ASSERT_TRUE(std::holds_alternative<paths::RuntimeSourceBuild>(source));
    EXPECT_EQ(std::get<paths::RuntimeSourceBuild>(source).folder, dev);
    EXPECT_EQ(paths::source_name(source), "build");

    // A named folder without orvan.exe: nothing else is searched, and no kit exists yet.
    env.set("ORVAN_RUNTIME_BUILD", empty.string());
    EXPECT_EQ(runtime::find_dev_runtime_build(), std::nullopt);
    EXPECT_EQ(paths::source_name(paths::find_runtime_source()), "none");

    // An empty value names the current folder.
    env.set("ORVAN_RUNTIME_BUILD", "");
    auto old_cwd = fs::current_path();
    fs::current_path(dev);
    // The folder comes back exactly as the variable gave it, as an empty path and not as the
    // absolute current folder. The current folder belongs to the whole process, so it is put back
    // straight afterwards.
    EXPECT_EQ(runtime::find_dev_runtime_build(), fs::path(""));
    fs::current_path(old_cwd);

    // ORVAN_KIT set and ORVAN_RUNTIME_BUILD unset: the developer search is skipped.
    env.unset("ORVAN_RUNTIME_BUILD");
    env.set("ORVAN_KIT", empty.string());
    EXPECT_EQ(paths::source_name(paths::find_runtime_source()), "none");
}

} // namespace
