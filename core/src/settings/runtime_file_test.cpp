/*
 * Checks the runtime settings file's reading and saving rules, mostly by comparing whole texts
 * before and after an edit. The editing and reading rules run on strings in memory through tables
 * of cases, and the last two tests go through real files in a temporary folder. The expected texts
 * fix the order of keys, comments, line endings and the header, so a change to the order of the
 * edits shows up here.
 */
#include "settings/runtime_file.hpp"

#include "settings/launcher_file.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

namespace {

using settings::Settings;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Expects bare line feeds; a text that already had carriage returns would get them doubled.
std::string crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Several values differ from what is saved, so the conversions show: the padded name becomes
// "Ann", "f5" becomes "F5", DEU becomes 3 and 24, and the account becomes network_mode "online".
Settings sample_settings() {
    Settings s;
    s.game_folder = "/games/sr3";
    s.user_name = "  Ann \t";
    s.fullscreen = true;
    s.graphics.render_resolution = "3840x2160";
    s.game_language = "DEU";
    s.account = "tavrine";
    s.overlay_key = "f5";
    return s;
}

// A file as a player or the in-game menu might leave it.
const std::string HAND_WRITTEN = R"(# My settings
# second comment line

window_title = "Stonereach"   # unknown key, inline comment
fullscreen = "false"          # wrong type
user_name = 'Old Name'
draw_resolution_scale_x = 2
mouse_sensitivity = 1.5
texture_cache_memory_limit_soft = 512

hotkeys = [
  "F1",   # first
  "F2",
]
render_resolution = "1280x720" # chosen in game

[audio]
volume = 80
# trailing comment
)";

// Changed values stay on their lines with the comments behind them, and the two legacy keys are
// gone. The six new keys stand before [audio], because below that header they would belong to the
// table instead of the root.
const std::string HAND_WRITTEN_SAVED = R"(# My settings
# second comment line

window_title = "Stonereach"   # unknown key, inline comment
fullscreen = true          # wrong type
user_name = "Ann"
mouse_sensitivity = 1.5

hotkeys = [
  "F1",   # first
  "F2",
]
render_resolution = "3840x2160" # chosen in game
gpu_plugin = "xenos"
game_data_root = "/games/sr3"
user_language = 3
user_country = 24
network_mode = "online"
bind_tavrine_overlay = "F5"

[audio]
volume = 80
# trailing comment
)";

// The header is spelled out instead of taken from RUNTIME_FILE_HEADER, so a change to that
// constant fails the comparison.
const std::string FRESH_SAVED = R"(# Orvan runtime settings.
#
# Written by the launcher and by the in-game settings menu (F4). Every key is a runtime setting
# (cvar) name; orvan.default.toml, beside the runtime, documents all of them.

gpu_plugin = "xenos"
fullscreen = true
game_data_root = "/games/sr3"
user_name = "Ann"
user_language = 3
user_country = 24
render_resolution = "3840x2160"
network_mode = "online"
bind_tavrine_overlay = "F5"
)";

TEST(RuntimeFile, SaveChangesOnlyTheLaunchersKeys) {
    // The first two texts are blank and must give the same fresh file. The last two repeat the
    // hand-written one with CRLF line ends, then with a UTF-8 byte order mark as well, and both
    // must survive, also on the added lines.
    const std::pair<std::string, std::string> goldens[] = {
        {"", FRESH_SAVED},
        {" \n\t\n", FRESH_SAVED},
        {HAND_WRITTEN, HAND_WRITTEN_SAVED},
        {crlf(HAND_WRITTEN), crlf(HAND_WRITTEN_SAVED)},
        {"\xEF\xBB\xBF" + crlf(HAND_WRITTEN), "\xEF\xBB\xBF" + crlf(HAND_WRITTEN_SAVED)},
    };
    for (const auto& [before, after] : goldens) {
        auto saved = settings::edit_runtime_text(before, sample_settings(), "orvan.toml");
        // Stops the test on an error, since the lines below dereference the result.
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, after);
        // Editing the result again proves that the header is not repeated and that the keys added
        // the first time are found and set in place.
        auto again = settings::edit_runtime_text(*saved, sample_settings(), "orvan.toml");
        EXPECT_EQ(again, *saved) << "a second save changes nothing";
    }
}

TEST(RuntimeFile, SaveSetsAndRemovesKeysByTheirRules) {
    struct Case {
        const char* name;
        std::string before;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(Settings&);
        std::string after;
    };
    // What every save of the default settings writes.
    const std::string base = "gpu_plugin = \"xenos\"\nfullscreen = true\n";
    // Kept apart from base because the language and country lines fall between the two, and
    // because a text that already has the overlay key keeps it in its old place.
    const std::string overlay = "bind_tavrine_overlay = \"F1\"\n";
    // A line such as "x = 0" keeps the text from being blank, which would bring in the header. In
    // the blank name case, U+3000 is a wide space that the trimming must remove as well as the
    // ASCII ones.
    const Case cases[] = {
        {"defaults", "x = 0\n", [](Settings&) {}, "x = 0\n" + base + overlay},
        {"INT has no country", "user_country = 9\n", [](Settings& s) { s.game_language = "INT"; },
         base + "user_language = 1\n" + overlay},
        {"ESM", "x = 0\n", [](Settings& s) { s.game_language = "ESM"; },
         "x = 0\n" + base + "user_language = 5\nuser_country = 71\n" + overlay},
        {"lower-case code removes both", "user_language = 3\nuser_country = 24\n",
         [](Settings& s) { s.game_language = "deu"; }, base + overlay},
        {"blank user name is removed", "user_name = 'x'\n", [](Settings& s) { s.user_name = " \u3000 "; },
         base + overlay},
        {"null game folder and resolution remove them", "game_data_root = '/g'\nrender_resolution = 'auto'\n",
         [](Settings&) {}, base + overlay},
        {"unknown account leaves network_mode", "network_mode = 'lan'\n", [](Settings& s) { s.account = "guest"; },
         "network_mode = 'lan'\n" + base + overlay},
        {"null account leaves no network_mode", "x = 0\n", [](Settings&) {}, "x = 0\n" + base + overlay},
        {"local account", "network_mode = 'online'\n", [](Settings& s) { s.account = "local"; },
         "network_mode = \"system_link\"\n" + base + overlay},
        {"lower-case F10, replaced in place", "bind_tavrine_overlay = 'F2'\nx = 0\n",
         [](Settings& s) { s.overlay_key = "f10"; }, "bind_tavrine_overlay = \"F10\"\nx = 0\n" + base},
        {"legacy keys go", "draw_resolution_scale_x = 1\ndraw_resolution_scale_y = 1\n"
                           "texture_cache_memory_limit_soft = 1\ntexture_cache_memory_limit_hard = 2\n",
         [](Settings&) {}, base + overlay},
    };
    for (const auto& c : cases) {
        // Every case starts from fresh defaults, so one case's change cannot reach the next.
        Settings s;
        c.change(s);
        // An error result compares unequal to the expected text, so a failed edit fails here
        // without a check of its own.
        EXPECT_EQ(settings::edit_runtime_text(c.before, s, "orvan.toml"), c.after) << c.name;
    }
}

TEST(RuntimeFile, OverlayKeysAndConsoleLocales) {
    // Covers F1 to F12 and one past the end. The padded " F2" and "F2 " must fall back to F1,
    // which shows that nothing is trimmed.
    const std::pair<std::optional<std::string>, std::string> keys[] = {
        {"F1", "F1"}, {"f2", "F2"},  {"F3", "F1"},  {"F4", "F1"},  {"f5", "F5"},   {"F6", "F6"},
        {"F7", "F1"}, {"F8", "F8"},  {"F9", "F9"},  {"f10", "F10"}, {"F11", "F11"}, {"f12", "F12"},
        {" F2", "F1"}, {"F2 ", "F1"}, {"F13", "F1"}, {"", "F1"},    {std::nullopt, "F1"},
    };
    for (const auto& [given, expected] : keys)
        EXPECT_EQ(settings::normalize_overlay_key(given), expected) << given.value_or("(none)");

    struct Locale {
        std::optional<std::string> code;
        std::optional<std::int64_t> language, country;
    };
    // Repeats the numbers by hand, so a slip in the table under test is caught. "deu", "ENG" and
    // "DEU " must find no row: the match is exact in case and length.
    const Locale locales[] = {
        {"INT", 1, std::nullopt}, {"CZE", 1, 23}, {"HUN", 1, 42}, {"JPN", 2, 53}, {"DEU", 3, 24},
        {"FRA", 4, 34},           {"ESN", 5, 31}, {"ESM", 5, 71}, {"ITA", 6, 50}, {"KOR", 7, 56},
        {"CHN", 8, 101},          {"PTB", 9, 13}, {"POL", 11, 82}, {"RUS", 12, 88},
        {"deu", std::nullopt, std::nullopt}, {"ENG", std::nullopt, std::nullopt}, {"DEU ", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& l : locales) {
        auto got = settings::console_locale(l.code);
        EXPECT_EQ(got.language, l.language) << l.code.value_or("(none)");
        EXPECT_EQ(got.country, l.country) << l.code.value_or("(none)");
    }
}

TEST(RuntimeFile, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        bool resolution_auto;
        settings::RuntimeFields expected;
    };
    // The expected fields are given by position: game folder, user name, fullscreen, resolution,
    // overlay key. Swapping two members of the same type in RuntimeFields would still compile but
    // mix up these rows. The name " Bo " keeps its spaces, because trimming belongs to the save
    // and not to the reading.
    const Case cases[] = {
        {"empty", "", true, {std::nullopt, std::nullopt, true, std::nullopt, "F1"}},
        {"all present", "game_data_root = '/g'\nuser_name = ' Bo '\nfullscreen = false\n"
                        "render_resolution = '2560x1440'\nbind_tavrine_overlay = 'f11'\n",
         true, {"/g", " Bo ", false, "2560x1440", "F11"}},
        {"other types count as absent", "game_data_root = 1\nuser_name = true\nfullscreen = 'false'\n"
                                        "render_resolution = 2\nbind_tavrine_overlay = 12\n",
         false, {std::nullopt, std::nullopt, true, std::nullopt, "F1"}},
        {"legacy scale with resolution_auto", "draw_resolution_scale_x = 7\n", true,
         {std::nullopt, std::nullopt, true, "auto", "F1"}},
        {"legacy scale 1", "draw_resolution_scale_x = 1\n", false, {std::nullopt, std::nullopt, true, "1280x720", "F1"}},
        {"legacy scale 2", "draw_resolution_scale_x = 2\n", false, {std::nullopt, std::nullopt, true, "2560x1440", "F1"}},
        {"legacy scale 3", "draw_resolution_scale_x = 3\n", false, {std::nullopt, std::nullopt, true, "3840x2160", "F1"}},
        {"legacy scale 4", "draw_resolution_scale_x = 4\n", false, {std::nullopt, std::nullopt, true, std::nullopt, "F1"}},
        {"legacy scale as text", "draw_resolution_scale_x = '2'\n", true, {std::nullopt, std::nullopt, true, std::nullopt, "F1"}},
        {"render_resolution wins", "draw_resolution_scale_x = 2\nrender_resolution = '1280x720'\n", false,
         {std::nullopt, std::nullopt, true, "1280x720", "F1"}},
        {"keys under a table are not read", "[video]\nfullscreen = false\n", true,
         {std::nullopt, std::nullopt, true, std::nullopt, "F1"}},
    };
    for (const auto& c : cases) {
        auto table = settings::read_root_table(c.text);
        ASSERT_TRUE(table) << c.name;
        auto got = settings::runtime_fields(*table, c.resolution_auto);
        // RuntimeFields defines no equality, so a field added to it needs its own line here.
        EXPECT_EQ(got.game_folder, c.expected.game_folder) << c.name;
        EXPECT_EQ(got.user_name, c.expected.user_name) << c.name;
        EXPECT_EQ(got.fullscreen, c.expected.fullscreen) << c.name;
        EXPECT_EQ(got.render_resolution, c.expected.render_resolution) << c.name;
        EXPECT_EQ(got.overlay_key, c.expected.overlay_key) << c.name;
    }
}

TEST(RuntimeFile, InvalidTomlNamesThePathAndIsLeftUntouched) {
    TempDir dir;
    fs::path file = dir.path() / "runtime/orvan.toml";
    // The value is missing on the third line, which is the line the message must name.
    const std::string broken = "# mine\nfullscreen = true\nuser_name = \n";
    write_file(file, broken);
    auto saved = settings::save_runtime_file(file, sample_settings());
    ASSERT_FALSE(saved);
    // The check stops before the column number, so it does not depend on where in the line the
    // parser reports the error.
    EXPECT_TRUE(saved.error().starts_with(file.string() + " is not valid TOML: TOML parse error at line 3, column "))
        << saved.error();
    // Reading uses read_root_table and saving uses parse_document; both must report the same fault
    // in the same words.
    EXPECT_EQ(settings::read_runtime_file(file).error(), saved.error());
    EXPECT_EQ(settings::read_text_or_empty(file), broken);
    // The save ends at the parse error, before write_atomically is called, so nothing may be left
    // beside the file either.
    EXPECT_FALSE(fs::exists(dir.path() / "runtime/orvan.toml.tmp"));
}

TEST(RuntimeFile, SaveCreatesTheRuntimeFolder) {
    TempDir dir;
    // The test does not create the runtime folder, so the save has to.
    fs::path file = dir.path() / "runtime/orvan.toml";
    ASSERT_TRUE(settings::save_runtime_file(file, sample_settings()));
    EXPECT_EQ(settings::read_text_or_empty(file), FRESH_SAVED);
    // A missing file is no error and reads as a table without keys.
    EXPECT_EQ(settings::read_runtime_file(dir.path() / "missing.toml")->size(), 0u);
}

} // namespace
