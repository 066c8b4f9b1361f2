/*
 * Runs the start-up hook against a fake host and checks what it leaves behind: the window
 * operations it asked for, and the runtime folder after an interrupted replacement. Both tests
 * point the environment at chosen folders before calling the hook.
 */
#include "lib/startup.hpp"

#include "fake_host.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using lib::WindowOp;
using testing_support::FakeHost;
using testing_support::read_file;
using testing_support::ScopedEnv;

TEST(SetupApp, ShowsRestoresAndFocusesTheMainWindowWithOrWithoutAPerUserFolder) {
    // The second pass has neither variable to derive a data folder from, and the window must still
    // be shown.
    for (bool resolvable : {true, false}) {
        ScopedEnv env;
        env.unset("XDG_DATA_HOME");
        if (resolvable) env.set("HOME", "/nonexistent-home");
        else env.unset("HOME");
        FakeHost host;
        lib::App app(host);
        // The gamepad thread is detached and keeps a reference to app, which dies at the end of
        // each pass, so it stays off here.
        lib::setup_app(app, {.gamepad_thread = false});
        std::vector<std::pair<std::string, WindowOp>> expected = {
            {"main", WindowOp::Show}, {"main", WindowOp::Restore}, {"main", WindowOp::Focus}};
        // Comparing whole vectors fixes the order of the three operations and rules out extra
        // ones.
        EXPECT_EQ(host.window_ops, expected) << "resolvable per-user folder: " << resolvable;
        EXPECT_TRUE(host.events.empty());
    }
}

} // namespace

namespace {

TEST(SetupApp, CompletesAReplacementAnEarlierRunLeftHalfDone) {
    testing_support::TempDir tmp;
    ScopedEnv env;
    env.set("XDG_DATA_HOME", tmp.path().string());
    const auto data = tmp.path() / "com.stonereach3orvan.launcher";
    // The old runtime was moved aside and the complete new one not yet moved in.
    testing_support::write_file(data / "runtime.old" / "orvan.exe", "old");
    // Only the old folder has this file, so finding it under runtime afterwards proves that it was
    // carried over.
    testing_support::write_file(data / "runtime.old" / "orvan.toml", "fullscreen = true\n");
    testing_support::write_file(data / "runtime.next" / "orvan.exe", "new");

    FakeHost host;
    lib::App app(host);
    lib::setup_app(app, {.gamepad_thread = false});

    EXPECT_EQ(read_file(data / "runtime" / "orvan.exe"), "new");
    EXPECT_TRUE(std::filesystem::exists(data / "runtime" / "orvan.toml"));
    // Neither side folder may remain once the replacement is complete.
    EXPECT_FALSE(std::filesystem::exists(data / "runtime.next"));
    EXPECT_FALSE(std::filesystem::exists(data / "runtime.old"));
}

} // namespace
