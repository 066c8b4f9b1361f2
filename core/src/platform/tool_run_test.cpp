/*
 * Runs real shell scripts through platform::run_streaming and checks the lines its handlers
 * receive and the way the run ends. The scripts cover line splitting, output larger than a pipe,
 * the time limit, and a background process that outlives the shell; the last test starts a program
 * that does not exist. Where a script leaves a process behind, it prints that process's id, so the
 * test can look for it or kill it.
 */
#include "platform/tool_run.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// tool_command discards standard error; it is piped here so that a test can give it a handler or
// leave it without one.
platform::Command shell(const std::string& script) {
    auto command = platform::tool_command("/bin/sh", {"-c", script});
    command.err = platform::Stdio::Pipe;
    return command;
}

// Whether a process is still alive (a zombie waiting for its reaper counts as ended).
bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The program name stands in parentheses and may itself hold blanks or parentheses, so the
    // last ")" is the reliable mark. In "12 (a) b) S 1" the state letter is two places after it.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits for a process to end; false when it is still alive after a minute.
bool ends(int pid) {
    // Polls because a killed process may take a moment to disappear, and it need not be a child of
    // this one, so waitpid might not apply.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(StreamingRun, HandsOverEachStreamLineByLine) {
    struct Case {
        const char* name;
        std::string script;
        std::size_t max_line;
        std::vector<std::string> out;
        std::vector<std::string> err;
        int code;
    };
    // The doubled backslashes reach printf as \n and \r, which it turns into the real characters.
    // The third case sets max_line to 4, so its ten letters and LF arrive as 4 + 4 + 3 bytes.
    const std::vector<Case> cases = {
        {"lines of both streams", "printf 'one\\ntwo\\n'; printf 'bad\\n' >&2; printf 'three'; exit 3", 64,
         {"one\n", "two\n", "three"}, {"bad\n"}, 3},
        {"CR LF stays in the line", "printf 'a\\r\\nb\\r\\n'", 64, {"a\r\n", "b\r\n"}, {}, 0},
        {"a long line in pieces", "printf 'abcdefghij\\nxy\\n'", 4, {"abcd", "efgh", "ij\n", "xy\n"}, {}, 0},
        {"nothing", "true", 64, {}, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out, err;
        platform::StreamingLimits limits{.limit = 60s, .max_line = c.max_line};
        auto run = platform::run_streaming(
            shell(c.script), limits,
            [&](std::string_view line) { return out.emplace_back(line), true; },
            [&](std::string_view line) { return err.emplace_back(line), true; });
        ASSERT_TRUE(run) << c.name << ": " << run.error();
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(run->status.code, c.code) << c.name;
        EXPECT_FALSE(run->timed_out) << c.name;
        EXPECT_TRUE(run->output_ended) << c.name;
    }
}

TEST(StreamingRun, DrainsAStreamWithoutAReceiverSoTheToolNeverBlocks) {
    // Four MiB on each stream: far more than a pipe holds.
    std::size_t lines = 0;
    // 524288 lines of 8 bytes make 4194304 bytes on standard output, and as many zero bytes go to
    // standard error, which has no handler. The shell reaches "end" only if that stream is drained
    // too, hence the one extra line expected below.
    auto command = shell("yes xxxxxxx | head -n 524288; head -c 4194304 /dev/zero >&2; echo end");
    auto run = platform::run_streaming(command, {.limit = 600s}, [&](std::string_view) { return ++lines, true; });
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(lines, 524288u + 1u);
}

TEST(StreamingRun, AtTheLimitTheWholeGroupIsKilled) {
    std::string grandchild;
    // "$!" is the id of the background sleep. It is printed before the shell's own long sleep, so
    // it arrives well before the limit.
    auto run = platform::run_streaming(shell("sleep 300 & echo $!; sleep 300"), {.limit = 300ms},
                                       [&](std::string_view line) { return grandchild = line, true; });
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->status.signal, SIGKILL);
    ASSERT_FALSE(grandchild.empty()) << "the line written before the limit is handed over";
    // stoi stops at the LF that the line still carries.
    EXPECT_TRUE(ends(std::stoi(grandchild))) << "the tool's own child ends with it";
}

TEST(StreamingRun, AProcessLeftBehindHoldingTheOutput) {
    struct Case {
        const char* name;
        // Decides what the handler answers. With true, it refuses further lines after the first,
        // and the one-hour linger shows that this answer, not the linger, ended the run. With
        // false, the stream stays wanted and only the 100 ms linger can end it.
        bool enough_after_first_line;
        std::chrono::milliseconds linger;
    };
    // Either way the run returns although the left-behind process keeps the pipe open for five minutes.
    const std::vector<Case> cases = {
        {"a receiver that has its line is not kept waiting", true, std::chrono::hours(1)},
        {"otherwise the linger ends the reading", false, 100ms},
    };
    for (const auto& c : cases) {
        std::string first;
        auto run = platform::run_streaming(shell("sleep 300 & echo $!"), {.limit = 600s, .linger = c.linger},
                                           [&](std::string_view line) {
                                               // Keeps the first line only, as it holds the id
                                               // needed for the kill at the end.
                                               if (first.empty()) first = line;
                                               return !c.enough_after_first_line;
                                           });
        ASSERT_TRUE(run) << c.name << ": " << run.error();
        EXPECT_TRUE(run->status.success()) << c.name;
        EXPECT_FALSE(run->timed_out) << c.name;
        // The background sleep inherited the pipe and still holds it, so its end was not reached.
        EXPECT_FALSE(run->output_ended) << c.name;
        ASSERT_FALSE(first.empty()) << c.name;
        ::kill(std::stoi(first), SIGKILL);
    }
}

TEST(StreamingRun, AStartFailureIsTheSystemsText) {
    // The handler is empty because no output can come: the run fails at the start and returns the
    // error text.
    auto run = platform::run_streaming(platform::tool_command("/nonexistent/tool", {}), {.limit = 60s}, {});
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().find("No such file"), std::string::npos) << run.error();
}

} // namespace
