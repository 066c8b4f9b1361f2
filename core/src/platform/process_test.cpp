#include "platform/process.hpp"

#include "platform/files.hpp"
#include "platform/tool_run.hpp"
#include "temp_env.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
    bad_cwd.ends_with_launcher = false;
    EXPECT_FALSE(platform::spawn(bad_cwd));
}

// The children of a process, as its main thread started them.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;)
        children.push_back(child);
    return children;
}

// Waits for a process that this one reaps (its child, or an orphan it took in) and answers how it ended.
int reap(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return raw;
}

// This process takes in the orphans of its children (so it sees, and reaps, a tool whose launcher died).
struct AdoptOrphans {
    AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A launcher killed while a runner waits for its tool: the tool ends with it, killed, instead of running on.
TEST(Process, AToolEndsWithTheLauncherKilledWhileItRuns) {
    AdoptOrphans adopt;
    for (const bool streaming : {false, true}) {
        const pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            auto tool = script({"sleep", "30000"});
            if (streaming)
                (void)platform::run_streaming(tool, {.limit = std::chrono::minutes(1)}, {});
            else
                (void)platform::run_to_end(tool);
            ::_exit(0);
        }
        // Once the tool runs its own program (not the launcher's copy of before its start).
        std::vector<pid_t> tools;
        auto started = [&] {
            tools = children_of(launcher);
            std::error_code ec;
            return !tools.empty() &&
                   fs::read_symlink("/proc/" + std::to_string(tools.front()) + "/exe", ec).filename() ==
                       "test-child_script";
        };
        while (!started())
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(::kill(launcher, SIGKILL), 0);
        reap(launcher);
        const int tool = reap(tools.front());
        EXPECT_TRUE(WIFSIGNALED(tool) && WTERMSIG(tool) == SIGKILL)
            << "the tool ran on and ended with " << tool;
    }
}

// A lock whose descriptor a child inherits is held until the child ends, though the launcher let it go.
TEST(Process, AnInheritedLockStaysHeldWhileTheChildLives) {
    testing_support::TempDir tmp;
    const auto lock_path = tmp.path() / "x.lock";
    for (const bool ends_with_launcher : {false, true}) {
        auto lock = platform::lock_file(lock_path);
        ASSERT_TRUE(lock);
        auto command = script({"sleep", "30000"});
        command.ends_with_launcher = ends_with_launcher;
        command.inherited_fds = {lock->descriptor()};
        auto child = platform::spawn(command);
        ASSERT_TRUE(child) << child.error();
        *lock = platform::FileLock();
        auto second = platform::lock_file(lock_path, false);
        ASSERT_FALSE(second) << "the lock went with the launcher's descriptor";
        EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
        child->kill_group();
        child->wait();
        EXPECT_TRUE(platform::lock_file(lock_path, false)) << "the lock outlived the child";
    }
}

} // namespace
