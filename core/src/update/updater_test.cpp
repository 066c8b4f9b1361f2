/*
 * Drives the launcher's update status from the start's check to the end of an install and looks at
 * what each step leaves behind. The first two tests are plain tables for the JSON reader and the
 * version order and need no app. The others share a fixture: they put a status in the app's
 * update_state, directly or through open_check, then run one of the ways to end or replace it. The
 * outcome is read from that status, from the windows "main" and "update" of the fake host, and
 * from the record on disk.
 */
#include "update/updater.hpp"

#include "app/app.hpp"
#include "temp_env.hpp"
#include "window_host.hpp"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using updater::PendingUpdate;
using updater::UpdatePhase;
using lib::WindowOp;
using testing_support::WindowHost;

// Members are destroyed in reverse order, so the app goes before the host it was built on, and the
// folder outlives both.
struct UpdaterTest : testing::Test {
    TempDir tmp;
    ScopedEnv env;
    WindowHost host;
    std::unique_ptr<lib::App> app;
    std::filesystem::path record;

    void SetUp() override {
        // Set before the app exists, so that the record lands inside this test's own folder and
        // not in the user's.
        env.set("XDG_DATA_HOME", tmp.path().string());
        record = tmp.path() / "com.stonereach3orvan.launcher" / "update-pending.json";
        app = std::make_unique<lib::App>(host);
    }
    void TearDown() override {
        app->states.update_state.replace(std::nullopt); // lets a watchdog leave at once
        app.reset();
    }
};

TEST(PendingUpdateJson, ReadsTheFourKeysInAnyOrderAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<PendingUpdate> expected;
    };
    const PendingUpdate game{"0.6.14", "0.6.15", {"A", "B"}, UpdatePhase::Game};
    const Case cases[] = {
        {"as written", R"({"from":"0.6.14","to":"0.6.15","notes":["A","B"],"phase":"game"})", game},
        {"any order, other keys ignored", R"({"phase":"game","x":1,"notes":["A","B"],"to":"0.6.15","from":"0.6.14"})", game},
        {"a phase as an object with its name", R"({"from":"0.6.14","to":"0.6.15","notes":["A","B"],"phase":{"game":null}})", game},
        {"every phase name", R"({"from":"a","to":"","notes":[],"phase":"verify"})", PendingUpdate{"a", "", {}, UpdatePhase::Verify}},
        {"a missing phase", R"({"from":"a","to":"b","notes":[]})", std::nullopt},
        {"a key given twice", R"({"from":"a","from":"a","to":"b","notes":[],"phase":"game"})", std::nullopt},
        {"an unknown phase", R"({"from":"a","to":"b","notes":[],"phase":"done"})", std::nullopt},
        {"a phase name in another case", R"({"from":"a","to":"b","notes":[],"phase":"Game"})", std::nullopt},
        {"notes as a text", R"({"from":"a","to":"b","notes":"x","phase":"game"})", std::nullopt},
        {"a note that is not a text", R"({"from":"a","to":"b","notes":[1],"phase":"game"})", std::nullopt},
        {"not JSON", "{from", std::nullopt},
        {"an array", "[]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = updater::read_pending(c.text);
        // A fatal check, because the comparison below dereferences the expected value, which is
        // there only when both sides agree.
        ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.name;
        if (read) {
            EXPECT_EQ(*read, *c.expected) << c.name;
        }
    }
    // Compared as text to pin the key order as well; a sorting JSON object would give from, notes,
    // phase, to.
    EXPECT_EQ(updater::to_json(game).dump(), R"({"from":"0.6.14","to":"0.6.15","notes":["A","B"],"phase":"game"})");
}

TEST(VersionOrder, FollowsSemanticVersionPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // Numbers compare as numbers: 0.6.9 is below 0.6.14 although '9' sorts after '1' as text, and
    // alpha.2 is below alpha.10. A pre-release ranks below its release, a shorter one below its
    // extension, and a numeric identifier below a word. A missing or extra part, a leading v, a
    // leading zero or a number beyond 64 bits gives no order at all.
    const Case cases[] = {
        {"0.6.15", "0.6.14", 1},       {"0.6.14", "0.6.14", 0},           {"0.6.9", "0.6.14", -1},
        {"1.0.0", "0.99.99", 1},       {"0.10.0", "0.9.0", 1},            {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1}, {"1.0.0-2", "1.0.0-alpha", -1},
        {"1.0.0+build.5", "1.0.0", 0}, {"0.6", "0.6.14", std::nullopt},   {"v0.6.15", "0.6.14", std::nullopt},
        {"0.06.15", "0.6.14", std::nullopt}, {"0.6.15.1", "0.6.14", std::nullopt}, {"", "0.6.14", std::nullopt},
        {"99999999999999999999.0.0", "0.0.1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto order = updater::compare_versions(c.a, c.b);
        ASSERT_EQ(order.has_value(), c.order.has_value()) << c.a << " vs " << c.b;
        if (order) {
            // Only the sign is promised, so the result is reduced to it: 7 gives 1 - 0 = 1, -3
            // gives 0 - 1 = -1.
            EXPECT_EQ((*order > 0) - (*order < 0), *c.order) << c.a << " vs " << c.b;
        }
    }
}

TEST_F(UpdaterTest, TheStartsCheckHidesTheLauncherUntilItEndsOnce) {
    updater::open_check(*app, "0.6.14");
    EXPECT_TRUE(host.visible("update"));
    EXPECT_FALSE(host.visible("main"));
    ASSERT_TRUE(updater::current_update(*app));
    EXPECT_EQ(updater::current_update(*app)->phase, UpdatePhase::Check);

    EXPECT_TRUE(updater::end_check(*app));
    EXPECT_TRUE(host.visible("main"));
    EXPECT_FALSE(host.window_state("update").exists);
    EXPECT_FALSE(updater::current_update(*app));
    // Counted after the first end, so an equal count later shows that the second end made no
    // window call, not even a repeated show.
    auto ops = host.ops.size();
    EXPECT_FALSE(updater::end_check(*app)) << "a second end changes nothing";
    EXPECT_EQ(host.ops.size(), ops);
}

TEST_F(UpdaterTest, ClosingTheCheckWindowShowsTheLauncherButNotDuringAnInstall) {
    updater::open_check(*app, "0.6.14");
    ASSERT_TRUE(host.close_hooks.contains("update"));
    host.close_hooks["update"]();
    // The hook ends the check on a worker, so the launcher's return has to be waited for.
    EXPECT_TRUE(host.wait_visible("main"));
    // Read without waiting, which relies on the status being emptied before the launcher is shown.
    EXPECT_FALSE(updater::current_update(*app));

    PendingUpdate installing{"0.6.14", "0.6.15", {}, UpdatePhase::Download};
    // The hook registered by open_check stays in place and now meets an install instead of a
    // check.
    updater::store_update(*app, installing);
    // Hidden by hand, because the check's end has just shown it; otherwise the check below could
    // not tell whether the hook did so again.
    host.windows["main"].visible = false;
    host.close_hooks["update"]();
    // The hook's work is done once the workers are: the end of the check it ran, and the watchdog, which leaves
    // as soon as it sees no check.
    app->workers.join();
    EXPECT_FALSE(host.visible("main"));
    EXPECT_EQ(updater::current_update(*app), installing);
    EXPECT_FALSE(updater::end_check(*app)) << "end_update_check never touches an install";
}

TEST_F(UpdaterTest, TheWatchdogEndsACheckNobodyEndedAndOnlyThat) {
    // A delay of 50 ms replaces the default 45 s; nothing else here ends the check, so only the
    // watchdog can show the launcher.
    updater::open_check(*app, "0.6.14", std::chrono::milliseconds(50));
    EXPECT_TRUE(host.wait_visible("main"));
    EXPECT_FALSE(updater::current_update(*app));
}

TEST_F(UpdaterTest, AnUpdateWindowThatCannotOpenShowsTheLauncherAtOnce) {
    // Without its window the check has nothing to show, so open_check must end it itself instead
    // of leaving the launcher hidden until the watchdog.
    host.refuse_update_window = true;
    updater::open_check(*app, "0.6.14");
    EXPECT_FALSE(updater::current_update(*app));
    EXPECT_TRUE(host.visible("main"));
    EXPECT_FALSE(host.close_hooks.contains("update"));
}

// Text that was read but does not fit the running version is deleted, while a record that could
// not be read as text stays. In both cases the start falls back to an ordinary check.
TEST_F(UpdaterTest, ResumingJudgesTheRecordAgainstTheRunningVersion) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // nothing: a folder stands in the record's place
        bool resumed;
        bool kept;
    };
    const std::string good = R"({"from":"0.6.13","to":"0.6.14","notes":["A"],"phase":"game"})";
    const Case cases[] = {
        {"a record for this version", good, true, true},
        {"a record for another version", R"({"from":"0.6.13","to":"0.6.15","notes":[],"phase":"game"})", false, false},
        {"a record without a phase", R"({"from":"0.6.13","to":"0.6.14","notes":[]})", false, false},
        {"an unknown phase", R"({"from":"0.6.13","to":"0.6.14","notes":[],"phase":"x"})", false, false},
        {"not JSON", std::string("{from"), false, false},
        {"a record that is not UTF-8", std::string("\xff\xfe"), false, true},
        {"an unreadable record", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        // Clears a record kept by the case before, and would clear a folder too; a path that does
        // not exist is no error.
        std::filesystem::remove_all(record);
        if (c.content) testing_support::write_file(record, *c.content);
        else std::filesystem::create_directories(record);
        // The app is shared by the cases, so the status left by the last one must go, or it would
        // pass for a resumed update.
        updater::store_update(*app, std::nullopt);
        // Resuming comes first, as at start-up: open_check leaves a resumed status alone and would
        // otherwise begin a check.
        updater::resume_pending(*app, "0.6.14");
        updater::open_check(*app, "0.6.14");
        auto status = updater::current_update(*app);
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->phase, c.resumed ? UpdatePhase::Game : UpdatePhase::Check) << c.name;
        EXPECT_EQ(std::filesystem::exists(record), c.kept) << c.name;
        EXPECT_TRUE(host.visible("update")) << c.name;
        EXPECT_FALSE(host.visible("main")) << c.name;
        if (c.resumed) {
            EXPECT_EQ(updater::finish(*app), updater::read_pending(good).value()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(record)) << c.name;
            EXPECT_TRUE(host.visible("main")) << c.name;
        }
    }
}

TEST_F(UpdaterTest, TheWrittenRecordReadsBackWithThePhaseGame) {
    // The phase is deliberately not Game, to show that the record gets "game" whatever phase the
    // status has.
    PendingUpdate status{"0.6.14", "0.6.15", {"One", "Two"}, UpdatePhase::Restart};
    ASSERT_TRUE(updater::write_record(status));
    auto text = testing_support::read_file(record);
    EXPECT_EQ(text, R"({"from":"0.6.14","to":"0.6.15","notes":["One","Two"],"phase":"game"})");
    status.phase = UpdatePhase::Game;
    EXPECT_EQ(updater::read_pending(text).value(), status);
    // Exactly mode 0600: a permission bit for the group or others would fail the comparison.
    EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UpdaterTest, FinishWithNothingUnderWayStillShowsTheLauncher) {
    // An update window without a status, so that finish has a window to close but no status to
    // answer.
    host.windows["update"] = {true, true, false, false};
    EXPECT_FALSE(updater::finish(*app));
    EXPECT_TRUE(host.visible("main"));
    EXPECT_FALSE(host.window_state("update").exists);
}

// The watchdog's end of the check races the install's first phase: whichever wins, an install that has begun
// keeps its status and its window, and the launcher stays hidden behind it.
TEST_F(UpdaterTest, TheWatchdogNeverEndsAnInstallThatHasBegun) {
    // One round tends to see a single order of the two threads; many rounds give both a chance.
    for (int round = 0; round < 300; ++round) {
        updater::store_update(*app, PendingUpdate{"0.6.14", "", {}, UpdatePhase::Check});
        host.windows["update"] = {true, true, false, false};
        host.windows["main"] = {true, false, false, false};
        PendingUpdate install{"0.6.14", "0.6.15", {}, UpdatePhase::Download};
        // Both threads spin on this flag, so that the one created first gets no head start.
        std::atomic<bool> go{false};
        // Plain variables suffice: each is written by one thread and read only after the joins.
        bool ended = false, began = false;
        std::thread watchdog([&] {
            while (!go) {}
            ended = updater::watchdog_fired(*app);
        });
        std::thread installer([&] {
            while (!go) {}
            began = app->states.update_state.begin_install(install);
            if (began) (void)updater::open_update_window(*app);
        });
        go = true;
        watchdog.join();
        installer.join();
        // Holds in either order: begin_install replaces a check still under way and also accepts
        // the empty status the watchdog leaves.
        ASSERT_TRUE(began) << "round " << round;
        ASSERT_EQ(updater::current_update(*app), install) << "round " << round << ", watchdog ended: " << ended;
        ASSERT_TRUE(host.visible("update")) << "round " << round << ", watchdog ended: " << ended;
        ASSERT_FALSE(host.visible("main")) << "round " << round << ", watchdog ended: " << ended;
    }
}

TEST_F(UpdaterTest, OnlyOneInstallHoldsTheStatus) {
    EXPECT_TRUE(app->states.update_state.begin_install({"0.6.14", "0.6.15", {}, UpdatePhase::Download}));
    // Refused because a download is already under way, so the target stays 0.6.15.
    EXPECT_FALSE(app->states.update_state.begin_install({"0.6.14", "0.6.16", {}, UpdatePhase::Download}));
    EXPECT_EQ(updater::current_update(*app)->to, "0.6.15");
    // A check does not count as an install, so the same request now succeeds.
    app->states.update_state.replace(PendingUpdate{"0.6.14", "", {}, UpdatePhase::Check});
    EXPECT_TRUE(app->states.update_state.begin_install({"0.6.14", "0.6.16", {}, UpdatePhase::Download}));
}

} // namespace
