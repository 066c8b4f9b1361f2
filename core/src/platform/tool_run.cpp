/*
 * Starts a tool and passes its output on line by line from a single thread. Each turn of the loop
 * polls the pipes still open, lets a LineStream cut what arrived into lines, then checks whether
 * the tool has ended or its time is up. The exit and the end of the output are tracked separately,
 * because either can come first.
 */
#include "platform/tool_run.hpp"

#include "platform/child_env.hpp"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One piped stream of the tool: its pipe, the line it is in the middle of, and whether its receiver still
// wants lines.
struct LineStream {
    Fd* fd = nullptr;
    const LineHandler* handler = nullptr;
    std::string pending;
    bool wanted = false;

    // Once the handler has answered false, wanted stays false and the handler is not called again.
    void deliver(std::string_view piece) {
        if (wanted) wanted = (*handler)(piece);
    }

    // With max_line 4, "abcdefghij\n" goes out as "abcd", "efgh" and "ij\n"; a line of exactly
    // max_line bytes stays whole. max_line must be at least 1, since each round of the inner loop
    // takes off what fits.
    void take(std::string_view chunk, std::size_t max_line) {
        while (!chunk.empty()) {
            auto end = chunk.find('\n');
            auto part = chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1);
            chunk.remove_prefix(part.size());
            if (!wanted) continue;
            while (pending.size() + part.size() > max_line) {
                auto room = max_line - pending.size();
                pending.append(part.substr(0, room));
                part.remove_prefix(room);
                deliver(pending);
                pending.clear();
            }
            pending.append(part);
            if (pending.ends_with('\n')) {
                deliver(pending);
                pending.clear();
            }
        }
    }

    void flush() {
        if (!pending.empty()) deliver(pending);
        pending.clear();
    }

    // Reads what the pipe holds; closes it at its end or on an error.
    void read_some(std::size_t max_line) {
        char buffer[65536];
        ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
        if (got > 0) take({buffer, static_cast<std::size_t>(got)}, max_line);
        else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            // An invalid descriptor takes the stream out of later polls. The flush hands over a
            // last line that had no LF.
            fd->reset();
            flush();
        }
    }
};

} // namespace

Command tool_command(fs::path program, std::vector<std::string> args, std::optional<fs::path> cwd) {
    Command command;
    command.program = std::move(program);
    command.args = std::move(args);
    command = child_command(std::move(command));
    // Set after child_command, so these values stand whatever it returned.
    command.cwd = std::move(cwd);
    command.in = Stdio::Null;
    command.out = Stdio::Pipe;
    command.err = Stdio::Null;
    return command;
}

std::expected<StreamedRun, std::string> run_streaming(const Command& command, const StreamingLimits& limits,
                                                      const LineHandler& on_out, const LineHandler& on_err) {
    Command tool = command;
    tool.ends_with_launcher = true;
    auto started = spawn(tool);
    if (!started) return std::unexpected(started.error());
    Process& child = *started;

    LineStream streams[2] = {{&child.out, &on_out, {}, static_cast<bool>(on_out)},
                             {&child.err, &on_err, {}, static_cast<bool>(on_err)}};
    StreamedRun run;
    const auto begin = Clock::now();
    std::optional<ExitStatus> status;
    Clock::time_point ended_at;

    for (;;) {
        pollfd fds[2];
        LineStream* owners[2];
        int count = 0;
        for (auto& stream : streams) {
            if (!stream.fd->valid()) continue;
            fds[count] = {stream.fd->get(), POLLIN, 0};
            owners[count++] = &stream;
        }
        // Both pipes can close while the tool runs on; sleeping then replaces the poll, so the
        // loop does not spin until the exit.
        if (count == 0) {
            if (status) break;
            std::this_thread::sleep_for(limits.poll);
        } else if (::poll(fds, count, static_cast<int>(limits.poll.count())) > 0) {
            for (int i = 0; i < count; ++i)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) owners[i]->read_some(limits.max_line);
        }

        const auto now = Clock::now();
        // Checked before the limit, so a tool found ended in this turn is not reported as timed
        // out. The time starts the linger.
        if (!status && (status = child.try_wait())) ended_at = now;
        if (!status && now - begin >= limits.limit) {
            child.kill_group();
            run.status = child.wait();
            run.timed_out = true;
            return run;
        }
        if (!status) continue;
        bool waiting = false;
        // Only a stream that is open and still wanted is worth waiting for.
        for (const auto& stream : streams)
            waiting = waiting || (stream.fd->valid() && stream.wanted);
        if (!waiting || now - ended_at >= limits.linger) break;
    }
    run.status = *status;
    run.output_ended = !child.out.valid() && !child.err.valid();
    // Reading may have stopped in mid-line; a stream already flushed at its end has nothing
    // pending, so nothing arrives twice.
    for (auto& stream : streams)
        stream.flush();
    return run;
}

} // namespace platform
