/*
 * Tests the temporary folder's name, the output scanner and complete export runs. The runs start a
 * fake runtime inside a world of folders made for each test: a JSON scenario tells the fake what
 * to print, write and exit with, and a log it leaves in the runtime folder shows how it was
 * started. The tests then compare the answer or error text with what is left in the target and
 * temporary folders. A scenario has to be set before the run that uses it.
 */
#include "achievements/achievements_export.hpp"
#include "fake_runtime.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace achievements;
using nlohmann::json;
using testing_support::read_file;
using testing_support::write_file;

// Carries every key the strict parser requires, so a run that writes it and exits with 0 succeeds.
// Its imageId 3 matches the icon that the successful run writes.
const std::string EXPORT_JSON =
    R"({"titleId":"3E7B19C4","languages":["en"],"achievements":[{"id":1,"gamerscore":10,"flags":8,"imageId":3,)"
    R"("label":{"en":"First"},"description":{"en":"Done"},"unachieved":{"en":"To do"}}]})";

// The scenario of the installed fake's export runs: one list of steps for every run.
std::string export_scenario(const json& steps) {
    // The steps are themselves an array, so the result is nested: {"export":[[step, step, ...]]}.
    return json{{"export", json::array({steps})}}.dump();
}

std::vector<json> export_runs(const testing_support::FakeRuntimeWorld& world) {
    std::vector<json> runs;
    std::ifstream in(world.runtime_folder() / "fake-export-runs.jsonl");
    // The log holds one JSON object per line, one for each run in the order they happened.
    for (std::string line; std::getline(in, line);)
        runs.push_back(json::parse(line));
    return runs;
}

// Whether no process runs `exe` any more, waiting for killed ones to go (a killed process may take a moment).
bool no_process_runs(const fs::path& exe) {
    for (int attempt = 0; attempt < 2400; ++attempt) { // up to two minutes on a loaded machine
        bool found = false;
        // The exe link of a process names its program. Entries that are not processes, or whose
        // process has just ended, set the error code and give an empty path, which cannot equal
        // exe.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec) == exe) found = true;
        }
        if (!found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(ExportFolder, TheTargetWithItsExtensionReplaced) {
    // Only the last extension goes, so x.y.z keeps x.y. The leading dot of .cache starts a name
    // rather than an extension, so tmp is added there, and a trailing slash does not move the
    // folder into the target.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/world", "/a/world.tmp"}, {"/a/b1", "/a/b1.tmp"},         {"/a/1.2", "/a/1.tmp"},
        {"/a/x.y.z", "/a/x.y.tmp"},   {"/a/.cache", "/a/.cache.tmp"}, {"/a/world/", "/a/world.tmp"},
    };
    for (auto [target, temp] : cases)
        EXPECT_EQ(export_temp_folder(target), fs::path(temp)) << target;
}

TEST(MessageLine, TheFirstLineThatBeginsWithABrace) {
    struct Case {
        const char* name;
        // Fed one at a time to the same scanner, so the places of the cuts test the state kept
        // between calls.
        std::vector<std::string> chunks;
        std::string expected;
    };
    // In the split case "ban" starts a skipped line, the LF in the second chunk ends it, and the
    // brace line is gathered from the second and third chunks until the LF that opens the fourth.
    // The invalid byte comes after a line already kept, which shows that checking goes on once the
    // line is found.
    const std::vector<Case> cases = {
        {"banner then JSON",
         {"Orvan runtime 0.10\n{\"error\":\"no disc\"}  \r\n{\"second\":1}\n"},
         R"({"error":"no disc"})"},
        {"split across chunks", {"ban", "ner\n{\"e", "rror\":1}", "\nrest"}, R"({"error":1})"},
        {"a blank before the brace does not count", {" {\"a\":1}\n{\"b\":2}"}, R"({"b":2})"},
        {"last line without LF", {"x\n{\"c\":3}"}, R"({"c":3})"},
        {"nothing", {""}, ""},
        {"no brace line", {"one\ntwo\n"}, ""},
        {"invalid UTF-8 anywhere empties it", {"{\"a\":1}\n\xff\n"}, ""},
        {"a sequence split across chunks is valid", {"{\"a\":\"\xc3", "\xa9\"}\n"}, "{\"a\":\"\xc3\xa9\"}"},
        {"an unfinished sequence at the end is not", {"{\"a\":1}\n\xc3"}, ""},
    };
    for (const auto& c : cases) {
        MessageLineScanner scanner;
        for (const auto& chunk : c.chunks)
            scanner.feed(chunk);
        EXPECT_EQ(scanner.finish(), c.expected) << c.name;
    }
    // The line is 1 + 131072 + 1 bytes long and is cut to 65536. It has no white space, so
    // trimming takes nothing more away.
    MessageLineScanner long_line;
    long_line.feed("{" + std::string(MESSAGE_LINE_LIMIT * 2, 'x') + "}\n");
    EXPECT_EQ(long_line.finish().size(), MESSAGE_LINE_LIMIT);
}

class ExportRun : public ::testing::Test {
  protected:
    // The test framework builds a new fixture for each test, so no folders or scenarios carry over
    // between tests.
    testing_support::FakeRuntimeWorld world;
    fs::path target() const { return world.data() / "achievements/world"; }
    // Spelled out instead of computed with export_temp_folder, so that a change of the naming
    // makes these tests fail.
    fs::path temp() const { return world.data() / "achievements/world.tmp"; }
    std::expected<Export, std::string> run(std::chrono::milliseconds limit = EXPORT_LIMIT,
                                           std::optional<fs::path> source = std::nullopt) {
        return export_achievements(world.runtime_folder(), world.home() / "game", target(), source, limit);
    }
};

// The fake is deliberately not installed. The left-over file must survive, which proves that the
// check for the runtime comes before the temporary folder is cleared.
TEST_F(ExportRun, WithoutTheRuntimeNothingIsTouched) {
    write_file(temp() / "left-over", "x");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the runtime is not installed");
    EXPECT_TRUE(fs::exists(temp() / "left-over"));
}

TEST_F(ExportRun, ASuccessfulRunReplacesTheTarget) {
    world.install();
    write_file(temp() / "left-over", "x");
    // An export of a content pack lives below the target, so it has to disappear when the target
    // is replaced.
    write_file(target() / "ironwatchPack/achievements.json", "old pack export");
    world.scenario(export_scenario({{{"out", "exporting"}},
                                    {{"export_json", EXPORT_JSON}},
                                    {{"export_icon", {{"id", 3}, {"hex", "89504e47"}}}},
                                    {{"exit", 0}}}));
    // Passing a source file is what adds the third argument checked below.
    auto result = run(EXPORT_LIMIT, world.home() / "packs/spa.bin");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->title_id, "3E7B19C4");
    EXPECT_EQ(read_file(target() / "icons/3.png"), "\x89PNG");
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_FALSE(fs::exists(target() / "ironwatchPack")) << "a new export replaces the folder as a whole";

    auto runs = export_runs(world);
    ASSERT_EQ(runs.size(), 1u);
    // The arrays are compared as a whole, so the order of the arguments counts too.
    EXPECT_EQ(runs[0]["args"],
              json::array({"--game_data_root=" + (world.home() / "game").string(),
                           "--export_achievements=" + temp().string(),
                           "--export_achievements_from=" + (world.home() / "packs/spa.bin").string()}));
    EXPECT_EQ(runs[0]["cwd"], world.runtime_folder().string());
    EXPECT_FALSE(runs[0]["env"].contains("SDL_MAC_BACKGROUND_APP")) << "a variable of another platform";
    EXPECT_EQ(runs[0]["stdinNull"], true);
    EXPECT_EQ(runs[0]["ownSession"], true);
}

TEST_F(ExportRun, FailuresTable) {
    world.install();
    struct Case {
        const char* name;
        json steps;
        std::string error;
        // True for the two cases that exit with 0: there the failure is found only when the export
        // is read back, and that path leaves the folder in place.
        bool temp_kept;
    };
    // In the first case the line on standard error is discarded and the one with a blank before
    // its brace is skipped, so the third is reported, trimmed. The flood is 16384 lines of 63
    // bytes plus LF, 1048576 bytes in all, more than a pipe usually buffers: the child would block
    // if its output were not drained while it runs.
    const std::vector<Case> cases = {
        {"exit 2 after a banner and a JSON line",
         {{{"out", "Orvan runtime"}},
          {{"err", "{\"on\":\"stderr\"}"}},
          {{"out", " {\"error\":\"no disc\"} "}},
          {{"out", "{\"error\":\"no disc\"} "}},
          {{"export_json", EXPORT_JSON}},
          {{"exit", 2}}},
         R"(the runtime could not export the achievements (exit Some(2)) {"error":"no disc"})",
         false},
        {"a silent exit 2 keeps the trailing blank",
         {{{"exit", 2}}},
         "the runtime could not export the achievements (exit Some(2)) ",
         false},
        {"death by signal",
         {{{"out", "{\"crash\":1}"}}, {{"signal", 9}}},
         R"(the runtime could not export the achievements (exit None) {"crash":1})",
         false},
        {"output that is not UTF-8 counts as empty",
         {{{"out", "{\"a\":1}"}}, {{"out_hex", "ff0a"}}, {{"exit", 4}}},
         "the runtime could not export the achievements (exit Some(4)) ",
         false},
        {"1 MiB of output before the line",
         {{{"flood", {{"lines", 16384}, {"bytes", 63}}}}, {{"out", "{\"after\":\"flood\"}"}}, {{"exit", 3}}},
         R"(the runtime could not export the achievements (exit Some(3)) {"after":"flood"})",
         false},
        {"exit 0 without a file",
         {{{"export_icon", {{"id", 1}, {"bytes", 3}}}}, {{"exit", 0}}},
         "the runtime wrote no achievements",
         true},
        {"exit 0 with a refused file",
         {{{"export_json", "{\"titleId\":\"T\"}"}}},
         "the runtime wrote no achievements",
         true},
    };
    // Written once for all cases, since none of these failures may touch the target. The text need
    // not be a valid export because it is only compared.
    write_file(target() / "achievements.json", "previous export");
    for (const auto& c : cases) {
        // The last case starts with the temporary folder that the case before it left behind; the
        // run clears it first.
        world.scenario(export_scenario(c.steps));
        auto result = run();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(fs::exists(temp()), c.temp_kept) << c.name;
        EXPECT_EQ(read_file(target() / "achievements.json"), "previous export") << c.name;
    }
}

TEST_F(ExportRun, ARuntimeThatHangsIsKilledWithItsGroup) {
    world.install();
    // The runtime and a process it started both keep the output open; killing the runtime alone would leave
    // the pipe open for the other one's whole minute.
    world.scenario(
        export_scenario({{{"export_json", EXPORT_JSON}}, {{"grandchild_ms", 60000}}, {{"sleep_ms", 60000}}}));
    // 300 ms is far below the 60000 ms that both processes would stay, so the limit ends the run.
    // The message gives it in seconds, as 0.3.
    auto result = run(std::chrono::milliseconds(300));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the runtime did not finish the export in 0.3 s");
    EXPECT_TRUE(no_process_runs(world.runtime_folder() / "orvan.exe")) << "the whole group is killed";
    EXPECT_FALSE(fs::exists(temp()));
    // No target existed before the run, so a finished swap is the only way one could appear, even
    // though the fake had already written a complete export.
    EXPECT_FALSE(fs::exists(target()));
    // The run above passes its own limit, so the default is checked separately.
    EXPECT_EQ(EXPORT_LIMIT, std::chrono::seconds(30));
}

TEST_F(ExportRun, ACannotStartRuntimeIsReported) {
    world.install();
    // A file without execute permission (root included) cannot be started.
    fs::remove(world.runtime_folder() / "orvan.exe");
    // Overwriting the old file would have kept its execute permission, hence the removal first.
    // The new one is still a regular file, so the run passes the check for an installed runtime
    // and fails at the start of the process.
    write_file(world.runtime_folder() / "orvan.exe", "not a program");
    auto result = run();
    ASSERT_FALSE(result);
    // Only the beginning is compared, because the rest is the error text of the failed start.
    EXPECT_TRUE(
        result.error().starts_with("cannot run " + (world.runtime_folder() / "orvan.exe").string() + ": "))
        << result.error();
}

} // namespace
