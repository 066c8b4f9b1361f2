/*
 * Checks the saves code piece by piece: error texts, which entries count as saves, path resolving,
 * moves without a journal, the takeover of the legacy folder at launch, save status and damaged
 * checkpoints. Each test builds a small folder tree in a temporary directory and compares what a
 * call answers or leaves on disk. The takeover tests share a fixture that redirects HOME, where
 * the legacy folder is looked up, and the status tests redirect XDG_DATA_HOME, because reading the
 * status also creates the backups folder there.
 */
#include "saves/saves.hpp"
#include "platform/files.hpp"
#include "saves/saves_move.hpp"
#include "temp_env.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Sorted because directory iteration has no set order, so the result can be compared with a fixed
// list.
std::vector<std::string> names(const std::vector<fs::path>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SavesError, JsonAndDiagnosticForms) {
    using Kind = saves::SavesError::Kind;
    struct Case {
        saves::SavesError error;
        const char* json;
        const char* debug;
    };
    // An error without detail leaves the key out of its JSON and the parentheses out of its
    // diagnostic text. The last case has a backslash, quotes, a newline and a tab, which both
    // forms must escape; in the raw strings a doubled backslash is really two characters.
    const Case cases[] = {
        {{Kind::NestedFolders, {}}, R"({"kind":"nestedFolders"})", "NestedFolders"},
        {{Kind::DestinationHasSaves, "/x"},
         R"({"kind":"destinationHasSaves","detail":"/x"})",
         R"(DestinationHasSaves("/x"))"},
        {{Kind::BackupMissing, "b1"}, R"({"kind":"backupMissing","detail":"b1"})", R"(BackupMissing("b1"))"},
        {{Kind::Io, "C:\\a \"q\"\n\ttab"},
         R"({"kind":"io","detail":"C:\\a \"q\"\n\ttab"})",
         R"(Io("C:\\a \"q\"\n\ttab"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saves::to_json(c.error).dump(), c.json);
        EXPECT_EQ(saves::debug_text(c.error), c.debug);
    }
}

TEST(SavesFolderEntries, LeavesOutTheCacheAndHiddenEntries) {
    TempDir dir;
    // A folder that does not exist counts as one without entries, not as an error.
    EXPECT_TRUE(saves::saves_folder_entries(dir.path() / "missing").empty());
    fs::create_directories(dir.path() / "cache");
    fs::create_directories(dir.path() / ".dlc-from-zip");
    write_file(dir.path() / ".hidden", "");
    // The cache and dot-named entries together still leave the folder without saves.
    EXPECT_FALSE(saves::folder_has_saves(dir.path()));
    // Only the exact name "cache" is left out, so this one counts. The test needs a file system
    // that tells the two spellings apart.
    fs::create_directories(dir.path() / "Cache");
    write_file(dir.path() / "identity.toml", "");
    EXPECT_EQ(names(saves::saves_folder_entries(dir.path())),
              (std::vector<std::string>{"Cache", "identity.toml"}));
}

TEST(CanonicalPath, ResolvesTheExistingPartAndKeepsTheRest) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // The expected value is resolved too, as the temporary directory may itself be reached through
    // a link.
    const auto real = fs::canonical(dir.path() / "real");
    EXPECT_EQ(saves::canonical_path(dir.path() / "link"), real);
    // Only the link exists, so it is resolved and "not/yet" is appended unchanged. This lets a
    // destination be compared before it is created.
    EXPECT_EQ(saves::canonical_path(dir.path() / "link/not/yet"), real / "not/yet");
    // Path equality treats "real/" and "real" as different, so the trailing slash has to be gone
    // from the result.
    EXPECT_EQ(saves::canonical_path(dir.path() / "link/"), real);
}

TEST(MoveSaves, RefusesNestedFoldersAndOccupiedDestinations) {
    TempDir dir;
    const auto from = dir.path() / "from";
    write_file(from / "B13EBABEBABEBABE/3E7B19C4/Headers/00000001/a.hdr", "h");
    write_file(from / "cache/shader", "stays");
    const auto to = dir.path() / "to";

    fs::create_directory_symlink(from, dir.path() / "same");
    // Reaches the source through a link and a trailing slash; comparing the texts would miss that
    // both are one folder. Moving nothing is a success that answers 0.
    EXPECT_EQ(*saves::move_saves(from, dir.path() / "same/", false), 0u);
    EXPECT_EQ(*saves::move_saves(from, dir.path() / "." / "from", false), 0u);
    // Nesting is refused both ways: a destination inside the source, and one that contains it.
    for (auto nested : {from / "inner", dir.path()}) {
        auto refused = saves::move_saves(from, nested, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, saves::SavesError::Kind::NestedFolders);
    }

    write_file(to / "profile/old", "theirs");
    // Has the name of the source's entry and is replaced, whereas profile has no namesake and must
    // survive.
    write_file(to / "B13EBABEBABEBABE/other", "replaced");
    auto occupied = saves::move_saves(from, to, false);
    ASSERT_FALSE(occupied);
    EXPECT_EQ(saves::to_json(occupied.error())["detail"], to.string());

    auto moved = saves::move_saves(from, to, true);
    ASSERT_TRUE(moved);
    // Counts top-level entries, not files: the whole B13EBABEBABEBABE tree is one, and the cache
    // is not moved.
    EXPECT_EQ(*moved, 1u);
    EXPECT_TRUE(fs::exists(to / "B13EBABEBABEBABE/3E7B19C4/Headers/00000001/a.hdr"));
    EXPECT_FALSE(fs::exists(to / "B13EBABEBABEBABE/other"));
    EXPECT_TRUE(fs::exists(to / "profile/old"));
    EXPECT_TRUE(fs::exists(from / "cache/shader"));
    EXPECT_FALSE(fs::exists(to / "cache"));
}

class PrepareSaves : public ::testing::Test {
  protected:
    PrepareSaves() {
        env.set("HOME", (dir.path() / "home").string());
        env.unset("USERPROFILE");
    }
    // Has to match the legacy folder the saves code derives from HOME.
    fs::path legacy() const { return dir.path() / "home/.local/share/orvan"; }
    fs::path saves() const { return dir.path() / "saves"; }
    // Its parents do not exist at first, so creating the cache folder has to create them as well.
    fs::path cache() const { return dir.path() / "data/app/cache"; }
    TempDir dir;
    ScopedEnv env;
};

TEST_F(PrepareSaves, TakesOverTheLegacySavesAndCacheOnce) {
    write_file(legacy() / "B13EBABEBABEBABE/3E7B19C4/00000001/c1/data", "save");
    write_file(legacy() / "identity.toml", "id");
    write_file(legacy() / "cache/shaders/shareable/p.xpso", "pipeline");

    ASSERT_TRUE(saves::prepare_saves_for_launch(saves(), cache()));
    EXPECT_TRUE(fs::exists(saves() / "B13EBABEBABEBABE/3E7B19C4/00000001/c1/data"));
    EXPECT_TRUE(fs::exists(saves() / "identity.toml"));
    EXPECT_FALSE(fs::exists(saves() / "cache"));
    EXPECT_TRUE(fs::exists(cache() / "shaders/shareable/p.xpso"));
    // The legacy folder is emptied of saves but not deleted.
    EXPECT_FALSE(saves::folder_has_saves(legacy()));
    EXPECT_TRUE(fs::is_directory(legacy()));

    // New legacy content later is left alone once the saves folder holds saves; so is a legacy cache
    // when the cache folder exists.
    write_file(legacy() / "late", "x");
    write_file(legacy() / "cache/other", "x");
    // The second launch finds both targets in use, so it must neither move nor merge the new
    // legacy files, and still succeeds.
    ASSERT_TRUE(saves::prepare_saves_for_launch(saves(), cache()));
    EXPECT_TRUE(fs::exists(legacy() / "late"));
    EXPECT_TRUE(fs::exists(legacy() / "cache/other"));
}

// The launcher may have written its own files into the saves folder before the first start: the legacy
// saves are still taken over, and neither folder's launcher files are lost.
TEST_F(PrepareSaves, TakesOverTheLegacySavesBesideTheLaunchersOwnFiles) {
    write_file(legacy() / "B13EBABEBABEBABE/3E7B19C4/00000001/c1/data", "save");
    write_file(legacy() / "identity.toml", "id = 'legacy'");
    // The launcher's own files do not count as the player's saves here, so the takeover goes
    // ahead, unlike a folder change, which such a file stops.
    write_file(saves() / "identity.toml", "id = 'current'");
    write_file(saves() / "tavrine-join-request.txt", "code");

    ASSERT_TRUE(saves::prepare_saves_for_launch(saves(), cache()));
    EXPECT_TRUE(fs::exists(saves() / "B13EBABEBABEBABE/3E7B19C4/00000001/c1/data"));
    // Where both folders have the file, each keeps its own: the takeover neither overwrites the
    // current one nor deletes the legacy one.
    EXPECT_EQ(*platform::read_file_bytes(saves() / "identity.toml"), "id = 'current'");
    EXPECT_EQ(*platform::read_file_bytes(legacy() / "identity.toml"), "id = 'legacy'");
    EXPECT_TRUE(fs::exists(saves() / "tavrine-join-request.txt"));
}

TEST_F(PrepareSaves, CreatesBothFoldersAndReportsAFolderThatCannotBe) {
    ASSERT_TRUE(saves::prepare_saves_for_launch(saves(), cache()));
    EXPECT_TRUE(fs::is_directory(saves()));
    EXPECT_TRUE(fs::is_directory(cache()));

    // A plain file in the place of a parent folder makes the creation fail whatever rights the
    // test runs with.
    write_file(dir.path() / "file", "");
    auto failed = saves::prepare_saves_for_launch(dir.path() / "file/saves", cache());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, saves::SavesError::Kind::Io);
    // Only the path and the separator are fixed; the reason after them is left open.
    EXPECT_TRUE(failed.error().detail.starts_with((dir.path() / "file/saves").string() + ": "))
        << failed.error().detail;
}

TEST_F(PrepareSaves, LegacySavesStayWhenTheSavesFolderHasItsOwn) {
    // The two profiles have different names and would not collide, yet nothing moves: one save in
    // the saves folder rules out the whole takeover.
    write_file(legacy() / "old-profile/x", "legacy");
    write_file(saves() / "new-profile/x", "current");
    ASSERT_TRUE(saves::prepare_saves_for_launch(saves(), cache()));
    EXPECT_TRUE(fs::exists(legacy() / "old-profile/x"));
    EXPECT_FALSE(fs::exists(saves() / "old-profile"));
}

TEST(SaveStatus, CasesFromFixtureTrees) {
    // One folder tree and the status expected from it; the first field labels failures.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // "" content with a trailing "/" makes a folder
        bool has_saves;
        std::uint64_t count;
        const char* status;
        bool has_time;
    };
    const std::string c = "B13EBABEBABEBABE/3E7B19C4/";
    // The count is of non-empty data files, not of checkpoints: a/d1, a/d2 and b/d make 3 from two
    // checkpoints. The time comes from headers, so a tree without any has none. A header without
    // its data folder is "corrupted" even when another checkpoint has data, but a plain file in
    // the data folder's place gives "empty" and a count of 0. A folder among the headers is no
    // header, and a header may have any extension.
    const Case cases[] = {
        {"no folder", {}, false, 0, "empty", false},
        {"two checkpoints", {{c + "Headers/00000001/a.hdr", "h"}, {c + "00000001/a/d1", "x"}, {c + "00000001/a/d2", "y"},
                             {c + "Headers/00000001/b.hdr", "h"}, {c + "00000001/b/d", "z"}},
         true, 3, "ok", true},
        {"only empty files", {{c + "00000001/a/d1", ""}}, true, 0, "empty", false},
        {"a header without data", {{c + "Headers/00000001/a.hdr", "h"}, {c + "00000001/b/d", "z"}}, true, 1,
         "corrupted", true},
        {"a header whose data is a file", {{c + "Headers/00000001/a.hdr", "h"}, {c + "00000001/a", "file"}}, true, 0,
         "empty", true},
        {"header folder of sub-folders", {{c + "Headers/00000001/sub/", ""}, {c + "Headers/00000001/sub.x", "h"},
                                          {c + "00000001/sub/d", "x"}},
         true, 1, "ok", true},
        {"older layout", {{"3E7B19C4/Headers/00000001/a.hdr", "h"}, {"3E7B19C4/00000001/a/d", "x"}}, true, 1, "ok",
         true},
    };
    for (const auto& k : cases) {
        TempDir dir;
        // A fresh directory and environment for each case, so no backups folder is left over from
        // the one before.
        ScopedEnv env;
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        const auto saves_folder = dir.path() / "saves";
        for (const auto& [name, content] : k.files) {
            if (name.ends_with("/")) fs::create_directories(saves_folder / name);
            else write_file(saves_folder / name, content);
        }
        auto status = saves::save_status(saves_folder);
        EXPECT_EQ(status.has_saves, k.has_saves) << k.what;
        EXPECT_EQ(status.checkpoint_count, k.count) << k.what;
        EXPECT_EQ(status.status, k.status) << k.what;
        EXPECT_EQ(status.last_saved_ms.has_value(), k.has_time) << k.what;
        EXPECT_EQ(status.is_corrupted, std::string(k.status) == "corrupted") << k.what;
        // Asks the saves code for the content path, so the expectation also holds for the older
        // layout.
        EXPECT_EQ(status.save_path, saves::save_content_path(saves_folder).string()) << k.what;
        // Holds in the case without a saves folder too.
        EXPECT_TRUE(fs::is_directory(dir.path() / "data/com.stonereach3orvan.launcher/backups")) << k.what;
    }
}

TEST(SaveStatus, JsonKeysInOrderAndTheLatestHeaderTime) {
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    const auto headers = dir.path() / "saves/B13EBABEBABEBABE/3E7B19C4/Headers/00000001";
    write_file(headers / "a.hdr", "h");
    write_file(headers / "b.hdr", "h");
    // Puts one header two days back, so the answer must be the latest time and not that of
    // whichever header is read last.
    fs::last_write_time(headers / "a.hdr", fs::file_time_type::clock::now() - std::chrono::hours(48));
    auto status = saves::save_status(dir.path() / "saves");
    auto json = saves::to_json(status);
    // The keys are compared as a sequence, so a reordered field fails as a missing one would.
    std::vector<std::string> keys;
    for (const auto& [key, _] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"hasSaves", "checkpointCount", "isCorrupted", "status", "savePath",
                                              "lastSavedMs", "backups"}));
    // The file clock's epoch depends on the library, so the time is converted to the system clock
    // before being cut to milliseconds.
    auto b_time = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::file_clock::to_sys(fs::last_write_time(headers / "b.hdr")).time_since_epoch())
                      .count();
    EXPECT_EQ(json["lastSavedMs"].get<std::int64_t>(), b_time);
}

TEST(DamagedCheckpoints, MissingEmptyAndNamesWithoutExtensions) {
    TempDir dir;
    const auto h = dir.path() / "Headers", d = dir.path() / "data";
    write_file(h / ".only-dot", "");          // its whole name is the data name
    fs::create_directories(d / ".only-dot");  // empty: damaged
    // Only the last extension is dropped: "two.dots.hdr" belongs to the data folder "two.dots".
    write_file(h / "two.dots.hdr", "");
    // The file is empty, yet the checkpoint counts as whole: its folder needs an entry, not
    // content.
    write_file(d / "two.dots/x", "");          // fine
    // Has no data folder at all, the other way to be damaged besides an empty one.
    write_file(h / "gone.hdr", "");
    auto damaged = saves::damaged_checkpoints(h, d);
    std::vector<std::string> data_names;
    for (const auto& [header, data] : damaged)
        data_names.push_back(data.filename().string());
    std::sort(data_names.begin(), data_names.end());
    EXPECT_EQ(data_names, (std::vector<std::string>{".only-dot", "gone"}));
    // Without a headers folder there is nothing to check, so the answer is empty rather than an
    // error.
    EXPECT_TRUE(saves::damaged_checkpoints(dir.path() / "missing", d).empty());
}

} // namespace
