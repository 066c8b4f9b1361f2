#include "platform/process.hpp"

#include "temp_env.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

platform::Command script(std::vector<std::string> args) {
    platform::Command c;
    c.program = std::string(ORVAN_TEST_PROGRAMS_DIR) + "/test-child_script";
    c.args = std::move(args);
    return c;
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    auto r = platform::run_to_end(script({"out", "one", "err", "two", "out", "three", "exit", "3"}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "one\nthree\n");
    EXPECT_EQ(r->err, "two\n");
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->status.signal);
    EXPECT_FALSE(r->timed_out);
}

TEST(Process, ADeathBySignalHasNoExitCode) {
    auto r = platform::run_to_end(script({"kill-self"}));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->status.code);
    EXPECT_EQ(r->status.signal, SIGKILL);
}

TEST(Process, ChildRunsInItsOwnSessionAndGroup) {
    auto r = platform::run_to_end(script({"pgid"}));
    ASSERT_TRUE(r);
    int pgid = 0, sid = 0, pid = 0;
    ASSERT_EQ(std::sscanf(r->out.c_str(), "pgid %d sid %d pid %d", &pgid, &sid, &pid), 3) << r->out;
    EXPECT_EQ(pgid, pid);
    EXPECT_EQ(sid, pid);
    EXPECT_NE(pgid, ::getpgrp());
}

TEST(Process, DrainsLargeOutputsWhileTheChildRuns) {
    // More than a pipe holds on both streams: a wrapper that read only after exit would deadlock.
    std::vector<std::string> args;
    std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) args.insert(args.end(), {"out", line, "err", line});
    auto r = platform::run_to_end(script(args));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), 200u * 1001);
    EXPECT_EQ(r->err.size(), 200u * 1001);
}

TEST(Process, LimitKillsTheWholeGroup) {
    auto begin = std::chrono::steady_clock::now();
    auto r = platform::run_to_end(script({"spawn-sleeper", "30000", "sleep", "30000"}), 300ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);
    // The grandchild held the pipes; it died with the group, so the run did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

TEST(Process, WorkingFolderAndProgramSearchUseTheChildsSettings) {
    testing_support::TempDir tmp;
    platform::Command c;
    c.program = "test-env_dump";
    c.env = platform::Environment{{"PATH", std::string("/nonexistent:") + ORVAN_TEST_PROGRAMS_DIR}, {"A", "1"}};
    c.cwd = tmp.path();
    auto r = platform::run_to_end(c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, std::string("PATH=/nonexistent:") + ORVAN_TEST_PROGRAMS_DIR + "\nA=1\n");
}

TEST(Process, PipedInputReachesTheChildAndIsClosed) {
    // More than a pipe holds, so the input must be written while the outputs drain.
    std::string input(300000, 'i');
    input += "\nend\n";
    auto c = script({"cat", "out", "done"});
    c.in = platform::Stdio::Pipe;
    c.input = input;
    auto r = platform::run_to_end(c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, input + "done\n");
    EXPECT_EQ(r->status.code, 0);
}

TEST(Process, AChildThatReadsNoInputDoesNotStopTheLauncher) {
    auto c = script({"exit", "4"});
    c.in = platform::Stdio::Pipe;
    c.input = std::string(1 << 20, 'x');
    auto r = platform::run_to_end(c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status.code, 4);
}

TEST(Process, StartFailuresAreTexts) {
    platform::Command missing;
    missing.program = "/nonexistent/program";
    auto r = platform::spawn(missing);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();

    platform::Command unknown;
    unknown.program = "orvan-no-such-program";
    EXPECT_FALSE(platform::spawn(unknown));

    auto bad_cwd = script({});
    bad_cwd.cwd = "/nonexistent-folder";
    EXPECT_FALSE(platform::run_to_end(bad_cwd));
}

} // namespace
