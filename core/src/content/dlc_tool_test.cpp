/*
 * Runs run_runtime_tool against a fake runtime that is started as a real process, and checks how
 * its output, its exit and its time limit turn into a report or a kind of failure. The fixture
 * wraps a list of steps into a scenario, which the fake then plays out: printing, flooding,
 * sleeping, forking or dying. What the process was started with is read from the runs the fake
 * records.
 */
#include "content/dlc_tool.hpp"
#include "fake_runtime.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::FakeRuntimeWorld;

// The processes still running the runtime folder's orvan.exe (the fake and anything it forked).
int processes_running(const fs::path& exe) {
    int count = 0;
    std::error_code ec;
    // Each process has a folder here whose exe link names its program. A forked child keeps its
    // parent's program, so it is counted as well. If /proc cannot be read, the count is 0.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        // Entries that are no process have no such link, and a process may end during the loop.
        // Both give an error and are skipped.
        std::error_code link_error;
        auto target = fs::read_symlink(entry.path() / "exe", link_error);
        if (!link_error && target == exe) ++count;
    }
    return count;
}

class ToolRun : public ::testing::Test {
  protected:
    ToolRun() { world.install(); }
    std::expected<dlc::ToolReport, dlc::ToolFailure>
    run(const std::string& patch_steps, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        // The scenario's own answer is left empty, so the answer line has to come from the steps.
        world.scenario(R"({"content":{"patch":{"no_patch_file":true,"answer":"","steps":)" + patch_steps +
                       "}}}");
        // The third option asks for a patch, the job the scenario above describes.
        return dlc::run_runtime_tool(world.runtime_folder(),
                                     {"--game_data_root=/g", "--user_data_root=" + world.home().string(),
                                      "--make_dlc_patch=" + (world.home() / "patch").string()},
                                     limit);
    }
    FakeRuntimeWorld world;
};

TEST_F(ToolRun, AnswersReadFromARealRuntime) {
    struct Case {
        const char* name;
        std::string steps;
        // When empty, a report is expected and the two fields below are compared; otherwise the
        // run must fail with this text.
        std::optional<std::string> failure;
        bool ok = true;
        std::string display_name = "";
    };
    // A flood of 16384 lines of 63 bytes and a line break is 16384 x 64 = 1048576 bytes, more than
    // a pipe usually holds, so the runtime would block if nobody drained it. The first line that
    // starts with a brace decides: a later one is ignored even if the first is broken, and a space
    // before the brace disqualifies a line. Once there is an answer, the exit code or signal no
    // longer matters.
    const std::vector<Case> cases = {
        {"progress lines, then the answer",
         R"([{"out":"working"},{"out":"{\"ok\":true,\"display_name\":\"Map Pack\",\"kind\":\"none\"}"},{"out":"{\"ok\":false}"}])",
         std::nullopt, true, "Map Pack"},
        {"a MiB of output first", R"([{"flood":{"lines":16384,"bytes":63}},{"out":"{\"ok\":true}"}])",
         std::nullopt},
        {"a MiB of error output first",
         R"([{"flood":{"lines":16384,"bytes":63,"stream":"err"}},{"out":"{\"ok\":true}"}])", std::nullopt},
        {"a non-zero exit after an answer", R"([{"out":"{\"ok\":true}"},{"exit":3}])", std::nullopt},
        {"death by a signal after an answer",
         R"([{"out":"{\"ok\":false,\"error\":\"broke\"}"},{"signal":9}])", std::nullopt, false},
        {"CR LF", R"([{"out_hex":"0d0a7b226f6b223a747275657d0d0a"}])", std::nullopt},
        {"a stray invalid byte on another line", R"([{"out_hex":"ff0a"},{"out":"{\"ok\":true}"}])",
         std::nullopt},
        {"the array form is no answer line", R"([{"out":"[true,\"Pack\"]"}])", "the runtime gave no answer"},
        {"ok twice", R"([{"out":"{\"ok\":true,\"ok\":true}"}])", "the runtime gave no answer"},
        {"no answer line", R"([{"out":"done"},{"out":" {\"ok\":true}"}])", "the runtime gave no answer"},
        {"the first brace line decides", R"([{"out":"{oops"},{"out":"{\"ok\":true}"}])",
         "the runtime gave no answer"},
        {"only ok false", R"([{"out":"{\"ok\":false}"}])", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto report = run(c.steps);
        if (c.failure) {
            ASSERT_FALSE(report) << c.name;
            EXPECT_EQ(report.error().kind, dlc::ToolFailureKind::NoAnswer) << c.name;
            EXPECT_EQ(report.error().text, *c.failure) << c.name;
            continue;
        }
        ASSERT_TRUE(report) << c.name << ": " << report.error().text;
        EXPECT_EQ(report->ok, c.ok) << c.name;
        EXPECT_EQ(report->display_name, c.display_name) << c.name;
    }

    // The runtime is started with exactly the three options, in its folder, stdin empty.
    auto runs = world.tool_runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back()["args"].size(), 3u);
    EXPECT_EQ(runs.back()["args"][0], "--game_data_root=/g");
    EXPECT_EQ(runs.back()["cwd"], world.runtime_folder().string());
    EXPECT_FALSE(runs.back()["env"].contains("SDL_MAC_BACKGROUND_APP")) << "a variable of another platform";
    EXPECT_TRUE(runs.back()["stdinNull"]);
}

TEST_F(ToolRun, TheTimeLimitEndsTheWholeGroup) {
    // Both the runtime and the process it forks would last 60 seconds, so only the 300 millisecond
    // limit can end them.
    auto report = run(R"([{"grandchild_ms":60000},{"sleep_ms":60000}])", std::chrono::milliseconds(300));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, dlc::ToolFailureKind::TimedOut);
    EXPECT_EQ(report.error().text, "the runtime did not finish");
    const fs::path exe = world.runtime_folder() / "orvan.exe";
    // Killed processes leave the table when the system gets to them: on a loaded machine that may take seconds.
    for (int i = 0; i < 2400 && processes_running(exe) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(processes_running(exe), 0);
}

TEST_F(ToolRun, NoRuntimeNoProcess) {
    // Removed after the fixture installed it, so the runtime folder exists and only the program is
    // missing.
    fs::remove(world.runtime_folder() / "orvan.exe");
    auto report = run("[]");
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, dlc::ToolFailureKind::NotInstalled);
    EXPECT_EQ(report.error().text, "the runtime is not installed");
    // The missing program is noticed before anything is started, so no run is recorded.
    EXPECT_TRUE(world.tool_runs().empty());
}

} // namespace
