/*
 * Pins down when a runtime folder counts as installed or out of date, what an install copies,
 * replaces and leaves alone, how shader cache bytes are added up, and what the launcher commands
 * answer about it. The plain tests call the runtime functions directly on folders below their own
 * TempDir. The RuntimeCommands tests go through the command functions instead, which find their
 * folders from environment variables that the fixture's world controls. Several tests build on the
 * files their earlier steps left behind, so the steps inside a test can't be reordered freely.
 */
#include "fake_host.hpp"
#include "fake_runtime.hpp"
#include "game_fixtures.hpp"
#include "settings/settings.hpp"
#include "test_kit.hpp"
#include "app/commands.hpp"
#include "runtime/runtime.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

// Dates the file back from the current time, so two files can be ordered by age without waiting. A
// larger number makes an older file.
void set_age(const fs::path& file, int seconds_ago) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// Takes one pair of folders through its states in turn: no build known, a build with nothing
// installed, both present with varying ages, and a build whose executable is gone.
TEST(RuntimeStatus, FollowsTheInstalledFileAndTheDeveloperBuildsTime) {
    TempDir dir;
    const auto runtime = dir.path() / "runtime";
    const auto build = dir.path() / "build";
    write_file(build / "orvan.exe", "new");

    auto none = runtime::runtime_status(runtime, std::nullopt);
    // The whole JSON text is compared, so the order of the keys and the null updateKind are fixed
    // too. The path names where the executable would be, even though nothing is installed there
    // yet.
    EXPECT_EQ(runtime::to_json(none).dump(),
              R"({"installed":false,"buildFound":false,"updateAvailable":false,"path":")" +
                  (runtime / "orvan.exe").string() + R"(","source":"none","updateKind":null})");

    // With nothing installed, a build that is found already counts as an available update, so no
    // file times are needed for a first install.
    auto missing = runtime::runtime_status(runtime, build);
    EXPECT_FALSE(missing.installed);
    EXPECT_TRUE(missing.build_found);
    EXPECT_TRUE(missing.update_available);
    EXPECT_EQ(missing.source, "build");

    write_file(runtime / "orvan.exe", "old");
    struct Case {
        int build_age, installed_age;
        bool update;
    };
    // {10, 100} is a build written 90 seconds after the installed file, hence an update; {100, 10}
    // is the reverse. {50, 50} shows that a build which isn't newer offers nothing.
    for (auto [build_age, installed_age, update] :
         {Case{10, 100, true}, Case{100, 10, false}, Case{50, 50, false}}) {
        // The build is stamped first because each call reads the clock anew. With equal ages the
        // installed file then gets the same time or a slightly later one; the other order could
        // make the build look newer.
        set_age(build / "orvan.exe", build_age);
        set_age(runtime / "orvan.exe", installed_age);
        auto status = runtime::runtime_status(runtime, build);
        EXPECT_TRUE(status.installed);
        EXPECT_EQ(status.update_available, update) << build_age << " " << installed_age;
    }

    // A build whose executable cannot be read any more counts as newer.
    fs::remove(build / "orvan.exe");
    EXPECT_TRUE(runtime::runtime_status(runtime, build).update_available);
}

// A folder or a symbolic link named orvan.exe doesn't count, even when the link leads to a regular
// file, so the check has to look at the entry itself and not follow it.
TEST(RuntimeStatus, OnlyARegularFileCountsAsInstalled) {
    TempDir dir;
    write_file(dir.path() / "elsewhere/orvan.exe", "x");
    fs::create_directories(dir.path() / "as-folder/orvan.exe");
    fs::create_directories(dir.path() / "as-link");
    fs::create_symlink(dir.path() / "elsewhere/orvan.exe", dir.path() / "as-link/orvan.exe");
    EXPECT_FALSE(runtime::runtime_status(dir.path() / "as-folder", std::nullopt).installed);
    EXPECT_FALSE(runtime::runtime_status(dir.path() / "as-link", std::nullopt).installed);
    // The link's own target counts when its folder is asked about directly, which shows that being
    // a link is what ruled out the case before.
    EXPECT_TRUE(runtime::runtime_status(dir.path() / "elsewhere", std::nullopt).installed);
}

TEST(InstallRuntimeFiles, CopiesTheItemsAndKeepsThePlayersFiles) {
    TempDir dir;
    const auto build = dir.path() / "build";
    const auto runtime = dir.path() / "runtime";
    write_file(build / "orvan.exe", "exe-new");
    write_file(build / "orvan.default.toml", "defaults");
    write_file(build / "assets/fonts/a.ttf", "font");
    // These names probe which libraries are copied. Endings of .so, .dll and .dylib pass, and so
    // does .so followed by further dotted parts; .sox, the upper-case .DLL and .txt don't.
    for (auto name :
         {"libA.so", "b.dll", "c.dylib", "libd.so.1", "libe.so.1.debug", "f.sox", "G.DLL", "notes.txt"})
        write_file(build / name, name);

    write_file(runtime / "orvan.exe", "exe-old");
    write_file(runtime / "orvan.toml", "render_resolution = \"auto\"\n");
    write_file(runtime / "logs/game.log", "old log");
    // The two folders differ on purpose. The build has no vulkan, so the installed one stays,
    // while its assets folder replaces the installed one as a whole. A merge of the two would
    // leave stale.bin behind and fail the test.
    write_file(runtime / "vulkan/icd.json", "kept: the build has no vulkan");
    write_file(runtime / "assets/stale.bin", "replaced with the folder");

    auto installed = runtime::install_runtime_files(build, runtime);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(runtime / "orvan.exe"), "exe-new");
    EXPECT_EQ(read_file(runtime / "orvan.default.toml"), "defaults");
    EXPECT_EQ(read_file(runtime / "assets/fonts/a.ttf"), "font");
    EXPECT_FALSE(fs::exists(runtime / "assets/stale.bin"));
    EXPECT_EQ(read_file(runtime / "orvan.toml"), "render_resolution = \"auto\"\n");
    EXPECT_EQ(read_file(runtime / "logs/game.log"), "old log");
    EXPECT_TRUE(fs::exists(runtime / "vulkan/icd.json"));
    for (auto name : {"libA.so", "b.dll", "c.dylib", "libd.so.1", "libe.so.1.debug"})
        EXPECT_TRUE(fs::exists(runtime / name)) << name;
    for (auto name : {"f.sox", "G.DLL", "notes.txt"})
        EXPECT_FALSE(fs::exists(runtime / name)) << name;
}

// The missing executable has to be noticed before anything is written: this build does hold
// orvan.default.toml, and even that must not reach the runtime folder.
TEST(InstallRuntimeFiles, ABuildWithoutTheExecutableLeavesTheRuntimeAlone) {
    TempDir dir;
    const auto build = dir.path() / "build";
    write_file(build / "orvan.default.toml", "defaults");
    write_file(dir.path() / "runtime/orvan.exe", "installed");
    auto installed = runtime::install_runtime_files(build, dir.path() / "runtime");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), build.string() + " holds no runtime build");
    EXPECT_EQ(read_file(dir.path() / "runtime/orvan.exe"), "installed");
    EXPECT_FALSE(fs::exists(dir.path() / "runtime/orvan.default.toml"));

    // A build folder that doesn't exist is reported differently: its path, a colon and then a
    // reason. Only the start is compared, so the wording of the reason may vary.
    auto absent = runtime::install_runtime_files(dir.path() / "no-such-build", dir.path() / "runtime");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with((dir.path() / "no-such-build").string() + ": ")) << absent.error();
}

TEST(InstallRuntimeFiles, AnItemThatCannotBeCopiedNamesItsInstalledPath) {
    TempDir dir;
    const auto build = dir.path() / "build";
    const auto runtime = dir.path() / "runtime";
    write_file(build / "orvan.exe", "exe");
    fs::create_directories(build / "assets");
    // The link's target is never created, so the executable check passes and the copy fails later,
    // inside assets.
    fs::create_symlink(dir.path() / "gone", build / "assets/broken");
    write_file(runtime / "orvan.exe", "old");

    auto failed = runtime::install_runtime_files(build, runtime);
    ASSERT_FALSE(failed);
    // The error names the installed assets folder, the top-level item being replaced, and not the
    // broken link within the build.
    EXPECT_TRUE(failed.error().starts_with((runtime / "assets").string() + ": ")) << failed.error();
    // The old executable is gone and the new one was never copied: the runtime reads as not installed.
    EXPECT_FALSE(runtime::runtime_status(runtime, build).installed);

    // A regular file sits where the runtime's parent folder would have to be, so the runtime
    // folder can't be created. The assets folder is removed from the build first, so its broken
    // link can't be what causes this failure.
    write_file(dir.path() / "blocker", "a file where a folder should be");
    fs::remove_all(build / "assets");
    auto file_in_the_way = runtime::install_runtime_files(build, dir.path() / "blocker/runtime");
    ASSERT_FALSE(file_in_the_way);
    // This message carries no path followed by a colon, unlike the failure to copy an item.
    EXPECT_EQ(file_in_the_way.error().find(": "), std::string::npos) << file_in_the_way.error();
}

// Only a.xpso and b.xpso count, which gives 100 + 50 = 150. The upper-case ending, the other
// ending, the bare name .xpso and the file in a subfolder stay out. Their sizes all differ, so a
// wrong total tells which one slipped in.
TEST(ShaderStorage, AddsUpOnlyTheStoredPipelineFilesAtTheTop) {
    TempDir dir;
    // A cache folder that doesn't exist adds up to zero and is no failure.
    EXPECT_EQ(runtime::sum_shader_cache_bytes(dir.path() / "no-cache"), 0u);
    const auto store = dir.path() / "shaders/shareable";
    write_file(store / "a.xpso", std::string(100, 'a'));
    write_file(store / "b.xpso", std::string(50, 'b'));
    write_file(store / "c.XPSO", std::string(7, 'c'));
    write_file(store / "d.bin", std::string(9, 'd'));
    write_file(store / ".xpso", std::string(3, 'e'));
    write_file(store / "sub/e.xpso", std::string(1000, 'e'));
    EXPECT_EQ(runtime::sum_shader_cache_bytes(dir.path()), 150u);
}

// The commands, through the real per-user folder and developer build lookup.
class RuntimeCommands : public ::testing::Test {
  protected:
    testing_support::FakeRuntimeWorld world;
    // Has to be declared before app, which is constructed from it: members are initialised in the
    // order of their declaration.
    testing_support::FakeHost& host = testing_support::kept_for_the_process<testing_support::FakeHost>();
    lib::App& app = testing_support::kept_for_the_process<lib::App>(host); // outlives any thread a test leaves behind
    // Runs a command's body directly on the app with empty arguments, so a test sees the Answer
    // just as the command returned it.
    lib::Answer call(lib::Body body) { return body(app, lib::Args{}); }
};

TEST_F(RuntimeCommands, InstallCopiesTheDeveloperBuildAndAnswersTheNewStatus) {
    write_file(world.dev_build() / "assets/a.txt", "asset");
    write_file(world.runtime_folder() / "orvan.toml", "keep = true\n");
    write_file(world.runtime_folder() / "logs/last.log", "log");

    auto before = call(lib::cmd_get_runtime_status);
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["installed"], false);
    EXPECT_EQ((*before)["updateAvailable"], true);
    EXPECT_EQ((*before)["source"], "build");

    auto after = call(lib::cmd_install_runtime);
    ASSERT_TRUE(after) << after.error().dump();
    // A build is still found, yet it no longer counts as an update. The installed copy must not
    // look older than the build it came from, or the same install would be offered again at once.
    EXPECT_EQ(after->dump(), R"({"installed":true,"buildFound":true,"updateAvailable":false,"path":")" +
                                 (world.runtime_folder() / "orvan.exe").string() +
                                 R"(","source":"build","updateKind":null})");
    EXPECT_EQ(read_file(world.runtime_folder() / "orvan.toml"), "keep = true\n");
    EXPECT_EQ(read_file(world.runtime_folder() / "logs/last.log"), "log");
    EXPECT_EQ(read_file(world.runtime_folder() / "assets/a.txt"), "asset");
    EXPECT_TRUE(runtime::runtime_ready());
}

TEST_F(RuntimeCommands, InstallIsRefusedWhileTheGameRunsAndWithoutASource) {
    // The flag stands for a running game. The refusal has to come before any folder is created, as
    // the check on runtime_folder shows. Clearing the flag lets the next install get as far as
    // looking for a source.
    app.states.game_process->store(true);
    auto refused = call(lib::cmd_install_runtime);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().dump(), R"({"kind":"alreadyRunning"})");
    EXPECT_FALSE(fs::exists(world.runtime_folder()));
    app.states.game_process->store(false);

    // Both variables name paths below the home folder that hold neither a build nor a kit.
    // Installing then fails with noKit, while asking for the status still succeeds and reports the
    // source as none.
    world.env.set("ORVAN_RUNTIME_BUILD", (world.home() / "nothing-here").string());
    world.env.set("ORVAN_KIT", (world.home() / "no-kit").string());
    auto none = call(lib::cmd_install_runtime);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().dump(), R"({"kind":"noKit"})");
    auto status = call(lib::cmd_get_runtime_status);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["source"], "none");
    EXPECT_EQ((*status)["buildFound"], false);
    EXPECT_EQ((*status)["updateAvailable"], false);
}

TEST_F(RuntimeCommands, FoldersThatCannotBeResolvedAreReported) {
    // Without these two variables the per-user folders can't be worked out. The status, shader
    // storage and GPU commands answer with the bare text, whereas the install wraps the same text
    // in an object of kind io.
    world.env.unset("XDG_DATA_HOME");
    world.env.unset("HOME");
    EXPECT_EQ(call(lib::cmd_get_runtime_status).error(), "unknown path");
    EXPECT_EQ(call(lib::cmd_install_runtime).error().dump(), R"({"kind":"io","detail":"unknown path"})");
    EXPECT_EQ(call(lib::cmd_shader_storage_bytes).error(), "unknown path");
    EXPECT_EQ(call(lib::cmd_list_gpus).error(), "unknown path");
}

TEST_F(RuntimeCommands, ShaderStorageBytesReadsTheCacheFolder) {
    EXPECT_EQ(*call(lib::cmd_shader_storage_bytes), 0);
    write_file(world.cache_folder() / "shaders/shareable/x.xpso", std::string(42, 'x'));
    EXPECT_EQ(*call(lib::cmd_shader_storage_bytes), 42);
}

} // namespace

namespace {

// The player's road from a kit: the configured game is a disc image, recognised against the registry, built
// with the real compiler and swapped in; the status then says there is nothing newer.
TEST_F(RuntimeCommands, InstallBuildsFromTheKitForTheConfiguredGame) {
    const auto kit = world.home() / "kit";
    testing_support::TestKitOptions options;
    options.manifest_name = "orvan_5A5A0001.toml";
    testing_support::write_test_kit(kit, options);
    const auto image = world.home() / "game.iso";
    testing_support::DiscLayout layout;
    // The edition placed in the image decides the name of the build folder: Spain here goes with
    // build/spain in the check on state.json below.
    layout.root = testing_support::game_tree(testing_support::edition_xex(testing_support::Edition::Spain), {"INT"});
    testing_support::write_disc_image(image, layout);

    // The developer build variable is taken away so that the kit is the source; the status below
    // has to say so.
    world.env.unset("ORVAN_RUNTIME_BUILD");
    world.env.set("ORVAN_KIT", kit.string());
    auto paths = settings::settings_paths();
    ASSERT_TRUE(paths);
    settings::Settings chosen;
    chosen.game_folder = image.string();
    // Must be saved before the commands run, because the install takes the game from the stored
    // settings. The game_folder setting may name an image file as well as a folder.
    ASSERT_TRUE(settings::save_settings(*paths, chosen));

    auto before = call(lib::cmd_get_runtime_status);
    ASSERT_TRUE(before) << before.error().dump();
    EXPECT_EQ((*before)["source"], "kit");
    EXPECT_EQ((*before)["updateKind"], "build");

    auto after = call(lib::cmd_install_runtime);
    ASSERT_TRUE(after) << after.error().dump();
    EXPECT_EQ((*after)["installed"], true);
    EXPECT_EQ((*after)["updateAvailable"], false);
    EXPECT_EQ((*after)["updateKind"], nullptr);
    EXPECT_TRUE(fs::is_regular_file(paths->launcher_file.parent_path() / "build/spain/state.json"));
    EXPECT_TRUE(runtime::runtime_ready());

    // The recorded events are read with the host's mutex held. Build progress has to come first
    // and the installing phase last, so the swap follows the finished build.
    std::lock_guard lock(host.mutex);
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.front().first, "runtime-build-progress");
    EXPECT_EQ(host.events.back().second, R"({"phase":"installing","done":0,"total":0})");
}

// Only puts the command together and starts nothing, so /opt/runtime need not exist.
TEST(RuntimeTool, RunsTheRuntimeInItsFolderWithTheCleanedEnvironment) {
    auto command = runtime::tool_command("/opt/runtime", {"--a=1", "--b"});
    EXPECT_EQ(command.program, "/opt/runtime/orvan.exe");
    EXPECT_EQ(command.args, (std::vector<std::string>{"--a=1", "--b"}));
    EXPECT_EQ(command.cwd, "/opt/runtime");
    // Checks that the command carries an environment of its own, not what is in it.
    ASSERT_TRUE(command.env);
    EXPECT_EQ(command.in, platform::Stdio::Null);
    EXPECT_EQ(command.out, platform::Stdio::Pipe);
    EXPECT_EQ(command.err, platform::Stdio::Null);
}

} // namespace
