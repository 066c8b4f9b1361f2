/*
 * Checks the environment cleaning at two levels: a table of hand-written environments goes
 * straight through clean_child_environment, then a real child process is started from a command
 * prepared by child_command and its printed environment is searched. The second test changes this
 * process's own environment, because child_command takes its input from there.
 */
#include "platform/child_env.hpp"

#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Environment;

TEST(CleanChildEnvironment, FollowsTheApplicationImageRules) {
    struct Case {
        const char* name;
        Environment given;
        Environment expected;
    };
    // Expected variables stand in the order of the given ones, since the function walks its input
    // from front to back and appends what it keeps.
    const Case cases[] = {
        {"no APPDIR: unchanged, image variables included",
         {{"PATH", "/App/usr/bin:/usr/bin"}, {"OWD", "/home/p"}, {"GTK_THEME", "Adwaita"}},
         {{"PATH", "/App/usr/bin:/usr/bin"}, {"OWD", "/home/p"}, {"GTK_THEME", "Adwaita"}}},
        {"empty APPDIR: unchanged",
         {{"APPDIR", ""}, {"PATH", "/App/usr/bin"}, {"ARGV0", "x"}},
         {{"APPDIR", ""}, {"PATH", "/App/usr/bin"}, {"ARGV0", "x"}}},
        {"other letter case does not count",
         {{"appdir", "/App"}, {"PATH", "/App/usr/bin"}},
         {{"appdir", "/App"}, {"PATH", "/App/usr/bin"}}},
        {"entries under APPDIR and empty entries go, the rest keep their order",
         {{"PATH", "/App/usr/bin:/usr/bin::/opt/tools"}, {"APPDIR", "/App"}, {"HOME", "/home/p"}},
         {{"PATH", "/usr/bin:/opt/tools"}, {"HOME", "/home/p"}}},
        {"a list with nothing under APPDIR is left exactly, empty entries included",
         {{"APPDIR", "/App"}, {"PATH", "/usr/bin::/opt/tools"}},
         {{"PATH", "/usr/bin::/opt/tools"}}},
        {"a variable left with no entry is removed",
         {{"APPDIR", "/App"}, {"LD_LIBRARY_PATH", "/App/lib"}, {"LANG", "C"}},
         {{"LANG", "C"}}},
        {"whole components only: /AppX is not under /App",
         {{"APPDIR", "/App"}, {"PATH", "/AppX/bin:/App"}, {"XDG_DATA_DIRS", "/App/"}},
         {{"PATH", "/AppX/bin"}}},
        {"image variables go whatever their value",
         {{"OWD", "/home"}, {"APPDIR", "/App/"}, {"ARGV0", "orvan"}, {"APPIMAGE", "/x.AppImage"},
          {"GTK_THEME", "dark"}, {"GTK_PATH", "/usr/lib/gtk"}},
         {{"GTK_PATH", "/usr/lib/gtk"}}},
    };
    // The case name is printed on a mismatch, which tells the rows apart; a failing row does not
    // stop the later ones.
    for (const auto& c : cases) EXPECT_EQ(platform::clean_child_environment(c.given), c.expected) << c.name;
}

TEST(ChildCommand, ARealChildSeesTheCleanedEnvironment) {
    testing_support::ScopedEnv env;
    env.set("APPDIR", "/opt/orvan-image");
    // The first and third entries lie under APPDIR, the third by being equal to it, so only
    // "/usr/lib" should be left.
    env.set("ORVAN_TEST_LIST", "/opt/orvan-image/lib:/usr/lib:/opt/orvan-image");
    env.set("ORVAN_TEST_ONLY_IMAGE", "/opt/orvan-image/share");
    env.set("APPIMAGE", "/somewhere/orvan.AppImage");
    env.set("ORVAN_TEST_KEPT", "kept value");

    platform::Command command;
    command.program = std::string(ORVAN_TEST_PROGRAMS_DIR) + "/test-env_dump";
    command.args = {"with blank", "second"};
    auto prepared = platform::child_command(command);
    // This has to follow child_command, which replaces the command's whole environment and would
    // discard a variable set earlier.
    platform::set_env(*prepared.env, "ORVAN_LAUNCHER", "1");
    auto result = platform::run_to_end(prepared);
    // Stops here on failure, because the lines below read the output through the result.
    ASSERT_TRUE(result) << result.error();
    const std::string& out = result->out;
    // The line breaks on both sides pin the complete line, so a longer name or a leftover entry
    // would not match.
    EXPECT_NE(out.find("\nORVAN_TEST_LIST=/usr/lib\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nORVAN_TEST_KEPT=kept value\n"), std::string::npos);
    EXPECT_NE(out.find("\nORVAN_LAUNCHER=1\n"), std::string::npos);
    // The absence checks leave out the leading line break, so the name is also caught at the very
    // start of the output.
    EXPECT_EQ(out.find("ORVAN_TEST_ONLY_IMAGE="), std::string::npos);
    EXPECT_EQ(out.find("APPDIR="), std::string::npos);
    EXPECT_EQ(out.find("APPIMAGE="), std::string::npos);
    // The blank must stay inside the first argument rather than split it in two.
    EXPECT_NE(out.find("arg with blank\narg second\n"), std::string::npos);
    // The launcher's own environment is untouched.
    EXPECT_STREQ(std::getenv("APPDIR"), "/opt/orvan-image");
}

} // namespace
