/*
 * Checks the finished texts of a diagnostic file: times and offsets, the summary, the system text,
 * the settings extracts and the error lines taken from a run. The clock value is an argument and
 * the time zone comes from TZ, so whole texts can be compared character by character.
 * environment() supplies one fixed machine, and each test changes just the parts it is about.
 * Builds are looked up on disk, which is why the summary tests need a temporary folder.
 */
#include "build/build_state.hpp"
#include "diagnostics/diagnostics_texts.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

using namespace diagnostics;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Leaves runtime_gpus and compiler unset, so a test sees the fallback texts for them until it
// fills them in itself.
DiagnosticEnvironment environment(const fs::path& data) {
    DiagnosticEnvironment env;
    env.machine = {
        "AMD Ryzen 7 5800X", {"NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]"}, 15, "x86_64", "linux"};
    env.data_dir = data;
    env.launcher_version = "0.6.14";
    return env;
}

// Counts from 1970-01-01 00:00 UTC, the epoch of system_clock; negative values give times before
// it.
std::chrono::system_clock::time_point at_seconds(long long seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

} // namespace

TEST(DiagnosticTexts, UtcMinutes) {
    // 1741503959 is 07:05:59, so rounding would give 07:06. The time 400 days before 1970 comes
    // out as the epoch itself, and 951782400 falls on the leap day of 2000.
    const std::vector<std::pair<long long, std::string>> cases = {
        {1741503959, "2025-03-09 07:05 UTC"}, // seconds are dropped, not rounded
        {0, "1970-01-01 00:00 UTC"},          {-86400 * 400, "1970-01-01 00:00 UTC"},
        {951782400, "2000-02-29 00:00 UTC"},  {4102444799, "2099-12-31 23:59 UTC"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(format_utc_minute(at_seconds(seconds)), text) << seconds;
    // Offsets are in minutes east of UTC. For -570 the sign belongs to the whole value: 9 hours
    // and 30 minutes, written once with a single minus. The hours and minutes therefore have to
    // come from the absolute value.
    const std::vector<std::pair<int, std::string>> offsets = {
        {330, "UTC+05:30"}, {0, "UTC+00:00"}, {-300, "UTC-05:00"}, {60, "UTC+01:00"}, {-570, "UTC-09:30"}};
    for (const auto& [minutes, text] : offsets)
        EXPECT_EQ(utc_offset_text(minutes), text);
}

// Compares the whole summary in each zone. The zone line is the one place where the texts differ,
// because the created and last written times are given in UTC.
TEST(DiagnosticTexts, SummaryUnderTwoTimeZones) {
    TempDir dir;
    // Two builds written at the same time: the one listed later counts; it has a build state.
    write_file(dir.path() / "build/v1/build.log", "log\n");
    write_file(dir.path() / "build/v2/build.log", "log\n");
    // Copying the first log's time onto the second makes a real tie; without it the log written
    // second could win by its time alone.
    auto time = fs::last_write_time(dir.path() / "build/v1/build.log");
    fs::last_write_time(dir.path() / "build/v2/build.log", time);
    // The order of a directory_iterator is unspecified, so the test lists the folder itself and
    // takes the last entry instead of assuming v2.
    fs::path later;
    for (const auto& entry : fs::directory_iterator(dir.path() / "build"))
        later = entry.path();
    // The state goes into the later build alone. If the other build were picked, the "Built by
    // kit" line and the folder name would not match the expected text.
    builder::BuildState state;
    state.kit_revision = "r42";
    state.xex_sha256 = std::string(64, 'a');
    state.compiler = "clang++ 19.1.7";
    write_file(later / "state.json", builder::serialize_build_state(state));

    RunSummary run;
    run.name = "orvan_20250309.log";
    // last_written is a file time, whose clock may have another epoch than system_clock, hence the
    // conversion. The value stands for 06:00 UTC.
    run.last_written = std::chrono::file_clock::from_sys(at_seconds(1741500000));
    run.piece_count = 3;
    run.lines_left_out = 262;
    run.kinds_folded = 2;
    // Twenty error lines go in, more than the summary shows.
    for (int i = 1; i <= 20; ++i)
        run.error_lines.push_back("[1] [error] failure " + std::to_string(i));

    auto expected = [&](std::string_view zone) {
        std::string text =
            "Orvan diagnostic file\n"
            "=====================\n"
            "\n"
            "Created: 2025-03-09 07:05 UTC\n"
            "Time zone of this computer: " +
            std::string(zone) +
            " (the times in the game logs are local times)\n"
            "Launcher: 0.6.14 (linux x86_64)\n"
            "Game build: " +
            later.filename().string() +
            "\n"
            "Built by kit r42 with clang++ 19.1.7\n"
            "\n"
            "Newest game run: orvan_20250309.log, last written 2025-03-09 06:00 UTC\n"
            "Its log was written in 3 pieces, joined here in order.\n"
            "262 repeated lines of it (2 different ones) were shortened; the end of its log lists them.\n"
            "Its last error lines:\n";
        // The last 15 of the 20 lines are expected, so failures 1 to 5 are dropped and the rest
        // keep their order.
        for (int i = 6; i <= 20; ++i)
            text += "  [1] [error] failure " + std::to_string(i) + "\n";
        text +=
            "\n"
            "To keep the file small enough to send by email, each game log keeps at most 64 MB (its start "
            "and its end).\n"
            "\n"
            "Files in it:\n"
            "  summary.txt\n"
            "  system.txt\n"
            "  logs/orvan_20250309.log\n"
            "\n"
            "Not found or not readable:\n"
            "  crash/windows-application-errors.txt\n"
            "\n"
            "Left out: saves, achievements, the shader cache, the game's files and the generated code.\n"
            "Private data is replaced by <home>, <user>, <gamertag>, <game>, <saves>, <host>, <ip>, <mac>,\n"
            "<email>, <room>, <device> and <secret>.\n";
        return text;
    };
    const std::vector<std::string> members = {"summary.txt", "system.txt", "logs/orvan_20250309.log"};
    const std::vector<std::string> missing = {"crash/windows-application-errors.txt"};
    // POSIX zone strings count the offset west of Greenwich, so "IST-5:30" is UTC+05:30 and "EST5"
    // is UTC-05:00. None of them has a daylight saving rule, which keeps the offsets fixed in
    // March.
    for (auto [tz, zone] : {std::pair{"IST-5:30", "UTC+05:30"}, std::pair{"EST5", "UTC-05:00"},
                            std::pair{"UTC0", "UTC+00:00"}}) {
        ScopedEnv env;
        env.set("TZ", tz);
        // The 64 produces the paragraph about the size limit per game log.
        EXPECT_EQ(compose_summary(environment(dir.path()), members, missing, run, 64, at_seconds(1741503959)),
                  expected(zone))
            << tz;
    }
}

// With no build folder, no run, no limit and nothing missing, the matching sections are left out
// completely, while a missing run still gets its own sentence.
TEST(DiagnosticTexts, SummaryOfAnEmptyInstallation) {
    TempDir dir;
    ScopedEnv env;
    env.set("TZ", "UTC0");
    auto text = compose_summary(environment(dir.path()), {"summary.txt"}, {}, std::nullopt, std::nullopt,
                                at_seconds(0));
    EXPECT_EQ(
        text,
        "Orvan diagnostic file\n=====================\n\nCreated: 1970-01-01 00:00 UTC\n"
        "Time zone of this computer: UTC+00:00 (the times in the game logs are local times)\n"
        "Launcher: 0.6.14 (linux x86_64)\n\nNo game run found.\n\nFiles in it:\n  summary.txt\n\n"
        "Left out: saves, achievements, the shader cache, the game's files and the generated code.\n"
        "Private data is replaced by <home>, <user>, <gamertag>, <game>, <saves>, <host>, <ip>, <mac>,\n"
        "<email>, <room>, <device> and <secret>.\n");
    // One piece, nothing folded and no error lines.
    RunSummary one_piece{"orvan_x.log", {}, std::chrono::file_clock::from_sys(at_seconds(0)), 1, 0, 0};
    auto quiet =
        compose_summary(environment(dir.path()), {"summary.txt"}, {}, one_piece, std::nullopt, at_seconds(0));
    // The two lines have to be neighbours, which also proves that the sentences about pieces and
    // shortened lines are absent for this run.
    EXPECT_NE(quiet.find("last written 1970-01-01 00:00 UTC\nNo error lines in it.\n"), std::string::npos);
}

TEST(DiagnosticTexts, SystemText) {
    TempDir dir;
    auto env = environment(dir.path());
    // No runtime GPUs are set yet, so the graphics line falls back to the name in the machine
    // data.
    EXPECT_EQ(compose_system_text(env, "Debian GNU/Linux 12 (bookworm), kernel 6.1.0"),
              "Operating system: linux (x86_64)\n"
              "OS version: Debian GNU/Linux 12 (bookworm), kernel 6.1.0\n"
              "Processor: AMD Ryzen 7 5800X\n"
              "Memory: 15 GB\n"
              "Graphics: NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]\n"
              "Compiler: none found\n"
              "Graphics drivers: see the start of the newest game log.\n");
    // machine.gpus is still filled here, yet its name must not appear: runtime GPUs replace that
    // list, one line each with the kind in brackets.
    env.runtime_gpus = {{"NVIDIA GeForce GTX 1050 Ti", "discrete"}, {"AMD Radeon Graphics", "integrated"}};
    env.compiler = "clang++ 19.1.7";
    env.machine.chip.reset();
    env.machine.memory_gb.reset();
    EXPECT_EQ(compose_system_text(env, "unknown"),
              "Operating system: linux (x86_64)\n"
              "OS version: unknown\n"
              "Processor: unknown\n"
              "Memory: unknown\n"
              "Graphics: NVIDIA GeForce GTX 1050 Ti (discrete)\n"
              "Graphics: AMD Radeon Graphics (integrated)\n"
              "Compiler: clang++ 19.1.7\n"
              "Graphics drivers: see the start of the newest game log.\n");
    // With both lists empty the graphics line names the processor's own graphics. The line feeds
    // around the searched text make sure it is a complete line.
    env.runtime_gpus.clear();
    env.machine.gpus.clear();
    EXPECT_NE(compose_system_text(env, "x").find("\nGraphics: the processor's\n"), std::string::npos);
    // The real version text depends on the computer running the test, so it is just required to
    // hold something besides spaces.
    EXPECT_NE(os_version_text().find_first_not_of(' '), std::string::npos);
}

TEST(DiagnosticTexts, SettingsExtracts) {
    struct Case {
        const char* name;
        std::string text;
        bool launcher;
        std::string expected;
    };
    // Values are written anew from the parsed TOML, which is why "[1, 2]" comes back as "[ 1, 2
    // ]". The launcher's gpu value is never passed on: it becomes "chosen" when set and
    // "automatic" otherwise, even for text that does not parse, and stands last.
    const std::vector<Case> cases = {
        {"only allowed keys, in list order",
         "user_name = \"Bob\"\ngpu_plugin = \"vulkan\"\nfullscreen = true\n", false,
         "gpu_plugin = \"vulkan\"\nfullscreen = true\n"},
        {"values in TOML syntax",
         "field_of_view = 1.5\nframe_rate_limit = 60\nuser_language = \"a\\\"b\"\n"
         "pad_custom = [1, 2]\nmnk_mouse = { a = 1 }\n",
         false,
         "field_of_view = 1.5\nframe_rate_limit = 60\nuser_language = \"a\\\"b\"\npad_custom = [ 1, 2 ]\n"
         "mnk_mouse = { a = 1 }\n"},
        {"keys inside tables are not looked at", "[audio]\naudio_mute = true\n", false, ""},
        {"not TOML", "this is = = not toml", false, ""},
        {"launcher without gpu", "ui_language = \"fr\"\nuser_name = \"x\"\n", true,
         "ui_language = \"fr\"\ngpu = \"automatic\"\n"},
        {"launcher with gpu", "gpu = \"GPU-8f2c\"\naccount = \"local\"\n", true,
         "account = \"local\"\ngpu = \"chosen\"\n"},
        {"launcher not TOML", "[[[", true, "gpu = \"automatic\"\n"},
    };
    for (const auto& c : cases) {
        const auto& list = c.launcher ? launcher_settings_allow_list() : runtime_settings_allow_list();
        EXPECT_EQ(allowed_settings_text(c.text, list, c.launcher), c.expected) << c.name;
    }
    // The sizes are fixed here, so adding or removing an allowed key fails this test until the
    // number is changed with it.
    EXPECT_EQ(runtime_settings_allow_list().size(), 56u);
    EXPECT_EQ(launcher_settings_allow_list().size(), 8u);
}

TEST(DiagnosticTexts, RunSummaryTakesErrorLinesOfTheArchivedText) {
    // The three piece paths need not exist: the error lines come from the text passed in, and the
    // pieces are merely counted.
    GameRun run{"orvan_A.log", {"a.2", "a.1", "a"}, {}, 10};
    auto summary = summarize_run(run, "[1] [error] one\r\n[2] fine\n[3] Segmentation fault\n", 131, 1);
    EXPECT_EQ(summary.error_lines, (std::vector<std::string>{"[1] [error] one", "[3] Segmentation fault"}));
    EXPECT_EQ(summary.piece_count, 3u);
    EXPECT_EQ(summary.lines_left_out, 131u);
    EXPECT_EQ(summary.kinds_folded, 1u);
}
