/*
 * Runs the start-up hook against a host without windows and checks what it asked of the host and
 * what it left on disk. The environment is set before each run, because it decides where the
 * per-user folder lies or whether there is one. The gamepad thread stays off, since it would go on
 * using an App that ends with the test. Each run finishes by ending the update check that the hook
 * opened.
 */
#include "app/startup.hpp"

#include "app_identity.hpp"
#include "fake_host.hpp"
#include "temp_env.hpp"
#include "update/updater.hpp"

#include <gtest/gtest.h>

namespace {

using lib::WindowOp;
using testing_support::FakeHost;
using testing_support::read_file;
using testing_support::ScopedEnv;

TEST(SetupApp, OpensTheUpdateWindowForTheStartsCheckWithOrWithoutAPerUserFolder) {
    for (bool resolvable : {true, false}) {
        ScopedEnv env;
        // With this unset, HOME alone decides whether a per-user folder can be found, and the loop
        // tries both.
        env.unset("XDG_DATA_HOME");
        if (resolvable) env.set("HOME", "/nonexistent-home");
        else env.unset("HOME");
        FakeHost host;
        // The main window exists but is not visible yet; the hook is still expected to ask for it
        // to be hidden, after the update window is opened.
        host.windows["main"] = {true, false, false, false};
        lib::App app(host);
        lib::setup_app(app, {.gamepad_thread = false});
        std::vector<std::pair<std::string, WindowOp>> expected = {{"update", WindowOp::Open}, {"main", WindowOp::Hide}};
        EXPECT_EQ(host.window_ops, expected) << "resolvable per-user folder: " << resolvable;
        std::vector<std::pair<std::string, std::string>> events = {{"update-phase", R"("check")"}};
        EXPECT_EQ(host.events, events);
        auto status = updater::current_update(app);
        ASSERT_TRUE(status);
        EXPECT_EQ(updater::to_json(*status).dump(),
                  std::string(R"({"from":")") + lib::APP_VERSION + R"(","to":"","notes":[],"phase":"check"})");
        // The page ends the check; the watchdog then has nothing left to do.
        EXPECT_TRUE(updater::end_check(app));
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
    testing_support::write_file(data / "runtime.old" / "orvan.toml", "fullscreen = true\n");
    testing_support::write_file(data / "runtime.next" / "orvan.exe", "new");

    FakeHost host;
    lib::App app(host);
    lib::setup_app(app, {.gamepad_thread = false});
    (void)updater::end_check(app);

    // The new executable is in place, the settings file was carried over from the old runtime
    // because the new one had none, and both side folders are gone.
    EXPECT_EQ(read_file(data / "runtime" / "orvan.exe"), "new");
    EXPECT_TRUE(std::filesystem::exists(data / "runtime" / "orvan.toml"));
    EXPECT_FALSE(std::filesystem::exists(data / "runtime.next"));
    EXPECT_FALSE(std::filesystem::exists(data / "runtime.old"));
}

} // namespace
