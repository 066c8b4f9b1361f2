#include "content/dlc_tool.hpp"
#include "content/dlc_store.hpp"
#include "runtime/runtime.hpp"

#include "platform/folders.hpp"
#include "platform/tool_run.hpp"

namespace dlc {

namespace fs = std::filesystem;

std::expected<ToolReport, ToolFailure> run_runtime_tool(const fs::path& runtime_folder,
                                                        const std::array<std::string, 3>& options,
                                                        std::chrono::milliseconds limit) {
    const fs::path exe = runtime_folder / runtime::RUNTIME_EXE;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(exe, ec)))
        return std::unexpected(ToolFailure{ToolFailureKind::NotInstalled, "the runtime is not installed"});

    AnswerScanner scanner;
    // Output wakes the run early and is read as it comes; once the answer is in, a process the runtime left
    // behind holding the pipe is not waited for.
    platform::StreamingLimits limits{.limit = limit, .poll = tool_poll_interval, .linger = std::chrono::seconds(1)};
    auto command = runtime::tool_command(runtime_folder, {options.begin(), options.end()});
    // The tool holds the content lock as long as it lives: should it outlive this launcher, no other one
    // clears or reuses the folders it works in meanwhile.
    if (auto lock = held_content_lock()) command.inherited_fds.push_back(*lock);
    auto run = platform::run_streaming(command, limits, [&scanner](std::string_view line) {
        scanner.feed(line);
        return !scanner.done();
    });
    if (!run)
        return std::unexpected(
            ToolFailure{ToolFailureKind::CannotRun, "cannot run " + platform::path_text(exe) + ": " + run.error()});
    if (run->timed_out) return std::unexpected(ToolFailure{ToolFailureKind::TimedOut, "the runtime did not finish"});

    auto line = scanner.finish();
    const ToolFailure no_answer{ToolFailureKind::NoAnswer, "the runtime gave no answer"};
    if (!line) return std::unexpected(no_answer);
    auto report = parse_tool_report(*line);
    if (!report) return std::unexpected(no_answer);
    return *report;
}

} // namespace dlc
