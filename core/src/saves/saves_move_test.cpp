/*
 * Drives the saves folder change, its backups and its recovery against real folders in a temporary
 * directory, comparing whole folder trees before and after. The fixture points the data and home
 * variables into that directory, so launcher.toml, the journal and the backups are the test's own.
 * A typical case fills a source, stores it as the folder in use and then calls
 * change_saves_folder; the storing comes first because the change takes its source from the
 * settings. The recovery case writes a journal and half-moved folders by hand instead of killing a
 * process.
 */
#include "saves/save_backups.hpp"
#include "saves/saves_move.hpp"
#include "settings/launcher_file.hpp"
#include "settings/settings.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Flattens a folder into a map from relative path to content, so two states compare with one
// equality. A folder is a key ending in a slash with an empty value, and a pipe becomes
// "(special)". A missing root gives an empty map, since the iterator's error ends the loop, so an
// empty result does not tell an empty folder from an absent one.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        auto rel = fs::relative(it->path(), root).string();
        // A link to a folder also lands here, because is_directory follows links, but the iterator
        // does not descend into it: the link shows as a folder without content.
        if (it->is_directory()) files[rel + "/"] = "";
        else if (it->is_regular_file()) files[rel] = *platform::read_file_bytes(it->path());
        else files[rel] = "(special)";
    }
    return files;
}

class Move : public ::testing::Test {
  protected:
    Move() {
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        env.set("HOME", (dir.path() / "home").string());
        env.unset("USERPROFILE");
    }
    // Has to match the per-user folder the settings code derives from XDG_DATA_HOME, because the
    // tests look for the journal and the backups under it.
    fs::path data() const { return dir.path() / "data/com.stonereach3orvan.launcher"; }
    fs::path journal() const { return data() / "saves-move.json"; }
    fs::path from() const { return dir.path() / "from"; }
    // Four top-level entries that count as saves and a cache that does not. The first file's
    // content, "mine", is four bytes long, a size the backup test relies on.
    void fill_source() {
        write_file(from() / "B13EBABEBABEBABE/3E7B19C4/Headers/00000001/a.hdr", "mine");
        write_file(from() / "identity.toml", "id = 'source'");
        write_file(from() / "achievements/3E7B19C4.toml", "[unlocked]");
        write_file(from() / "0000000000000000/3E7B19C4/00000002/pack/file", "content");
        write_file(from() / "cache/shader", "stays");
    }
    // Makes a folder the one in use. The per-user folder is created first, as a fresh temporary
    // directory has none. A failed ASSERT returns from this helper only, so the calling test would
    // go on.
    void store_folder(const fs::path& folder) {
        auto paths = settings::settings_paths();
        ASSERT_TRUE(paths);
        fs::create_directories(data());
        ASSERT_TRUE(settings::set_saves_folder(*paths, folder));
    }
    // Asks the settings code again rather than trusting the text a change answered, so it shows
    // what was really stored.
    std::string stored_folder() {
        return settings::effective_saves_folder(*settings::settings_paths())->string();
    }
    // Declared before env and therefore destroyed after it: the folder the variables name outlives
    // the object that set them.
    TempDir dir;
    ScopedEnv env;
};

TEST_F(Move, ReplaceCarriesEverythingAndKeepsUnrelatedDestinationEntries) {
    fill_source();
    const auto to = dir.path() / "to";
    // Shares its top-level name with a source entry. Moves work on top-level entries, so replacing
    // swaps the whole folder rather than merging it, and theirs.hdr has to disappear; notes.txt
    // has no namesake and stays.
    write_file(to / "B13EBABEBABEBABE/3E7B19C4/Headers/00000001/theirs.hdr", "theirs");
    write_file(to / "notes.txt", "unrelated");
    store_folder(from());

    auto refused = saves::change_saves_folder(to.string(), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(saves::to_json(refused.error()).dump(),
              nlohmann::ordered_json({{"kind", "destinationHasSaves"}, {"detail", to.string()}}).dump());
    // The refusal has to come before the backups, or each refused attempt would leave one behind.
    EXPECT_TRUE(saves::list_backups(data() / "backups").empty());

    auto changed = saves::change_saves_folder(to.string(), true);
    ASSERT_TRUE(changed) << saves::to_json(changed.error()).dump();
    EXPECT_EQ(*changed, to.string());
    EXPECT_EQ(stored_folder(), to.string());
    auto moved = tree(to);
    // Indexing a missing key yields an empty string, which fails against the expected content;
    // absence is checked with contains instead, which adds nothing to the map.
    EXPECT_EQ(moved["B13EBABEBABEBABE/3E7B19C4/Headers/00000001/a.hdr"], "mine");
    EXPECT_FALSE(moved.contains("B13EBABEBABEBABE/3E7B19C4/Headers/00000001/theirs.hdr"));
    EXPECT_EQ(moved["identity.toml"], "id = 'source'");
    EXPECT_EQ(moved["achievements/3E7B19C4.toml"], "[unlocked]");
    EXPECT_EQ(moved["0000000000000000/3E7B19C4/00000002/pack/file"], "content");
    EXPECT_EQ(moved["notes.txt"], "unrelated");
    // Set-aside and half-moved entries have dot names at the top of the destination, so a leftover
    // would show here.
    for (const auto& [name, _] : moved)
        EXPECT_FALSE(name.starts_with(".")) << name;
    EXPECT_EQ(tree(from()), (std::map<std::string, std::string>{{"cache/", ""}, {"cache/shader", "stays"}}));
    EXPECT_FALSE(fs::exists(journal()));

    // A set ignores order and repeats: the check is that both kinds were made, not how many
    // backups there are.
    std::set<std::optional<saves::BackupKind>> kinds;
    for (const auto& b : saves::list_backups(data() / "backups"))
        kinds.insert(b.kind);
    EXPECT_EQ(kinds, (std::set<std::optional<saves::BackupKind>>{saves::BackupKind::BeforeMove,
                                                                  saves::BackupKind::BeforeReplace}));
}

// Another installation's key in the destination is the player's to give up: without replacing, the move is
// refused and the key stays; with it, the replace goes ahead as for any other entry.
TEST_F(Move, LauncherFilesInADestinationCountAsSaves) {
    fill_source();
    const auto to = dir.path() / "to";
    // The destination's only entry, so nothing else can cause the refusal below.
    write_file(to / "identity.toml", "id = 'theirs'");
    store_folder(from());
    auto refused = saves::change_saves_folder(to.string(), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(saves::to_json(refused.error()).dump(),
              nlohmann::ordered_json({{"kind", "destinationHasSaves"}, {"detail", to.string()}}).dump());
    EXPECT_EQ(*platform::read_file_bytes(to / "identity.toml"), "id = 'theirs'");
    EXPECT_EQ(*platform::read_file_bytes(from() / "identity.toml"), "id = 'source'");
    EXPECT_TRUE(saves::list_backups(data() / "backups").empty());
    EXPECT_EQ(stored_folder(), from().string());

    auto changed = saves::change_saves_folder(to.string(), true);
    ASSERT_TRUE(changed) << saves::to_json(changed.error()).dump();
    // Both folders had a file of this name, so only its content tells which one won.
    EXPECT_EQ(*platform::read_file_bytes(to / "identity.toml"), "id = 'source'");
}

TEST_F(Move, RefusesFoldersThatAreRelativeOrAroundTheLaunchersOwn) {
    fill_source();
    store_folder(from());
    const auto before = tree(from());
    struct Case {
        std::string folder;
        const char* starts;
    };
    // With the per-user folder at data/com.stonereach3orvan.launcher, "data" and the directory
    // above it contain it, while backups/x and the folder itself count as inside. The last case
    // ends in a slash, which must not hide the relation.
    const Case cases[] = {
        {"", "the saves folder must be an absolute path"},
        {"relative/saves", "the saves folder must be an absolute path"},
        {(data() / "backups/x").string(), "the saves folder cannot be inside"},
        {data().string(), "the saves folder cannot be inside"},
        {(dir.path() / "data").string(), "the saves folder cannot contain"},
        {dir.path().string() + "/", "the saves folder cannot contain"},
    };
    for (const auto& c : cases) {
        // Replacing is allowed here so that a refusal can only come from the folder's place, not
        // from saves it holds.
        auto refused = saves::change_saves_folder(c.folder, true);
        ASSERT_FALSE(refused) << c.folder;
        EXPECT_EQ(refused.error().kind, saves::SavesError::Kind::Io);
        EXPECT_TRUE(refused.error().detail.starts_with(c.starts)) << refused.error().detail;
    }
    EXPECT_TRUE(saves::list_backups(data() / "backups").empty());
    EXPECT_EQ(tree(from()), before);
    EXPECT_EQ(stored_folder(), from().string());
}

TEST_F(Move, AFailureMidMoveLeavesBothFoldersWhole) {
    // Another file system, where a pipe cannot be copied: the move fails on it.
    testing_support::OtherFileSystemDir shm("orvan-saves");
    if (shm.path().empty()) GTEST_SKIP() << "no /dev/shm";
    // A rename within one file system would move a pipe without reading it; only the copy between
    // file systems fails on it.
    const fs::path to = shm.path() / "to";

    fill_source();
    ASSERT_EQ(::mkfifo((from() / "zz-pipe").c_str(), 0600), 0);
    write_file(to / "identity.toml", "id = 'theirs'");
    write_file(to / "B13EBABEBABEBABE/3E7B19C4/Headers/00000001/theirs.hdr", "theirs");
    store_folder(from());
    // Taken after the pipe is made, so the comparison after the failure covers the pipe as well.
    const auto source_before = tree(from());
    const auto destination_before = tree(to);

    auto failed = saves::change_saves_folder(to.string(), true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, saves::SavesError::Kind::Io);
    EXPECT_EQ(failed.error().detail,
              (from() / "zz-pipe").string() + ": not a file, folder or link (a pipe, socket or device cannot be copied)");
    // The source must be whole again whichever entries had already moved, and the destination must
    // have its replaced entries back under their own names.
    EXPECT_EQ(tree(from()), source_before);
    EXPECT_EQ(tree(to), destination_before);
    EXPECT_EQ(stored_folder(), from().string());
    EXPECT_FALSE(fs::exists(journal()));

    // Without the pipe the same move crosses file systems whole.
    fs::remove(from() / "zz-pipe");
    // Needs no new store_folder, because the failed change left the source as the folder in use.
    // The destination still holds saves, so replacing has to be allowed again.
    ASSERT_TRUE(saves::change_saves_folder(to.string(), true));
    EXPECT_EQ(tree(to)["B13EBABEBABEBABE/3E7B19C4/Headers/00000001/a.hdr"], "mine");
    EXPECT_EQ(stored_folder(), to.string());
}

// The save content folder a link to where the player keeps it (absolute or relative), or a link to a folder
// among the saves: a move to another file system reads through the links and carries what they hold; what
// they point to stays as it was.
TEST_F(Move, AMoveToAnotherFileSystemCarriesWhatLinksHold) {
    if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
    // A relative link is resolved from the folder that holds it: from/B13EBABEBABEBABE/ plus
    // ../../elsewhere leads to elsewhere beside from, the same place the absolute link names.
    for (const fs::path& written : {dir.path() / "elsewhere/3E7B19C4", fs::path("../../elsewhere/3E7B19C4")}) {
        testing_support::OtherFileSystemDir shm("orvan-saves");
        ASSERT_FALSE(shm.path().empty());
        const fs::path to = shm.path() / "to";
        // The second pass needs the starting state again, since the first one emptied the source
        // and stored another folder.
        fs::remove_all(from());
        fs::remove_all(dir.path() / "elsewhere");
        write_file(dir.path() / "elsewhere/3E7B19C4/Headers/00000001/a.hdr", "linked");
        write_file(dir.path() / "elsewhere/3E7B19C4/00000001/a/data", "d");
        write_file(dir.path() / "shared/file", "shared");
        fs::create_directories(from() / "B13EBABEBABEBABE");
        fs::create_directory_symlink(written, from() / "B13EBABEBABEBABE/3E7B19C4");
        fs::create_directory_symlink(dir.path() / "shared", from() / "shared-link");
        write_file(from() / "identity.toml", "id = 'source'");
        store_folder(from());
        const auto linked_before = tree(dir.path() / "elsewhere");

        auto moved = saves::change_saves_folder(to.string(), false);
        ASSERT_TRUE(moved) << written << ": " << saves::to_json(moved.error()).dump();
        EXPECT_EQ(tree(to / "B13EBABEBABEBABE/3E7B19C4"), tree(dir.path() / "elsewhere/3E7B19C4")) << written;
        // A link carried over as a link would list only "shared-link/", as tree does not enter
        // links, so finding the file proves a real folder was made.
        EXPECT_EQ(tree(to)["shared-link/file"], "shared") << written;
        EXPECT_EQ(tree(dir.path() / "elsewhere"), linked_before) << written;
        EXPECT_EQ(tree(dir.path() / "shared")["file"], "shared") << written;
        EXPECT_EQ(stored_folder(), to.string());
        // The links themselves are gone from the source, although what they point to is unchanged.
        EXPECT_EQ(tree(from()), (std::map<std::string, std::string>{})) << written;
    }
}

TEST_F(Move, AKilledMoveIsUndoneOrFinishedByTheNextOperation) {
    // A killed move of two entries: one moved, the other's replaced destination entry already set aside.
    const auto to = dir.path() / "to";
    write_file(from() / "b/keep", "source b");
    write_file(to / "a/moved", "source a");
    write_file(to / ".orvan-replaced.a/theirs", "destination a");
    // A half-copied entry under its temporary name. The whole b is still in the source, so undoing
    // only has to delete this one.
    write_file(to / ".orvan-moving.b/partial", "half");
    write_file(to / "c/theirs", "destination c, not part of the move");
    store_folder(from());
    // Builds a journal by hand, so it has to keep the format the recovery reads: paths and names
    // as hex of their native bytes ("a" becomes "61"), the settings folder as plain text.
    auto json = [](const char* phase, const fs::path& f, const fs::path& t) {
        auto hex = [](const std::string& s) {
            std::string out;
            // Unsigned, because a negative char would widen to ffffffxx and the buffer would keep
            // only "ff". The buffer holds two digits and the terminator.
            for (unsigned char c : s) {
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", c);
                out += buf;
            }
            return out;
        };
        return nlohmann::ordered_json({{"from", hex(f.native())},
                                       {"to", hex(t.native())},
                                       {"names", {hex("a"), hex("b")}},
                                       {"replaced", {hex("a")}},
                                       {"folder", t.string()},
                                       {"phase", phase}})
            .dump();
    };
    // Phase "moving" means not every entry had moved, so recovery undoes it: to/a returns to the
    // source and .orvan-replaced.a becomes a again.
    ASSERT_TRUE(platform::write_file_atomic(journal(), json("moving", from(), to)));
    saves::recover_saves_operations(true);
    EXPECT_EQ(tree(from()), (std::map<std::string, std::string>{
                                {"a/", ""}, {"a/moved", "source a"}, {"b/", ""}, {"b/keep", "source b"}}));
    EXPECT_EQ(tree(to), (std::map<std::string, std::string>{{"a/", ""},
                                                            {"a/theirs", "destination a"},
                                                            {"c/", ""},
                                                            {"c/theirs", "destination c, not part of the move"}}));
    EXPECT_FALSE(fs::exists(journal()));

    // Every entry moved and the folder stored: the move is finished.
    fs::remove_all(from());
    fs::remove_all(to);
    write_file(to / "a/moved", "source a");
    write_file(to / "b/keep", "source b");
    write_file(to / ".orvan-replaced.a/theirs", "destination a");
    // Finishing needs both phase "moved" and the journal's folder being the stored one; with the
    // source still stored, the same journal would be undone.
    store_folder(to);
    ASSERT_TRUE(platform::write_file_atomic(journal(), json("moved", from(), to)));
    saves::recover_saves_operations(true);
    // Finishing drops the set-aside a and leaves the moved entries in place.
    EXPECT_EQ(tree(to), (std::map<std::string, std::string>{
                            {"a/", ""}, {"a/moved", "source a"}, {"b/", ""}, {"b/keep", "source b"}}));
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(Move, BackupsBeforeAMoveFollowTheMovesCases) {
    fill_source();
    const auto to = dir.path() / "to";
    // backup_before_move takes no lock itself and expects its caller to hold this one.
    auto lock = saves::lock_saves();
    ASSERT_TRUE(lock);
    // A nested destination, an absent source and, further down, an occupied destination without
    // replacing each answer an empty list, not an error: the move reports the refusal itself.
    EXPECT_TRUE(saves::backup_before_move(from(), from() / "inner", true)->empty());
    EXPECT_TRUE(saves::backup_before_move(dir.path() / "empty", to, true)->empty());
    write_file(to / "profile/x", "theirs");
    EXPECT_TRUE(saves::backup_before_move(from(), to, false)->empty());
    auto made = saves::backup_before_move(from(), to, true);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->size(), 2u);
    EXPECT_EQ((*made)[0].kind, saves::BackupKind::BeforeMove);
    EXPECT_EQ((*made)[1].kind, saves::BackupKind::BeforeReplace);
    // Only the save content is counted: the four bytes of "mine", without identity.toml,
    // achievements or the 0000000000000000 folder.
    EXPECT_EQ((*made)[0].size_bytes, 4u);
}

} // namespace
