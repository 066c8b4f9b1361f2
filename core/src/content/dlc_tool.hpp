// Running the installed runtime as a command-line tool for content jobs, and reading its answer line.
#pragma once

#include "content/dlc_records.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace dlc {

/// How often a tool run looks whether the runtime has ended.
inline constexpr std::chrono::milliseconds tool_poll_interval{100};
/// Time limits of the two tool runs.
inline constexpr std::chrono::seconds install_limit{600};
inline constexpr std::chrono::seconds patch_limit{120};

/// Why a tool run gave no answer: callers act on the kind; the text is for people.
enum class ToolFailureKind {
    NotInstalled, ///< no runtime in the runtime folder
    CannotRun,    ///< the runtime could not be started
    TimedOut,     ///< the limit passed; the whole process group was killed and waited for
    NoAnswer,     ///< it ended without a readable answer line
};

struct ToolFailure {
    ToolFailureKind kind;
    std::string text;
};

/// Runs orvan.exe of the runtime folder with exactly these three options (working folder the runtime
/// folder, the cleaned child environment, standard input empty, standard error discarded) and answers its
/// ToolReport, whatever its exit code; an answer with ok false is an answer, not a failure. The output is
/// drained while it runs; only the answer line is kept. The runtime ends with the launcher, and holds the
/// content lock with it when this process holds that (held_content_lock). Fails with NotInstalled "the
/// runtime is not installed", CannotRun "cannot run PATH: ERROR", TimedOut "the runtime did not finish" or
/// NoAnswer "the runtime gave no answer".
std::expected<ToolReport, ToolFailure> run_runtime_tool(const std::filesystem::path& runtime_folder,
                                                        const std::array<std::string, 3>& options,
                                                        std::chrono::milliseconds limit);

} // namespace dlc
