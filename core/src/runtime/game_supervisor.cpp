#include "runtime/game_supervisor.hpp"

#include "app/app.hpp"
#include "platform/child_env.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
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

} // namespace

std::string_view OutputLines::hold(std::string_view bytes,
                                   const std::function<void(std::string_view)>& line) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t at =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
    pending_.append(bytes.data(), at);
    // A piece leaves only once more than a whole piece is held, so that a LF that completes the line
    // exactly at the limit still ends it in one event.
    while (pending_.size() > max_piece_) {
        std::size_t cut = piece_end(pending_, max_piece_);
        line(std::string_view(pending_).substr(0, cut));
        pending_.erase(0, cut);
    }
    if (!found) return {};
    line(without_cr(pending_));
    pending_.clear();
    return bytes.substr(at + 1);
}

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGHS = 0x8080808080808080ull;

std::uint64_t load_word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// High bit set in the answer when any of the eight bytes is below 0x20, a quote or a backslash (the
// bytes JSON escapes). Exact as to whether there is one, not as to which.
std::uint64_t escape_bits(std::uint64_t word) {
    auto zero_bytes = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    std::uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
    return below_space | zero_bytes(word ^ (ONES * '"')) | zero_bytes(word ^ (ONES * '\\'));
}

bool is_plain_byte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
}

// Sixteen bytes as one vector, so that the compiler uses the processor's vector instructions. The bytes
// are signed: those of 0x80 and above count as negative.
using Bytes16 = signed char __attribute__((vector_size(16)));

Bytes16 load_bytes16(const char* bytes) {
    Bytes16 v;
    std::memcpy(&v, bytes, 16);
    return v;
}

// Non-zero lanes where a byte is not plain: a control character or not ASCII (both below 0x20 as signed
// bytes), a quote or a backslash.
Bytes16 not_plain16(Bytes16 v) {
    return reinterpret_cast<Bytes16>((v < 0x20) | (v == '"') | (v == '\\'));
}

// Copies text to `to`, which has room for it, and answers whether it is plain: printable ASCII (DEL
// included) without quote or backslash. A plain text is valid UTF-8 and stands in a JSON string as it is;
// nearly every line a game prints is plain.
bool copy_if_plain(char* to, std::string_view text) {
    const char* from = text.data();
    const std::size_t n = text.size();
    if (n < 16) {
        bool plain = true;
        for (std::size_t i = 0; i < n; ++i) {
            to[i] = from[i];
            plain &= is_plain_byte(from[i]);
        }
        return plain;
    }
    Bytes16 found{};
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
        Bytes16 v = load_bytes16(from + i);
        found |= not_plain16(v);
        std::memcpy(to + i, &v, 16);
    }
    Bytes16 last = load_bytes16(from + n - 16); // the tail, overlapping the last whole block
    found |= not_plain16(last);
    std::memcpy(to + n - 16, &last, 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &found, 16);
    return (halves[0] | halves[1]) == 0;
}

// Appends text as a JSON string, escaped as the JSON writer does: quote, backslash and control characters.
// The text is valid UTF-8 and passes through unchanged otherwise.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skip eight bytes at a time while none of them needs an escape.
        while (i + 8 <= text.size() && !escape_bits(load_word(text.data() + i)))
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

// The payload text of game-output up to the opening quote of the line.
std::string payload_head(std::string_view stream) {
    std::string head = "{\"stream\":";
    append_json_string(head, stream);
    head += ",\"line\":";
    return head;
}

// Writes the payload of a line into `out` after `head` (the payload up to the line's opening quote), or
// answers false when the line is not valid UTF-8. A plain line is copied and checked in one pass.
bool write_payload(std::string& out, std::string_view head, std::string_view line) {
    bool plain = false;
    const std::size_t size = head.size() + line.size() + 3;
    // The size handed to the lambda is not used: the standard library of g++ 12 may hand on a larger one.
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
        std::memcpy(p, head.data(), head.size());
        p[head.size()] = '"';
        plain = copy_if_plain(p + head.size() + 1, line);
        p[size - 2] = '"';
        p[size - 1] = '}';
        return size;
    });
    if (plain) return true;
    if (!platform::is_valid_utf8(line)) return false;
    out.assign(head);
    append_json_string(out, line);
    out += '}';
    return true;
}

} // namespace

void game_output_payload(std::string& out, std::string_view stream, std::string_view line) {
    const std::string head = payload_head(stream);
    if (!write_payload(out, head, line)) (void)write_payload(out, head, platform::lossy_utf8(line));
}

void emit_game_output(lib::App& app, std::string_view stream, std::string_view line) {
    std::string payload;
    game_output_payload(payload, stream, line);
    app.host.emit("game-output", payload);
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
        // This runs once for every line the game prints: the payload is written into one buffer that
        // lives as long as the reader, and its start is made once.
        const std::string head = payload_head(stream);
        std::string payload;
        OutputLines lines;
        bool relaying = true;
        auto relay = [&](std::string_view line) {
            if (!relaying) return;
            if (!write_payload(payload, head, line)) {
                relaying = false;
                return;
            }
            app.host.emit("game-output", payload);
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
    command = platform::child_command(std::move(command));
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
                            fs::path cwd, std::shared_ptr<std::atomic<bool>> game_process,
                            std::shared_ptr<GameEnd> end, platform::FileLock claim) {
    GameExit exit;
    try {
        exit = supervise_game_process(std::move(game), app, exe, args, cwd);
    } catch (...) {
        exit = GameExit{};
    }
    {
        std::lock_guard lock(end->mutex);
        end->ended = true;
        game_process->store(false);
    }
    claim = platform::FileLock();
    try {
        emit_game_exit(app, exit);
    } catch (...) {
        // The flag is clear; nobody is left to tell.
    }
}

} // namespace runtime
