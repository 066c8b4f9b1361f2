// The running game: its process, the two readers that relay its output as game-output events, restarts on
// request (exit code 75, game-restart) and the final game-exit.
#pragma once

#include "platform/files.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lib {
struct App;
}

namespace runtime {

/// The exit code the runtime uses to ask for a restart with the same options.
inline constexpr int RESTART_EXIT_CODE = 75;

/// How long the supervisor waits, after an exit, for the readers to reach the end of their pipes.
inline constexpr std::chrono::seconds READER_WAIT{2};

/// The longest piece of a line relayed as one event; longer lines arrive in pieces of this size.
inline constexpr std::size_t MAX_LINE_BYTES = 1 << 20;

/// Payload of game-exit: the exit code (nothing when none was had: a death by signal, a failed wait or a
/// failed restart) and whether it is 0.
struct GameExit {
    std::optional<int> code;
    bool success = false;
};

nlohmann::ordered_json to_json(const GameExit& exit);

/// Counts the readers of one run that have finished.
class ReaderLatch {
  public:
    void arrive();
    /// Waits until `count` readers have finished or the deadline passes; answers whether they all did.
    bool wait_for(std::size_t count, std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t done_ = 0;
};

/// The end of one run of the game, shared by its launch and its supervisor: the supervisor sets `ended`, and
/// clears the game flag, under `mutex`; the launch minimises the main window under the same mutex only while
/// `ended` is false. So a game that ended first is never minimised for, and one that ends after finds the
/// minimise there to undo. Restarts on request belong to the same run.
struct GameEnd {
    std::mutex mutex;
    bool ended = false;
};

/// One started run of the game.
struct RunningGame {
    platform::Process process;
    std::shared_ptr<ReaderLatch> latch;
    std::size_t readers = 0; ///< readers started (normally 2)
};

/// Splits a stream into lines: LF ends a line, a CR just before it is dropped, a last line without LF
/// comes at the end. A line longer than `max_piece` is handed on in pieces of at most that size, cut
/// between whole UTF-8 characters.
class OutputLines {
  public:
    explicit OutputLines(std::size_t max_piece = MAX_LINE_BYTES) : max_piece_(max_piece) {}

    /// Hands each line that `bytes` completes to `line(std::string_view)`; the rest waits for more.
    template <class Sink> void feed(std::string_view bytes, Sink&& line) {
        while (!bytes.empty()) {
            // The usual case, inline: a whole line within the bytes of this read.
            if (pending_.empty()) {
                const auto* found = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
                const std::size_t at = found ? static_cast<std::size_t>(found - bytes.data()) : bytes.size();
                if (found && at <= max_piece_) {
                    line(without_cr(bytes.substr(0, at)));
                    bytes.remove_prefix(at + 1);
                    continue;
                }
            }
            bytes = hold(bytes, std::ref(line));
        }
    }

    /// Hands on a last line without a line feed as it stands, a final CR included.
    template <class Sink> void finish(Sink&& line) {
        if (pending_.empty()) return;
        line(std::string_view(pending_));
        pending_.clear();
    }

  private:
    static std::string_view without_cr(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    // Adds the bytes up to the next LF to the held line, handing on whole pieces and, at the LF, the
    // line; answers the bytes after that LF.
    std::string_view hold(std::string_view bytes, const std::function<void(std::string_view)>& line);

    std::size_t max_piece_;
    std::string pending_;
};

/// Relays one pipe of the game as game-output {stream, line} until its end. A line that is not valid UTF-8
/// stops the relay of that stream, but the pipe is still drained to its end so the game never blocks on
/// it or sees its writes fail. Tells the latch when it ends.
void relay_game_output(lib::App& app, std::string_view stream, platform::Fd pipe,
                       const std::shared_ptr<ReaderLatch>& latch);

/// Starts the game: the executable with its options in the working folder, the launcher's cleaned
/// environment plus ORVAN_LAUNCHER=1, standard input empty, both outputs piped to reader threads. The game
/// gets its own session and ignores SIGPIPE, so it outlives the launcher. Fails with the system's text.
std::expected<RunningGame, std::string> spawn_game_process(lib::App& app, const std::filesystem::path& exe,
                                                           const std::vector<std::string>& args,
                                                           const std::filesystem::path& cwd);

/// Waits for the run to end, then at most READER_WAIT for its readers.
GameExit wait_child_exit(RunningGame& game);

/// Waits for runs and restarts the game on exit code 75 (sending game-restart) until another exit or a
/// restart that cannot start ("Cannot restart the game: ERROR" on stderr, then no code); answers the last.
GameExit supervise_game_process(RunningGame game, lib::App& app, const std::filesystem::path& exe,
                                const std::vector<std::string>& args, const std::filesystem::path& cwd);

/// The supervisor's thread body: supervises, marks the run's `end` and clears the flag, lets go of the game's
/// claim (game_lock.hpp), then sends game-exit.
void game_supervisor_thread(RunningGame game, lib::App& app, std::filesystem::path exe,
                            std::vector<std::string> args, std::filesystem::path cwd,
                            std::shared_ptr<std::atomic<bool>> game_process, std::shared_ptr<GameEnd> end,
                            platform::FileLock claim);

/// Writes the game-output payload {"stream":STREAM,"line":LINE} into `out`, replacing what it held, exactly
/// as the JSON writer would. Bytes of the line that are not valid UTF-8 become U+FFFD.
void game_output_payload(std::string& out, std::string_view stream, std::string_view line);

/// Sends game-output {stream, line}; bytes of the line that are not valid UTF-8 become U+FFFD.
void emit_game_output(lib::App& app, std::string_view stream, std::string_view line);
void emit_game_restart(lib::App& app);
/// Sends game-exit, then restores and focuses the main window when it is minimised.
void emit_game_exit(lib::App& app, const GameExit& exit);

} // namespace runtime
