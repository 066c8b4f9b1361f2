#include "content/dlc_tool.hpp"

#include "platform/folders.hpp"
#include "platform/tool_run.hpp"

namespace dlc {

namespace fs = std::filesystem;

std::expected<ToolReport, std::string> run_runtime_tool(const fs::path& runtime_folder,
                                                        const std::array<std::string, 3>& options,
                                                        std::chrono::milliseconds limit) {
    const fs::path exe = runtime_folder / "orvan.exe";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(exe, ec)))
        return std::unexpected(std::string("the runtime is not installed"));

    AnswerScanner scanner;
    // Output wakes the run early and is read as it comes; once the answer is in, a process the runtime left
    // behind holding the pipe is not waited for.
    platform::StreamingLimits limits{.limit = limit, .poll = tool_poll_interval, .linger = std::chrono::seconds(1)};
    auto run = platform::run_streaming(
        platform::runtime_tool_command(runtime_folder, {options.begin(), options.end()}), limits,
        [&scanner](std::string_view line) {
            scanner.feed(line);
            return !scanner.done();
        });
    if (!run) return std::unexpected("cannot run " + platform::path_text(exe) + ": " + run.error());
    if (run->timed_out) return std::unexpected(std::string("the runtime did not finish"));

    auto line = scanner.finish();
    if (!line) return std::unexpected(std::string("the runtime gave no answer"));
    auto report = parse_tool_report(*line);
    if (!report) return std::unexpected(std::string("the runtime gave no answer"));
    return *report;
}

} // namespace dlc
