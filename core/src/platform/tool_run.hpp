// Running a program as a tool: its command line with the cleaned child environment, and a run that hands its
// output over line by line while it runs, with a time limit that ends the tool's whole process group.
#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A tool's command: the program and its arguments, the cleaned launcher environment (child_command), the
/// given working folder, standard input empty, standard output piped, standard error discarded.
Command tool_command(std::filesystem::path program, std::vector<std::string> args,
                     std::optional<std::filesystem::path> cwd = std::nullopt);

/// Receives one line of a stream, its "\n" included (the last line of a stream may have none). A line longer
/// than the run's `max_line` arrives in pieces of at most that many bytes, only the last ending in "\n".
/// Answering false says the receiver has what it needs: the stream is still read (and dropped) while the
/// tool runs, so it never blocks on a full pipe, but is not waited for once the tool has ended.
using LineHandler = std::function<bool(std::string_view line)>;

struct StreamingLimits {
    /// The tool's whole process group is killed once this has passed.
    std::chrono::milliseconds limit{0};
    /// How often the run looks whether the tool has ended while no output arrives.
    std::chrono::milliseconds poll{50};
    /// After the tool has ended, a process it left behind may still hold its output open: what arrives is
    /// read for at most this long.
    std::chrono::milliseconds linger{2000};
    std::size_t max_line = 64u << 10;
};

struct StreamedRun {
    ExitStatus status;
    bool timed_out = false;
    /// Every piped stream was read to its end.
    bool output_ended = false;
};

/// Starts the tool and reads its piped standard output and standard error as they come, handing each line to
/// its handler (an empty handler drops the stream), until the tool has ended and its output is read or the
/// linger has passed. At the limit the process group is killed and waited for, and `timed_out` is set; what
/// was read until then has been handed over. The tool ends with the launcher (`ends_with_launcher`). Fails
/// with the start's error text.
std::expected<StreamedRun, std::string> run_streaming(const Command& command, const StreamingLimits& limits,
                                                      const LineHandler& on_out,
                                                      const LineHandler& on_err = {});

} // namespace platform
