// Child processes over posix_spawn (fork and execve for a child that must end with the launcher): explicit
// argv and environment, pipes created close-on-exec, each child in its own session and process group so that
// a limit can end the whole group.
#pragma once

#include "platform/env.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace platform {

enum class Stdio { Null, Inherit, Pipe };

/// What to start. `program` without a slash is searched in the child's PATH (the parent's when the
/// child's environment does not set one).
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    /// The child's whole environment; nothing means the launcher's own at spawn time.
    std::optional<Environment> env;
    std::optional<std::filesystem::path> cwd;
    Stdio in = Stdio::Null;
    /// With `in` piped: what run_to_end writes to the child's standard input before closing it.
    std::string input;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    /// Start the child with SIGPIPE ignored, so writes to a closed pipe fail instead of killing it.
    bool ignore_sigpipe = false;
    /// Give the child its own session and process group (the default).
    bool new_session = true;
    /// End the child (SIGKILL) when the thread that started it ends, however that happens: a tool dies with
    /// the launcher that waits for it, even when the launcher is killed. Start such a child from the thread
    /// that waits for it. The runners (run_to_end, run_streaming) set it for every child they run.
    bool ends_with_launcher = false;
    /// Descriptors of the launcher that the child keeps open under the same numbers (all others are closed on
    /// exec): a lock the child is to hold for as long as it, or anything it leaves behind, lives.
    std::vector<int> inherited_fds;
};

/// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool success() const { return code && *code == 0; }
};

/// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

/// A started child. Destroying it does not wait for the child; call wait() or detach_reaper().
struct Process {
    int pid = -1;
    Fd in;  ///< write end of the child's standard input, when piped
    Fd out; ///< read end of the child's standard output, when piped
    Fd err; ///< read end of the child's standard error, when piped

    /// Waits for the child to end.
    ExitStatus wait();
    /// The exit status if the child has ended, without blocking.
    std::optional<ExitStatus> try_wait();
    /// Kills the child's whole process group (or the child alone when it has none of its own).
    void kill_group();
    /// Lets a background thread reap the child once it ends.
    void detach_reaper();

    bool waited = false;
    bool own_group = true;
};

/// Starts a child; fails with the system error's text.
std::expected<Process, std::string> spawn(const Command& command);

/// Everything a finished child wrote, and how it ended.
struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;
};

/// Starts a child, drains its piped outputs while it runs and waits for it. With a limit, the child's group
/// is killed once the limit passes (checked every `poll`), and `timed_out` is set. Outputs that are not
/// piped in `command` are piped here. A piped input receives `command.input` and is then closed; a child
/// that stops reading early does not fail the run. The child ends with the launcher (`ends_with_launcher`).
std::expected<Captured, std::string> run_to_end(Command command,
                                                std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                                std::chrono::milliseconds poll = std::chrono::milliseconds(50));

/// Starts a child without waiting; a background thread reaps it.
std::expected<void, std::string> spawn_detached(const Command& command);

/// Finds a program in a PATH-style list; nothing when no entry holds an executable file of that name.
std::optional<std::filesystem::path> search_path(const std::string& name, const std::string& path_list);

/// Ends this process at once with `status`, without running destructors or exit handlers (threads still at
/// work end with it), after flushing C stdio. In a build with AddressSanitizer the leak check runs first,
/// since the sanitizer's own check at exit would never run; found leaks end the process with its leak status.
[[noreturn]] void end_process(int status);

} // namespace platform
