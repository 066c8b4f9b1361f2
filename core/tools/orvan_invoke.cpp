// orvan-invoke: runs the launcher's commands without windows, for tests, benchmarks and reviewers.
//
//   orvan-invoke [--wait EVENT] [--timeout S] COMMAND [ARGS-JSON]
//   orvan-invoke [--wait EVENT] [--timeout S] -        (one {"cmd":...,"args":...} request per line)
//
// Prints each event as "event NAME PAYLOAD", each answer as "ok JSON" or "err JSON", window operations as
// "window LABEL OPERATION", opened links as "open TEXT", revealed files as "reveal PATH", shown folders as
// "show-folder PATH" and a restart after an update as "restart" (the tool then ends with status 0). Dialogs answer
// from ORVAN_INVOKE_DIALOG (a path, "cancel", or an address such as sftp://host/file, which is not a local
// file). Answers and the other lines reach the output at once; events are gathered and written in blocks, at the
// latest 20 ms after they were made, also into a pipe. Under --wait, what the core
// does right after the awaited event (restoring the window after the game's end, say) is printed too before
// the tool exits. Exit status: 0 when the last answer is ok, 1 when it is an error (or the awaited event did
// not come), 2 on usage errors.
#include "app/dispatcher.hpp"
#include "util/strict_json.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using lib::Json;

// JSON text without the white space between its tokens (strings kept as they are): the same value on one
// line, since a line break can stand in valid JSON only between tokens.
std::string compact_json(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) out += text[++i];
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

class InvokeHost final : public lib::Host {
public:
    /// `awaited`: the event that wait_for_awaited waits for, if any.
    explicit InvokeHost(std::optional<std::string> awaited)
        : awaited_(std::move(awaited)), flusher_([this](std::stop_token stop) { flush_events(stop); }) {}

    /// Prints one line at once, after the events made before it.
    void print(const std::string& line) {
        std::lock_guard lock(out_mutex_);
        last_activity_ = std::chrono::steady_clock::now();
        out_.append(line);
        out_ += '\n';
        flush_locked();
    }

    // Events are gathered rather than written one by one (a game's output can be a million lines): a block goes
    // out when it is large, with the next answer or other line, or from the flusher soon after, so a reader of
    // a pipe still sees an event while the core goes on.
    void emit(std::string_view event, std::string_view payload) override {
        static constexpr std::string_view PREFIX = "event ";
        // A payload may carry the service's own JSON text, line breaks and all: one event is one line.
        std::string compact;
        std::string_view payload_json = payload;
        if (payload.find_first_of("\r\n") != std::string_view::npos) {
            compact = compact_json(payload);
            payload_json = compact;
        }
        std::lock_guard lock(out_mutex_);
        last_activity_ = std::chrono::steady_clock::now();
        const std::size_t at = out_.size();
        const std::size_t length = PREFIX.size() + event.size() + 1 + payload_json.size() + 1;
        // The size handed to the lambda is not used: the standard library of g++ 12 may hand on a larger one.
        out_.resize_and_overwrite(at + length, [&](char* p, std::size_t) {
            p += at;
            std::memcpy(p, PREFIX.data(), PREFIX.size());
            p += PREFIX.size();
            std::memcpy(p, event.data(), event.size());
            p += event.size();
            *p++ = ' ';
            std::memcpy(p, payload_json.data(), payload_json.size());
            p[payload_json.size()] = '\n';
            return at + length;
        });
        if (out_.size() >= EVENT_BLOCK) flush_locked();
        else if (at == 0) events_waiting_.notify_one();
        if (awaited_ && !awaited_seen_ && event == *awaited_) {
            awaited_seen_ = true;
            awaited_changed_.notify_all();
        }
    }

    /// Writes out whatever is buffered.
    void flush() {
        std::lock_guard lock(out_mutex_);
        flush_locked();
    }

    std::expected<void, std::string> open(std::string_view address) override {
        print("open " + std::string(address));
        return {};
    }

    std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
        print("reveal " + platform::path_text(file));
        return {};
    }

    std::expected<void, std::string> show_folder(const std::filesystem::path& folder) override {
        print("show-folder " + platform::path_text(folder));
        return {};
    }

    std::optional<std::filesystem::path> dialog(const lib::DialogRequest& request) override {
        auto answer = choose(request);
        return answer ? *answer : std::nullopt;
    }

    // A path, "cancel", or an address of another scheme ("sftp://host/file"), which is not a local file.
    lib::DialogAnswer choose(const lib::DialogRequest&) override {
        auto answer = platform::get_env("ORVAN_INVOKE_DIALOG");
        if (!answer || *answer == "cancel") return std::nullopt;
        if (auto scheme = answer->find("://"); scheme != std::string::npos && scheme > 0 && answer->front() != '/')
            return std::unexpected(lib::NotLocalFile{"not a local file: " + *answer});
        return std::filesystem::path(*answer);
    }

    std::expected<void, std::string> window(std::string_view label, lib::WindowOp op) override {
        print("window " + std::string(label) + " " + std::string(lib::window_op_name(op)));
        note_activity();
        std::lock_guard lock(windows_mutex_);
        auto& w = windows_[std::string(label)];
        switch (op) {
        case lib::WindowOp::Open: w = {true, true, false, true}; break;
        case lib::WindowOp::Show: w.visible = w.exists; break;
        case lib::WindowOp::Hide: w.visible = false; break;
        case lib::WindowOp::Minimize: w.minimized = w.exists; break;
        case lib::WindowOp::Restore: w.minimized = false; break;
        case lib::WindowOp::Focus: w.focused = w.exists; break;
        case lib::WindowOp::Close: w = {}; break;
        }
        return {};
    }

    lib::WindowState window_state(std::string_view label) override {
        std::lock_guard lock(windows_mutex_);
        return windows_[std::string(label)];
    }

    /// A restart after an update ends this tool at once, as the launcher's process would be replaced.
    std::expected<void, std::string> restart() override {
        print("restart");
        std::fflush(nullptr);
        _exit(0);
    }

    /// Waits until the awaited event has been sent (at any time since start) or the limit passes.
    bool wait_for_awaited(std::chrono::seconds limit) {
        std::unique_lock lock(out_mutex_);
        return awaited_changed_.wait_for(lock, limit, [&] { return awaited_seen_; });
    }

    /// Waits until the core has sent nothing for `quiet` (at most `limit` in all), so the steps a task takes
    /// right after an event (a window restore after the game's end) are printed before the tool exits.
    void wait_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(out_mutex_);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const auto settled = last_activity_ + quiet;
            if (now >= settled || now >= give_up) return;
            awaited_changed_.wait_until(lock, std::min(settled, give_up));
        }
    }

private:
    static constexpr std::size_t EVENT_BLOCK = 64u << 10;
    static constexpr std::chrono::milliseconds EVENT_DELAY{20};

    // The flusher: writes out events that wait, EVENT_DELAY after the first of them came.
    void flush_events(std::stop_token stop) {
        std::unique_lock lock(out_mutex_);
        while (events_waiting_.wait(lock, stop, [&] { return !out_.empty(); })) {
            // Whatever comes meanwhile joins the block, unless a line or a full block wrote it out first.
            events_waiting_.wait_for(lock, stop, EVENT_DELAY, [&] { return out_.empty(); });
            flush_locked();
        }
    }

    void note_activity() {
        std::lock_guard lock(out_mutex_);
        last_activity_ = std::chrono::steady_clock::now();
    }

    void flush_locked() {
        size_t done = 0;
        while (done < out_.size()) {
            ssize_t n = ::write(STDOUT_FILENO, out_.data() + done, out_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // nobody reads any more: drop the output
            done += static_cast<size_t>(n);
        }
        out_.clear();
    }

    std::mutex out_mutex_; ///< guards the output buffer and whether the awaited event came
    std::string out_;
    std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
    const std::optional<std::string> awaited_;
    bool awaited_seen_ = false;
    std::condition_variable awaited_changed_;
    std::condition_variable_any events_waiting_; ///< wakes the flusher
    std::mutex windows_mutex_;
    std::map<std::string, lib::WindowState, std::less<>> windows_{{"main", {true, false, false, false}}};
    std::jthread flusher_; ///< last: it starts once everything it uses is made, and stops first
};

int usage(const std::string& problem) {
    std::cerr << "orvan-invoke: " << problem << "\n"
              << "usage: orvan-invoke [--wait EVENT] [--timeout S] COMMAND [ARGS-JSON]\n"
              << "       orvan-invoke [--wait EVENT] [--timeout S] -\n";
    return 2;
}

// Runs one request and prints its answer; answers whether it was ok. The tool waits for each answer before it
// reads on, so the command runs on this thread: handing it to a worker and waiting would only add two thread
// switches to every request.
bool send(lib::App& app, InvokeHost& host, const std::string& cmd, Json args) {
    lib::Reply r = lib::answer_here(app, cmd, std::optional<Json>(std::move(args)));
    host.print(std::string(r.ok ? "ok " : "err ") + r.json);
    return r.ok;
}

[[noreturn]] void finish(InvokeHost& host, int status) {
    host.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Tasks that outlive the last answer (a game, an events channel) are not waited for.
    platform::end_process(status);
}

} // namespace

int main(int argc, char** argv) {
    // Requests are read through the stream's own buffer rather than one C stdio call per character. Output
    // never goes through std::cout: every line is written out whole by the host.
    std::ios::sync_with_stdio(false);
    std::optional<std::string> wait_event;
    long timeout_seconds = 30;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--wait" || arg == "--timeout") {
            if (i + 1 >= argc) return usage(arg + " needs a value");
            std::string value = argv[++i];
            if (arg == "--wait") {
                wait_event = value;
            } else {
                try {
                    size_t used = 0;
                    timeout_seconds = std::stol(value, &used);
                    if (used != value.size() || timeout_seconds < 0) throw std::invalid_argument(value);
                } catch (const std::exception&) {
                    return usage("--timeout takes a whole number of seconds");
                }
            }
        } else if (arg.starts_with("--")) {
            return usage("unknown option " + arg);
        } else {
            break;
        }
    }
    if (i >= argc) return usage("no command given");
    std::string command = argv[i++];

    InvokeHost host(wait_event);
    lib::App app(host);
    bool last_ok = true;

    if (command == "-") {
        if (i < argc) return usage("no arguments follow -");
        std::string line;
        size_t number = 0;
        while (std::getline(std::cin, line)) {
            ++number;
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto parsed = util::parse_bounded_json(line);
            if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
                usage("line " + std::to_string(number) + " is not a request {\"cmd\":...,\"args\":...}" +
                      (parsed ? std::string() : ": " + parsed.error()));
                finish(host, 2);
            }
            Json& request = *parsed;
            Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
            last_ok = send(app, host, request["cmd"].get<std::string>(), std::move(args));
        }
    } else {
        if (i + 1 < argc) return usage("too many arguments");
        Json args = Json::object();
        if (i < argc) {
            auto parsed = util::parse_bounded_json(argv[i]);
            if (!parsed) return usage("ARGS-JSON is not valid JSON: " + parsed.error());
            args = std::move(*parsed);
        }
        last_ok = send(app, host, command, std::move(args));
    }

    if (wait_event && !host.wait_for_awaited(std::chrono::seconds(timeout_seconds))) {
        std::cerr << "orvan-invoke: no " << *wait_event << " event within " << timeout_seconds << " s\n";
        finish(host, 1);
    }
    if (wait_event) host.wait_until_quiet(std::chrono::milliseconds(300), std::chrono::seconds(3));
    finish(host, last_ok ? 0 : 1);
}
