/*
 * Runs the launcher.toml functions, and the settings load and save built on them, against real
 * files in temporary folders. Most tests put something at launcher.toml (good text, broken text, a
 * folder, a pipe, a link), call a load or a change, then check the result, the bytes and mode left
 * on disk, and whether launcher.toml.bad appeared. The link tests also watch the file behind the
 * link, which must stay untouched when it is not launcher settings and be replaced in its own mode
 * when it is. The steps inside a test build on the files earlier steps left, so their order
 * matters.
 */
#include "settings/launcher_file.hpp"

#include "temp_env.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "saves/saves_location.hpp"

#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using settings::LauncherFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

// lstat reports a link's own mode instead of its target's. The mask drops the file type bits, so a
// regular private file compares as plain 0600.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class LauncherFileTest : public ::testing::Test {
protected:
    // Declared first because `file` and `paths` are built from it, and members are initialised in
    // declaration order. Neither launcher.toml nor the runtime folder exists when a test starts.
    TempDir dir;
    fs::path file = dir.path() / "launcher.toml";
    settings::SettingsPaths paths{dir.path() / "runtime/orvan.toml", file};
};

// The mistyped cases expect a whole default record, not only a default for the bad key. In "text
// for a boolean", saves_folder is read as '/s' before minimize_while_playing is refused, yet the
// expected record has no saves folder.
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
    // Values follow the member order of LauncherFile. The first is true because the "every key"
    // text leaves out resolution_auto, which then takes its default.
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
        // Ends the test on a failed load, since the lines below dereference the result.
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
    // Broken texts were among the cases, yet no copy is made: keeping one is the job of
    // load_launcher_file_for_update, which a plain load does not call.
    EXPECT_FALSE(fs::exists(dir.path() / "launcher.toml.bad"));
}

TEST_F(LauncherFileTest, WritesPresentKeysInTheFixedOrder) {
    // A default record has five empty optionals and the unwritten resolution_auto, which leaves
    // four lines.
    ASSERT_TRUE(settings::save_launcher_file(file, LauncherFile{}));
    EXPECT_EQ(read_file(file), "ui_language = \"auto\"\ngame_language_chosen = false\nachievements_view = \"list\"\n"
                          "minimize_while_playing = true\n");

    // resolution_auto is false here so that its loss on the way through the file can be seen. The
    // quote in the gpu and the backslash in the folder must be escaped on writing and come back
    // unchanged.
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
    // A folder at the file's name exists but cannot be read as a file, so it must be an error and
    // not the empty text.
    fs::create_directories(file);
    EXPECT_EQ(settings::read_text_or_empty(file).error(), "Is a directory");
    EXPECT_EQ(settings::load_launcher_file(file).error(), "Is a directory");
    // The byte 0xff occurs in no valid UTF-8 text.
    write_file(dir.path() / "not-utf8", "a = '\xff'\n");
    EXPECT_EQ(settings::read_text_or_empty(dir.path() / "not-utf8").error(), "stream did not contain valid UTF-8");
    // "plain" is a file, so a path below it fails with "Not a directory" rather than "no such
    // file", and must not pass for a missing file.
    write_file(dir.path() / "plain", "x");
    EXPECT_EQ(settings::read_text_or_empty(dir.path() / "plain/launcher.toml").error(), "Not a directory");
}

TEST_F(LauncherFileTest, WritesThroughATemporaryFileBeside) {
    // Neither a nor a/b exists yet, so the write has to create both.
    fs::path nested = dir.path() / "a/b/orvan.toml";
    ASSERT_TRUE(settings::write_atomically(nested, "x = 1\n"));
    EXPECT_EQ(read_file(nested), "x = 1\n");
    // One entry means orvan.toml alone, with no temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator{}), 1);

    // A folder where the file should be: the rename fails and the temporary file goes with it.
    fs::create_directories(file);
    auto failed = settings::write_atomically(file, "y = 2\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2) << "a, launcher.toml";

    // A file where a parent folder should be: nothing is written.
    write_file(dir.path() / "blocker", "keep");
    // create_directories fails at "blocker", before any temporary file is made.
    EXPECT_FALSE(settings::write_atomically(dir.path() / "blocker/sub/launcher.toml", "z"));
    EXPECT_EQ(read_file(dir.path() / "blocker"), "keep");
}

// Each link sits at a settings or lock file's name plus a plain ".tmp". Had any write opened that
// name, it would have followed the link and changed "victim".
TEST_F(LauncherFileTest, LinksPlantedAtTheOldTemporaryNamesAreNeverFollowed) {
    write_file(dir.path() / "victim", "keep");
    fs::create_directories(dir.path() / "runtime");
    for (const char* name : {"launcher.toml.tmp", "runtime/orvan.toml.tmp", "launcher.toml.lock.tmp"})
        fs::create_symlink(dir.path() / "victim", dir.path() / name);
    settings::Settings chosen;
    chosen.user_name = "Ann";
    // Writes both settings files, so the planted names of both are tried; set_saves_folder then
    // goes through launcher.toml once more.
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
        // Seeking to 1073741823 and writing one byte gives a size of 1073741824, which is 256
        // times the 4 MiB limit, while hardly any disk space is used.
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
        // The link "zero" is left out because load_launcher_file would succeed and rename it, and
        // the checks below still need it under its own name.
        if (!fs::is_symlink(dir.path() / c.name))
            EXPECT_EQ(settings::load_launcher_file(dir.path() / c.name).error(), c.error) << c.name;
        // Puts the same odd file in the runtime file's place. Loading must fail with the same
        // text, and saving must refuse instead of replacing it.
        settings::SettingsPaths at_runtime{dir.path() / c.name, file};
        EXPECT_EQ(settings::load_settings(at_runtime).error(), c.error) << c.name;
        EXPECT_FALSE(settings::save_settings(at_runtime, settings::Settings{})) << c.name;
    }
    // As launcher.toml, a link to the device is set aside unread (see LinksLeadingToNoLauncherSettings...).
    EXPECT_TRUE(settings::load_launcher_file(dir.path() / "zero"));
    // The .bad name holds a link, so the link was moved and no byte of the endless device was
    // copied.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "zero.bad"));
}

TEST_F(LauncherFileTest, SavesFolderFallsBackToTheDefaultAndIsStoredAsGiven) {
    ScopedEnv env;
    // The default saves folder is built from HOME, so a fixed value makes the expected path exact.
    env.set("HOME", "/home/player");
    EXPECT_EQ(*settings::effective_saves_folder(paths), "/home/player/Documents/Games Saves/Stonereach3-Orvan");
    EXPECT_FALSE(fs::exists(file)) << "finding the folder writes nothing";

    // A relative folder must come back as written, neither joined to another folder nor made
    // absolute.
    ASSERT_TRUE(settings::set_saves_folder(paths, "relative/saves"));
    EXPECT_EQ(*settings::effective_saves_folder(paths), "relative/saves");
    EXPECT_EQ(read_file(file), "ui_language = \"auto\"\ngame_language_chosen = false\nachievements_view = \"list\"\n"
                          "saves_folder = \"relative/saves\"\nminimize_while_playing = true\n");

    // Starts again from a file with other keys and no saves folder, to show that the change adds
    // its own key and keeps the language and gpu.
    write_file(file, "ui_language = 'ko'\ngpu = 'x'\n");
    ASSERT_TRUE(settings::set_saves_folder(paths, "/new/\xff"));
    auto back = settings::load_launcher_file(file);
    // The lone byte 0xff is not valid UTF-8 and is stored as U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(back->saves_folder, "/new/\xEF\xBF\xBD");
    EXPECT_EQ(back->ui_language, "ko");
    EXPECT_EQ(back->gpu, "x");
}

TEST_F(LauncherFileTest, AnUnusableFileIsKeptAsBadBeforeItIsReplaced) {
    // Valid TOML with a mistyped key: the saves folder in it is readable to a person but lost to
    // the parser, which is why the text must be kept.
    const std::string broken = "saves_folder = '/my/saves'\nminimize_while_playing = 'yes'\n";
    write_file(file, broken);
    ASSERT_TRUE(settings::set_saves_folder(paths, "/other"));
    EXPECT_EQ(read_file(dir.path() / "launcher.toml.bad"), broken);
    EXPECT_EQ(settings::load_launcher_file(file)->saves_folder, "/other");

    // A copy that cannot be kept stops the change: the broken file stays as it was.
    write_file(file, broken);
    fs::remove(dir.path() / "launcher.toml.bad");
    // A folder at the .bad name makes the copy fail, because a file cannot be renamed over a
    // folder.
    fs::create_directories(dir.path() / "launcher.toml.bad");
    auto refused = settings::set_saves_folder(paths, "/third");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("cannot keep a copy of the unreadable launcher settings: ")) << refused.error();
    // Holds only because the copy comes before the save; the other order would already have
    // replaced the broken text.
    EXPECT_EQ(read_file(file), broken);
}

TEST_F(LauncherFileTest, TheBadCopyIsPrivateAndALinkIsSetAsideUncopied) {
    const fs::path bad = dir.path() / "launcher.toml.bad";
    const std::string secret = "not = [settings\n";

    // An unusable file of its own is kept, but never more widely readable than 0600.
    write_file(file, secret);
    // The original is readable by others, so a copy that took over its mode would show 0644 below
    // instead of 0600.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(settings::set_saves_folder(paths, "/one"));
    EXPECT_EQ(read_file(bad), secret);
    EXPECT_EQ(mode_of(bad), 0600u);

    // A link to a private file that is no launcher settings, inside the folder or out of it: that file is
    // neither copied nor changed; the link itself goes aside.
    TempDir outside;
    // Two rounds, with the target beside launcher.toml and then in another folder, since the
    // result must not depend on where the link leads.
    for (const fs::path& elsewhere : {dir.path() / "mine.toml", outside.path() / "private"}) {
        write_file(elsewhere, secret);
        ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
        // The first round clears the regular copy from the steps above, the second the link set
        // aside in the round before. remove deletes a link itself, not its target.
        fs::remove(bad);
        fs::remove(file);
        fs::create_symlink(elsewhere, file);
        ASSERT_TRUE(settings::set_saves_folder(paths, "/two"));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(bad))) << "set aside as the link itself";
        EXPECT_EQ(fs::read_symlink(bad), elsewhere);
        // With the link gone, the save creates a regular file at launcher.toml, so the new folder
        // lands there and not in the private file.
        EXPECT_EQ(settings::load_launcher_file(file)->saves_folder, "/two");
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(read_file(elsewhere), secret);
        EXPECT_EQ(mode_of(elsewhere), 0600u);
    }
}

// launcher.toml a link to the player's own settings file kept elsewhere: every load reads it, every save
// replaces that file (beside it, in its mode) and keeps the link, so the chosen saves folder stays chosen.
TEST_F(LauncherFileTest, ALinkToLauncherSettingsIsReadAndWrittenThrough) {
    TempDir elsewhere;
    const fs::path kept = elsewhere.path() / "my-launcher.toml";
    write_file(kept, "saves_folder = \"~/mysaves\"\nui_language = 'de'\n");
    // 0640 differs both from the 0644 that write_atomically passes and from the 0600 of bad
    // copies, so finding it afterwards shows that the target's own mode was kept.
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    fs::create_symlink(kept, file);

    auto loaded = settings::load_settings(paths);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->saves_folder, "~/mysaves");
    EXPECT_EQ(*settings::effective_saves_folder(paths), "~/mysaves");

    // Any change: the language, then the release notes seen.
    loaded->ui_language = "fr";
    // Passes on the record as loaded with one field changed; the saves folder survives only if the
    // load really read it through the link.
    ASSERT_TRUE(settings::save_settings(paths, *loaded));
    loaded->seen_release_notes = "0.7.0";
    ASSERT_TRUE(settings::save_settings(paths, *loaded));

    EXPECT_TRUE(fs::is_symlink(file)) << "the link stays the player's";
    // Asks about the name itself, since a plain exists would follow a link and miss one that leads
    // nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "launcher.toml.bad")));
    auto again = settings::load_settings(paths);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->saves_folder, "~/mysaves");
    EXPECT_EQ(again->ui_language, "fr");
    EXPECT_EQ(again->seen_release_notes, "0.7.0");
    EXPECT_NE(read_file(kept).find("saves_folder = \"~/mysaves\""), std::string::npos);
    EXPECT_EQ(mode_of(kept), 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator{}), 1)
        << "no temporary file left beside it";

    ASSERT_TRUE(settings::set_saves_folder(paths, "/new/saves"));
    EXPECT_TRUE(fs::is_symlink(file));
    // Reads the target directly, which proves the change reached that file and not a new one at
    // the link's name.
    EXPECT_EQ(settings::load_launcher_file(kept)->saves_folder, "/new/saves");
    EXPECT_EQ(settings::load_launcher_file(kept)->ui_language, "fr");

    // The runtime settings file is written through a link the same way.
    const fs::path runtime_kept = elsewhere.path() / "my-orvan.toml";
    // The comment and the unknown key make this text recognisable: `mystery` must still be there
    // after the save, next to the new user name.
    write_file(runtime_kept, "# mine\nmystery = 1\n");
    ASSERT_EQ(::chmod(runtime_kept.c_str(), 0600), 0);
    // The saves above created the runtime file and its folder, so the file has to go before a link
    // can take its name.
    fs::remove(paths.runtime_file);
    fs::create_symlink(runtime_kept, paths.runtime_file);
    again->user_name = "Ann";
    ASSERT_TRUE(settings::save_settings(paths, *again));
    EXPECT_TRUE(fs::is_symlink(paths.runtime_file));
    EXPECT_NE(read_file(runtime_kept).find("user_name = \"Ann\""), std::string::npos);
    EXPECT_NE(read_file(runtime_kept).find("mystery = 1"), std::string::npos);
    EXPECT_EQ(mode_of(runtime_kept), 0600u);
    EXPECT_EQ(settings::load_settings(paths)->user_name, "Ann");
}

// A link that leads to nothing a load can use is set aside by the load already, as the save would: both
// then see the defaults, and nothing the link leads to is read, copied or changed.
TEST_F(LauncherFileTest, LinksLeadingToNoLauncherSettingsAreSetAsideByTheLoadToo) {
    TempDir elsewhere;
    const fs::path target = elsewhere.path() / "target";
    struct Case {
        const char* name;
        // Returns void, which the ASSERT macros inside some of these functions require.
        std::function<void()> make; // makes what the link leads to
    };
    // Covers both ways a link is condemned: a target that cannot be read as a file (nothing, a
    // folder, a pipe, a loop) and one that can but holds no launcher settings (not TOML, mistyped,
    // not UTF-8).
    const Case cases[] = {
        {"nothing", [] {}},
        {"a folder", [&] { fs::create_directories(target); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
        {"not TOML", [&] { write_file(target, "saves_folder = \"/x\"\nnot toml\n"); }},
        {"a mistyped key", [&] { write_file(target, "saves_folder = \"/x\"\nminimize_while_playing = 'no'\n"); }},
        {"not UTF-8", [&] { write_file(target, "saves_folder = \"/\xff\"\n"); }},
        {"a loop of links", [&] { fs::create_symlink(target, target); }},
    };
    for (const auto& c : cases) {
        // Each case runs through both load_launcher_file and load_settings, from a clean start, so
        // the second pass does not find the link already set aside by the first.
        for (bool through_settings : {false, true}) {
            (void)platform::remove_path(target);
            (void)platform::remove_path(dir.path() / "launcher.toml.bad");
            (void)platform::remove_path(file);
            c.make();
            fs::create_symlink(target, file);
            std::error_code ec;
            // The error_code form is needed because a loop of links makes the other form throw.
            // Only a regular target has bytes to compare later; reading the pipe would block.
            const bool regular = fs::is_regular_file(target, ec);
            const std::string before = regular ? read_file(target) : "";

            if (through_settings) {
                auto loaded = settings::load_settings(paths);
                ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
                // Settings holds the folder as a plain string, so load_settings fills in the
                // default path, whereas LauncherFile below leaves the optional empty.
                EXPECT_EQ(loaded->saves_folder, platform::path_text(saves::default_saves_folder())) << c.name;
            } else {
                auto loaded = settings::load_launcher_file(file);
                ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
                EXPECT_EQ(loaded->saves_folder, std::nullopt) << c.name;
            }
            // Checks the name without following it: no link and no new file may remain, because a
            // load sets the link aside but writes no settings.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.name;
            EXPECT_TRUE(fs::is_symlink(dir.path() / "launcher.toml.bad")) << c.name;
            EXPECT_EQ(fs::read_symlink(dir.path() / "launcher.toml.bad"), target) << c.name;
            if (regular) EXPECT_EQ(read_file(target), before) << c.name;
        }
    }
}

// Each save removes the temporary files that saves killed before their rename left behind, of either
// settings file; those of running processes stay.
TEST_F(LauncherFileTest, SavesRemoveTheTemporariesOfKilledSaves) {
    // Gets a process id that belonged to a real process but no longer runs: the child exits at
    // once, and waitpid then collects it so that not even a zombie holds the id.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    // _exit leaves without running exit handlers or the rest of the test in the child.
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    fs::create_directories(paths.runtime_file.parent_path());
    // Builds the name of a temporary file from target, process id and a 16-digit hexadecimal
    // number: launcher.toml with process 1234 and 2 gives
    // ".launcher.toml.1234.0000000000000002.tmp".
    auto temporary = [](const fs::path& target, pid_t pid, int n) {
        return target.parent_path() / fmt::format(".{}.{}.{:016x}.tmp", target.filename().string(), pid, n);
    };
    // Three numbers for two targets give six names in each list. The lists differ only in the
    // process id, so that alone decides which files go.
    std::vector<fs::path> stale, live;
    for (int n = 0; n < 3; ++n)
        for (const auto& target : {file, paths.runtime_file}) {
            stale.push_back(temporary(target, dead, n));
            live.push_back(temporary(target, ::getpid(), n));
        }
    for (const auto& path : stale) write_file(path, "half");
    for (const auto& path : live) write_file(path, "being written");

    // One save of default settings must clear the leftovers of both files, as it writes both.
    ASSERT_TRUE(settings::save_settings(paths, settings::Settings{}));
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : live) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(LauncherFileTest, AnUnreadableFileStopsTheSavesFolderFunctions) {
    // A folder at launcher.toml fails the read with something other than "missing", which must not
    // be taken for an empty file.
    fs::create_directories(file);
    EXPECT_EQ(settings::effective_saves_folder(paths).error(), "Is a directory");
    // The change stops at its load, before the save, so the same message comes back and nothing is
    // written.
    EXPECT_EQ(settings::set_saves_folder(paths, "/x").error(), "Is a directory");
    EXPECT_FALSE(fs::exists(dir.path() / "launcher.toml.tmp"));
}

TEST(SavesFolderFor, UsesThePerUserFolderOrReportsWhyNot) {
    TempDir dir;
    ScopedEnv env;
    // Points the per-user data folder into the temporary folder, while HOME separately decides the
    // default saves folder.
    env.set("XDG_DATA_HOME", dir.path().string());
    env.set("HOME", "/home/p");
    // No launcher.toml exists yet, so the default below HOME is given; once the file is written,
    // its stored folder wins.
    EXPECT_EQ(*settings::saves_folder_for(), "/home/p/Documents/Games Saves/Stonereach3-Orvan");
    write_file(dir.path() / "com.stonereach3orvan.launcher/launcher.toml", "saves_folder = '/chosen'\n");
    EXPECT_EQ(*settings::saves_folder_for(), "/chosen");
    // With both variables unset the per-user folder cannot be found, and the error comes from
    // settings_paths before any file is looked at.
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    EXPECT_EQ(settings::saves_folder_for().error(), "unknown path");
}

} // namespace
