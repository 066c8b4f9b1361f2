/*
 * Starts the program afresh inside the same process. The executable path and arguments are
 * recorded once at start and later passed to exec, which on success never returns. Exec would
 * carry open descriptors, the signal mask and ignored signals over to the new program, so these
 * are dealt with just before it. When exec fails, the mask and the SIGPIPE action are put back and
 * the caller goes on running with the reason as text.
 */
#include "platform/restart.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Marks every descriptor above standard error close-on-exec, so nothing this process opened (sockets,
// pipes to children, files) leaks into the new one.
void close_on_exec_above_stderr() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: each open descriptor in turn.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return;
    // The directory stream has a descriptor of its own, which the listing shows too; closedir
    // releases it, so it is skipped.
    const int own = ::dirfd(folder);
    while (dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // For "." and ".." strtol converts nothing and leaves end on the dot, so they are skipped
        // as well.
        if (*end != '\0' || fd <= 2 || fd == own) continue;
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

} // namespace

StartCommand remember_start(int argc, char** argv) {
    StartCommand command;
    std::error_code error;
    command.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) command.executable.clear();
    for (int i = 0; i < argc; ++i) command.arguments.emplace_back(argv[i] ? argv[i] : "");
    return command;
}

std::string exec_start_command(const StartCommand& command) {
    if (command.executable.empty()) return "the launcher's executable is unknown";
    std::vector<char*> argv;
    // The pointers borrow the strings inside command, which must stay unchanged until execv; execv
    // takes non-const pointers but does not write through them.
    for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(command.executable.c_str()));
    argv.push_back(nullptr);

    close_on_exec_above_stderr();
    sigset_t none;
    sigemptyset(&none);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &none, &previous);
    struct sigaction before {};
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    sigemptyset(&reset.sa_mask);
    ::sigaction(SIGPIPE, &reset, &before);

    ::execv(command.executable.c_str(), argv.data());
    // Saved at once, because the calls that restore the signal state may overwrite errno.
    const int error = errno;
    ::sigaction(SIGPIPE, &before, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return command.executable.string() + ": " + std::strerror(error);
}

} // namespace platform
