#include "platform/process.hpp"

#include "platform/constants.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

ExitStatus decode_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves the program the way a shell would, using the child's PATH when it has one.
std::expected<std::filesystem::path, std::string> resolve_program(const Command& command) {
    const auto& name = command.program.native();
    if (name.empty()) return std::unexpected(std::string("No such file or directory (os error 2)"));
    if (name.find('/') != std::string::npos) return command.program;
    std::optional<std::string> path_list;
    if (command.env) path_list = find_env(*command.env, "PATH");
    else path_list = get_env("PATH");
    if (auto found = search_path(name, path_list.value_or("/usr/local/bin:/usr/bin:/bin")))
        return *found;
    return std::unexpected(errno_text(ENOENT) + " (os error " + std::to_string(ENOENT) + ")");
}

struct SpawnParts {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnParts() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnParts() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

void ignore_sigpipe_in_launcher() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// One of the child's standard descriptors: a pipe end of the launcher's, or /dev/null (source -1).
struct Redirect {
    int target = 0;
    int source = -1;
};

// Everything the child needs, made before it starts: the child of a fork makes nothing but system calls.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    std::vector<Redirect> redirects;
    const char* cwd = nullptr;
    bool new_session = true;
    const std::vector<int>* inherited = nullptr;
    sigset_t defaults{}; ///< signals the child starts with their default action
};

std::expected<pid_t, int> posix_spawn_child(const ChildPlan& plan) {
    SpawnParts parts;
    int e = 0;
    for (const auto& redirect : plan.redirects) {
        e = redirect.source < 0
                ? posix_spawn_file_actions_addopen(&parts.actions, redirect.target, "/dev/null",
                                                   redirect.target == 0 ? O_RDONLY : O_WRONLY, 0)
                : posix_spawn_file_actions_adddup2(&parts.actions, redirect.source, redirect.target);
        if (e) return std::unexpected(e);
    }
    // A descriptor duplicated onto itself loses its close-on-exec flag.
    for (int fd : *plan.inherited)
        if ((e = posix_spawn_file_actions_adddup2(&parts.actions, fd, fd))) return std::unexpected(e);
    if (plan.cwd && (e = posix_spawn_file_actions_addchdir_np(&parts.actions, plan.cwd)))
        return std::unexpected(e);

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (plan.new_session) flags |= POSIX_SPAWN_SETSID;
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setflags(&parts.attr, flags);
    posix_spawnattr_setsigmask(&parts.attr, &empty);
    posix_spawnattr_setsigdefault(&parts.attr, &plan.defaults);

    pid_t pid = -1;
    if ((e = posix_spawn(&pid, plan.program, &parts.actions, &parts.attr, plan.argv, plan.envp)))
        return std::unexpected(e);
    return pid;
}

// The child side of fork_child, up to its execve. It is the copy of a process with many threads, so it makes
// only system calls (no allocation, no locks). A failure sends its errno through `report`, which the execve
// closes, and ends the child.
[[noreturn]] void exec_child(const ChildPlan& plan, pid_t launcher, int report) {
    auto fail = [report](int error) {
        while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    };
    if (plan.new_session && ::setsid() < 0) fail(errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The launcher ended before the signal was asked for: nothing would end this child any more.
    if (::getppid() != launcher) ::_exit(127);
    for (const auto& redirect : plan.redirects) {
        int fd = redirect.source;
        if (fd < 0 && (fd = ::open("/dev/null", redirect.target == 0 ? O_RDONLY : O_WRONLY)) < 0) fail(errno);
        if (fd == redirect.target) {
            if (::fcntl(fd, F_SETFD, 0) < 0) fail(errno);
            continue;
        }
        if (::dup2(fd, redirect.target) < 0) fail(errno);
        if (redirect.source < 0) ::close(fd);
    }
    for (int fd : *plan.inherited)
        if (::fcntl(fd, F_SETFD, 0) < 0) fail(errno);
    if (plan.cwd && ::chdir(plan.cwd) != 0) fail(errno);
    // Every handler of the launcher goes (none may run in this copy once signals arrive again), and the
    // chosen signals start with their default action, as posix_spawn_child gives them.
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (caught || sigismember(&plan.defaults, sig) == 1) ::sigaction(sig, &by_default, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail(errno);
    ::_exit(127);
}

// Starts the child with fork and execve, for what posix_spawn cannot ask: the parent-death signal. Signals
// stay blocked across the fork so that no handler of the launcher runs in the child. Answers the child's
// process id once it has started the program, or the errno of the step that failed.
std::expected<pid_t, int> fork_child(const ChildPlan& plan) {
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    Fd report_read(report_fds[0]), report_write(report_fds[1]);
    const pid_t launcher = ::getpid();
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(plan, launcher, report_write.get());
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return std::unexpected(fork_error);
    report_write.reset();
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof error)) return pid;
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ExitStatus Process::wait() {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return {};
    }
    waited = true;
    return decode_status(raw);
}

std::optional<ExitStatus> Process::try_wait() {
    int raw = 0;
    pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == 0) return std::nullopt;
    waited = true;
    if (r < 0) return ExitStatus{};
    return decode_status(raw);
}

void Process::kill_group() {
    if (pid <= 0 || waited) return;
    if (own_group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

void Process::detach_reaper() {
    if (pid <= 0 || waited) return;
    int child = pid;
    waited = true;
    std::thread([child] {
        int raw = 0;
        while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::optional<std::filesystem::path> search_path(const std::string& name, const std::string& path_list) {
    size_t start = 0;
    while (start <= path_list.size()) {
        size_t end = path_list.find(PATH_LIST_SEPARATOR, start);
        if (end == std::string::npos) end = path_list.size();
        // An empty entry is the current folder. (Built in one step: assigning "." afterwards trips g++ 12's
        // false -Wrestrict alarm at -O3, which breaks the release build.)
        std::string dir = end > start ? path_list.substr(start, end - start) : std::string(".");
        auto candidate = std::filesystem::path(dir) / name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::expected<Process, std::string> spawn(const Command& command) {
    auto program = resolve_program(command);
    if (!program) return std::unexpected(program.error());
    if (command.ignore_sigpipe) ignore_sigpipe_in_launcher();

    ChildPlan plan;
    Fd out_read, out_write, err_read, err_write;
    auto make_pipe = [](Fd& read_end, Fd& write_end) -> int {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        read_end = Fd(fds[0]);
        write_end = Fd(fds[1]);
        return 0;
    };
    // `parent_end` stays with the launcher, `child_end` becomes the child's descriptor `target`.
    auto wire = [&](Stdio mode, int target, Fd& parent_end, Fd& child_end) -> int {
        switch (mode) {
        case Stdio::Inherit:
            return 0;
        case Stdio::Null:
            plan.redirects.push_back({target, -1});
            return 0;
        case Stdio::Pipe:
            if (int e = target == 0 ? make_pipe(child_end, parent_end) : make_pipe(parent_end, child_end)) return e;
            plan.redirects.push_back({target, child_end.get()});
            return 0;
        }
        return 0;
    };
    Fd in_write, in_read;
    int e = 0;
    if ((e = wire(command.in, 0, in_write, in_read)) || (e = wire(command.out, 1, out_read, out_write)) ||
        (e = wire(command.err, 2, err_read, err_write)))
        return std::unexpected(errno_text(e));
    // Writing to a child that stopped reading must fail with EPIPE, not end the launcher.
    if (command.in == Stdio::Pipe) ignore_sigpipe_in_launcher();

    std::vector<std::string> argv_store;
    argv_store.push_back(command.program.native());
    for (const auto& a : command.args) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    Environment env_list = command.env ? *command.env : environment_snapshot();
    std::vector<std::string> env_store;
    for (const auto& [k, v] : env_list) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    plan.program = program->c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = command.cwd ? command.cwd->c_str() : nullptr;
    plan.new_session = command.new_session;
    plan.inherited = &command.inherited_fds;
    sigemptyset(&plan.defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&plan.defaults, sig);
    if (!command.ignore_sigpipe) sigaddset(&plan.defaults, SIGPIPE);

    auto pid = command.ends_with_launcher ? fork_child(plan) : posix_spawn_child(plan);
    if (!pid)
        return std::unexpected(errno_text(pid.error()) + " (os error " + std::to_string(pid.error()) + ")");

    Process process;
    process.pid = *pid;
    process.own_group = command.new_session;
    process.in = std::move(in_write);
    process.out = std::move(out_read);
    process.err = std::move(err_read);
    return process;
}

std::expected<Captured, std::string> run_to_end(Command command, std::optional<std::chrono::milliseconds> limit,
                                                std::chrono::milliseconds poll_every) {
    command.ends_with_launcher = true;
    command.out = Stdio::Pipe;
    command.err = Stdio::Pipe;
    auto started = spawn(command);
    if (!started) return std::unexpected(started.error());
    Process& child = *started;

    Captured captured;
    std::string_view pending = command.input;
    if (child.in.valid()) {
        ::fcntl(child.in.get(), F_SETFL, ::fcntl(child.in.get(), F_GETFL) | O_NONBLOCK);
        if (pending.empty()) child.in.reset();
    }
    const auto begin = std::chrono::steady_clock::now();
    std::optional<ExitStatus> status;
    std::optional<std::chrono::steady_clock::time_point> exited_at;
    // After the child ends, a grandchild may still hold the pipes; read what comes for a short while only.
    const auto linger = std::chrono::seconds(2);
    char buffer[65536];

    while (child.out.valid() || child.err.valid() || child.in.valid()) {
        pollfd fds[3];
        int n = 0;
        Fd* owners[3];
        for (Fd* fd : {&child.out, &child.err, &child.in}) {
            if (!fd->valid()) continue;
            fds[n] = {fd->get(), static_cast<short>(fd == &child.in ? POLLOUT : POLLIN), 0};
            owners[n++] = fd;
        }
        int ready = ::poll(fds, n, static_cast<int>(poll_every.count()));
        if (ready > 0) {
            for (int i = 0; i < n; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) continue;
                if (owners[i] == &child.in) {
                    ssize_t put = ::write(fds[i].fd, pending.data(), pending.size());
                    if (put > 0) pending.remove_prefix(static_cast<size_t>(put));
                    if (pending.empty() || (put < 0 && errno != EINTR && errno != EAGAIN)) child.in.reset();
                    continue;
                }
                ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) (owners[i] == &child.out ? captured.out : captured.err).append(buffer, got);
                else if (got == 0 || (errno != EINTR && errno != EAGAIN)) owners[i]->reset();
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (!status) {
            status = child.try_wait();
            if (status) exited_at = now;
        }
        if (!status && limit && now - begin >= *limit) {
            child.kill_group();
            captured.timed_out = true;
            status = child.wait();
            exited_at = now;
        }
        if (status) child.in.reset();
        if (exited_at && now - *exited_at >= linger) break;
    }
    if (!status) status = child.wait();
    captured.status = *status;
    return captured;
}

std::expected<void, std::string> spawn_detached(const Command& command) {
    auto started = spawn(command);
    if (!started) return std::unexpected(started.error());
    started->detach_reaper();
    return {};
}

void end_process(int status) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // From a thread of its own: the check reads every thread's stack from where it stands, and this one, called
    // from the bottom of a deep loop, would count what that loop left below it as live references.
    std::thread([] { __lsan_do_leak_check(); }).join();
#endif
    _exit(status);
}

} // namespace platform
