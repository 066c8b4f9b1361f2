/*
 * Drives the real check and install against a loopback HTTPS host, with a window host that records
 * what is asked of it. Each test first calls offer(), which signs the package and publishes a
 * manifest for it; the path in that manifest decides whether the download stalls or completes. The
 * tests then compare the returned text, the update status, the windows and the target file. They
 * cover a refused second install, a restart that does not happen, and a check without side
 * effects.
 */
#include "app/app.hpp"
#include "temp_env.hpp"
#include "update_fixtures.hpp"
#include "update/updater.hpp"
#include "window_host.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

using testing_support::TempDir;
using testing_support::WindowHost;

// The install in one process against the loopback HTTPS host, with the real download and signature check.
struct UpdateInstallTest : testing::Test {
    // Declared first and so destroyed last: the other members use files below this folder.
    TempDir tmp;
    testing_support::ScopedEnv env;
    std::filesystem::path www = tmp.path() / "www";
    std::filesystem::path target = tmp.path() / "bin" / "orvan-launcher";
    testing_support::SigningKey key;
    std::unique_ptr<testing_support::UpdateHost> server;
    // Declared before the app, which is built on it, so that it outlives the app.
    WindowHost host;
    std::unique_ptr<lib::App> app;
    updater::UpdateSource source;

    void SetUp() override {
        env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
        env.set("no_proxy", "127.0.0.1"); // a proxy of the machine never sees the loopback host
        std::filesystem::create_directories(www);
        key = testing_support::make_signing_key(tmp.path(), "release");
        // Differs from the target's "old" in both length and content, so reading the target shows
        // whether it was replaced.
        testing_support::write_file(www / "next", std::string(200000, 'n'));
        testing_support::write_file(target, "old");
        server = std::make_unique<testing_support::UpdateHost>(tmp.path(), www);
        app = std::make_unique<lib::App>(host);
        // Filled by position, in the order of the fields of UpdateSource. The closing 2 is
        // slow_seconds: a transfer with less than 2048 bytes in two seconds fails, so the stalled
        // download ends quickly and not after the default 30. manifest_seconds keeps its default.
        source = {server->base() + "/launcher-updates/latest.json", key.public_base64, "0.6.14",
                  server->certificate(), target, 2};
    }
    // The app goes first, while the server it may have been talking to still exists.
    void TearDown() override {
        app.reset();
        server.reset();
    }
    // Puts the same version into the signed comment and the manifest, as verify_package demands.
    // It needs the key and the server's base address, so it can run only after SetUp.
    void offer(const std::string& path, const std::string& version = "0.6.15") {
        auto minisig = testing_support::sign_file(key, www / "next", "version:" + version + " platform:linux-x86_64");
        testing_support::write_file(www / "latest.json",
                                    R"({"version":")" + version + R"(","notes":null,"pub_date":"","platforms":{"linux-x86_64":{"url":")" +
                                        server->base() + path + R"(","signature":")" + testing_support::base64(minisig) + R"("}}})");
    }
};

TEST_F(UpdateInstallTest, ASecondInstallWhileOneDownloadsIsRefusedAndLeavesTheFirstAlone) {
    offer("/stall/next");
    std::string first;
    // The thread writes first, so the test may read it only after the join below.
    std::thread installing([&] { first = updater::install(*app, source); });
    // The status turns to "download" just before the update window opens: wait for the window, the later of the two.
    ASSERT_TRUE(host.wait_visible("update"));
    ASSERT_EQ(updater::current_update(*app)->phase, updater::UpdatePhase::Download);
    EXPECT_EQ(updater::install(*app, source), "an update is already being installed");
    EXPECT_EQ(updater::current_update(*app)->phase, updater::UpdatePhase::Download) << "the first keeps its status";
    EXPECT_TRUE(host.visible("update")) << "the refused install leaves the first one's window";
    installing.join();
    // The stalled transfer has run into the two-second limit; the first install then cleans up
    // after itself, which the next three checks confirm.
    EXPECT_NE(first.find("download failed"), std::string::npos) << first;
    EXPECT_FALSE(updater::current_update(*app));
    EXPECT_TRUE(host.visible("main"));
    EXPECT_EQ(testing_support::read_file(target), "old");
}

TEST_F(UpdateInstallTest, AnInstallThatCannotRestartKeepsTheNewVersionAndItsRecord) {
    offer("/files/next");
    auto answer = updater::install(*app, source);
    // The host counts the restart and returns, which takes install() to its last lines, where a
    // real restart would not come back.
    EXPECT_EQ(host.restarts, 1);
    EXPECT_NE(answer.find("Orvan 0.6.15 is installed, but the launcher could not restart"), std::string::npos) << answer;
    EXPECT_EQ(testing_support::read_file(target), std::string(200000, 'n'));
    // The record has to survive, because the next start of the new version uses it to finish the
    // update.
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "data" / "com.stonereach3orvan.launcher" / "update-pending.json"));
    EXPECT_FALSE(updater::current_update(*app));
    EXPECT_TRUE(host.visible("main"));
}

TEST_F(UpdateInstallTest, ACheckHasNoSideEffects) {
    offer("/files/next");
    // The second round must give the same answer as the first, so a check that left something
    // behind would show.
    for (int round = 0; round < 2; ++round) {
        auto found = updater::check(source);
        ASSERT_TRUE(found && *found);
        EXPECT_EQ(updater::to_json(**found).dump(),
                  R"({"version":"0.6.15","currentVersion":"0.6.14","notes":null,"items":[]})");
    }
    // Neither a window operation nor an event may have reached the host.
    EXPECT_TRUE(host.ops.empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_FALSE(updater::current_update(*app));
}

} // namespace
