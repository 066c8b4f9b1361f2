// The kit build end to end: the test kit's generator, the real clang++-19, real links and runs.
#include "build/build_driver.hpp"

#include "build/build_state.hpp"
#include "build/runtime_swap.hpp"
#include "util/sha256.hpp"
#include "temp_env.hpp"
#include "game_fixtures.hpp"
#include "test_kit.hpp"

#include "platform/process.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <mutex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::TempDir;
using testing_support::TestKitOptions;
using testing_support::read_file;

// Gives each test its own temporary tree with a kit, a game folder, a build folder and a runtime
// folder. A test changes `options` or `xex`, writes the change to disk, calls build_now(), then
// judges the result by the recorded events, the commands in build.log and the files left behind.
// Builds within one test share the tree, so each step starts from what the step before it left.
class KitBuild : public testing::Test {
protected:
    // Writes the kit and the game from the members' starting values. A later change to `options`
    // reaches the disk only through rewrite_kit_description, and a later change to `xex` only
    // through write_game_folder.
    void SetUp() override {
        testing_support::write_test_kit(kit, options);
        testing_support::write_game_folder(game, xex);
    }

    // Put together anew on each call, so a test can point `kit` or `game` elsewhere and the next
    // build follows.
    builder::BuildPaths paths() const { return {kit, game, build, runtime}; }

    // Runs one build and leaves only that build's events in `events`. The digest is taken from the
    // `xex` member, not from the file, so the two must be changed together.
    std::expected<void, builder::BuildError> build_now() {
        std::lock_guard lock(mutex);
        events.clear();
        // The sink needs its own lock: `mutex` is held for the whole build and is not recursive,
        // so locking it here as well would hang the first report.
        builder::ProgressSink sink = [this](const builder::BuildProgress& p) {
            std::lock_guard l(events_lock);
            events.push_back(fmt::format("{} {}/{}", builder::phase_name(p.phase), p.done, p.total));
        };
        return builder::build_runtime(paths(), "stonereach3/" + options.manifest_name, sha256::hex_digest(xex), sink);
    }

    // Turns success and failure alike into text, so that one comparison checks the kind and all
    // its details, and a failed check prints the actual error.
    std::string error_json(const std::expected<void, builder::BuildError>& result) const {
        return result ? std::string("ok") : builder::serialize_build_error(result.error()).dump();
    }

    // The commands the last build ran, by kind.
    int steps_with(std::string_view needle) const {
        int count = 0;
        std::string text = read_file(build / "build.log");
        std::size_t at = 0;
        // A command line in the log starts with "$ ". The search includes the newline before it,
        // and `at = end` stops on the newline that closes the line, so a command directly below is
        // still found.
        while ((at = text.find("\n$ ", at)) != std::string::npos) {
            // The +1 steps over the newline that opens the match. On a last line without a newline
            // `end` is npos: substr takes the rest and the next search ends the loop.
            auto end = text.find('\n', at + 1);
            if (text.substr(at, end - at).find(needle) != std::string::npos) ++count;
            at = end;
        }
        return count;
    }
    int compiles() const { return steps_with(" -c "); }
    // Counted apart from compiles(): the command for the precompiled header must not contain " -c
    // ", or the exact counts in the tests would be one too high.
    int precompiles() const { return steps_with("c++-header"); }

    // Answers the program's output, or the reason it could not be started, so a failed comparison
    // shows that reason. The exit status is not looked at.
    std::string run_runtime() const {
        platform::Command command;
        command.program = runtime / "orvan.exe";
        auto run = platform::run_to_end(command);
        return run ? run->out : run.error();
    }

    // Events in order, the compiling steps 1..N replaced by one "compiling k/N" (they may come in any order).
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            // "compiling 0/9" is kept as it is, while "compiling 1/9" to "compiling 9/9" become a
            // single "compiling k/9". out.back() needs an earlier entry, which the opening
            // "preparing 0/0" supplies.
            if (e.starts_with("compiling ") && !e.starts_with("compiling 0/")) {
                if (out.back().starts_with("compiling k/")) continue;
                out.push_back("compiling k/" + e.substr(e.find('/') + 1));
            } else {
                out.push_back(e);
            }
        }
        return out;
    }

    // Must stay the first member: the paths below are initialised from tmp.path(), and members are
    // initialised in the order of their declaration.
    TempDir tmp;
    TestKitOptions options;
    // The length is given because the text holds zero bytes: 4 for "XEX2", 4 for the escapes and
    // 10 for " test game" make 18. Without it the string would end after "XEX2".
    std::string xex = std::string("XEX2\0\0\x01\x02 test game", 18);
    fs::path kit = tmp.path() / "kit";
    fs::path game = tmp.path() / "game";
    fs::path build = tmp.path() / "data" / "build" / "v1";
    fs::path runtime = tmp.path() / "data" / "runtime";
    std::mutex mutex, events_lock;
    std::vector<std::string> events;
};

// One chain over the same folders: a full build, a relink with nothing changed, a link that fails,
// and a relink after the link key changed. The order matters, since each step depends on the state
// the last successful build recorded.
TEST_F(KitBuild, FullBuildRunsThenRelinksOnly) {
    ASSERT_EQ(error_json(build_now()), "ok");
    const int n = options.sources + 1; // the parts and entry.cpp
    const std::string total = std::to_string(n);
    EXPECT_EQ(phases(), (std::vector<std::string>{"preparing 0/0", "translating 0/0", "compiling 0/" + total,
                                                  "compiling k/" + total, "linking 0/0", "installing 0/0"}));
    // Cuts off the three events before the compiling steps and the two after them. With 8 parts n
    // is 9, so 14 events leave 9. The set would be smaller than n if a count were reported twice.
    std::set<std::string> done(events.begin() + 3, events.end() - 2);
    EXPECT_EQ(done.size(), static_cast<size_t>(n));
    EXPECT_TRUE(done.contains("compiling " + total + "/" + total));

    // The runtime runs, its kit files are staged (a kind other than exactly "directory" copies one file).
    EXPECT_EQ(run_runtime(), "orvan test runtime\nparts 8 sum 8120 xex db7065fdcd667ef\n");
    EXPECT_EQ(read_file(runtime / "assets" / "shaders" / "nested.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(read_file(runtime / "docs" / "readme.txt"), "test kit assets\n");
    EXPECT_TRUE(fs::is_regular_file(runtime / "gamecontrollerdb.txt"));
    // Nothing of the swap may remain after a success: no partly written program, no staging folder
    // and no previous runtime.
    EXPECT_FALSE(fs::exists(runtime / "orvan.exe.partial"));
    EXPECT_FALSE(fs::exists(builder::staging_folder(runtime)));
    EXPECT_FALSE(fs::exists(builder::previous_folder(runtime)));

    // The build folder: state, log, response file; the generated code is gone.
    auto state = builder::load_build_state(build);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kit_revision, "test-1");
    EXPECT_EQ(state->keys, (builder::KitKeys{"build-1", "link-1"}));
    EXPECT_EQ(state->xex_sha256, sha256::hex_digest(xex));
    EXPECT_THAT(state->compiler, testing::StartsWith("clang 19."));
    // The objects stand in the order of the source list, with entry.cpp last. The response file
    // below keeps the same order.
    ASSERT_EQ(state->objects.size(), static_cast<size_t>(n));
    EXPECT_EQ(state->objects.front(), "obj/src/part_0000.cpp.o");
    EXPECT_EQ(state->objects.back(), "obj/entry.cpp.o");
    // Removed only once the build succeeds; ACompileErrorKeepsTheOtherObjects finds the generated
    // code still there after a failure.
    EXPECT_FALSE(fs::exists(build / "generated" / "default"));
    EXPECT_EQ(read_file(build / "game" / "default.xex"), xex);
    EXPECT_EQ(read_file(build / "obj" / "kit-build-key"), "build-1");
    auto log = read_file(build / "build.log");
    EXPECT_THAT(log, testing::StartsWith("Kit test-1 (linux-amd64), clang 19."));
    EXPECT_THAT(log, HasSubstr("\nBuilding the generated code\n"));
    EXPECT_THAT(log, testing::EndsWith("Installed.\n"));
    EXPECT_EQ(compiles(), n);
    EXPECT_EQ(precompiles(), 1);
    auto rsp = read_file(build / "link-objects.rsp");
    // One quoted path to a line, the build's objects first and the kit's own host.o after them.
    EXPECT_THAT(rsp, testing::StartsWith("\"" + (build / "obj/src/part_0000.cpp.o").string() + "\"\n"));
    EXPECT_THAT(rsp, testing::EndsWith("\"" + (build / "obj/entry.cpp.o").string() + "\"\n\"" +
                                       (kit / "host/host.o").string() + "\"\n"));

    // The player's settings and logs survive the next install, which only links.
    testing_support::write_file(runtime / "orvan.toml", "fullscreen = true\n");
    testing_support::write_file(runtime / "logs" / "orvan_1.log", "[0] played\n");
    ASSERT_EQ(error_json(build_now()), "ok");
    // Neither a translating nor a compiling event appears, because the recorded state still
    // matches the kit and the game.
    EXPECT_EQ(events, (std::vector<std::string>{"preparing 0/0", "linking 0/0", "installing 0/0"}));
    EXPECT_THAT(read_file(build / "build.log"), HasSubstr("\nLinking the kept objects again\n"));
    // No count can be negative, so a sum of 0 means that each of the three is 0.
    EXPECT_EQ(compiles() + precompiles() + steps_with("codegen"), 0);
    EXPECT_EQ(read_file(runtime / "orvan.toml"), "fullscreen = true\n");
    EXPECT_EQ(read_file(runtime / "logs" / "orvan_1.log"), "[0] played\n");
    EXPECT_THAT(run_runtime(), HasSubstr("parts 8 sum 8120"));

    // A link that cannot run fails in the linking phase and leaves the installed runtime and state alone.
    const auto state_before = read_file(build / "state.json");
    // Only the link key differs from the recorded one, so this build goes straight to the link,
    // where the missing program makes it fail.
    options.link_key = "link-2";
    options.link_command = {"/nonexistent/ld", "{objects}", "-o", "{output}"};
    testing_support::rewrite_kit_description(kit, options);
    auto failed = build_now();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, builder::BuildError::Kind::StepFailed);
    EXPECT_EQ(failed.error().phase, builder::BuildPhase::Linking);
    EXPECT_EQ(failed.error().summary, "cannot run /nonexistent/ld: No such file or directory (os error 2)");
    EXPECT_EQ(failed.error().log, (build / "build.log").string());
    EXPECT_EQ(events.back(), "linking 0/0");
    // The state still holds "link-1". Had the failed build recorded "link-2", the next one could
    // not tell that the link key had changed.
    EXPECT_EQ(read_file(build / "state.json"), state_before);
    EXPECT_THAT(run_runtime(), HasSubstr("parts 8"));

    // Only the link key changed: a relink with the new link command.
    options.link_command.clear();
    testing_support::rewrite_kit_description(kit, options);
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(compiles(), 0);
    EXPECT_EQ(builder::load_build_state(build)->keys->link, "link-2");
}

// Checks which objects a full build reuses. Removing state.json rules out the relink, so the
// records beside each object decide; the steps that leave state.json in place test that a changed
// digest or build key forces the full build by itself.
TEST_F(KitBuild, KeysDecideWhatIsCompiledAgain) {
    ASSERT_EQ(error_json(build_now()), "ok");
    const int n = options.sources + 1;

    // Nothing changed but the state is gone: a full build that runs no compiler before the link.
    fs::remove(build / "state.json");
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(compiles() + precompiles(), 0);
    EXPECT_EQ(steps_with("codegen"), 1);
    // Three events, n compiling steps and two closing events, 14 for n = 9: a source whose object
    // is reused still reports its step.
    EXPECT_EQ(events.size(), 3u + n + 2u);

    // One generated header changed: exactly its includers are compiled (parts 1 and 5 of 8, with 4 headers).
    options.header_salts[1] = "changed";
    testing_support::rewrite_kit_description(kit, options);
    fs::remove(build / "state.json");
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(compiles(), 2);
    // The " -o" after the name ties the match to the source argument; the object's name goes on
    // with ".o" instead.
    EXPECT_EQ(steps_with("part_0001.cpp -o"), 1);
    EXPECT_EQ(steps_with("part_0005.cpp -o"), 1);
    EXPECT_EQ(precompiles(), 0);
    // The sum moves from 8120 to 8134, which shows that the two new objects were linked into the
    // installed program.
    EXPECT_THAT(run_runtime(), HasSubstr("parts 8 sum 8134"));

    // A header the precompiled header includes changed: it is made again, and so is every object.
    options.common_salt = "new";
    testing_support::rewrite_kit_description(kit, options);
    fs::remove(build / "state.json");
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(precompiles(), 1);
    EXPECT_EQ(compiles(), n);

    // A different game executable: a full build in which only the source including its digest is compiled.
    xex += "v2";
    testing_support::write_game_folder(game, xex);
    // state.json was not removed this time. The new digest alone must lead to the full build,
    // since a relink would have compiled nothing.
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(compiles(), 1);
    EXPECT_EQ(steps_with("entry.cpp -o"), 1);

    // A deleted dependency file forces its source to be compiled again.
    fs::remove(build / "obj" / "src" / "part_0003.cpp.o.d");
    fs::remove(build / "state.json");
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(compiles(), 1);
    EXPECT_EQ(steps_with("part_0003.cpp -o"), 1);

    // The kit moved: the precompiled header is made again (its command names the kit), no object is.
    fs::rename(kit, tmp.path() / "kit-moved");
    kit = tmp.path() / "kit-moved";
    fs::remove(build / "state.json");
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(precompiles(), 1);
    // Making the precompiled header again does not by itself make the objects stale. Above, where
    // a header it includes had changed, all n were compiled.
    EXPECT_EQ(compiles(), 0);

    // A new build key empties the object folder.
    options.build_key = "build-2";
    testing_support::rewrite_kit_description(kit, options);
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(compiles(), n);
    EXPECT_EQ(read_file(build / "obj" / "kit-build-key"), "build-2");

    // A pipe standing at the build's own records, which a plain read would wait on for ever, counts as no
    // record: the build goes on and puts real files back.
    for (const char* record : {"state.json", "obj/kit-build-key"}) {
        // mkfifo fails on a name that exists, so the real record has to go first.
        fs::remove(build / record);
        ASSERT_EQ(::mkfifo((build / record).c_str(), 0600), 0) << record;
    }
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(read_file(build / "obj" / "kit-build-key"), "build-2");
    EXPECT_TRUE(builder::load_build_state(build));
}

// Twelve parts and entry.cpp make 13 sources, of which part 5 cannot be compiled. The second build
// must pick up the objects the first one finished.
TEST_F(KitBuild, ACompileErrorKeepsTheOtherObjects) {
    options.sources = 12;
    options.fault = "compile-error";
    options.fault_source = 5;
    testing_support::rewrite_kit_description(kit, options);
    auto failed = build_now();
    ASSERT_FALSE(failed);
    const auto& e = failed.error();
    EXPECT_EQ(e.kind, builder::BuildError::Kind::StepFailed);
    EXPECT_EQ(e.phase, builder::BuildPhase::Compiling);
    EXPECT_THAT(e.summary, HasSubstr("part_0005.cpp:"));
    EXPECT_THAT(e.summary, HasSubstr("error: use of undeclared identifier 'missing_value_one'"));
    // Splits the summary into lines and expects "error" in each, so the compiler's notes and
    // source excerpts must not get into it.
    for (const auto& line : [&] {
             std::vector<std::string> lines;
             std::istringstream in(e.summary);
             for (std::string l; std::getline(in, l);) lines.push_back(l);
             return lines;
         }())
        EXPECT_THAT(line, HasSubstr("error"));
    EXPECT_EQ(e.log, (build / "build.log").string());
    EXPECT_FALSE(fs::exists(runtime));
    EXPECT_FALSE(fs::exists(build / "state.json"));
    EXPECT_TRUE(fs::exists(build / "generated" / "default" / "sources.cmake"));
    // The key file marks an object as finished, so a source that failed must not have one;
    // otherwise the next build would skip it.
    EXPECT_FALSE(fs::exists(build / "obj" / "src" / "part_0005.cpp.o.key"));
    EXPECT_NE(std::find(events.begin(), events.end(), "compiling 0/13"), events.end());
    // How many steps finish before the failure can vary between runs, so only the beginning of the
    // last event is compared.
    EXPECT_EQ(events.back().rfind("compiling", 0), 0u);

    // Mended: only what has no key yet is compiled.
    int kept = 0;
    // Counted on disk because the number of finished objects is not fixed. If 12 were kept, for
    // example, the mended build must compile 13 - 12 = 1.
    for (const auto& entry : fs::recursive_directory_iterator(build / "obj"))
        kept += entry.path().string().ends_with(".cpp.o.key");
    EXPECT_GE(kept, 1);
    options.fault = "none";
    testing_support::rewrite_kit_description(kit, options);
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(compiles(), 13 - kept);
    EXPECT_EQ(precompiles(), 0);
    EXPECT_THAT(run_runtime(), HasSubstr("parts 12"));
}

// Makes the generator go wrong in one way per case and compares the whole error. Each case must
// stop in the translating phase, before "compiling 0/N" is reported.
TEST_F(KitBuild, GeneratorFaults) {
    struct Case {
        const char* fault;
        const char* error;
    };
    const std::string log = (build / "build.log").string();
    // First, while no earlier run left a source list behind.
    const Case cases[] = {
        {"no-list", R"({"kind":"io","detail":"No such file or directory"})"},
        {"no-sources", R"({"kind":"stepFailed","detail":{"phase":"translating","summary":"codegen listed no sources","log":"LOG"}})"},
        {"exit", R"({"kind":"stepFailed","detail":{"phase":"translating","summary":"codegen: error: failing on request","log":"LOG"}})"},
        {"escape", R"({"kind":"stepFailed","detail":{"phase":"translating","summary":"codegen listed a source outside its folder: ../outside.cpp","log":"LOG"}})"},
        {"not-utf8", R"({"kind":"io","detail":"stream did not contain valid UTF-8"})"},
    };
    for (const auto& c : cases) {
        options.fault = c.fault;
        testing_support::rewrite_kit_description(kit, options);
        std::string want = c.error;
        // The log's path differs from run to run, so the table holds the mark LOG instead. The io
        // cases name no log and stay unchanged.
        if (auto at = want.find("LOG"); at != std::string::npos) want.replace(at, 3, log);
        EXPECT_EQ(error_json(build_now()), want) << c.fault;
        EXPECT_EQ(events.back(), "translating 0/0");
        EXPECT_EQ(compiles(), 0);
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "data" / "build" / "outside.cpp.o"));
}

// Walks through the refusals that come before any real work, then a disc image that cannot be
// read. The old text in build.log shows that an early refusal leaves the last build's log alone.
TEST_F(KitBuild, InputChecksAndOneBuildAtATime) {
    testing_support::write_file(build / "build.log", "previous build\n");

    // No compiler: refused after the first event, before the log is touched.
    {
        // Limited to this block, because the later builds need PATH again to find the compiler.
        testing_support::ScopedEnv env;
        env.unset("PATH");
        EXPECT_EQ(error_json(build_now()), R"({"kind":"noCompiler"})");
    }
    EXPECT_EQ(events, std::vector<std::string>{"preparing 0/0"});
    EXPECT_EQ(read_file(build / "build.log"), "previous build\n");

    auto unknown = builder::build_runtime(paths(), "stonereach3/other.toml", "x", [](auto&) {});
    EXPECT_EQ(error_json(unknown), R"({"kind":"unsupportedGame"})");
    // Nothing follows the slash, so the manifest's file name is empty; it is refused like an
    // unknown one.
    unknown = builder::build_runtime(paths(), "stonereach3/", "x", [](auto&) {});
    EXPECT_EQ(error_json(unknown), R"({"kind":"unsupportedGame"})");
    fs::remove(kit / "kit.json");
    EXPECT_EQ(error_json(build_now()), R"({"kind":"noKit"})");
    EXPECT_EQ(read_file(build / "build.log"), "previous build\n");
    testing_support::rewrite_kit_description(kit, options);

    // A build already running in this process, or in another launcher process.
    builder::BUILD_RUNNING = true;
    EXPECT_EQ(error_json(build_now()), R"({"kind":"alreadyRunning"})");
    // The refused build must not clear a flag that belongs to the running one. It also reports no
    // event, not even "preparing".
    EXPECT_TRUE(builder::BUILD_RUNNING);
    EXPECT_TRUE(events.empty());
    // The flag is global to the process, so leaving it set would make every later build here fail
    // with alreadyRunning.
    builder::BUILD_RUNNING = false;
    {
        auto other = builder::lock_runtime(runtime);
        ASSERT_TRUE(other);
        EXPECT_EQ(error_json(build_now()), R"({"kind":"alreadyRunning"})");
        // Here the build was stopped by the runtime lock, after its own flag check had passed, and
        // the flag must be clear again or no further build could start.
        EXPECT_FALSE(builder::BUILD_RUNNING);
    }

    // A disc image that cannot be read fails the translating step.
    testing_support::write_file(tmp.path() / "game.iso", "image");
    game = tmp.path() / "game.iso";
    auto damaged = error_json(build_now());
    EXPECT_THAT(damaged, testing::StartsWith(
                             R"({"kind":"stepFailed","detail":{"phase":"translating","summary":"could not read the disc image: )"))
        << damaged;
    EXPECT_FALSE(builder::BUILD_RUNNING);
}

// The image names the file in capitals, yet it must be found and stored as default.xex. The
// program's output equals that of the build from a game folder, digest included.
TEST_F(KitBuild, ADiscImageGivesItsDefaultXex) {
    testing_support::DiscLayout layout;
    layout.partition_offset = 0;
    layout.root = {testing_support::DiscNode::file("DEFAULT.XEX", xex)};
    testing_support::write_disc_image(tmp.path() / "game.iso", layout);
    game = tmp.path() / "game.iso";
    ASSERT_EQ(error_json(build_now()), "ok");
    EXPECT_EQ(read_file(build / "game" / "default.xex"), xex);
    EXPECT_EQ(run_runtime(), "orvan test runtime\nparts 8 sum 8120 xex db7065fdcd667ef\n");
}

TEST(KitBuildParts, SourceList) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // The prefix has 26 bytes, so the bare name ".cpp" just reaches the minimum of 30. "a.cpp)" is
    // dropped because the bracket belongs to the word, while a bracket on its own line does no
    // harm. The no-break space and the ideographic space separate words too.
    const Case cases[] = {
        {"set(S\n ${CMAKE_CURRENT_LIST_DIR}/a.cpp\n ${CMAKE_CURRENT_LIST_DIR}/a.cpp ${CMAKE_CURRENT_LIST_DIR}/b.cpp\n)",
         {"a.cpp", "b.cpp"}},
        {"${CMAKE_CURRENT_LIST_DIR}/a.cpp ${CMAKE_CURRENT_LIST_DIR}/b.cpp ${CMAKE_CURRENT_LIST_DIR}/a.cpp", {"a.cpp", "b.cpp"}},
        {"${OTHER_DIR}/abcdefghijk.cpp ${CMAKE_CURRENT_LIST_DIR}/a.cc ${CMAKE_CURRENT_LIST_DIR}/a.cpp)", {}},
        {"${CMAKE_CURRENT_LIST_DIR}/.cpp ${CMAKE_CURRENT_LIST_DIR}/x.cp", {".cpp"}},
        {"${CMAKE_CURRENT_LIST_DIR}/dir/x.cpp\u00a0${CMAKE_CURRENT_LIST_DIR}/y.cpp\u3000${CMAKE_CURRENT_LIST_DIR}/z.cpp",
         {"dir/x.cpp", "y.cpp", "z.cpp"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(builder::read_sources_list(c.text), c.names) << c.text;
}

} // namespace
