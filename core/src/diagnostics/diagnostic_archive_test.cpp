/*
 * Checks the archive code from its pure helpers up to a whole archive on disk. Text shortening and
 * the choice of caps run in memory, with strings a few bytes over the cap and a fake writer that
 * answers chosen sizes. Joining and archive writing work on real files, and each test that needs
 * files has its own TempDir, so the tests share only constants and can run in any order. Finished
 * archives are read back with the system's zipinfo and unzip, so their contents are judged by a
 * reader independent of the zip writer under test.
 */
#include "diagnostics/diagnostic_archive.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

using namespace diagnostics;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Spelled out here instead of calling left_out_note, so a change of its wording fails the tests.
// The leading line feed ends a head that was cut in mid-line; after a head that already ends in
// one it gives an empty line.
std::string note(std::uint64_t left_out) {
    return "\n[... " + std::to_string(left_out) + " bytes of this file left out ...]\n\n";
}

// The member names of an archive, listed by unzip.
std::string unzip_names(const fs::path& archive) {
    platform::Command command;
    command.program = "/usr/bin/zipinfo";
    command.args = {"-1", archive.string()};
    command.out = platform::Stdio::Pipe;
    // When the tool cannot be run, the marker text matches no expected listing, so the comparison
    // fails and shows the cause.
    auto listed = platform::run_to_end(command);
    return listed ? listed->out : "<zipinfo failed>";
}

// With -p unzip sends just the member's bytes to standard output, without names or progress lines,
// so the result can be compared with the exact text.
std::string unzip_member(const fs::path& archive, const std::string& name) {
    platform::Command command;
    command.program = "/usr/bin/unzip";
    command.args = {"-p", archive.string(), name};
    command.out = platform::Stdio::Pipe;
    auto listed = platform::run_to_end(command);
    return listed ? listed->out : "<unzip failed>";
}

// Everything not set here keeps its default, the home folder to redact included; a test that
// checks redaction sets that itself. The data folder need not exist.
DiagnosticEnvironment env_in(const fs::path& data) {
    DiagnosticEnvironment env;
    env.data_dir = data;
    env.launcher_version = "0.6.14";
    return env;
}

// Passed as the left_out list, it unticks this one member, so the expected member lists and the
// summary's "Not found" section do not have to account for it.
const std::vector<std::string> no_crash = {"crash/windows-application-errors.txt"};

} // namespace

TEST(DiagnosticArchive, CapKeepsHeadAndTailOnLineAndCharacterBoundaries) {
    const std::uint64_t cap = 4u << 20; // head window 512 KiB, tail window 3.5 MiB
    const std::size_t head_window = 524288, tail_window = cap - head_window;
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    std::string lines;
    while (lines.size() < cap + 1000)
        lines += "line " + std::to_string(lines.size()) + "\n";
    // Keeps the last line feed inside the window and drops the partial line after it. Without a
    // line feed rfind gives npos, and npos + 1 is 0, an empty head, so this helper does not suit
    // the euro text.
    auto head_of = [&](const std::string& text) {
        auto head = text.substr(0, head_window);
        return head.substr(0, head.rfind('\n') + 1);
    };
    // Starts after the window's first line feed, since the window usually opens in the middle of a
    // line.
    auto tail_of = [&](const std::string& text) {
        auto tail = text.substr(text.size() - tail_window);
        return tail.substr(tail.find('\n') + 1);
    };
    // The count in the note is of source bytes that are in neither part; the note's own length is
    // not included.
    auto expected = [&](const std::string& text, const std::string& head, const std::string& tail) {
        return head + note(text.size() - head.size() - tail.size()) + tail;
    };
    // No line feed anywhere: the head is the whole window (moved back off a character) and so is the tail.
    std::string euros;
    while (euros.size() < cap + 10)
        euros += "\xe2\x82\xac"; // three bytes each
    // 524288 leaves a remainder of 2 when divided by 3, so the head moves back to 524286, the end
    // of a whole character.
    const std::size_t euro_head = head_window - head_window % 3;
    std::size_t euro_tail_start = euros.size() - tail_window;
    // The tail moves forward, never back, so it stays within its window. The text has 4194315
    // bytes, so the window opens at 524299 and the next character starts at 524301; with the head
    // ending at 524286, the note counts 15 bytes.
    while (euro_tail_start % 3 != 0)
        ++euro_tail_start;
    const std::vector<Case> cases = {
        {"at the cap unchanged", std::string(cap, 'a'), std::string(cap, 'a')},
        {"lines", lines, expected(lines, head_of(lines), tail_of(lines))},
        {"no line feed, three-byte characters", euros,
         expected(euros, euros.substr(0, euro_head), euros.substr(euro_tail_start))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap_log_text(c.text, cap), c.want) << c.name;
}

TEST(DiagnosticArchive, CapShortensOnlyGameLogs) {
    // One member for each outcome: over the cap but not a game log, a game log over the cap, and a
    // game log under it. No member is staged, because cap_game_log shortens only text held in
    // memory.
    std::vector<ArchiveMember> members = {{"a", std::string(5u << 20, 'x'), false, nullptr},
                                          {"b", std::string(5u << 20, 'y'), true, nullptr},
                                          {"c", "small", true, nullptr}};
    auto capped = cap_game_log(members, 4u << 20);
    EXPECT_EQ(capped[0].text, members[0].text);
    EXPECT_LT(capped[1].text.size(), members[1].text.size());
    EXPECT_NE(capped[1].text.find("bytes of this file left out"), std::string::npos);
    EXPECT_EQ(capped[2].text, "small");
}

TEST(DiagnosticArchive, CapsTriedForTheLongestLogAndSizes) {
    constexpr std::uint64_t MiB = 1u << 20;
    const std::uint64_t limit = archive_size_limit;
    struct Case {
        const char* name;
        std::uint64_t longest;
        std::vector<std::optional<std::uint64_t>> sizes; // what each write answers
        std::vector<std::optional<std::uint64_t>> caps;  // the caps written, nothing for uncapped
    };
    // The smallest size that is too large is limit + 1. A cap is skipped when the longest log is
    // not over it: 40 MiB is under 256 and 64, so the first write is uncapped and the next uses
    // 32. Where the last listed size is still too large, the caps have run out and the call
    // succeeds all the same.
    const std::vector<Case> cases = {
        {"small archive", 1000, {10}, {std::nullopt}},
        {"exactly the limit is accepted", 300 * MiB, {limit}, {256 * MiB}},
        {"a log of exactly 256 MiB is not over the first cap",
         256 * MiB,
         {limit + 1, 5},
         {std::nullopt, 64 * MiB}},
        {"a 300 MiB log", 300 * MiB, {limit + 1, limit + 1, 1}, {256 * MiB, 64 * MiB, 32 * MiB}},
        {"a 40 MiB log skips 64 MiB", 40 * MiB, {limit + 1, 1}, {std::nullopt, 32 * MiB}},
        {"logs of at most 4 MiB: one write kept", 4 * MiB, {limit + 1}, {std::nullopt}},
        {"still too large after 4 MiB", 5 * MiB, {limit + 1, limit + 1}, {std::nullopt, 4 * MiB}},
        {"every cap",
         300 * MiB,
         std::vector<std::optional<std::uint64_t>>(6, limit + 1),
         {256 * MiB, 64 * MiB, 32 * MiB, 16 * MiB, 8 * MiB, 4 * MiB}},
        {"an unreadable size is small enough", 300 * MiB, {std::nullopt}, {256 * MiB}},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<std::uint64_t>> caps;
        auto fitted = fit_archive_size(c.longest,
                                       [&](std::optional<std::uint64_t> cap)
                                           -> std::expected<std::optional<std::uint64_t>, DiagnosticError> {
                                           caps.push_back(cap);
                                           // One write more than the case lists makes at() throw,
                                           // so an extra attempt fails the test; a missing one
                                           // shows in the comparison of caps.
                                           return c.sizes.at(caps.size() - 1);
                                       });
        EXPECT_TRUE(fitted) << c.name;
        EXPECT_EQ(caps, c.caps) << c.name;
    }
    std::size_t writes = 0;
    // An error from the writer ends the series at once and is handed back unchanged, although
    // smaller caps would remain for a 300 MiB log.
    auto failed = fit_archive_size(
        300 * MiB,
        [&](std::optional<std::uint64_t>) -> std::expected<std::optional<std::uint64_t>, DiagnosticError> {
            ++writes;
            return std::unexpected(DiagnosticError{DiagnosticError::Kind::DiskFull, {}});
        });
    EXPECT_EQ(writes, 1u);
    EXPECT_EQ(failed.error().kind, DiagnosticError::Kind::DiskFull);
}

TEST(DiagnosticArchive, JoinPiecesWithNotes) {
    TempDir dir;
    // This piece lacks a final line feed and must gain one, while "zero" below already has its own
    // and must not get a second.
    write_file(dir.path() / "orvan_A.2.log", "two");
    write_file(dir.path() / "orvan_A.log", "zero\n");
    write_file(dir.path() / "bad.log", "caf\xe9\n");
    auto joined = join_log_pieces({dir.path() / "orvan_A.2.log", dir.path() / "orvan_A.1.log",
                                   dir.path() / "bad.log", dir.path() / "orvan_A.log"});
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined,
              "two\n[... orvan_A.1.log could not be read: No such file or directory (os error 2) ...]\n"
              "caf\xef\xbf\xbd\nzero\n");
    // With no readable piece at all the join fails, where one missing piece among readable ones
    // only leaves a note.
    EXPECT_FALSE(join_log_pieces({dir.path() / "missing.log"}));
    EXPECT_EQ(temporary_archive_path("/d/report.zip"), fs::path("/d/report.zip.part"));
}

// The pieces are read in chunks: a character cut by a chunk's end, or a broken one, comes out as converting
// the whole piece at once gives it.
TEST(DiagnosticArchive, JoinedInChunksAsIfWhole) {
    TempDir dir;
    std::string piece(65535, 'a');
    // The character fills offsets 65535 to 65537, so only its first byte lies within the first
    // 65536.
    piece += "\xe2\x82\xac";                   // a whole character across the first chunk's end
    // The two bytes start at offset 131072, twice 65536, and the "c" that follows cannot complete
    // them. That letter stands in a separate literal because a hex escape would otherwise take it
    // in as another digit.
    piece += std::string(65534, 'b') + "\xe2\x82"; // a broken one right at the second chunk's end
    // The last byte opens a character that never comes, so whatever is held back for a next chunk
    // must still be converted when the piece ends.
    piece += "c\xf0\x9f\x98\x80\xff" + std::string(70000, 'd') + "\xc3";
    write_file(dir.path() / "orvan_A.log", piece);
    std::vector<std::size_t> sizes;
    std::string joined;
    ASSERT_TRUE(join_log_pieces_into({dir.path() / "orvan_A.log"}, [&](std::string_view part) {
        sizes.push_back(part.size());
        joined += part;
    }));
    EXPECT_EQ(joined, platform::lossy_utf8(piece) + "\n");
    // Equal text alone would also pass if the piece were handed over in one go; the count of parts
    // shows it was not.
    EXPECT_GT(sizes.size(), 2u);
}

TEST(DiagnosticArchive, WritesRedactedMembersAndReplacesTheChosenFile) {
    TempDir dir;
    const auto data = dir.path() / "data";
    // The two files are pieces of one log: they come out as the single member logs/orvan_A.log,
    // with the numbered piece first.
    write_file(data / "runtime/logs/orvan_A.log", "[12:00:00] [error] lost at /home/someone/game\n");
    write_file(data / "runtime/logs/orvan_A.1.log", "first piece\n");
    write_file(data / "launcher.toml", "ui_language = \"en\"\nsecret_thing = 1\n");
    const auto chosen = dir.path() / "out/report.zip";
    write_file(chosen, "old");
    auto env = env_in(data);
    env.private_inputs.home = "/home/someone";
    auto file = write_diagnostic_archive(env, chosen, no_crash, {"hello from someone@example.com", "bye"});
    ASSERT_TRUE(file) << to_json(file.error()).dump();
    EXPECT_EQ(file->files, (std::vector<std::string>{"summary.txt", "system.txt", "settings/launcher.toml",
                                                     "logs/orvan_A.log", "launcher/game-output.txt"}));
    EXPECT_EQ(file->bytes, fs::file_size(chosen));
    EXPECT_EQ(
        unzip_names(chosen),
        "summary.txt\nsystem.txt\nsettings/launcher.toml\nlogs/orvan_A.log\nlauncher/game-output.txt\n");
    EXPECT_EQ(unzip_member(chosen, "launcher/game-output.txt"), "hello from <email>\nbye\n");
    EXPECT_EQ(unzip_member(chosen, "logs/orvan_A.log"),
              "first piece\n[12:00:00] [error] lost at <home>/game\n");
    auto summary = unzip_member(chosen, "summary.txt");
    // The summary repeats the log's error line, so redaction has to hold there as well as in the
    // log member.
    EXPECT_NE(summary.find("  [12:00:00] [error] lost at <home>/game"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Not found or not readable:"), std::string::npos);
    EXPECT_EQ(summary.find("each game log keeps at most"), std::string::npos);
    EXPECT_EQ(unzip_member(chosen, "settings/launcher.toml").find("secret_thing"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "out/report.zip.part"));
}

TEST(DiagnosticArchive, SummaryUntickedAndEmptyGameOutput) {
    TempDir dir;
    const auto chosen = dir.path() / "r.zip";
    auto left_out = no_crash;
    left_out.push_back("summary.txt");
    auto file = write_diagnostic_archive(env_in(dir.path() / "data"), chosen, left_out, {});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->files, (std::vector<std::string>{"system.txt"}));
    EXPECT_EQ(unzip_names(chosen), "system.txt\n");

    // The summary names the missing game output.
    auto with_summary = write_diagnostic_archive(env_in(dir.path() / "data"), chosen, no_crash, {});
    ASSERT_TRUE(with_summary);
    EXPECT_NE(
        unzip_member(chosen, "summary.txt")
            .find("Not found or not readable:\n  launcher/game-output.txt (no game output this session)\n"),
        std::string::npos);
}

TEST(DiagnosticArchive, FailuresLeaveNoTemporaryFile) {
    TempDir dir;
    const auto data = dir.path() / "data";
    // With no logs or settings in the data folder, these four are all the members there are, so
    // unticking them leaves nothing to write. Game output is passed so that its member is unticked
    // and not merely absent.
    std::vector<std::string> everything = {"summary.txt", "system.txt", "launcher/game-output.txt",
                                           "crash/windows-application-errors.txt"};
    auto nothing = write_diagnostic_archive(env_in(data), dir.path() / "r.zip", everything, {"x"});
    EXPECT_EQ(nothing.error(), (DiagnosticError{DiagnosticError::Kind::NothingChosen, {}}));
    EXPECT_FALSE(fs::exists(dir.path() / "r.zip"));
    EXPECT_FALSE(fs::exists(dir.path() / "r.zip.part"));

    // A folder where the archive should go: the rename fails, the temporary file goes, the folder stays.
    fs::create_directories(dir.path() / "taken.zip/inside");
    auto onto_folder = write_diagnostic_archive(env_in(data), dir.path() / "taken.zip", no_crash, {"x"});
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().kind, DiagnosticError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir.path() / "taken.zip.part"));
    EXPECT_TRUE(fs::exists(dir.path() / "taken.zip/inside"));

    // A missing folder: the temporary file cannot be created.
    auto missing = write_diagnostic_archive(env_in(data), dir.path() / "nowhere/r.zip", no_crash, {"x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              (DiagnosticError{DiagnosticError::Kind::Io, "No such file or directory (os error 2)"}));

    // A link planted at the temporary name is replaced, never followed.
    write_file(dir.path() / "victim", "keep");
    fs::create_symlink(dir.path() / "victim", dir.path() / "p.zip.part");
    ASSERT_TRUE(write_diagnostic_archive(env_in(data), dir.path() / "p.zip", no_crash, {"x"}));
    EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
    // symlink_status looks at the link itself; a plain exists would follow it and report on the
    // target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "p.zip.part")));
}
