/*
 * Checks the plan, the error mapping and the file names against real temporary folders and exact
 * strings. The plan tests build a data folder, run plan_parts on it and compare names, sizes and
 * sources by position, so a change in member order fails them. The JSON tests compare whole dumps,
 * which also pins the order of the keys.
 */
#include "diagnostics/diagnostic_plan.hpp"
#include "temp_env.hpp"

#include <cerrno>
#include <gtest/gtest.h>

using namespace diagnostics;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_of(const std::vector<DiagnosticPart>& parts) {
    std::vector<std::string> names;
    for (const auto& part : parts)
        names.push_back(part.name);
    return names;
}

// Sets the data folder and leaves the rest of the environment at its defaults, which is enough
// because plan_parts reads nothing else from it.
DiagnosticEnvironment env_in(const fs::path& data) {
    DiagnosticEnvironment env;
    env.data_dir = data;
    return env;
}

} // namespace

TEST(DiagnosticPlan, BareFolderHoldsTheFixedParts) {
    TempDir dir;
    auto parts = plan_parts(env_in(dir.path()));
    EXPECT_EQ(names_of(parts),
              (std::vector<std::string>{"summary.txt", "system.txt", "launcher/game-output.txt",
                                        "crash/windows-application-errors.txt"}));
    // The exact dump pins key order and the fixed estimates, and shows that the crash part is the
    // one that starts unticked.
    EXPECT_EQ(
        to_json(parts).dump(),
        R"([{"name":"summary.txt","kind":"summary","bytes":2048,"included":true},)"
        R"({"name":"system.txt","kind":"system","bytes":1024,"included":true},)"
        R"({"name":"launcher/game-output.txt","kind":"gameOutput","bytes":0,"included":true},)"
        R"({"name":"crash/windows-application-errors.txt","kind":"crashReport","bytes":0,"included":false}])");
    // std::get throws if the last part holds another source, so this line also checks the
    // variant's type.
    const auto& crash = std::get<EventLogQuerySource>(parts.back().content);
    EXPECT_FALSE(crash.argv.empty());
}

// The two log files share the stem orvan_A and have to come out as one member with two pieces,
// placed between the settings and the build log.
TEST(DiagnosticPlan, SettingsRunsAndBuildLogInOrder) {
    TempDir dir;
    const auto& data = dir.path();
    write_file(data / "runtime/orvan.toml", "a = 1\n");
    write_file(data / "launcher.toml", "b = 2\n");
    write_file(data / "runtime/logs/orvan_A.log", "first run\n");
    write_file(data / "runtime/logs/orvan_A.1.log", "second piece\n");
    write_file(data / "build/1.0/build.log", std::string(3000, 'x'));
    fs::create_directories(data / "build/2.0"); // no build.log: passed over
    auto parts = plan_parts(env_in(data));
    EXPECT_EQ(names_of(parts),
              (std::vector<std::string>{"summary.txt", "system.txt", "settings/orvan.toml",
                                        "settings/launcher.toml", "logs/orvan_A.log", "build/build.log",
                                        "launcher/game-output.txt", "crash/windows-application-errors.txt"}));
    // The settings sizes are fixed estimates: the file written above has 6 bytes, yet 2048 is
    // expected.
    EXPECT_EQ(parts[2].bytes, 2048u);
    EXPECT_EQ(parts[3].bytes, 512u);
    EXPECT_EQ(parts[4].kind, "gameLog");
    // The sum of both pieces: 10 bytes for "first run" and 13 for "second piece", newlines
    // included.
    EXPECT_EQ(parts[4].bytes, 23u);
    EXPECT_EQ(std::get<GameLogSource>(parts[4].content).pieces.size(), 2u);
    // 3000 bytes lie below the 2 MiB cap, so the estimate is the real file size; the cap itself is
    // carried in max_bytes as 2 * 1024 * 1024.
    EXPECT_EQ(parts[5].bytes, 3000u);
    EXPECT_EQ(std::get<FileSource>(parts[5].content).max_bytes, 2097152u);
}

TEST(DiagnosticPlan, SettingsFolderInsteadOfFileIsNotListed) {
    TempDir dir;
    fs::create_directories(dir.path() / "runtime/orvan.toml");
    fs::create_directories(dir.path() / "launcher.toml");
    // Four is the count of the fixed parts, so neither folder was taken for a settings file.
    EXPECT_EQ(plan_parts(env_in(dir.path())).size(), 4u);
}

TEST(DiagnosticPlan, DropLeftOutComparesBytes) {
    TempDir dir;
    auto parts = plan_parts(env_in(dir.path()));
    struct Case {
        std::vector<std::string> left_out;
        std::vector<std::string> kept;
    };
    // The cases cover an empty list, near misses in letter case and leading space, a partial
    // match, and a list that removes everything.
    const std::vector<Case> cases = {
        {{},
         {"summary.txt", "system.txt", "launcher/game-output.txt", "crash/windows-application-errors.txt"}},
        {{"Summary.txt", " system.txt", "nothing"},
         {"summary.txt", "system.txt", "launcher/game-output.txt", "crash/windows-application-errors.txt"}},
        {{"summary.txt", "crash/windows-application-errors.txt"}, {"system.txt", "launcher/game-output.txt"}},
        {{"summary.txt", "system.txt", "launcher/game-output.txt", "crash/windows-application-errors.txt"},
         {}},
    };
    // parts is passed as a copy each time, so one case can't affect the next.
    for (const auto& c : cases)
        EXPECT_EQ(names_of(drop_left_out(parts, c.left_out)), c.kept);
}

TEST(DiagnosticPlan, IoErrorsToDiagnosticErrors) {
    using Kind = DiagnosticError::Kind;
    struct Case {
        int number;
        Kind kind;
    };
    // ENOENT and EISDIR stand for the errors without a case of their own, which fall through to
    // Io.
    for (auto [number, kind] : std::vector<Case>{{ENOSPC, Kind::DiskFull},
                                                 {EDQUOT, Kind::DiskFull},
                                                 {EACCES, Kind::Unwritable},
                                                 {EPERM, Kind::Unwritable},
                                                 {EROFS, Kind::Unwritable},
                                                 {ENOENT, Kind::Io},
                                                 {EISDIR, Kind::Io}}) {
        std::error_code code(number, std::system_category());
        auto error = error_from_io(code);
        EXPECT_EQ(error.kind, kind) << number;
        // A full disk carries no detail, so its whole JSON is compared; the other kinds are
        // checked for the system's wording plus the number.
        if (kind == Kind::DiskFull)
            EXPECT_EQ(to_json(error).dump(), R"({"kind":"diskFull"})");
        else
            EXPECT_EQ(error.detail, code.message() + " (os error " + std::to_string(number) + ")");
    }
    // The wording and the number 30 are those of Linux, so this expectation is bound to that
    // platform.
    EXPECT_EQ(to_json(error_from_io(std::error_code(EROFS, std::system_category()))).dump(),
              R"j({"kind":"unwritable","detail":"Read-only file system (os error 30)"})j");
    EXPECT_EQ(to_json(DiagnosticError{DiagnosticError::Kind::NothingChosen, {}}).dump(),
              R"({"kind":"nothingChosen"})");
}

TEST(DiagnosticPlan, ZipExtension) {
    // An extension that already is zip keeps its letter case. In "report.zip.txt" just the final
    // ".txt" is swapped, which leaves a doubled ".zip.zip".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/d/report.zip", "/d/report.zip"},         {"/d/report.ZIP", "/d/report.ZIP"},
        {"/d/report.Zip", "/d/report.Zip"},         {"/d/report", "/d/report.zip"},
        {"/d/notes.txt", "/d/notes.zip"},           {"/d/a.tar.gz", "/d/a.tar.zip"},
        {"/d/report.zip.txt", "/d/report.zip.zip"},
    };
    for (const auto& [chosen, want] : cases)
        EXPECT_EQ(with_zip_extension(chosen).string(), want) << chosen;
}

TEST(DiagnosticPlan, ProposedNameCarriesTheSeconds) {
    using namespace std::chrono;
    EXPECT_EQ(proposed_archive_name(system_clock::time_point(seconds(1700000000))),
              "orvan-diagnostic-1700000000.zip");
    // 1999 milliseconds are cut to 1 second, not rounded to 2.
    EXPECT_EQ(proposed_archive_name(system_clock::time_point(milliseconds(1999))), "orvan-diagnostic-1.zip");
    // A clock set before 1970 gives 0, which keeps a minus sign out of the file name.
    EXPECT_EQ(proposed_archive_name(system_clock::time_point(seconds(-5))), "orvan-diagnostic-0.zip");
}

TEST(DiagnosticPlan, FileAnswerKeys) {
    // The byte 0xff is not valid UTF-8. The answer has to hold the replacement character U+FFFD,
    // bytes ef bf bd, since dumping the raw byte would throw.
    DiagnosticFile file{"/d/r\xff.zip", 42, {"summary.txt", "system.txt"}};
    EXPECT_EQ(to_json(file).dump(),
              "{\"path\":\"/d/r\xef\xbf\xbd.zip\",\"bytes\":42,\"files\":[\"summary.txt\",\"system.txt\"]}");
}
