/*
 * Checks the settings object in two ways. A table of JSON values goes through settings_from_json
 * and is compared with what to_json writes back, or with the refusal text. The fixture tests then
 * work on a runtime/orvan.toml and launcher.toml inside a temporary folder: they write raw TOML or
 * call the save functions, and look at what a load answers or at the bytes left on disk. Because
 * loads and saves touch both files, several tests damage just one of them to show which half fails
 * and what remains of the other.
 */
#include "settings/settings.hpp"

#include "settings/launcher_file.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using settings::Settings;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

// Every field differs from its default, so a field that a save or load drops comes back as the
// default and breaks the comparison. The quotes in the user name also make the round trip depend
// on correct escaping. A field added to Settings needs a non-default value here too.
Settings every_field_set() {
    Settings s;
    s.game_folder = "/games/Stonereach 3.iso";
    s.user_name = "Ann \"the\" Bold";
    s.fullscreen = false;
    s.graphics.render_resolution = "2560x1440";
    s.ui_language = "zh-Hant";
    s.game_language = "JPN";
    s.game_language_chosen = true;
    s.achievements_view = "grid";
    s.seen_release_notes = "0.6.14";
    s.gpu = "8f2c-uuid";
    s.saves_folder = "/ignored";
    s.minimize_while_playing = false;
    s.account = "tavrine";
    s.overlay_key = "F12";
    return s;
}

TEST(SettingsJson, ReadsTheObjectAndArrayForms) {
    struct Case {
        const char* name;
        Json value;
        std::string expected; // the settings written back as JSON, or the refusal
    };
    // Compared as text, so the key order counts as well as the values. uiLanguage is "en" because
    // the cases have to supply that required key; the struct's own default is "auto".
    const std::string defaults = R"({"gameFolder":null,"userName":null,"fullscreen":true,"graphics":{"renderResolution":null},)"
                                 R"("uiLanguage":"en","gameLanguage":null,"gameLanguageChosen":false,"achievementsView":"list",)"
                                 R"("seenReleaseNotes":null,"gpu":null,"savesFolder":"","minimizeWhilePlaying":true,)"
                                 R"("account":null,"overlayKey":"F1"})";
    // The value "GameFolder":1 shows that keys match by exact case: taken as gameFolder, the
    // number would be refused. Arrays of seven and fourteen are the accepted ends of the length
    // range, and six and fifteen lie just outside it. In the array form, graphics may itself be an
    // array, as [null] shows.
    const Case cases[] = {
        {"required keys only", Json::parse(R"({"uiLanguage":"en","fullscreen":true,"gameLanguageChosen":false})"),
         defaults},
        {"unknown keys ignored, nulls allowed",
         Json::parse(R"({"GameFolder":1,"gameFolder":null,"graphics":{},"uiLanguage":"en","fullscreen":true,)"
                     R"("gameLanguageChosen":false,"extra":[1]})"),
         defaults},
        {"every field", to_json(every_field_set()), to_json(every_field_set()).dump()},
        {"array of seven", Json::parse(R"([null,null,true,[null],"en",null,false])"), defaults},
        {"array of fourteen", Json::parse(R"(["/g","u",false,{"renderResolution":"auto"},"de","DEU",true,"grid",)"
                                          R"("1.0","gpu","/s",false,"local","F2"])"),
         R"({"gameFolder":"/g","userName":"u","fullscreen":false,"graphics":{"renderResolution":"auto"},)"
         R"("uiLanguage":"de","gameLanguage":"DEU","gameLanguageChosen":true,"achievementsView":"grid",)"
         R"("seenReleaseNotes":"1.0","gpu":"gpu","savesFolder":"/s","minimizeWhilePlaying":false,)"
         R"("account":"local","overlayKey":"F2"})"},
        {"missing uiLanguage", Json::parse(R"({"fullscreen":true,"gameLanguageChosen":false})"),
         "missing field `uiLanguage`"},
        {"missing fullscreen", Json::parse(R"({"uiLanguage":"en","gameLanguageChosen":false})"),
         "missing field `fullscreen`"},
        {"missing gameLanguageChosen", Json::parse(R"({"uiLanguage":"en","fullscreen":true})"),
         "missing field `gameLanguageChosen`"},
        {"null fullscreen", Json::parse(R"({"uiLanguage":"en","fullscreen":null,"gameLanguageChosen":false})"),
         "invalid type: null, expected a boolean"},
        {"null uiLanguage", Json::parse(R"({"uiLanguage":null,"fullscreen":true,"gameLanguageChosen":false})"),
         "invalid type: null, expected a string"},
        {"number for a text", Json::parse(R"({"uiLanguage":"en","fullscreen":true,"gameLanguageChosen":false,"gpu":3})"),
         "invalid type: integer `3`, expected a string"},
        {"null achievementsView",
         Json::parse(R"({"uiLanguage":"en","fullscreen":true,"gameLanguageChosen":false,"achievementsView":null})"),
         "invalid type: null, expected a string"},
        {"graphics as text",
         Json::parse(R"({"uiLanguage":"en","fullscreen":true,"gameLanguageChosen":false,"graphics":"x"})"),
         "invalid type: string \"x\", expected struct GraphicsValues"},
        {"graphics as an empty array",
         Json::parse(R"({"uiLanguage":"en","fullscreen":true,"gameLanguageChosen":false,"graphics":[]})"),
         "invalid length 0, expected struct GraphicsValues with 1 element"},
        {"graphics as a long array",
         Json::parse(R"({"uiLanguage":"en","fullscreen":true,"gameLanguageChosen":false,"graphics":["a","b"]})"),
         "invalid length 2, expected struct GraphicsValues with 1 element"},
        {"a text", Json("settings"), "invalid type: string \"settings\", expected struct Settings"},
        {"null", Json(nullptr), "invalid type: null, expected struct Settings"},
        {"array of six", Json::parse(R"([null,null,true,[null],"en",null])"),
         "invalid length 6, expected struct Settings with 14 elements"},
        {"array of fifteen", Json::parse(R"([null,null,true,[null],"en",null,false,"list",null,null,"",true,null,"F1",0])"),
         "invalid length 15, expected struct Settings with 14 elements"},
        {"array with a wrong type", Json::parse(R"([null,null,"yes",[null],"en",null,false])"),
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto read = settings::settings_from_json(c.value);
        // One column serves both outcomes: an accepted value is compared by its JSON text, a
        // refused one by its message.
        EXPECT_EQ(read ? to_json(*read).dump() : read.error(), c.expected) << c.name;
        // Only the verdict has to agree with settings_from_json here; the reason given by
        // check_settings_value is not compared.
        EXPECT_EQ(settings::check_settings_value(c.value).has_value(), read.has_value()) << c.name;
    }
}

// GoogleTest builds a new fixture object for each test, so no test sees files written by another.
class SettingsFiles : public ::testing::Test {
protected:
    // Must stay declared before paths, whose initializer calls dir.path(): members are initialized
    // in declaration order.
    TempDir dir;
    ScopedEnv env;
    settings::SettingsPaths paths{dir.path() / "runtime/orvan.toml", dir.path() / "launcher.toml"};
    // A fixed HOME makes the default saves folder predictable, since it is built below that
    // folder.
    void SetUp() override { env.set("HOME", "/home/p"); }
};

TEST_F(SettingsFiles, AFreshInstallationLoadsTheDefaults) {
    auto loaded = settings::load_settings(paths);
    ASSERT_TRUE(loaded) << loaded.error();
    // With neither file present, only savesFolder depends on the surroundings: HOME is /home/p, so
    // the answer starts with /home/p/Documents.
    EXPECT_EQ(to_json(*loaded).dump(),
              R"({"gameFolder":null,"userName":null,"fullscreen":true,"graphics":{"renderResolution":null},)"
              R"("uiLanguage":"auto","gameLanguage":null,"gameLanguageChosen":false,"achievementsView":"list",)"
              R"("seenReleaseNotes":null,"gpu":null,)"
              R"("savesFolder":"/home/p/Documents/Games Saves/Stonereach3-Orvan","minimizeWhilePlaying":true,)"
              R"("account":null,"overlayKey":"F1"})");
    // Loading must not create the files it failed to find.
    EXPECT_FALSE(fs::exists(paths.runtime_file));
    EXPECT_FALSE(fs::exists(paths.launcher_file));
}

TEST_F(SettingsFiles, SaveThenLoadKeepsEveryFieldButTheSavesFolder) {
    // Stored first, so that the save below, which carries "/ignored", has a folder it could
    // wrongly overwrite.
    ASSERT_TRUE(settings::set_saves_folder(paths, "/stored/saves"));
    Settings saved = every_field_set();
    ASSERT_TRUE(settings::save_settings(paths, saved));
    auto loaded = settings::load_settings(paths);
    ASSERT_TRUE(loaded) << loaded.error();
    // The one field where the loaded object differs from the one passed to save_settings.
    saved.saves_folder = "/stored/saves";
    EXPECT_EQ(to_json(*loaded), to_json(saved));
}

TEST_F(SettingsFiles, SaveFiltersTheAccountAndTrimsTheUserName) {
    Settings s = every_field_set();
    // This account name does not survive a save: it comes back absent, while "tavrine" in the
    // round-trip test above is kept.
    s.account = "guest";
    s.user_name = "  Ann  ";
    ASSERT_TRUE(settings::save_settings(paths, s));
    auto loaded = settings::load_settings(paths);
    EXPECT_EQ(loaded->account, std::nullopt);
    EXPECT_EQ(loaded->user_name, "Ann");

    // The account is not filtered on load: what launcher.toml holds is answered.
    write_file(paths.launcher_file, "account = 'guest'\n");
    EXPECT_EQ(settings::load_settings(paths)->account, "guest");
}

TEST_F(SettingsFiles, LoadStopsAtAnUnreadableOrInvalidFile) {
    // A key without a value breaks the runtime file, and the refusal has to open with that file's
    // path.
    write_file(paths.runtime_file, "fullscreen = \n");
    auto invalid = settings::load_settings(paths);
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with(paths.runtime_file.string() + " is not valid TOML: ")) << invalid.error();

    // The runtime file is made valid again, so the next failure can only come from the launcher
    // file.
    write_file(paths.runtime_file, "fullscreen = false\n");
    // A folder in the file's place gives a path that exists but cannot be read as a file.
    fs::create_directories(paths.launcher_file);
    EXPECT_EQ(settings::load_settings(paths).error(), "Is a directory");

    // An invalid launcher.toml is no failure: it reads as the defaults.
    fs::remove(paths.launcher_file);
    write_file(paths.launcher_file, "ui_language = [\n");
    auto loaded = settings::load_settings(paths);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->ui_language, "auto");
    // The runtime half still counts: false is not the default, so it must have come from
    // orvan.toml although launcher.toml was invalid.
    EXPECT_FALSE(loaded->fullscreen);
}

TEST_F(SettingsFiles, SaveWritesTheRuntimeFileFirst) {
    // launcher.toml is a folder: the runtime half is written, then the launcher half fails.
    fs::create_directories(paths.launcher_file);
    auto saved = settings::save_settings(paths, every_field_set());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Is a directory");
    // The runtime file did not exist before this save, so finding the line proves that half was
    // written before the launcher half failed.
    EXPECT_NE(read_file(paths.runtime_file).find("user_language = 2"), std::string::npos);

    // An invalid runtime file stops the save before anything is written.
    fs::remove(paths.launcher_file);
    write_file(paths.runtime_file, "a = = 1\n");
    EXPECT_FALSE(settings::save_settings(paths, every_field_set()));
    // The broken text must survive byte for byte, and launcher.toml must not appear, as the
    // runtime file is handled first.
    EXPECT_EQ(read_file(paths.runtime_file), "a = = 1\n");
    EXPECT_FALSE(fs::exists(paths.launcher_file));
}

TEST_F(SettingsFiles, PlayerNameIsTheTrimmedUserName) {
    // player_name takes no paths and finds the folder through the environment, so XDG_DATA_HOME is
    // pointed at the temporary folder instead of passing the fixture's paths.
    ScopedEnv data;
    data.set("XDG_DATA_HOME", dir.path().string());
    auto runtime = dir.path() / "com.stonereach3orvan.launcher/runtime/orvan.toml";
    // The second case mixes spaces, a TOML-escaped tab and the ideographic space U+3000, so
    // trimming has to know Unicode white space and not just ASCII. A number in place of a text
    // counts as no name rather than as an error.
    const std::pair<std::string, std::string> cases[] = {
        {"", "User"},
        {"user_name = \" \\t\u3000 \"\n", "User"},
        {"user_name = '  Ann B '\n", "Ann B"},
        {"user_name = 5\n", "User"},
    };
    for (const auto& [text, name] : cases) {
        write_file(runtime, text);
        EXPECT_EQ(settings::player_name(), name) << text;
    }
    write_file(runtime, "user_name = \n");
    // A find result of 0 means that the message starts with this text.
    EXPECT_EQ(settings::player_name().error().find(runtime.string() + " is not valid TOML: TOML parse error at line 1"), 0u);
    // With XDG_DATA_HOME and HOME both gone there is no folder to resolve, and the resolver's own
    // text comes through.
    data.unset("XDG_DATA_HOME");
    env.unset("HOME");
    EXPECT_EQ(settings::player_name().error(), "unknown path");
}

TEST_F(SettingsFiles, LegacyResolutionIsRewrittenOnce) {
    struct Case {
        std::string before;
        std::string launcher;
        bool rewritten;
        std::optional<std::string> resolution; // render_resolution after a rewrite
    };
    // Scale 2 with resolution_auto off becomes 2560x1440, twice 1280x720 each way; without that
    // launcher line the same scale becomes "auto". Scale 4 loses the legacy key and gains no
    // render_resolution. When render_resolution is already there, the file stays untouched even
    // though the legacy key remains.
    const Case cases[] = {
        {"draw_resolution_scale_x = 2\n", "resolution_auto = false\n", true, "2560x1440"},
        {"draw_resolution_scale_x = 2\n", "", true, "auto"},
        {"draw_resolution_scale_x = 4\n", "resolution_auto = false\n", true, std::nullopt},
        {"draw_resolution_scale_x = 2\nrender_resolution = '1280x720'\n", "", false, std::nullopt},
        {"fullscreen = true\n", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(paths.runtime_file, c.before);
        write_file(paths.launcher_file, c.launcher);
        ASSERT_TRUE(settings::migrate_legacy_resolution(paths)) << c.before;
        std::string after = read_file(paths.runtime_file);
        if (!c.rewritten) {
            EXPECT_EQ(after, c.before);
            continue;
        }
        EXPECT_EQ(after.find("draw_resolution_scale_x"), std::string::npos) << after;
        std::string line = "render_resolution = \"" + c.resolution.value_or("") + "\"";
        // With a resolution expected, the exact line must be present; with none expected, the
        // search is for the bare key, which must not occur at all.
        EXPECT_EQ(after.find(c.resolution ? line : "render_resolution") != std::string::npos, c.resolution.has_value())
            << after;
    }
    // A missing runtime file counts as nothing to migrate: success, and no file is created.
    fs::remove(paths.runtime_file);
    EXPECT_TRUE(settings::migrate_legacy_resolution(paths));
    EXPECT_FALSE(fs::exists(paths.runtime_file));
    write_file(paths.runtime_file, "x = \n");
    EXPECT_FALSE(settings::migrate_legacy_resolution(paths));
}

// One thread moves the saves folder while three others save whole settings objects. A save that
// read the stored folder before a move and wrote it after would bring back the older one.
TEST_F(SettingsFiles, ConcurrentSavesNeverWriteBackAnOldSavesFolder) {
    constexpr int ROUNDS = 40;
    // Atomic because all four threads may count a failure.
    std::atomic<int> failures{0};
    std::thread mover([&] {
        for (int i = 0; i < ROUNDS; ++i)
            if (!settings::set_saves_folder(paths, "/saves/" + std::to_string(i))) ++failures;
    });
    std::vector<std::thread> savers;
    for (int t = 0; t < 3; ++t)
        savers.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i)
                if (!settings::save_settings(paths, every_field_set())) ++failures;
        });
    // All threads must have ended before the files are judged and before the locals they capture
    // by reference go away.
    mover.join();
    for (auto& saver : savers) saver.join();
    EXPECT_EQ(failures, 0);
    // The mover's last round is i = 39, so any other folder means that a save undid a move.
    EXPECT_EQ(*settings::effective_saves_folder(paths), "/saves/" + std::to_string(ROUNDS - 1));
    // A load refuses a runtime file that is not valid TOML, so this also shows that the
    // overlapping saves left it well formed.
    EXPECT_TRUE(settings::load_settings(paths));
}

} // namespace
