/*
 * Checks template expansion, normalized command lines, the link response file, summaries and the
 * running of steps. The pure functions are tested with tables of input and expected result, the
 * others by comparing whole files written to a temporary folder. The last test sends several steps
 * to one log and compares its full content, so the order of those calls is part of what it
 * expects.
 */
#include "build/kit_steps.hpp"

#include "platform/files.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using testing_support::TempDir;

TEST(KitSteps, PlaceholderExpansion) {
    const Args cxx{"/usr/bin/clang++-19", "--driver-mode=g++"};
    auto common = builder::placeholders("/k", "/b/generated/default", "/b", {{"{pch}", "/b/obj/orvan_pch.pch"}});
    // Three folder pairs plus the one passed in; the next line relies on "{generated}" being
    // second.
    ASSERT_EQ(common.size(), 4u);
    EXPECT_EQ(common[1], (std::pair<std::string, std::string>{"{generated}", "/b/generated/default"}));

    struct Case {
        Args template_args;
        Args objects;
        builder::Placeholders values;
        Args expected;
    };
    // An "{objects}" with no objects vanishes instead of leaving an empty argument, while an empty
    // template argument is kept. In the row with "/k/{workdir}", "-I{kit}" first becomes
    // "-I/k/{workdir}" and then "-I/k//b", as "{workdir}" is applied later. In the last row
    // "{kit}" has already been applied when "/b/{kit}" is put in, so it stays.
    const Case cases[] = {
        {{"{cxx}", "-c"}, {}, common, {"/usr/bin/clang++-19", "--driver-mode=g++", "-c"}},
        {{"x{cxx}", "{objects}", "-o"}, {}, common, {"x{cxx}", "-o"}},
        {{"{objects}"}, {"@/b/link-objects.rsp"}, common, {"@/b/link-objects.rsp"}},
        {{"-I{kit}/include", "-include-pch", "{pch}"}, {}, common, {"-I/k/include", "-include-pch", "/b/obj/orvan_pch.pch"}},
        {{"{kit}{kit}", "{unknown}", ""}, {}, common, {"/k/k", "{unknown}", ""}},
        // A value holding a later placeholder's name is expanded again; an earlier one is not.
        {{"-I{kit}"}, {}, builder::placeholders("/k/{workdir}", "/g", "/b"), {"-I/k//b"}},
        {{"{workdir}"}, {}, builder::placeholders("/k", "/g", "/b/{kit}"), {"/b/{kit}"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(builder::expand_command(c.template_args, cxx, c.objects, c.values), c.expected);
}

TEST(KitSteps, NormalizedCommandLineIsTheSameWhereverTheKitLies) {
    Args tmpl{"{cxx}", "-I{kit}/include", "-c", "{source}"};
    // Expands and normalizes with the same kit text, so only the kit's place differs between two
    // calls.
    auto at = [&](const std::string& kit) {
        auto args = builder::expand_command(tmpl, {"cc"}, {}, builder::placeholders(kit, "/b/g", "/b", {{"{source}", "/b/g/a.cpp"}}));
        return builder::normalized_command_line(args, kit);
    };
    EXPECT_EQ(at("/opt/kit"), "cc -I{kit}/include -c /b/g/a.cpp");
    // This kit path holds a space, which disappears with the rest of the path.
    EXPECT_EQ(at("/home/me/other kit"), at("/opt/kit"));
}

TEST(KitSteps, ResponseFileQuotesForTheGnuReader) {
    TempDir tmp;
    // Without the C++ escapes the second name is we\ird "name".o, which has a backslash, a space
    // and quotes.
    auto args = builder::write_link_response_file(tmp.path(), {"/b/obj/a.cpp.o", "/b/obj/we\\ird \"name\".o"});
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, Args{"@" + (tmp.path() / "link-objects.rsp").string()});
    EXPECT_EQ(platform::read_file_bytes(tmp.path() / "link-objects.rsp").value(),
              "\"/b/obj/a.cpp.o\"\n\"/b/obj/we\\\\ird \\\"name\\\".o\"\n");
    // The second call writes to the same file, so an empty list must replace the old content with
    // an empty file.
    ASSERT_TRUE(builder::write_link_response_file(tmp.path(), {}));
    EXPECT_EQ(platform::read_file_bytes(tmp.path() / "link-objects.rsp").value(), "");
    // The build folder is not created on demand; a missing one is an error.
    EXPECT_FALSE(builder::write_link_response_file(tmp.path() / "missing", {"a"}));
}

TEST(KitSteps, Summaries) {
    struct Case {
        const char* output;
        const char* summary;
    };
    // The first row has seven "error" lines and keeps five, skipping "b" and "c" and dropping the
    // carriage return after "error 2". The third row has no lowercase "error", so its lines come
    // from the fallback to the first five.
    const Case cases[] = {
        {"a error 1\nb\nerror 2\r\nerror 3\nerror 4\nc\nerror 5\nerror 6\nerror 7\n", "a error 1\nerror 2\nerror 3\nerror 4\nerror 5"},
        {"l1\nl2\nl3\nl4\nl5\nl6\n", "l1\nl2\nl3\nl4\nl5"},
        {"Error: capital\nERROR too\nfine", "Error: capital\nERROR too\nfine"},
        {"one line, no end", "one line, no end"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(builder::step_summary(c.output), c.summary) << c.output;
}

TEST(KitSteps, RunStepLogsAndSummarises) {
    TempDir tmp;
    builder::BuildLog log;
    ASSERT_FALSE(log.create(tmp.path() / "build.log"));
    const std::string script = std::string(ORVAN_TEST_PROGRAMS_DIR) + "/test-child_script";

    EXPECT_EQ(builder::run_step(log, {script, "out", "hello"}, tmp.path()), std::nullopt);
    // The output is "x" and then the error line; only the latter reaches the summary.
    auto failed = builder::run_step(log, {script, "out", "x", "err", "an error here", "exit", "2"}, tmp.path());
    EXPECT_EQ(failed, "an error here");
    auto missing = builder::run_step(log, {"/nonexistent/tool", "a b"}, tmp.path());
    ASSERT_TRUE(missing);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the end of the message open.
    EXPECT_EQ(missing->rfind("cannot run /nonexistent/tool: No such file or directory", 0), 0u) << *missing;
    EXPECT_EQ(builder::run_step(log, {}, tmp.path()), "the kit gave an empty command");

    // The tool that could not start leaves just its command line, with "a b" unquoted, and the
    // empty command leaves "$ ".
    EXPECT_EQ(platform::read_file_bytes(tmp.path() / "build.log").value(),
              "$ " + script + " out hello\nhello\n" +
              "$ " + script + " out x err an error here exit 2\nx\nan error here\n" +
              "$ /nonexistent/tool a b\n$ \n");

    // The step runs in the given folder, and creating the log again empties it.
    ASSERT_FALSE(log.create(tmp.path() / "build.log"));
    // The exit code 1 is deliberate: a step's output comes back only when it fails. The expected
    // folder is made canonical because the temporary folder may be reached through a link.
    auto pwd = builder::run_step(log, {"/bin/sh", "-c", "pwd; exit 1"}, tmp.path());
    EXPECT_EQ(pwd, fs::canonical(tmp.path()).string());
}

} // namespace
