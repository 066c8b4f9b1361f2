// Restarting this program in place: the executable and arguments remembered at start, and the exec that
// replaces the running process with them (same process id).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

/// How this process was started.
struct StartCommand {
    std::filesystem::path executable; ///< /proc/self/exe as it read at start; empty when unreadable
    std::vector<std::string> arguments; ///< argv, the program name first
};

/// Reads the running executable's path and keeps the arguments; call it first thing, before an update can
/// replace the file (afterwards /proc/self/exe names a deleted file).
StartCommand remember_start(int argc, char** argv);

/// Replaces this process with the remembered command: every descriptor above 2 closes on exec, the signal
/// mask is emptied and SIGPIPE goes back to its default. Returns only on failure, with the reason.
std::string exec_start_command(const StartCommand& command);

} // namespace platform
