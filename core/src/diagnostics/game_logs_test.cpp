/*
 * Runs the log code on real files in temporary folders and on texts made in memory. log_file sets
 * modification times by hand, so the order of runs does not depend on how fast a test writes. The
 * folding tests generate just over or exactly 200 lines, the border at which a kind is folded, and
 * compare positions and counts in the result. The last tests cut small files whose bytes can be
 * counted by hand.
 */
#include "diagnostics/game_logs.hpp"
#include "temp_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace diagnostics;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Taken once per program run, so that expected times can be computed from the same value. Two days
// back leaves room for minute offsets that stay in the past.
const auto base_time = fs::file_time_type::clock::now() - std::chrono::hours(48);

// Writes a log file in the logs folder with its modification time `minutes` after the base time.
void log_file(const fs::path& data, const std::string& name, const std::string& content, int minutes) {
    auto path = game_logs_folder(data) / name;
    testing_support::write_file(path, content);
    // Has to come after the write, which sets the time to now.
    fs::last_write_time(path, base_time + std::chrono::minutes(minutes));
}

std::vector<std::string> names(const std::vector<GameRun>& runs) {
    std::vector<std::string> out;
    for (const auto& run : runs)
        out.push_back(run.name);
    return out;
}

// Puts the running number into the "{}" of the pattern and ends each line with a line feed.
// fmt::runtime is needed because the pattern is not known at compile time.
std::string repeated(std::string_view format_line, int count, int first_number = 0) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += fmt::format(fmt::runtime(format_line), i + first_number) + "\n";
    return text;
}

} // namespace

TEST(GameLogs, PieceNames) {
    struct Case {
        std::string_view name;
        std::optional<std::pair<std::string, std::uint32_t>> expected;
    };
    // Only the last dot separates a piece number, and only digits after it count: "A.x" stays an
    // id. 4294967295 is the largest number that fits 32 bits; one more makes the name invalid.
    const std::vector<Case> cases = {
        {"orvan_A.log", std::pair{"A", 0u}},
        {"orvan_A.2.log", std::pair{"A", 2u}},
        {"orvan_A.x.log", std::pair{"A.x", 0u}},
        {"orvan_.log", std::pair{"", 0u}}, // an empty id
        {"rvan_A.log", std::nullopt},
        {"orvan_..log", std::pair{".", 0u}},
        {"orvan_A..log", std::pair{"A.", 0u}},
        {"orvan_A.4294967295.log", std::pair{"A", 4294967295u}},
        {"orvan_A.4294967296.log", std::nullopt},
        {"Orvan_A.log", std::nullopt},
        {"orvan_A.txt", std::nullopt},
        {"orvan_\xff.log", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_piece_name(c.name);
        // Stops the test on a mismatch, because the lines below read both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->id, c.expected->first) << c.name;
            EXPECT_EQ(got->number, c.expected->second) << c.name;
        }
    }
}

// The temporary folder has no runtime/logs in it, which must give an empty list and not an
// exception.
TEST(GameLogs, NoLogsFolderGivesNoRuns) {
    TempDir dir;
    EXPECT_TRUE(recent_game_runs(dir.path()).empty());
}

TEST(GameLogs, PiecesJoinHighestFirstAndCountAsPlayed) {
    TempDir dir;
    log_file(dir.path(), "orvan_A.log", "one\n", 1);
    // The newest time belongs to the middle piece, so taking the time of the first or last piece
    // would fail below.
    log_file(dir.path(), "orvan_A.1.log", "two\n", 3);
    log_file(dir.path(), "orvan_A.2.log", "three!\n", 2);
    log_file(dir.path(), "orvan_B.log", "", 9);    // empty: no run
    log_file(dir.path(), "orvan_B.txt", "x\n", 9); // wrong ending
    log_file(dir.path(), "Orvan_B.log", "x\n", 9); // wrong case
    // A folder with a valid log name must not become a run.
    fs::create_directories(game_logs_folder(dir.path()) / "orvan_C.log");
    auto runs = recent_game_runs(dir.path());
    ASSERT_EQ(names(runs), std::vector<std::string>{"orvan_A.log"});
    const auto& logs = game_logs_folder(dir.path());
    EXPECT_EQ(runs[0].pieces,
              (std::vector<fs::path>{logs / "orvan_A.2.log", logs / "orvan_A.1.log", logs / "orvan_A.log"}));
    // The byte counts of "one\n", "two\n" and "three!\n", 15 together.
    EXPECT_EQ(runs[0].bytes, 4u + 4u + 7u);
    EXPECT_EQ(runs[0].last_written, base_time + std::chrono::minutes(3));
    // No piece contains the marker; having more than one piece is enough.
    EXPECT_TRUE(is_played_run(runs[0]));
}

TEST(GameLogs, ChoosesTheRecentRuns) {
    // The marker may stand anywhere in a line, here behind a time.
    const std::string played = "[00:00:01] [Orvan] Active gamertag: <gamertag>\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> runs; // file name, content; listed oldest first
        std::vector<std::string> expected;
    };
    // The second case returns a single run although newer ones exist, because unplayed runs do not
    // fill the list. In the last case the marker starts at byte 262144, the first one outside the
    // window, so the run counts as unplayed.
    const std::vector<Case> cases = {
        {"six played runs: the four newest",
         {{"orvan_1.log", played},
          {"orvan_2.log", played},
          {"orvan_3.log", played},
          {"orvan_4.log", played},
          {"orvan_5.log", played},
          {"orvan_6.log", played}},
         {"orvan_6.log", "orvan_5.log", "orvan_4.log", "orvan_3.log"}},
        {"only the oldest played",
         {{"orvan_1.log", played},
          {"orvan_2.log", "x\n"},
          {"orvan_3.log", "x\n"},
          {"orvan_4.log", "x\n"},
          {"orvan_5.log", "x\n"},
          {"orvan_6.log", "x\n"}},
         {"orvan_1.log"}},
        {"none played: the four newest",
         {{"orvan_1.log", "x\n"},
          {"orvan_2.log", "x\n"},
          {"orvan_3.log", "x\n"},
          {"orvan_4.log", "x\n"},
          {"orvan_5.log", "x\n"},
          {"orvan_6.log", "x\n"}},
         {"orvan_6.log", "orvan_5.log", "orvan_4.log", "orvan_3.log"}},
        {"a marker past the first 256 KiB does not count",
         {{"orvan_1.log", std::string(262144, 'x') + played}, {"orvan_2.log", played}},
         {"orvan_2.log"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Each file is one minute newer than the one listed before it, which gives every case a
        // clear order.
        int minute = 0;
        for (const auto& [file, content] : c.runs)
            log_file(dir.path(), file, content, ++minute);
        EXPECT_EQ(names(recent_game_runs(dir.path())), c.expected) << c.name;
    }
}

// The files are created in the order a, c, b, so neither creation order nor its reverse gives the
// expected result.
TEST(GameLogs, EqualTimesOrderByNameGreaterFirst) {
    TempDir dir;
    log_file(dir.path(), "orvan_a.log", "x\n", 5);
    log_file(dir.path(), "orvan_c.log", "x\n", 5);
    log_file(dir.path(), "orvan_b.log", "x\n", 5);
    EXPECT_EQ(names(recent_game_runs(dir.path())),
              (std::vector<std::string>{"orvan_c.log", "orvan_b.log", "orvan_a.log"}));
}

TEST(GameLogs, MakeRunSortsPiecesStably) {
    auto t = base_time;
    // The paths do not exist, since make_run works on the given records alone. Both pieces
    // numbered 3 come first and keep their given order, then both numbered 0. The newest time
    // comes from y3, and the bytes add up to 1 + 2 + 3 + 4.
    auto run = make_run(
        "R", {{"x0", 0, 1, t}, {"y3", 3, 2, t + std::chrono::seconds(9)}, {"z0", 0, 3, t}, {"w3", 3, 4, t}});
    EXPECT_EQ(run.name, "orvan_R.log");
    EXPECT_EQ(run.pieces, (std::vector<fs::path>{"y3", "w3", "x0", "z0"}));
    EXPECT_EQ(run.bytes, 10u);
    EXPECT_EQ(run.last_written, t + std::chrono::seconds(9));
}

TEST(GameLogFold, NothingFrequentComesBackByteForByte) {
    // Carriage returns, a line without a time and a missing final line feed would all show if the
    // text were rebuilt from its lines.
    const std::string text = "[1] a\r\n[2] a\r\nno time\nlast without line feed";
    auto folded = fold_repeated_lines(text);
    EXPECT_EQ(folded.text, text);
    EXPECT_EQ(folded.lines_left_out, 0u);
    EXPECT_EQ(folded.kinds_folded, 0u);
    // Exactly 200 lines of one kind are still below the border; folding starts with 201. The
    // seconds run past 59, which does not matter, as a time just has to start with a digit.
    auto exactly = repeated("[10:00:{:02}] [t1] tick", 200);
    EXPECT_EQ(fold_repeated_lines(exactly).text, exactly);
}

TEST(GameLogFold, KeepsFirstFiftyAndLastTwentyWithNoteAndTable) {
    // 201 lines of one kind: time, thread tag and small numbers differ.
    std::string text = "start\r\n";
    for (int i = 0; i < 201; ++i)
        text +=
            fmt::format("[10:{:02}:{:02}] [t{}] [gpu] frame {} took 1.{} ms\n", i / 60, i % 60, i % 7, i, i);
    text += "end";
    auto folded = fold_repeated_lines(text);
    EXPECT_EQ(folded.lines_left_out, 131u);
    EXPECT_EQ(folded.kinds_folded, 1u);
    auto lines = text_lines(folded.text);
    // In order: "start", the first 50, the note, the last 20, "end", an empty line, the table's
    // heading and its one row. Stops here on a mismatch, because fixed positions are read next.
    ASSERT_EQ(lines.size(), 1u + 50 + 1 + 20 + 1 + 1 + 1 + 1);
    EXPECT_EQ(lines[0], "start");
    // "start" takes position 0, so position 50 holds frame 49, the fiftieth of its kind.
    EXPECT_EQ(lines[50], "[10:00:49] [t0] [gpu] frame 49 took 1.49 ms");
    EXPECT_EQ(lines[51],
              "[... diagnostic: 131 more of this line left out from here on (its last 20 follow later; the "
              "end of this log counts it): [gpu] frame # took # ms ...]");
    // Of frames 0 to 200 the last 20 begin with 181, so 50 to 180 are missing: 131 lines.
    EXPECT_EQ(lines[52], "[10:03:01] [t6] [gpu] frame 181 took 1.181 ms");
    EXPECT_EQ(lines[72], "end");
    // This empty line comes from the table, which begins with a line feed.
    EXPECT_EQ(lines[73], "");
    EXPECT_EQ(lines[74],
              "[... diagnostic: 1 lines that repeat more than 200 times were shortened; each, with its "
              "count, first and last time (numbers of up to 7 digits as #): ...]");
    // The count is padded to nine places. Frame 200 gives the last time, 200 seconds after
    // 10:00:00.
    EXPECT_EQ(lines[75], "      201x  10:00:00 .. 10:03:20  [gpu] frame # took # ms");
    EXPECT_TRUE(folded.text.ends_with("# ms\n"));
    // The carriage return after "start" is gone, since a folded log is written anew line by line.
    EXPECT_EQ(folded.text.find('\r'), std::string::npos);
}

TEST(GameLogFold, WhatMakesLinesOneKind) {
    struct Case {
        const char* name;
        std::string line_format; // {} is the line's index
        bool folded;
    };
    // Each line that is not folded fails for one reason: its number stays in the key and makes 210
    // different kinds, or the line is never counted at all. The level is checked after thread tags
    // are removed, so "[t2] [Error]" is exempt, while "[gpu] [error]" is not.
    const std::vector<Case> cases = {
        {"times, thread tags and small numbers differ", "[{}] [t{}] v 1.2.{} ok", true},
        {"a dotted number is one number", "[1] build 16.7.{}", true},
        {"an eight-digit number keeps lines apart", "[1] id {}", false},
        {"a number glued to letters stays", "[1] took {}ms", false},
        {"a number after letters stays", "[1] build{}", false},
        {"error level is never counted", "[1] [t2] [Error] failed {}", false},
        {"capital error level too", "[1] [ERROR] failed {}", false},
        {"error after another kept tag is counted", "[1] [gpu] [error] failed {}", true},
        {"a line without a time is never counted", "tick {}", false},
        {"a time must start with a digit", "[x1] tick {}", false},
    };
    for (const auto& c : cases) {
        std::string text;
        for (int i = 0; i < 210; ++i) {
            // The case is recognised by the start of its name, so renaming it would give it small
            // numbers and make it fold.
            auto number = std::string_view(c.name).starts_with("an eight") ? 10000000 + i : i;
            // All three values are passed each time; a pattern with fewer "{}" ignores the rest.
            text += fmt::format(fmt::runtime(c.line_format), number, i % 9, i) + "\n";
        }
        EXPECT_EQ(fold_repeated_lines(text).kinds_folded, c.folded ? 1u : 0u) << c.name;
    }
}

TEST(GameLogFold, TableListsMostFrequentFirstThenFirstSeen) {
    // b is seen first but a is more frequent, and c ties with b, so both sorting rules are needed
    // to get a, b, c.
    std::string text = repeated("[1] b {}", 250) + repeated("[2] a {}", 300) + repeated("[3] c {}", 250);
    auto folded = fold_repeated_lines(text);
    EXPECT_EQ(folded.kinds_folded, 3u);
    // The notes further up contain the same keys, so the search has to start at the table's
    // heading, the first place where "#):" occurs.
    auto table = folded.text.substr(folded.text.find("#):"));
    auto a = table.find("  a #"), b = table.find("  b #"), c = table.find("  c #");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Each kind keeps 70 lines, which leaves out 180 twice and 230 once.
    EXPECT_EQ(folded.lines_left_out, (250u - 70) * 2 + (300 - 70));
}

TEST(GameLogFold, NoteCutsLongKeysAtACharacter) {
    // "é" takes two bytes in UTF-8, at positions 159 and 160, so a cut at 160 would fall inside
    // it.
    const std::string key = std::string(159, 'k') + "é" + " tail {}";
    auto folded = fold_repeated_lines(repeated("[1] " + key, 201));
    auto note = folded.text.find("counts it): ");
    ASSERT_NE(note, std::string::npos);
    // 12 is the length of "counts it): ". The key ends after 159 letters, and the space that
    // follows already belongs to the end of the note.
    EXPECT_EQ(folded.text.substr(note + 12, 160), std::string(159, 'k') + " ");
    EXPECT_EQ(folded.text.substr(note + 12, 164), std::string(159, 'k') + " ...]");
}

TEST(GameLogs, ErrorLines) {
    // The level must be a bracketed tag behind another bracket: "error:" without brackets and
    // "[error]" at the very start do not count. The crash phrases match anywhere and in any case.
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"[1] [ERROR] boom", true},
        {"[1] [t3] [critical] x", true},
        {"[1] [Fatal] x", true},
        {"Access Violation at 0x0", true},
        {"thread panicked at", true},
        {"Title terminated", true},
        {"an Unhandled Exception", true},
        {"Segmentation fault", true},
        {"[1] error: no level", false},
        {"[error] at the start", false},
        {"all fine", false},
    };
    for (auto [line, expected] : cases)
        EXPECT_EQ(is_error_line(line), expected) << line;
}

TEST(GameLogs, ShortenedFileKeepsStartAndEnd) {
    TempDir dir;
    auto file = dir.path() / "build.log";
    testing_support::write_file(file, "line one\nline two\nline three\nline four\n");
    // The file has exactly 39 bytes, and a limit equal to the size still returns it whole.
    EXPECT_EQ(shortened_file_text(file, 39), "line one\nline two\nline three\nline four\n");
    // 19-byte windows: the head is cut after its last line feed, the tail starts after its first.
    EXPECT_EQ(shortened_file_text(file, 38),
              "line one\nline two\n\n[... 11 bytes of this file left out ...]\n\nline four\n");
    EXPECT_FALSE(shortened_file_text(dir.path() / "missing", 10).has_value());
    // A folder can be opened but is not a regular file, so it gives nothing as well.
    EXPECT_FALSE(shortened_file_text(dir.path(), 10).has_value());
}

TEST(GameLogs, ShortenedFileCountsLeftOutBytesBeforeDecoding) {
    TempDir dir;
    auto file = dir.path() / "build.log";
    // Invalid bytes become three-byte replacement characters: counting in the text would go below zero.
    testing_support::write_file(file, std::string(10, '\xff') + std::string(10, '\xfe'));
    auto replaced = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "\xef\xbf\xbd";
        return text;
    };
    // The head takes 19 / 2 = 9 bytes and the tail 10 of the 20, which leaves one out. There is no
    // line feed to cut at, so both windows stay whole. The decoded parts have 27 and 30 bytes,
    // more than the file itself.
    EXPECT_EQ(shortened_file_text(file, 19),
              replaced(9) + "\n[... 1 bytes of this file left out ...]\n\n" + replaced(10));
}
