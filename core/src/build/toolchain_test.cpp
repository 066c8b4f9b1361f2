#include "build/toolchain.hpp"

#include "temp_env.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// Places a stand-in compiler named `name` in `folder` that reports `version_line` (and exits with `code`).
fs::path fake_compiler(const fs::path& folder, const std::string& name, const std::string& version_line,
                       int code = 0) {
    // The answers lie next to the link and carry its name, so links to the same program can report
    // different versions.
    fs::create_directories(folder);
    auto link = folder / name;
    // Throws when the link exists already, so a name can be placed once per folder.
    fs::create_symlink(fs::path(ORVAN_TEST_PROGRAMS_DIR) / "test-fake_compiler", link);
    write_file(link.string() + ".out", version_line + "\nTarget: x86_64-pc-linux-gnu\n");
    if (code) write_file(link.string() + ".code", std::to_string(code));
    return link;
}

TEST(Toolchain, VersionLinesGiveTheDisplayTextAndMajor) {
    struct Case {
        const char* output;
        const char* display; // nullptr: the candidate is dropped
        std::uint32_t major;
    };
    // The first line alone counts, which is why a leading newline drops the candidate, and the
    // first version marker in it wins. The major must fit 32 bits: 4294967295 is accepted and
    // 4294967296 is dropped. A leading plus is kept in the display text and ignored in the number.
    const Case cases[] = {
        {"Debian clang version 19.1.7 (3~deb12u1)\nTarget: x", "clang 19.1.7", 19},
        {"Apple clang version 15.0.0 (clang-1500.3.9.4)", "Apple clang 15.0.0", 15},
        {"clang version 20\r\n", "clang 20", 20},
        {"clang version +18.1.0", "clang +18.1.0", 18},
        {"clang version   21.0.0git  ", "clang 21.0.0git", 21},
        {"clang version 19.1.0 clang version 20.0.0", "clang 19.1.0", 19},
        {"gcc version 12.2.0", nullptr, 0},
        {"clang version ", nullptr, 0},
        {"clang version x.1", nullptr, 0},
        {"clang version 4294967296.0", nullptr, 0},
        {"clang version 4294967295.0", "clang 4294967295.0", 4294967295u},
        {"\nclang version 19.1.0", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        auto info = toolchain::parse_version_output(c.output);
        if (!c.display) {
            EXPECT_FALSE(info) << c.output;
            continue;
        }
        // Ends the test on a missing result, because the lines below dereference it.
        ASSERT_TRUE(info) << c.output;
        EXPECT_EQ(info->display, c.display);
        EXPECT_EQ(info->major, c.major);
    }
}

TEST(Toolchain, SearchOrderAndChoice) {
    TempDir tmp;
    auto a = tmp.path() / "a", b = tmp.path() / "b", llvm = tmp.path() / "llvm";

    // Nothing at all without PATH, even with a compiler in the LLVM folder.
    fake_compiler(llvm, "clang++", "clang version 20.1.0");
    EXPECT_FALSE(toolchain::find_compiler_in({std::nullopt, {llvm}}));

    // The LLVM folder is searched after every PATH entry.
    auto found = toolchain::find_compiler_in({a.string() + ":" + b.string(), {llvm}});
    // Neither a nor b has been created yet, so this also shows that PATH entries naming missing
    // folders are passed over.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->command, std::vector<std::string>{(llvm / "clang++").string()});
    EXPECT_EQ(found->display, "clang 20.1.0");

    // The first folder holding a name is the only one asked for it.
    fake_compiler(a, "clang++", "clang version 17.0.6");
    // The 17 in folder a hides the 20 in the LLVM folder because both are called clang++. It is
    // chosen although it is below MINIMUM_MAJOR: the search does not apply that limit, the probe
    // does.
    found = toolchain::find_compiler_in({a.string() + ":" + b.string(), {llvm}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->display, "clang 17.0.6");

    // A higher major under a versioned name wins; equal majors go to the later name.
    fake_compiler(b, "clang++-18", "clang version 18.1.8");
    found = toolchain::find_compiler_in({a.string() + ":" + b.string(), {}});
    EXPECT_EQ(found->command.front(), (b / "clang++-18").string());
    // The number in the file name does not count, only the reported one: clang++-21 says 17 and
    // loses. clang++-19 and clang++-18 both report major 18, and clang++-18 comes later in the
    // list of names, which runs from 30 down to 18.
    fake_compiler(b, "clang++-21", "clang version 17.0.0");
    fake_compiler(b, "clang++-19", "Ubuntu clang version 18.0.1");
    found = toolchain::find_compiler_in({a.string() + ":" + b.string(), {}});
    EXPECT_EQ(found->command.front(), (b / "clang++-18").string());

    // A version query that fails drops that name only.
    fake_compiler(b, "clang++-25", "clang version 25.0.0", 1);
    fake_compiler(b, "clang++-24", "no marker here");
    // Name 25 prints a good version but exits with 1, and name 24 exits with 0 but prints no
    // version. Both are dropped, and the earlier winner stays.
    found = toolchain::find_compiler_in({a.string() + ":" + b.string(), {}});
    EXPECT_EQ(found->display, "clang 18.1.8");

    // A folder of that name is no candidate; an empty PATH entry is not the current folder.
    fs::create_directories(a / "clang++-30");
    ScopedEnv env;
    auto cwd = fs::current_path();
    fake_compiler(tmp.path() / "cwd", "clang++-29", "clang version 29.0.0");
    // The current folder belongs to the whole process, so it is put back right after the search
    // and before the temporary folder goes away.
    fs::current_path(tmp.path() / "cwd");
    // The path has one empty entry in front and two behind. Were one of them read as the current
    // folder, clang++-29 would win with major 29 instead of the 17 from folder a.
    found = toolchain::find_compiler_in({":" + a.string() + "::", {}});
    fs::current_path(cwd);
    EXPECT_EQ(found->display, "clang 17.0.6");
}

TEST(Toolchain, ProbeOfTheRealCompilers) {
    TempDir tmp;
    ScopedEnv env;
    // Sends the probe's private folder into this test's own one, so that the last check can see
    // anything left behind.
    env.set("TMPDIR", tmp.path().string());

    // Needs 19 to be the newest clang in /usr/bin. A plain clang++ of the same major does not
    // disturb the result, since the later name wins a tie.
    auto clang19 = toolchain::find_compiler_in({"/usr/bin", {}});
    ASSERT_TRUE(clang19) << "clang++-19 is installed by scripts/install-deps";
    EXPECT_EQ(clang19->major, 19u);
    EXPECT_EQ(clang19->command.front(), "/usr/bin/clang++-19");
    auto probe = toolchain::probe_compiler(*clang19);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(*probe, clang19->display);
    // Uses the real PATH and LLVM folders, so those must lead to a clang 19 as well.
    EXPECT_EQ(toolchain::ensure_compiler().value().display.substr(0, 9), "clang 19.");

    // clang 14 knows no -std=gnu++23: of its many lines of complaint the first three make the problem.
    toolchain::Compiler pretend{{"/usr/bin/clang++-14"}, "clang 18.0.0", 18};
    // The pretended major 18 gets clang 14 past the age check, so the refusal has to come from the
    // compiler itself.
    probe = toolchain::probe_compiler(pretend);
    ASSERT_FALSE(probe);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(probe.error().rfind("error: invalid value 'gnu++23' in '-std=gnu++23' note: use 'c++98' or 'c++03'", 0), 0u)
        << probe.error();
    EXPECT_EQ(std::count(probe.error().begin(), probe.error().end(), '\n'), 0);
    // The beginning checked above holds two colons and the third line adds one. A fourth line of
    // the same form would raise the count.
    EXPECT_EQ(std::count(probe.error().begin(), probe.error().end(), ':'), 3) << probe.error();

    // Too old: refused without running anything.
    toolchain::Compiler old{{"/nonexistent/clang++"}, "clang 17.0.6", 17};
    // The program does not exist, so starting it would give the system error expected from the
    // next compiler. Getting the age message shows that the check comes first.
    EXPECT_EQ(toolchain::probe_compiler(old).error(), "clang 17.0.6 is older than clang 18");
    toolchain::Compiler absent{{"/nonexistent/clang++"}, "clang 19.0.0", 19};
    EXPECT_NE(toolchain::probe_compiler(absent).error().find("No such file"), std::string::npos);

    // No probe folder is left behind, whatever the outcome.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(Toolchain, ProbeFeedsTheSourceAndReportsThreeLinesOfErrors) {
    TempDir tmp;
    auto link = fake_compiler(tmp.path(), "clang++-19", "clang version 19.0.0");
    write_file(link.string() + ".probe-err", "e1\r\ne2\ne3\ne4\ne5\n");
    write_file(link.string() + ".probe-code", "1");
    auto compiler = toolchain::find_compiler_in({tmp.path().string(), {}});
    ASSERT_TRUE(compiler);
    // The carriage return after e1 is removed, the lines are joined with single spaces, and e4 and
    // e5 are cut off.
    EXPECT_EQ(toolchain::probe_compiler(*compiler).error(), "e1 e2 e3");
    write_file(link.string() + ".probe-err", "");
    // A compile that fails without a word is still a failure, with an empty problem text.
    EXPECT_EQ(toolchain::probe_compiler(*compiler).error(), "");
}

TEST(Toolchain, ReportWithPathLimitedToClang14) {
    TempDir tmp;
    fs::create_symlink("/usr/bin/clang++-14", tmp.path() / "clang++");
    // The single folder holds no apt-get, so the plan is manual even for root.
    auto plan = toolchain::install_plan_for(tmp.path().string(), true);
    auto report = toolchain::compiler_report_in({tmp.path().string(), {}}, plan);
    // Comparing the whole text also pins the order of the keys.
    EXPECT_EQ(toolchain::to_json(report).dump(),
              R"x({"status":"missing","found":"clang 14.0.6","problem":"clang 14.0.6 is older than clang 18",)x"
              R"x("install":{"kind":"manual"},"manual":"Install clang 18 or newer with the C++ standard library )x"
              R"x((on Debian or Ubuntu: apt-get install clang-19)","manualNote":null,"installerRunning":false})x");

    auto ready = toolchain::compiler_report_in({"/usr/bin", {}}, plan);
    auto json = toolchain::to_json(ready);
    // A ready report leaves out the install keys, although a plan was passed in.
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["status"], "ready");
    EXPECT_EQ(json["version"].get<std::string>().substr(0, 9), "clang 19.");

    // Without PATH nothing is searched, so there is neither a compiler to name nor a problem to
    // tell.
    auto none = toolchain::to_json(toolchain::compiler_report_in({std::nullopt, {"/usr/lib/llvm-19/bin"}}, plan));
    EXPECT_TRUE(none["found"].is_null());
    EXPECT_TRUE(none["problem"].is_null());
}

TEST(Toolchain, InstallPlans) {
    TempDir tmp;
    auto tools = tmp.path() / "tools";
    // An empty file will do, since planning looks the program up without running it.
    write_file(tools / "apt-get", "");
    auto elevate = tmp.path() / "elevate";
    write_file(elevate / "pkexec", "");
    const std::string both = tools.string() + ":" + elevate.string();

    struct Case {
        std::optional<std::string> path;
        bool root;
        const char* json;
        const char* manual; // nullptr: the manual advice
    };
    // Root needs apt-get alone and other users need pkexec too: the tools folder by itself gives a
    // manual plan without root, and pkexec by itself is no use even to root.
    const Case cases[] = {
        {both, true, R"({"kind":"packageManager","manager":"apt-get","command":["apt-get","install","-y","clang-19"]})",
         "apt-get install -y clang-19"},
        {both, false,
         R"({"kind":"packageManager","manager":"apt-get","command":["pkexec","apt-get","install","-y","clang-19"]})",
         "pkexec apt-get install -y clang-19"},
        {tools.string(), false, R"({"kind":"manual"})", nullptr},
        {elevate.string(), true, R"({"kind":"manual"})", nullptr},
        {std::nullopt, true, R"({"kind":"manual"})", nullptr},
    };
    for (const auto& c : cases) {
        auto plan = toolchain::install_plan_for(c.path, c.root);
        EXPECT_EQ(toolchain::to_json(plan).dump(), c.json);
        EXPECT_EQ(toolchain::manual_text(plan),
                  c.manual ? c.manual : "Install clang 18 or newer with the C++ standard library (on Debian or "
                                        "Ubuntu: apt-get install clang-19)");
    }
    EXPECT_EQ(toolchain::quote_argument("a b"), "\"a b\"");
    // A quote inside the word is neither escaped nor a reason to wrap it; a space is.
    EXPECT_EQ(toolchain::quote_argument("a\"b"), "a\"b");
}

TEST(Toolchain, InstallRunsThePlanAndIgnoresItsExitCode) {
    TempDir tmp;
    auto record = tmp.path() / "ran";
    write_file(tmp.path() / "bin" / "apt-get", "#!/bin/sh\necho \"$@\" >> '" + record.string() + "'\nexit 3\n");
    fs::permissions(tmp.path() / "bin" / "apt-get", fs::perms::owner_all);
    ScopedEnv env;
    // The script still works with this narrow PATH because it names /bin/sh in full and echo is
    // built into the shell.
    env.set("PATH", (tmp.path() / "bin").string());
    toolchain::InstallPlan plan{toolchain::InstallPlan::Kind::PackageManager, "apt-get",
                                toolchain::apt_install_command(true)};
    // The call waits for the script, so its record can be read straight away. The script's exit
    // code 3 still counts as success.
    ASSERT_TRUE(toolchain::run_install_plan(plan));
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "install -y clang-19");

    EXPECT_EQ(toolchain::run_install_plan({}).error(),
              "the compiler cannot be installed from the launcher on this system");
    // The plan keeps its PackageManager kind, so this failure comes from starting the command and
    // not from the manual check.
    plan.command = {"orvan-no-such-installer"};
    EXPECT_NE(toolchain::run_install_plan(plan).error().find("No such file"), std::string::npos);
}

} // namespace
