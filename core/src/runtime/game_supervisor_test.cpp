/*
 * Tests the path from a launch request to a supervised child process and back: its output split
 * into lines, relayed as game-output events, and its end reported as game-exit. The OutputLines
 * tests feed bytes straight to the splitter, while the GameRun tests play a JSON scenario through
 * a fake runtime and read the outcome from the events and window operations collected by the host.
 * In those tests the scenario has to be set before the launch, and results are read after waiting
 * for game-exit, because launch returns while the game may still be running. The last group
 * compares payloads byte for byte with the JSON library's own writer and sends raw bytes through a
 * real pipe.
 */
#include "fake_runtime.hpp"
#include "runtime/game_supervisor.hpp"
#include "app/app.hpp"
#include "app/commands.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using testing_support::events_named;
using testing_support::wait_for_event;
namespace fs = std::filesystem;

// Plays the reader's part: hands the bytes over in reads of `chunk` bytes and collects what comes
// out. The chunk must not be zero for non-empty input, or the loop would not advance; the
// whole-input chunk used below works because no case there is empty.
std::vector<std::string> split(const std::string& bytes, size_t max_piece, size_t chunk) {
    runtime::OutputLines lines(max_piece);
    std::vector<std::string> out;
    // The piece is copied into a string, so the result does not depend on how long the view stays
    // valid.
    auto sink = [&](std::string_view line) { out.emplace_back(line); };
    for (size_t i = 0; i < bytes.size(); i += chunk)
        lines.feed(std::string_view(bytes).substr(i, chunk), sink);
    // Delivers a last line that had no newline, such as the "c" of "a\r\nb\n\nc". After a final
    // newline it adds nothing: "\n\n" gives two empty lines, not three.
    lines.finish(sink);
    return out;
}

TEST(OutputLines, SplitsLinesWhateverTheReadsLookLike) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        size_t max_piece;
        Lines lines;
    };
    // Three rules meet at the limit. A character is not cut: with 4 bytes allowed, "ab" plus the
    // three-byte sign would make 5, so "ab" goes out alone and the sign starts the next piece. A
    // CR that would end a piece is held back, since an LF may follow: with a limit of 3,
    // "ab\rcdef" gives "ab", "\rcd", "ef". And a CR is dropped just before an LF, so "abc\r\n"
    // fits a limit of 4 and gives "abc".
    const Case cases[] = {
        {"a\r\nb\n\nc", 100, {"a", "b", "", "c"}},
        {"x\ry\n\r", 100, {"x\ry", "\r"}},
        {"\n\n", 100, {"", ""}},
        {"abcd\n", 4, {"abcd"}},
        {"abcdefghij\nk\n", 4, {"abcd", "efgh", "ij", "k"}},
        {"ab\xE2\x82\xAC"
         "cd\n",
         4,
         {"ab",
          "\xE2\x82\xAC"
          "c",
          "d"}},
        {"abc\r\ndef", 4, {"abc", "def"}},
        {"ab\rcdef\n", 3, {"ab", "\rcd", "ef"}},
    };
    // Reads of one byte part a CR from its LF and cut a multi-byte character, so the splitter has
    // to carry both over from one read to the next.
    for (const auto& c : cases)
        for (size_t chunk : {size_t(1), size_t(3), c.bytes.size()})
            EXPECT_EQ(split(c.bytes, c.max_piece, chunk), c.lines) << c.bytes << " in reads of " << chunk;
}

TEST(OutputLines, AVeryLongLineArrivesInPiecesOfTheLimit) {
    // Ten bytes beyond twice the limit give two full pieces and one of 10. The newline then ends
    // the line without an extra empty piece.
    std::string line(runtime::MAX_LINE_BYTES * 2 + 10, 'z');
    auto pieces = split(line + "\n", runtime::MAX_LINE_BYTES, 8192);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), runtime::MAX_LINE_BYTES);
    EXPECT_EQ(pieces[1].size(), runtime::MAX_LINE_BYTES);
    EXPECT_EQ(pieces[2].size(), 10u);
}

// A host that notes the game flag and the window operations done so far at the moment game-exit is sent.
class FlagWatchingHost final : public lib::Host {
  public:
    testing_support::FakeHost inner;
    // Shared with the app's game_process flag, which GameRun stores here. It is null until then,
    // so emit checks it first.
    std::shared_ptr<std::atomic<bool>> flag;
    // Counts the game-exit events sent while the flag still said a game was running. Tests expect
    // 0: a page that reacts to the event by starting again must not be refused.
    std::atomic<int> exits_with_flag_set{0};
    std::vector<std::pair<std::string, lib::WindowOp>> ops_at_exit;

    void emit(std::string_view event, std::string_view payload) override {
        // The snapshot is taken before the event is passed on, so a test woken by game-exit finds
        // ops_at_exit already filled. The lock ends with this block and is not held during the
        // forwarding call.
        if (event == "game-exit") {
            if (flag && flag->load()) ++exits_with_flag_set;
            std::lock_guard lock(inner.mutex);
            ops_at_exit = inner.window_ops;
        }
        inner.emit(event, payload);
    }
    std::expected<void, std::string> open(std::string_view a) override { return inner.open(a); }
    std::expected<void, std::string> reveal(const fs::path& f) override { return inner.reveal(f); }
    std::optional<fs::path> dialog(const lib::DialogRequest& r) override { return inner.dialog(r); }
    std::expected<void, std::string> window(std::string_view l, lib::WindowOp op) override {
        // The sleep comes before the operation is passed on, so the inner host sees the minimise
        // only after the delay, when a short game has already ended.
        if (op == lib::WindowOp::Minimize && slow_minimize) std::this_thread::sleep_for(*slow_minimize);
        return inner.window(l, op);
    }
    /// Makes minimising take this long, as a busy window system may.
    std::optional<std::chrono::milliseconds> slow_minimize;
    /// Answers a look at the window only once the game has ended, as a launch slower than its game does.
    bool look_after_the_end = false;
    // Holds the caller back until the flag falls, polling every 10 ms, and only then reads the
    // window state. The flag pointer must be set before look_after_the_end is turned on, as the
    // fixture does.
    lib::WindowState window_state(std::string_view l) override {
        for (int i = 0; look_after_the_end && flag->load() && i < 3000; ++i) // up to 30 s on a loaded machine
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return inner.window_state(l);
    }
};

class GameRun : public ::testing::Test {
  protected:
    // Joins host and app through the flag before a test can launch anything, then installs the
    // fake runtime into this test's world.
    GameRun() {
        host.flag = app.states.game_process;
        world.install();
    }
    // Sends the arguments through the command's own reader and calls the handler directly. The
    // reader's result is used unchecked, so `args` must be something launch_game accepts.
    lib::Answer launch(json args = json::object()) {
        auto read = lib::read_args(*lib::find_command("launch_game"), lib::Json(args));
        return lib::cmd_launch_game(app, *read);
    }
    // The lines of one stream in the order their events were sent. The order between stdout and
    // stderr is lost here, which suits the tests: two pipes give no fixed order between them.
    std::vector<json> output(const std::string& stream) {
        std::vector<json> lines;
        for (const auto& p : events_named(host.inner, "game-output")) {
            auto payload = json::parse(p);
            if (payload["stream"] == stream) lines.push_back(payload["line"]);
        }
        return lines;
    }
    bool wait_exit() { return wait_for_event(host.inner, "game-exit"); }
    // Throws when no game-exit has arrived, so call it after wait_exit. It reads the first such
    // event, even if later ones exist.
    std::string exit_payload() { return events_named(host.inner, "game-exit").at(0); }

    testing_support::FakeRuntimeWorld world;
    // Declared ahead of `app`, which is constructed from it; members are initialised in the order
    // of their declaration.
    FlagWatchingHost& host = testing_support::kept_for_the_process<FlagWatchingHost>();
    lib::App& app = testing_support::kept_for_the_process<lib::App>(host); // outlives any reader a test leaves behind
};

TEST_F(GameRun, StartsTheRuntimeWithItsOptionsAndEnvironmentThenReportsTheExit) {
    // Both variables point into an application image. The game must get neither: further down
    // APPDIR is gone and PATH has lost its first entry but kept "/usr/bin:/bin".
    world.env.set("APPDIR", "/opt/orvan-image");
    world.env.set("PATH", "/opt/orvan-image/usr/bin:/usr/bin:/bin");
    host.inner.windows["main"] = {true, true, false, true};
    world.scenario(R"({"runs":[[{"out":"hello"},{"err":"warning"},{"exit":0}]]})");

    auto answer = launch({{"joinCode", "ABCD-1234"}, {"offline", true}});
    ASSERT_TRUE(answer) << answer.error().dump();
    // A successful launch answers JSON null; how the game ended comes only with the event.
    EXPECT_EQ(*answer, nullptr);
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(exit_payload(), R"({"code":0,"success":true})");
    EXPECT_EQ(output("stdout"), std::vector<json>{"hello"});
    EXPECT_EQ(output("stderr"), std::vector<json>{"warning"});
    // The flag is down once the exit is known, and the host's counter shows it was already down
    // when the event was sent.
    EXPECT_FALSE(app.states.game_process->load());
    EXPECT_EQ(host.exits_with_flag_set, 0);

    auto runs = world.runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::string saves = (world.home() / "Documents/Games Saves/Stonereach3-Orvan").string();
    // The comparison is exact, order included: the two folders come first, then the join code, and
    // `offline` turns into the system_link network mode.
    EXPECT_EQ(runs[0]["args"],
              json::array({"--user_data_root=" + saves, "--cache_root=" + world.cache_folder().string(),
                           "--tavrine_join_code=ABCD-1234", "--network_mode=system_link"}));
    EXPECT_EQ(runs[0]["cwd"], world.runtime_folder().string());
    EXPECT_EQ(runs[0]["env"]["ORVAN_LAUNCHER"], "1");
    EXPECT_EQ(runs[0]["env"]["PATH"], "/usr/bin:/bin");
    EXPECT_FALSE(runs[0]["env"].contains("APPDIR"));
    // An ignored SIGPIPE stays ignored across exec, so a write to a pipe without a reader fails
    // with an error and does not kill the game.
    EXPECT_EQ(runs[0]["sigpipeIgnored"], true);
    // In a session of its own the game is out of reach of signals that a terminal sends to the
    // launcher's foreground group, such as Ctrl-C.
    EXPECT_EQ(runs[0]["ownSession"], true);
    EXPECT_EQ(runs[0]["stdinNull"], true);
    EXPECT_TRUE(fs::is_directory(saves));
    EXPECT_TRUE(world.tool_runs().empty()); // no card configured, no listing

    // Minimised for the game, restored and focused after it (just after game-exit is sent).
    ASSERT_TRUE(host.inner.wait_window_ops(3));
    std::lock_guard lock(host.inner.mutex);
    using Op = lib::WindowOp;
    EXPECT_EQ(host.inner.window_ops,
              (std::vector<std::pair<std::string, Op>>{
                  {"main", Op::Minimize}, {"main", Op::Restore}, {"main", Op::Focus}}));
}

// The minimise takes 3 s and the game exits at once, so the end falls while the minimise is still
// under way. Restore and focus must still come after it, or the window would stay minimised with
// no game running.
TEST_F(GameRun, AGameThatEndsBeforeTheWindowIsMinimisedLeavesItRestored) {
    host.inner.windows["main"] = {true, true, false, true};
    host.slow_minimize = std::chrono::milliseconds(3000);
    world.scenario(R"({"runs":[[{"exit":0}]]})");

    auto answer = launch();
    ASSERT_TRUE(answer) << answer.error().dump();
    ASSERT_TRUE(wait_exit());
    EXPECT_FALSE(app.states.game_process->load());
    // The minimise, then the restore and focus that come just after game-exit.
    ASSERT_TRUE(host.inner.wait_window_ops(3));
    std::lock_guard lock(host.inner.mutex);
    EXPECT_FALSE(host.inner.windows["main"].minimized);
    ASSERT_FALSE(host.inner.window_ops.empty());
    // First and last operation together pin the order: a restore that overtook the slow minimise
    // would leave Minimize at the back.
    EXPECT_EQ(host.inner.window_ops.front().second, lib::WindowOp::Minimize);
    EXPECT_EQ(host.inner.window_ops.back().second, lib::WindowOp::Focus);
}

TEST_F(GameRun, AGameThatEndsBeforeTheLaunchLooksAtTheWindowLeavesItAlone) {
    // The page is told the game closed: a minimise after that would take the window away from a player who
    // is already looking at the idle view.
    host.inner.windows["main"] = {true, true, false, true};
    host.look_after_the_end = true;
    world.scenario(R"({"runs":[[{"exit":0}]]})");

    auto answer = launch();
    ASSERT_TRUE(answer) << answer.error().dump();
    ASSERT_TRUE(wait_exit());
    std::lock_guard lock(host.inner.mutex);
    // Compared with the snapshot and not with an empty list, because the rule is that nothing
    // touches the window after game-exit.
    EXPECT_EQ(host.inner.window_ops, host.ops_at_exit);
    EXPECT_FALSE(host.inner.windows["main"].minimized);
}

// Invalid text on stderr ends the relaying of that stream for good: the valid "not relayed" line
// sent later does not appear either. The pipe is still emptied, though, and stdout goes on to its
// last line. The flood of 5000 lines of 100 bytes, about 500,000 bytes, is what proves the
// emptying.
TEST_F(GameRun, OneStreamStopsAtInvalidTextWhileTheOtherFlowsAndTheGameNeverBlocks) {
    // After the invalid line the game writes far more than a pipe holds on the same stream: a reader that
    // stopped draining would leave it blocked and game-exit would never come.
    world.scenario(R"({"runs":[[
        {"err_hex":"610d0a620a0a63"}, {"err_hex":"0a66ff0a"}, {"out":"still here"},
        {"flood":{"lines":5000,"bytes":100,"stream":"err"}}, {"err":"not relayed"}, {"out":"last"}, {"exit":0}
    ]]})");
    ASSERT_TRUE(launch());
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(exit_payload(), R"({"code":0,"success":true})");
    // The four lines before the invalid one are kept, among them the empty one, and "c" is
    // complete although its newline comes in a separate write.
    EXPECT_EQ(output("stderr"), (std::vector<json>{"a", "b", "", "c"}));
    EXPECT_EQ(output("stdout"), (std::vector<json>{"still here", "last"}));
}

// Exit code 75 asks for another run. Three runs end with 75 and the fourth with 0, so there are
// four runs, three game-restart events and a single game-exit, which carries the code of the last
// run.
TEST_F(GameRun, ExitCode75RestartsWithTheSameOptions) {
    world.scenario(R"({"runs":[[{"out":"run"},{"exit":75}], [{"out":"run"},{"exit":75}],
                                [{"out":"run"},{"exit":75}], [{"out":"run"},{"exit":0}]]})");
    ASSERT_TRUE(launch({{"offline", true}}));
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(events_named(host.inner, "game-restart"), std::vector<std::string>(3, "null"));
    EXPECT_EQ(events_named(host.inner, "game-exit"),
              std::vector<std::string>{R"({"code":0,"success":true})"});
    auto runs = world.runs();
    ASSERT_EQ(runs.size(), 4u);
    // A restart that forgot the launch options would drop the offline argument from the second run
    // on.
    for (const auto& run : runs)
        EXPECT_EQ(run["args"], runs[0]["args"]);
    EXPECT_EQ(output("stdout").size(), 4u);
    // The flag also has to be down at the exit that follows restarts, not just after a single run.
    EXPECT_EQ(host.exits_with_flag_set, 0);
}

// The first run deletes its own executable before asking for a restart, so the second start must
// fail. The supervisor then reports the reason as a stderr line and ends the game with a null
// code, since no process is left to give one.
TEST_F(GameRun, ARestartThatCannotStartEndsTheGame) {
    world.scenario(R"({"runs":[[{"remove":"orvan.exe"},{"exit":75}]]})");
    ASSERT_TRUE(launch());
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(exit_payload(), R"({"code":null,"success":false})");
    // The restart is announced even though the start then fails, so a page that has seen
    // game-restart must still expect a game-exit without a new run.
    EXPECT_EQ(events_named(host.inner, "game-restart").size(), 1u);
    auto errors = output("stderr");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].get<std::string>().starts_with("Cannot restart the game: No such file"))
        << errors[0];
    EXPECT_FALSE(app.states.game_process->load());
}

// A process killed by a signal has no exit code, so the payload says null and counts it as a
// failure, not as some number.
TEST_F(GameRun, ADeathBySignalHasNoCode) {
    world.scenario(R"({"runs":[[{"signal":9}]]})");
    ASSERT_TRUE(launch());
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(exit_payload(), R"({"code":null,"success":false})");
}

// A pipe reaches its end only when the last copy of its writing end is closed, and the grandchild
// holds one for 15 s. The supervisor gives the readers a limited time and then reports the exit:
// at least 1.9 s shows that it waits for them, under 12 s that it does not wait for the
// grandchild. A reader may thus outlive the test, which is why host and app are kept for the
// process.
TEST_F(GameRun, AGrandchildHoldingThePipesDelaysTheExitByTheReaderWait) {
    world.scenario(R"({"runs":[[{"grandchild_ms":15000},{"exit":3}]]})");
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(launch());
    ASSERT_TRUE(wait_exit());
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(exit_payload(), R"({"code":3,"success":false})");
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(12)); // not until the grandchild lets go
}

// The game sleeps 500 ms so that it is still running when the later of the two requests comes in.
// Which thread wins is open; the test only asks that one succeeds, the other is refused, and a
// single process was started.
TEST_F(GameRun, TwoStartsAtOnceGiveExactlyOneRefusal) {
    world.scenario(R"({"runs":[[{"sleep_ms":500},{"exit":0}]]})");
    lib::Answer first, second;
    std::thread a([&] { first = launch(); });
    std::thread b([&] { second = launch(); });
    a.join();
    b.join();
    ASSERT_NE(first.has_value(), second.has_value());
    EXPECT_EQ((first ? second : first).error().dump(), R"({"kind":"alreadyRunning"})");
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(world.runs().size(), 1u);

    // Once the game has ended a new start goes through.
    ASSERT_TRUE(launch());
    // The first game-exit is still in the host's list, so the wait is for a count of two; waiting
    // for one would return at once.
    ASSERT_TRUE(wait_for_event(host.inner, "game-exit", 2));
}

// Preparing shaders shares the relay and the exit event with a game, but leaves the window alone,
// so that its progress lines can be followed on the page.
TEST_F(GameRun, ShaderPreparationRunsLikeAGameWithoutMinimising) {
    host.inner.windows["main"] = {true, true, false, true};
    world.scenario(R"({"runs":[[{"shaders":2},{"exit":0}]]})");
    auto answer = lib::cmd_prepare_shaders(app, lib::Args{});
    ASSERT_TRUE(answer) << answer.error().dump();
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(output("stdout"),
              (std::vector<json>{"ORVAN_SHADERS 1 2", "ORVAN_SHADERS 2 2", "ORVAN_SHADERS_DONE 2"}));
    auto args = world.runs().at(0)["args"];
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[2], "--shader_precompile_only=true");
    EXPECT_EQ(args[3], "--fullscreen=false");
    std::lock_guard lock(host.inner.mutex);
    EXPECT_TRUE(host.inner.window_ops.empty());
}

} // namespace

namespace {

// The reference for the payload tests. The ordered JSON type keeps "stream" before "line"; the
// plain one sorts its keys and would put "line" first.
std::string writers_payload(std::string_view stream, const std::string& line) {
    return nlohmann::ordered_json{{"stream", stream}, {"line", line}}.dump();
}

// Lines with every kind of byte the payload writer treats apart, also at every position around the
// sixteen-byte blocks it checks at once.
std::vector<std::string> tricky_lines() {
    // The line with a NUL needs its length of 10 spelled out, because a constructor without it
    // would stop at the NUL after three characters.
    std::vector<std::string> lines = {"",
                                      "plain",
                                      "quote \" backslash \\ slash /",
                                      "tab\tcr\rff\fbs\bnl\n",
                                      std::string("nul\0and\x01\x1f\x7f", 10),
                                      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE",
                                      "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
                                      std::string(80, 'x')};
    const std::string odd_ones[] = {"\"", "\\",   std::string(1, '\0'), "\x1f",
                                    "\t", "\x7f", "\xC3\xA9",           "\xE2\x80\xA8"};
    // The lengths lie around one and two blocks of sixteen, and the odd character visits each
    // position: a two-byte one at 15 has one byte in the first block and one in the second. The
    // eight odd ones over 227 positions give 1816 lines besides the eight above.
    for (const auto& odd : odd_ones)
        for (size_t length : {1, 2, 15, 16, 17, 31, 32, 33, 80})
            for (size_t at = 0; at < length; ++at) {
                std::string line(length, 'a');
                // Replaces one letter by the whole odd text, so a line grows with it: 16 letters
                // with a three-byte character make 18 bytes.
                line.replace(at, 1, odd);
                lines.push_back(line);
            }
    return lines;
}

TEST(GameOutputEvent, PayloadIsTheJsonWritersOwn) {
    // With one buffer for all the lines, a writer that left the rest of a longer payload behind
    // would fail on the next shorter line.
    std::string payload; // reused, as a reader does
    for (const auto& line : tricky_lines()) {
        runtime::game_output_payload(payload, "stdout", line);
        ASSERT_EQ(payload, writers_payload("stdout", line)) << nlohmann::json(line).dump();
    }

    testing_support::FakeHost host;
    lib::App app(host);
    runtime::emit_game_output(app, "stderr", "quote \" and caf\xC3\xA9");
    // Ends in the middle of a three-byte character. The two bytes left over come out as one
    // replacement character, so the event is still valid JSON.
    runtime::emit_game_output(app, "stderr", "cut \xE2\x82");
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].first, "game-output");
    EXPECT_EQ(host.events[0].second, writers_payload("stderr", "quote \" and caf\xC3\xA9"));
    EXPECT_EQ(host.events[1].second, writers_payload("stderr", "cut \xEF\xBF\xBD"));
}

// Relays what is written to a pipe through a reader on this thread; answers the lines relayed.
std::vector<std::string> relay_through_pipe(const std::string& bytes) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // Writing needs its own thread: the relay reads on this one, and input larger than the pipe's
    // buffer would block a write made before the reading starts. Closing the end afterwards is
    // what lets the relay finish.
    std::thread writer([&] {
        // A write to a pipe may take only part of the bytes, so the loop goes on from where the
        // last one stopped.
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(ends[1]);
    });
    testing_support::FakeHost host;
    lib::App app(host);
    auto latch = std::make_shared<runtime::ReaderLatch>();
    runtime::relay_game_output(app, "stdout", platform::Fd(ends[0]), latch);
    writer.join();
    // The deadline is the present moment, so this passes only if the reader had already reported
    // itself done when the relay returned.
    EXPECT_TRUE(latch->wait_for(1, std::chrono::steady_clock::now()));
    std::vector<std::string> lines;
    for (const auto& [name, payload] : host.events) {
        EXPECT_EQ(name, "game-output");
        auto event = json::parse(payload);
        // Parsing alone would accept other escapes for the same text; rebuilding the payload from
        // the parsed line checks the exact bytes.
        EXPECT_EQ(payload, writers_payload("stdout", event["line"].get<std::string>()));
        lines.push_back(event["line"]);
    }
    return lines;
}

TEST(GameOutputRelay, EveryLineArrivesAsTheJsonWriterWritesIt) {
    std::vector<std::string> sent;
    std::string bytes;
    for (const auto& line : tricky_lines()) {
        // Such lines cannot come back as they were sent: an LF inside would split them, and a CR
        // at the end would be removed together with the line ending.
        if (line.find('\n') != std::string::npos || line.ends_with('\r')) continue;
        sent.push_back(line);
        // Line endings alternate between LF and CRLF, the first line getting LF. Both must yield
        // the same text.
        bytes += line + (sent.size() % 2 ? "\n" : "\r\n");
    }
    for (int i = 0; bytes.size() < 3 * 8192; ++i) { // lines cut by the reads as well
        sent.push_back("filler " + std::to_string(i) + " caf\xC3\xA9");
        bytes += sent.back() + "\n";
    }
    EXPECT_EQ(relay_through_pipe(bytes), sent);
}

TEST(GameOutputRelay, StopsAtTheFirstLineThatIsNotUtf8WhereverTheBadByteIs) {
    // Each entry breaks UTF-8 in its own way: a byte that never occurs, a lone continuation byte,
    // an overlong form, a surrogate, and a character cut short.
    const std::string bad_bytes[] = {"\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"};
    // The positions surround the edges at 8 and 16 and include both ends of the line. At 40, the
    // last letter, the bad bytes stand directly before the newline, where a cut character has
    // nothing after it.
    for (size_t which = 0; which < std::size(bad_bytes); ++which)
        for (size_t at : {0, 1, 7, 8, 15, 16, 17, 31, 40}) {
            std::string line(41, 'a');
            line.replace(at, 1, bad_bytes[which]);
            EXPECT_EQ(relay_through_pipe("before\n" + line + "\nafter\n"), std::vector<std::string>{"before"})
                << "bad bytes " << which << " at " << at;
        }
}

} // namespace
