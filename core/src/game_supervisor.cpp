#include "game_supervisor.hpp"

#include "lib/app.hpp"
#include "lib/child.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace runtime {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const GameExit& exit) {
    nlohmann::ordered_json json = {{"code", nullptr}, {"success", exit.success}};
    if (exit.code) json["code"] = *exit.code;
    return json;
}

void ReaderLatch::arrive() {
    std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
}

bool ReaderLatch::wait_for(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return done_ >= count; });
}

namespace {

// Where to cut a too-long line: at most `limit` bytes, not inside a UTF-8 character, and not between a CR
// and the LF that may follow it.
std::size_t piece_end(std::string_view text, std::size_t limit) {
    std::size_t cut = limit;
    for (std::size_t back = 0; back < 3 && cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++back)
        --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = limit; // not UTF-8 here anyway
    if (cut > 1 && text[cut - 1] == '\r') --cut;
    return cut;
}

void hand_on(std::string_view line, const std::function<void(std::string_view)>& sink) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    sink(line);
}

} // namespace

void OutputLines::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found) {
            std::size_t at = static_cast<const char*>(found) - bytes.data();
            if (pending_.empty() && at <= max_piece_) {
                hand_on(bytes.substr(0, at), line);
            } else {
                pending_.append(bytes.data(), at);
                while (pending_.size() > max_piece_) {
                    std::size_t cut = piece_end(pending_, max_piece_);
                    line(std::string_view(pending_).substr(0, cut));
                    pending_.erase(0, cut);
                }
                hand_on(pending_, line);
                pending_.clear();
            }
            bytes.remove_prefix(at + 1);
        } else {
            pending_.append(bytes);
            bytes = {};
            // A piece leaves only once more than a whole piece is held, so that a LF that completes the
            // line exactly at the limit still ends it in one event.
            while (pending_.size() > max_piece_) {
                std::size_t cut = piece_end(pending_, max_piece_);
                line(std::string_view(pending_).substr(0, cut));
                pending_.erase(0, cut);
            }
        }
    }
}

void OutputLines::finish(const std::function<void(std::string_view)>& line) {
    // A last line without a line feed is handed on as it stands, a final CR included.
    if (pending_.empty()) return;
    line(pending_);
    pending_.clear();
}

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGHS = 0x8080808080808080ull;

// Whether any of eight bytes is a control character, a quote or a backslash.
bool needs_escape(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    std::uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
    return below_space | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\'));
}

// Appends text as a JSON string, escaped as the JSON writer does: quote, backslash and control characters.
// The text is valid UTF-8 and passes through unchanged otherwise.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skip eight bytes at a time while none of them needs an escape.
        while (i + 8 <= text.size() && !needs_escape(text.data() + i))
            i += 8;
        if (i >= text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

} // namespace

void emit_game_output(lib::App& app, std::string_view stream, std::string_view line) {
    // Built by hand: this runs once for every line the game prints.
    std::string payload;
    payload.reserve(line.size() + 32);
    payload += "{\"stream\":";
    append_json_string(payload, stream);
    payload += ",\"line\":";
    append_json_string(payload, line);
    payload += '}';
    app.host.emit("game-output", std::move(payload));
}

void emit_game_restart(lib::App& app) {
    lib::emit_json(app, "game-restart", nullptr);
}

void emit_game_exit(lib::App& app, const GameExit& exit) {
    lib::emit_json(app, "game-exit", to_json(exit));
    auto main = app.host.window_state("main");
    if (main.exists && main.minimized) {
        (void)app.host.window("main", lib::WindowOp::Restore);
        (void)app.host.window("main", lib::WindowOp::Focus);
    }
}

void relay_game_output(lib::App& app, std::string_view stream, platform::Fd pipe,
                       const std::shared_ptr<ReaderLatch>& latch) {
    try {
        OutputLines lines;
        bool relaying = true;
        std::function<void(std::string_view)> relay = [&](std::string_view line) {
            if (!relaying) return;
            if (!platform::is_valid_utf8(line)) {
                relaying = false;
                return;
            }
            emit_game_output(app, stream, line);
        };
        char buffer[8192];
        while (true) {
            ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            lines.feed(std::string_view(buffer, static_cast<std::size_t>(got)), relay);
        }
        lines.finish(relay);
    } catch (...) {
        // A failed event is not the game's failure; the pipe is closed below either way.
    }
    pipe.reset();
    latch->arrive();
}

std::expected<RunningGame, std::string> spawn_game_process(lib::App& app, const fs::path& exe,
                                                           const std::vector<std::string>& args,
                                                           const fs::path& cwd) {
    platform::Command command;
    command.program = exe;
    command.args = args;
    command = lib::child_command(std::move(command));
    platform::set_env(*command.env, "ORVAN_LAUNCHER", "1");
    command.cwd = cwd;
    command.in = platform::Stdio::Null;
    command.out = platform::Stdio::Pipe;
    command.err = platform::Stdio::Pipe;
    command.ignore_sigpipe = true;
    command.new_session = true;

    auto started = platform::spawn(command);
    if (!started) return std::unexpected(started.error());

    RunningGame game;
    game.latch = std::make_shared<ReaderLatch>();
    auto start_reader = [&](std::string_view stream, platform::Fd pipe) {
        if (!pipe.valid()) return;
        try {
            std::thread(relay_game_output, std::ref(app), stream, std::move(pipe), game.latch).detach();
            ++game.readers;
        } catch (const std::system_error&) {
            // Without a reader the pipe closes; the game, which ignores SIGPIPE, sees its writes fail.
        }
    };
    start_reader("stdout", std::move(started->out));
    start_reader("stderr", std::move(started->err));
    game.process = std::move(*started);
    return game;
}

GameExit wait_child_exit(RunningGame& game) {
    auto status = game.process.wait();
    GameExit exit{status.code, status.success()};
    const auto deadline = std::chrono::steady_clock::now() + READER_WAIT;
    game.latch->wait_for(game.readers, deadline);
    return exit;
}

GameExit supervise_game_process(RunningGame game, lib::App& app, const fs::path& exe,
                                const std::vector<std::string>& args, const fs::path& cwd) {
    while (true) {
        GameExit exit = wait_child_exit(game);
        if (exit.code != RESTART_EXIT_CODE) return exit;
        emit_game_restart(app);
        auto next = spawn_game_process(app, exe, args, cwd);
        if (!next) {
            emit_game_output(app, "stderr", "Cannot restart the game: " + next.error());
            return GameExit{};
        }
        game = std::move(*next);
    }
}

void game_supervisor_thread(RunningGame game, lib::App& app, fs::path exe, std::vector<std::string> args,
                            fs::path cwd, std::shared_ptr<std::atomic<bool>> game_process) {
    GameExit exit;
    try {
        exit = supervise_game_process(std::move(game), app, exe, args, cwd);
    } catch (...) {
        exit = GameExit{};
    }
    game_process->store(false);
    try {
        emit_game_exit(app, exit);
    } catch (...) {
        // The flag is clear; nobody is left to tell.
    }
}

} // namespace runtime
