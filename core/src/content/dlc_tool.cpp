#include "content/dlc_tool.hpp"
#include "runtime/runtime.hpp"

#include "platform/child_env.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace dlc {

namespace fs = std::filesystem;

namespace {

// Reads what is waiting in the pipe (waiting at most `wait` for something to come) into the scanner;
// answers false once the pipe is at its end or broken.
bool drain(platform::Fd& out, AnswerScanner& scanner, std::chrono::milliseconds wait) {
    if (!out.valid()) return false;
    pollfd fd{out.get(), POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return true;
    char buffer[65536];
    for (int reads = 0; reads < 64; ++reads) {
        ssize_t got = ::read(out.get(), buffer, sizeof buffer);
        if (got > 0) {
            scanner.feed({buffer, static_cast<size_t>(got)});
            if (static_cast<size_t>(got) < sizeof buffer) return true;
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        out.reset();
        return false;
    }
    return true;
}

} // namespace

std::expected<ToolReport, ToolFailure> run_runtime_tool(const fs::path& runtime_folder,
                                                        const std::array<std::string, 3>& options,
                                                        std::chrono::milliseconds limit) {
    const fs::path exe = runtime_folder / runtime::RUNTIME_EXE;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(exe, ec)))
        return std::unexpected(ToolFailure{ToolFailureKind::NotInstalled, "the runtime is not installed"});

    platform::Command command;
    command.program = exe;
    command.args.assign(options.begin(), options.end());
    command = platform::child_command(std::move(command));
    platform::set_env(*command.env, "SDL_MAC_BACKGROUND_APP", "1");
    command.cwd = runtime_folder;
    command.in = platform::Stdio::Null;
    command.out = platform::Stdio::Pipe;
    command.err = platform::Stdio::Null;

    auto started = platform::spawn(command);
    if (!started)
        return std::unexpected(
            ToolFailure{ToolFailureKind::CannotRun, "cannot run " + platform::path_text(exe) + ": " + started.error()});
    platform::Process& child = *started;
    const auto deadline = std::chrono::steady_clock::now() + limit;

    AnswerScanner scanner;
    for (;;) {
        // Waiting on the pipe is the poll interval; output wakes it early and is read as it comes.
        if (child.out.valid())
            drain(child.out, scanner, tool_poll_interval);
        else
            ::usleep(static_cast<useconds_t>(tool_poll_interval.count() * 1000));
        if (child.try_wait()) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            child.kill_group();
            child.wait();
            return std::unexpected(ToolFailure{ToolFailureKind::TimedOut, "the runtime did not finish"});
        }
    }
    // What the runtime wrote before it ended; a process it left behind holding the pipe is not waited for.
    const auto linger = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (child.out.valid() && !scanner.done() && std::chrono::steady_clock::now() < linger)
        drain(child.out, scanner, std::chrono::milliseconds(20));

    auto line = scanner.finish();
    const ToolFailure no_answer{ToolFailureKind::NoAnswer, "the runtime gave no answer"};
    if (!line) return std::unexpected(no_answer);
    auto report = parse_tool_report(*line);
    if (!report) return std::unexpected(no_answer);
    return *report;
}

} // namespace dlc
