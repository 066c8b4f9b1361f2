/*
 * Exercises replacing the runtime folder and repairing a replacement that stopped halfway, on real
 * folders in a temporary tree. The text inside orvan.exe serves as a label, so reading it back
 * tells which of runtime, runtime.next and runtime.old ended up in place. Further tests cover the
 * lock between launcher processes, the carrying over of settings and logs, settings saves running
 * beside swaps, and a symbolic link in the lock file's place.
 */
#include "build/runtime_swap.hpp"

#include "settings/launcher_file.hpp"
#include "temp_env.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;

// A runtime folder whose orvan.exe says `label`.
void runtime_folder(const fs::path& folder, const std::string& label) { write_file(folder / "orvan.exe", label); }

TEST(RuntimeSwap, StartUpRepairTable) {
    struct Case {
        const char* what;
        bool runtime, next_complete, next_partial, old;
        const char* exe_after; // orvan.exe in the runtime folder afterwards, or nullptr
        bool settings_carried;
    };
    // In the first row the runtime is missing and staging holds orvan.exe, so staging is renamed
    // into place, orvan.toml is moved over from runtime.old, and runtime.old is deleted. In the
    // third row staging is incomplete, so runtime.old itself is renamed back and its settings come
    // with it.
    const Case cases[] = {
        {"interrupted after the first rename, staging complete", false, true, false, true, "new", true},
        {"no runtime yet, staging complete", false, true, false, false, "new", false},
        {"interrupted after the first rename, staging incomplete", false, false, true, true, "old", true},
        {"nothing at all", false, false, false, false, nullptr, false},
        {"leftover runtime.old", true, true, false, true, "current", true},
        {"leftover staging only", true, true, false, false, "current", false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path runtime = tmp.path() / "runtime";
        const auto next = builder::staging_folder(runtime), old = builder::previous_folder(runtime);
        if (c.runtime) runtime_folder(runtime, "current");
        if (c.next_complete) runtime_folder(next, "new");
        // Only a file named exactly orvan.exe makes staging complete, so this one must not be
        // enough to finish the replacement.
        if (c.next_partial) write_file(next / "orvan.exe.partial", "half");
        if (c.old) {
            runtime_folder(old, "old");
            write_file(old / "orvan.toml", "player settings");
        }
        builder::recover_runtime_install(runtime);
        if (c.exe_after) {
            EXPECT_EQ(read_file(runtime / "orvan.exe"), c.exe_after) << c.what;
            EXPECT_FALSE(fs::exists(old)) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(runtime)) << c.what;
        }
        // In the "leftover runtime.old" row the current runtime stays, but it has no orvan.toml of
        // its own and so receives the one from runtime.old.
        EXPECT_EQ(fs::exists(runtime / "orvan.toml"), c.settings_carried) << c.what;
        // The staging folder is left for the next build to clear, unless it became the runtime.
        if (c.next_partial || (c.runtime && c.next_complete)) {
            EXPECT_TRUE(fs::exists(next)) << c.what;
        }
    }
}

TEST(RuntimeSwap, RepairSkipsWhileAnotherProcessHoldsTheRuntime) {
    TempDir tmp;
    const fs::path runtime = tmp.path() / "runtime";
    runtime_folder(builder::previous_folder(runtime), "old");
    {
        // The hold lasts until the end of this block. A flock lock belongs to the opened file and
        // not to the process, so a second attempt within this same process is refused just as one
        // from another launcher would be.
        auto held = builder::lock_runtime(runtime);
        ASSERT_TRUE(held);
        EXPECT_TRUE(builder::lock_runtime(runtime).error().busy);
        builder::recover_runtime_install(runtime);
        EXPECT_FALSE(fs::exists(runtime));
    }
    builder::recover_runtime_install(runtime);
    EXPECT_EQ(read_file(runtime / "orvan.exe"), "old");
    // Releasing the lock leaves its file behind; a lock file that exists does not mean that the
    // lock is held.
    EXPECT_TRUE(fs::exists(tmp.path() / "runtime.lock"));

    // No per-user folder at all: nothing to repair, and nothing is created.
    builder::recover_runtime_install(tmp.path() / "missing" / "runtime");
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

// The steps build on each other: each installation replaces the runtime the previous step left, so
// logs written once must still be there several replacements later.
TEST(RuntimeSwap, ReplacementCarriesThePlayersItems) {
    TempDir tmp;
    const fs::path runtime = tmp.path() / "runtime";
    const auto next = builder::staging_folder(runtime);

    // First install: the staging folder moves into place.
    runtime_folder(next, "one");
    ASSERT_TRUE(builder::install_built_runtime(next, runtime));
    EXPECT_EQ(read_file(runtime / "orvan.exe"), "one");
    EXPECT_FALSE(fs::exists(next));

    // Settings and logs come along; an item the new runtime brings itself stays.
    write_file(runtime / "orvan.toml", "mine");
    write_file(runtime / "logs" / "orvan_1.log", "log");
    // Neither a settings file nor part of logs, so it must vanish with the old folder.
    write_file(runtime / "stale.txt", "gone");
    runtime_folder(next, "two");
    ASSERT_TRUE(builder::install_built_runtime(next, runtime));
    EXPECT_EQ(read_file(runtime / "orvan.exe"), "two");
    EXPECT_EQ(read_file(runtime / "orvan.toml"), "mine");
    EXPECT_EQ(read_file(runtime / "logs" / "orvan_1.log"), "log");
    EXPECT_FALSE(fs::exists(runtime / "stale.txt"));
    EXPECT_FALSE(fs::exists(builder::previous_folder(runtime)));

    runtime_folder(next, "three");
    // Staging brings its own orvan.toml, which wins. The player's "mine" stays in runtime.old and
    // is deleted with it, while logs, which staging lacks, is still moved.
    write_file(next / "orvan.toml", "shipped");
    ASSERT_TRUE(builder::install_built_runtime(next, runtime));
    EXPECT_EQ(read_file(runtime / "orvan.toml"), "shipped");
    EXPECT_EQ(read_file(runtime / "logs" / "orvan_1.log"), "log");

    // A leftover runtime.old beside a missing runtime: the repair already puts this staging folder in place.
    fs::rename(runtime, builder::previous_folder(runtime));
    runtime_folder(next, "four");
    // The repair inside the call renames staging into place, carries logs over and deletes
    // runtime.old. The call then has to return early: going on would move the fresh runtime aside
    // and fail on a staging folder that no longer exists.
    ASSERT_TRUE(builder::install_built_runtime(next, runtime));
    EXPECT_EQ(read_file(runtime / "orvan.exe"), "four");
    EXPECT_EQ(read_file(runtime / "logs" / "orvan_1.log"), "log");
    EXPECT_FALSE(fs::exists(builder::previous_folder(runtime)));

    // The staging folder is missing: the second rename fails, and the previous runtime waits in runtime.old.
    auto failed = builder::install_built_runtime(next, runtime);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, builder::BuildError::Kind::Io);
    EXPECT_EQ(read_file(builder::previous_folder(runtime) / "orvan.exe"), "four");
    // A failed installation does not roll itself back. The repair does it: without a complete
    // staging folder, runtime.old is renamed back to runtime.
    builder::recover_runtime_install(runtime);
    EXPECT_EQ(read_file(runtime / "orvan.exe"), "four");
}

} // namespace

namespace {

// Settings saves racing runtime swaps: the game's own key in runtime/orvan.toml survives every round, since
// the save waits while the runtime folder is moved aside (it started from an empty file before).
TEST(RuntimeSwap, SettingsSavesRacingTheSwapKeepTheGamesOwnKeys) {
    TempDir tmp;
    const fs::path runtime = tmp.path() / "runtime";
    const auto paths = settings::settings_paths_in(tmp.path());
    runtime_folder(runtime, "first");
    write_file(paths.runtime_file, "# written by the game menu\nmenu_volume = 7\n");
    constexpr int rounds = 150;
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        for (int i = 0; i < rounds; ++i) {
            // Staging is filled before the lock is taken; the lock is then held for the swap and
            // released at the end of each round.
            runtime_folder(builder::staging_folder(runtime), "build " + std::to_string(i));
            auto lock = builder::lock_runtime(runtime);
            EXPECT_TRUE(lock);
            EXPECT_TRUE(builder::install_built_runtime(builder::staging_folder(runtime), runtime));
        }
        swapping = false;
    });
    int saves = 0;
    settings::Settings chosen;
    // Saves go on for as long as the swaps do, and at least ten are made even if the swapper
    // finishes first.
    while (swapping || saves < 10) {
        chosen.user_name = "Player " + std::to_string(saves++);
        ASSERT_TRUE(settings::save_settings(paths, chosen));
    }
    // After the join no swap can move the folder any more, so the checks below see a settled
    // state.
    swapper.join();
    auto text = read_file(paths.runtime_file);
    EXPECT_NE(text.find("menu_volume = 7"), std::string::npos) << text;
    // The counter is raised after its use in the name, so after ten saves it is 10 and the last
    // name written is "Player 9".
    EXPECT_NE(text.find("user_name = \"Player " + std::to_string(saves - 1) + "\""), std::string::npos) << text;
    // Rounds count from 0, so the last of the 150 leaves "build 149".
    EXPECT_EQ(read_file(runtime / "orvan.exe"), "build " + std::to_string(rounds - 1));
    EXPECT_FALSE(fs::exists(builder::previous_folder(runtime)));
}

} // namespace

TEST(RuntimeSwap, ALinkAtTheLockFileIsNeverFollowed) {
    TempDir tmp;
    const fs::path runtime = tmp.path() / "data" / "runtime";
    fs::create_directories(runtime.parent_path());
    const fs::path outside = tmp.path() / "elsewhere" / "planted";
    // The link's target gets a real parent folder, so that following the link could indeed create
    // the file. Otherwise the final check would hold for the wrong reason.
    fs::create_directories(outside.parent_path());
    fs::create_symlink(outside, tmp.path() / "data" / "runtime.lock");

    auto lock = builder::lock_runtime(runtime);
    EXPECT_FALSE(lock);
    builder::recover_runtime_install(runtime);
    // Both the direct attempt and the repair, which takes the same lock first, must leave the
    // target uncreated.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
}
