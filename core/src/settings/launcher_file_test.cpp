#include "settings/launcher_file.hpp"

#include "temp_env.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using settings::LauncherFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

class LauncherFileTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir.path() / "launcher.toml";
    settings::SettingsPaths paths{dir.path() / "runtime/orvan.toml", file};
};

TEST_F(LauncherFileTest, ReadsKnownKeysAndFallsBackToTheDefaultsOnAnyTypeError) {
    struct Case {
        const char* name;
        std::string text;
        LauncherFile expected;
    };
    LauncherFile german;
    german.ui_language = "de";
    german.resolution_auto = false;
    german.saves_folder = "saves";
    LauncherFile full{true, "ja", "JPN", true, "grid", "0.6.14", "uuid-1", "/s", false, "odd"};
    const Case cases[] = {
        {"empty", "", {}},
        {"blank", "  \n\t\n", {}},
        {"unknown keys and any order", "saves_folder = 'saves'\nfuture = 1\nresolution_auto = false\nui_language = \"de\"\n",
         german},
        {"every key", "account = 'odd'\nminimize_while_playing = false\nsaves_folder = '/s'\ngpu = 'uuid-1'\n"
                      "seen_release_notes = '0.6.14'\nachievements_view = 'grid'\ngame_language_chosen = true\n"
                      "game_language = 'JPN'\nui_language = 'ja'\n",
         full},
        {"text for a boolean", "saves_folder = '/s'\nminimize_while_playing = 'no'\n", {}},
        {"number for a text", "ui_language = 3\n", {}},
        {"boolean for an optional text", "gpu = true\n", {}},
        {"table for a text", "[saves_folder]\n", {}},
        {"not TOML", "ui_language = \n", {}},
    };
    for (const auto& c : cases) {
        write_file(file, c.text);
        auto loaded = settings::load_launcher_file(file);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(loaded->resolution_auto, c.expected.resolution_auto) << c.name;
        EXPECT_EQ(loaded->ui_language, c.expected.ui_language) << c.name;
        EXPECT_EQ(loaded->game_language, c.expected.game_language) << c.name;
        EXPECT_EQ(loaded->game_language_chosen, c.expected.game_language_chosen) << c.name;
        EXPECT_EQ(loaded->achievements_view, c.expected.achievements_view) << c.name;
        EXPECT_EQ(loaded->seen_release_notes, c.expected.seen_release_notes) << c.name;
        EXPECT_EQ(loaded->gpu, c.expected.gpu) << c.name;
        EXPECT_EQ(loaded->saves_folder, c.expected.saves_folder) << c.name;
        EXPECT_EQ(loaded->minimize_while_playing, c.expected.minimize_while_playing) << c.name;
        EXPECT_EQ(loaded->account, c.expected.account) << c.name;
        EXPECT_EQ(read_file(file), c.text) << c.name << ": loading never writes";
    }
    EXPECT_FALSE(fs::exists(dir.path() / "launcher.toml.bad"));
}

TEST_F(LauncherFileTest, WritesPresentKeysInTheFixedOrder) {
    ASSERT_TRUE(settings::save_launcher_file(file, LauncherFile{}));
    EXPECT_EQ(read_file(file), "ui_language = \"auto\"\ngame_language_chosen = false\nachievements_view = \"list\"\n"
                          "minimize_while_playing = true\n");

    LauncherFile full{false, "pt", "PTB", true, "grid", "1.0", "g\"pu", "C:\\Saves", false, "tavrine"};
    ASSERT_TRUE(settings::save_launcher_file(file, full));
    EXPECT_EQ(read_file(file), "ui_language = \"pt\"\ngame_language = \"PTB\"\ngame_language_chosen = true\n"
                          "achievements_view = \"grid\"\nseen_release_notes = \"1.0\"\ngpu = \"g\\\"pu\"\n"
                          "saves_folder = \"C:\\\\Saves\"\nminimize_while_playing = false\naccount = \"tavrine\"\n");
    auto back = settings::load_launcher_file(file);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->resolution_auto) << "resolution_auto is never written, so it reads as true again";
    EXPECT_EQ(back->gpu, "g\"pu");
    EXPECT_EQ(back->saves_folder, "C:\\Saves");
}

TEST_F(LauncherFileTest, ReadingTellsAMissingFileFromAnUnreadableOne) {
    EXPECT_EQ(settings::read_text_or_empty(file), "");
    fs::create_directories(file);
    EXPECT_EQ(settings::read_text_or_empty(file).error(), "Is a directory");
    EXPECT_EQ(settings::load_launcher_file(file).error(), "Is a directory");
    write_file(dir.path() / "not-utf8", "a = '\xff'\n");
    EXPECT_EQ(settings::read_text_or_empty(dir.path() / "not-utf8").error(), "stream did not contain valid UTF-8");
    write_file(dir.path() / "plain", "x");
    EXPECT_EQ(settings::read_text_or_empty(dir.path() / "plain/launcher.toml").error(), "Not a directory");
}

TEST_F(LauncherFileTest, WritesThroughATemporaryFileBeside) {
    fs::path nested = dir.path() / "a/b/orvan.toml";
    ASSERT_TRUE(settings::write_atomically(nested, "x = 1\n"));
    EXPECT_EQ(read_file(nested), "x = 1\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator{}), 1);

    // A folder where the file should be: the rename fails and the temporary file goes with it.
    fs::create_directories(file);
    auto failed = settings::write_atomically(file, "y = 2\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2) << "a, launcher.toml";

    // A file where a parent folder should be: nothing is written.
    write_file(dir.path() / "blocker", "keep");
    EXPECT_FALSE(settings::write_atomically(dir.path() / "blocker/sub/launcher.toml", "z"));
    EXPECT_EQ(read_file(dir.path() / "blocker"), "keep");
}

TEST_F(LauncherFileTest, LinksPlantedAtTheOldTemporaryNamesAreNeverFollowed) {
    write_file(dir.path() / "victim", "keep");
    fs::create_directories(dir.path() / "runtime");
    for (const char* name : {"launcher.toml.tmp", "runtime/orvan.toml.tmp", "launcher.toml.lock.tmp"})
        fs::create_symlink(dir.path() / "victim", dir.path() / name);
    settings::Settings chosen;
    chosen.user_name = "Ann";
    ASSERT_TRUE(settings::save_settings(paths, chosen));
    ASSERT_TRUE(settings::set_saves_folder(paths, "/saves"));
    EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
    EXPECT_NE(read_file(paths.runtime_file).find("user_name = \"Ann\""), std::string::npos);
    EXPECT_NE(read_file(file).find("saves_folder = \"/saves\""), std::string::npos);
}

TEST_F(LauncherFileTest, WhatIsNotASmallRegularFileIsRefusedAtOnce) {
    // Each of these would hang the load (a pipe nobody writes), or read without end (/dev/zero), or take
    // seconds and gigabytes (a huge file), if read as a plain file.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    {
        std::ofstream huge(dir.path() / "huge");
        huge.seekp((1ll << 30) - 1);
        huge.put('x'); // a sparse file of 1 GiB
    }
    struct Case {
        const char* name;
        std::string error;
    };
    const Case cases[] = {
        {"pipe", (dir.path() / "pipe").string() + " is not a regular file"},
        {"zero", (dir.path() / "zero").string() + " is not a regular file"},
        {"huge", (dir.path() / "huge").string() + " is larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::read_text_or_empty(dir.path() / c.name).error(), c.error) << c.name;
        EXPECT_EQ(settings::load_launcher_file(dir.path() / c.name).error(), c.error) << c.name;
        settings::SettingsPaths at_runtime{dir.path() / c.name, file};
        EXPECT_EQ(settings::load_settings(at_runtime).error(), c.error) << c.name;
        EXPECT_FALSE(settings::save_settings(at_runtime, settings::Settings{})) << c.name;
    }
}

TEST_F(LauncherFileTest, SavesFolderFallsBackToTheDefaultAndIsStoredAsGiven) {
    ScopedEnv env;
    env.set("HOME", "/home/player");
    EXPECT_EQ(*settings::effective_saves_folder(paths), "/home/player/Documents/Games Saves/Stonereach3-Orvan");
    EXPECT_FALSE(fs::exists(file)) << "finding the folder writes nothing";

    ASSERT_TRUE(settings::set_saves_folder(paths, "relative/saves"));
    EXPECT_EQ(*settings::effective_saves_folder(paths), "relative/saves");
    EXPECT_EQ(read_file(file), "ui_language = \"auto\"\ngame_language_chosen = false\nachievements_view = \"list\"\n"
                          "saves_folder = \"relative/saves\"\nminimize_while_playing = true\n");

    write_file(file, "ui_language = 'ko'\ngpu = 'x'\n");
    ASSERT_TRUE(settings::set_saves_folder(paths, "/new/\xff"));
    auto back = settings::load_launcher_file(file);
    EXPECT_EQ(back->saves_folder, "/new/\xEF\xBF\xBD");
    EXPECT_EQ(back->ui_language, "ko");
    EXPECT_EQ(back->gpu, "x");
}

TEST_F(LauncherFileTest, AnUnusableFileIsKeptAsBadBeforeItIsReplaced) {
    const std::string broken = "saves_folder = '/my/saves'\nminimize_while_playing = 'yes'\n";
    write_file(file, broken);
    ASSERT_TRUE(settings::set_saves_folder(paths, "/other"));
    EXPECT_EQ(read_file(dir.path() / "launcher.toml.bad"), broken);
    EXPECT_EQ(settings::load_launcher_file(file)->saves_folder, "/other");

    // A copy that cannot be kept stops the change: the broken file stays as it was.
    write_file(file, broken);
    fs::remove(dir.path() / "launcher.toml.bad");
    fs::create_directories(dir.path() / "launcher.toml.bad");
    auto refused = settings::set_saves_folder(paths, "/third");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("cannot keep a copy of the unreadable launcher settings: ")) << refused.error();
    EXPECT_EQ(read_file(file), broken);
}

TEST_F(LauncherFileTest, TheBadCopyIsPrivateAndALinkOutOfTheFolderIsSetAsideUncopied) {
    auto mode_of = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    const fs::path bad = dir.path() / "launcher.toml.bad";
    const std::string secret = "not = [settings\n";

    // A private file linked from inside the folder is copied, but never more widely readable than 0600.
    write_file(dir.path() / "mine.toml", secret);
    ASSERT_EQ(::chmod((dir.path() / "mine.toml").c_str(), 0600), 0);
    fs::create_symlink("mine.toml", file);
    ASSERT_TRUE(settings::set_saves_folder(paths, "/one"));
    EXPECT_EQ(read_file(bad), secret);
    EXPECT_EQ(mode_of(bad), 0600u);

    // A link to a file outside the folder: that file is neither read nor copied; the link itself goes aside.
    TempDir outside;
    const fs::path elsewhere = outside.path() / "private";
    write_file(elsewhere, secret);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
    fs::remove(bad);
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    ASSERT_TRUE(settings::set_saves_folder(paths, "/two"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(bad))) << "set aside as the link itself";
    EXPECT_EQ(settings::load_launcher_file(file)->saves_folder, "/two");
    EXPECT_EQ(read_file(elsewhere), secret);
    EXPECT_EQ(mode_of(elsewhere), 0600u);
}

TEST_F(LauncherFileTest, AnUnreadableFileStopsTheSavesFolderFunctions) {
    fs::create_directories(file);
    EXPECT_EQ(settings::effective_saves_folder(paths).error(), "Is a directory");
    EXPECT_EQ(settings::set_saves_folder(paths, "/x").error(), "Is a directory");
    EXPECT_FALSE(fs::exists(dir.path() / "launcher.toml.tmp"));
}

TEST(SavesFolderFor, UsesThePerUserFolderOrReportsWhyNot) {
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_DATA_HOME", dir.path().string());
    env.set("HOME", "/home/p");
    EXPECT_EQ(*settings::saves_folder_for(), "/home/p/Documents/Games Saves/Stonereach3-Orvan");
    write_file(dir.path() / "com.stonereach3orvan.launcher/launcher.toml", "saves_folder = '/chosen'\n");
    EXPECT_EQ(*settings::saves_folder_for(), "/chosen");
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    EXPECT_EQ(settings::saves_folder_for().error(), "unknown path");
}

} // namespace
