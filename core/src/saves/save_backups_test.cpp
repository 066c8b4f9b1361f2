/*
 * Runs the backup, restore, repair and reset operations on save content against real folders in a
 * temporary directory. Each test lays out header files and checkpoint data, calls an operation,
 * then compares the trees on disk and the backup listing with what should be left. The fixture
 * points the per-user data folder into that directory, so operations that look up the backups
 * folder themselves and tests that list it directly meet in the same place. Interrupted operations
 * are imitated by building the state a kill would leave and then calling the recovery. Tests that
 * mount a file system skip themselves where mounting fails.
 */
#include "saves/save_backups.hpp"
#include "temp_env.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// A per-user folder and a saves folder in a fresh temporary folder.
class Backups : public ::testing::Test {
  protected:
    // The members are already built when this body runs, so dir has its path. HOME is redirected
    // as well, so that a lookup going through it also stays inside the temporary folder.
    Backups() {
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        env.set("HOME", (dir.path() / "home").string());
    }
    // Has to spell the folder that the operations derive from XDG_DATA_HOME. create_manual_backup
    // and reset_save_content are handed just the saves folder and find the backups themselves,
    // while ids() lists this path.
    fs::path backups() const { return dir.path() / "data/com.stonereach3orvan.launcher/backups"; }
    fs::path saves() const { return dir.path() / "saves"; }
    // The first of the two places save_content_path looks in, and the one it answers when neither
    // exists. Tests can therefore use it before anything has been written.
    fs::path content() const { return saves() / "B13EBABEBABEBABE/3E7B19C4"; }
    // Keeps the order of list_backups, so a comparison with a vector checks the sorting as well as
    // the membership.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& b : saves::list_backups(backups()))
            out.push_back(b.id);
        return out;
    }
    // Every file below a folder with its content, for comparing trees.
    static std::map<std::string, std::string> tree(const fs::path& root) {
        // Folders are entered with a trailing slash and no content. An empty folder thus counts in
        // a comparison, and differs from an empty file of the same name.
        std::map<std::string, std::string> files;
        std::error_code ec;
        // A missing root sets ec at once and yields an empty map. Links to folders are entered as
        // folders but not descended into, which is the iterator's default.
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            auto rel = fs::relative(it->path(), root).string();
            if (it->is_directory()) files[rel + "/"] = "";
            else files[rel] = *platform::read_file_bytes(it->path());
        }
        return files;
    }
    // Declared before env, so it is built first and destroyed last: the folder outlives the
    // environment variables that point into it.
    TempDir dir;
    ScopedEnv env;
};

// Time and kind are read independently of each other, so a folder with an unknown word keeps its
// time and one with a bad number keeps its kind. Either way it is still an entry with a size.
TEST_F(Backups, NamesAreReadIntoTimeAndKind) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> created_ms;
        std::optional<saves::BackupKind> kind;
    };
    // The number is in seconds and the result in milliseconds, so 7 becomes 7000. A plus sign is
    // accepted in the time but not in the sequence number, and "backup_7" gives no time at all
    // because nothing follows the number.
    const Case cases[] = {
        {"backup_7_manual", 7000, saves::BackupKind::Manual},
        {"backup_+8_auto_before_reset", 8000, saves::BackupKind::BeforeReset},
        {"backup_abc_manual", std::nullopt, saves::BackupKind::Manual},
        {"backup_7_weekly", 7000, std::nullopt},
        {"backup_7", std::nullopt, std::nullopt},
        {"holiday", std::nullopt, std::nullopt},
        {"backup__auto_before_move", std::nullopt, saves::BackupKind::BeforeMove},
        // A further backup within one second: the sequence number after the word.
        {"backup_7_manual_2", 7000, saves::BackupKind::Manual},
        {"backup_7_auto_before_reset_12", 7000, saves::BackupKind::BeforeReset},
        {"backup_7_weekly_3", 7000, std::nullopt},
        {"backup_7_manual_", 7000, std::nullopt},
        {"backup_7_manual_+2", 7000, std::nullopt},
        {"backup_7_manual_2x", 7000, std::nullopt},
    };
    for (const auto& c : cases) {
        // One file of five bytes in each folder, so the size below can be checked with the same
        // value for every name.
        write_file(backups() / c.name / "a", "12345");
        auto backup = saves::parse_backup_entry(backups() / c.name);
        ASSERT_TRUE(backup) << c.name;
        EXPECT_EQ(backup->created_ms, c.created_ms) << c.name;
        EXPECT_EQ(backup->kind, c.kind) << c.name;
        EXPECT_EQ(backup->size_bytes, 5u) << c.name;
    }
    // A name that is not valid UTF-8 gives no entry at all, unlike "holiday", which gives one
    // without time or kind.
    EXPECT_FALSE(saves::parse_backup_entry(backups() / "bad\xff"));
    // Unknown values are written as null and their keys stay, so a reader of the JSON finds the
    // same four keys for every backup.
    EXPECT_EQ(saves::to_json(*saves::parse_backup_entry(backups() / "backup_7")).dump(),
              R"({"id":"backup_7","createdMs":null,"kind":null,"sizeBytes":5})");
}

// Times compare as numbers, so 10 comes before 9, which a comparison of the names as text would
// reverse. Within one time, and among the undated, names run in descending order: "manual" before
// "auto_before_reset", "zzz" before "aaa".
TEST_F(Backups, ListIsNewestFirstWithUndatedLastAndSkipsFilesAndLinks) {
    for (auto name : {"backup_7_auto_before_reset", "backup_7_manual", "backup_9_manual", "zzz", "aaa",
                      "backup_10_manual"})
        fs::create_directories(backups() / name);
    // The file and the link carry the highest numbers, so either would head the list if it were
    // taken for a backup.
    write_file(backups() / "backup_99_manual.txt", "");
    fs::create_directory_symlink(backups() / "aaa", backups() / "backup_100_manual");
    EXPECT_EQ(ids(), (std::vector<std::string>{"backup_10_manual", "backup_9_manual", "backup_7_manual",
                                               "backup_7_auto_before_reset", "zzz", "aaa"}));
    EXPECT_TRUE(saves::list_backups(dir.path() / "missing").empty());
}

// Within second 7 the sequence number decides before the word does: 10, 9, 2, then the two names
// without a number. It does not outweigh the second itself, so number 30 of second 6 still comes
// last.
TEST_F(Backups, ASecondsSequenceSortsInTheOrderMade) {
    for (auto name : {"backup_7_manual", "backup_7_auto_before_reset", "backup_7_manual_9", "backup_7_manual_10",
                      "backup_7_auto_before_move_2", "backup_8_manual", "backup_6_manual_30"})
        fs::create_directories(backups() / name);
    EXPECT_EQ(ids(), (std::vector<std::string>{"backup_8_manual", "backup_7_manual_10", "backup_7_manual_9",
                                               "backup_7_auto_before_move_2", "backup_7_manual",
                                               "backup_7_auto_before_reset", "backup_6_manual_30"}));
}

// The two files give 1000 + 24 = 1024 bytes. The link adds the length of the path it holds, and
// the 5000 bytes in the folder it points to must not appear in the sum.
TEST_F(Backups, SizeCountsFilesBelowAndLinksByThemselves) {
    write_file(dir.path() / "t/a", std::string(1000, 'x'));
    write_file(dir.path() / "t/sub/deeper/b", std::string(24, 'y'));
    fs::create_directories(dir.path() / "big");
    write_file(dir.path() / "big/huge", std::string(5000, 'z'));
    fs::create_directory_symlink(dir.path() / "big", dir.path() / "t/link");
    EXPECT_EQ(saves::dir_size(dir.path() / "t"), 1024u + fs::read_symlink(dir.path() / "t/link").native().size());
    EXPECT_EQ(saves::dir_size(dir.path() / "missing"), 0u);
}

TEST_F(Backups, KeepsTheTenNewestAndNeverTheOneJustMade) {
    ASSERT_TRUE(saves::backups_dir());
    // Backups 101 to 110 fill the ten places, and "junk" is an eleventh, undated entry.
    for (int i = 1; i <= 10; ++i)
        fs::create_directories(backups() / ("backup_" + std::to_string(100 + i) + "_manual"));
    fs::create_directories(backups() / "junk");
    write_file(content() / "Headers/00000001/a.hdr", "h");

    // The last argument is the clock in seconds. The new backup makes twelve entries, so two have
    // to go: "junk", which sorts last for want of a time, and then 101, the oldest dated one.
    auto made = saves::create_backup_locked(backups(), content(), saves::BackupKind::Manual, 200);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id, "backup_200_manual");
    auto list = ids();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "backup_200_manual");
    EXPECT_FALSE(fs::exists(backups() / "junk"));
    EXPECT_FALSE(fs::exists(backups() / "backup_101_manual"));
    EXPECT_TRUE(fs::exists(backups() / "backup_102_manual"));

    // A clock at 0 does not date the backup before the newest one: it follows it within its second.
    auto early = saves::create_backup_locked(backups(), content(), saves::BackupKind::Manual, 0);
    ASSERT_TRUE(early);
    // If the name had been built from the clock alone it would be backup_0_manual, which sorts
    // last and would be the first to be pruned. Taking second 200 with sequence number 1 keeps it
    // at the front.
    EXPECT_EQ(early->id, "backup_200_manual_1");
    list = ids();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "backup_200_manual_1");
    // Eleven entries after the second backup, so one more goes, and 102 is now the oldest.
    EXPECT_FALSE(fs::exists(backups() / "backup_102_manual"));
    // Neither of the two places a staged copy could lie in may be left behind, beside the backups
    // folder or inside it.
    EXPECT_FALSE(fs::exists(dir.path() / "data/com.stonereach3orvan.launcher/backups.staging"));
    EXPECT_FALSE(fs::exists(backups() / ".orvan-staging"));
}

TEST_F(Backups, TwoInOneSecondGetTwoNamesAndAnEmptyContentAnEmptyBackup) {
    ASSERT_TRUE(saves::backups_dir());
    // No save content has been written at this point, so content() does not exist. That is not an
    // error: the backup becomes an empty folder of size 0.
    auto first = saves::create_backup_locked(backups(), content(), saves::BackupKind::Manual, 7);
    auto second = saves::create_backup_locked(backups(), content(), saves::BackupKind::Manual, 7);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, "backup_7_manual");
    EXPECT_EQ(second->id, "backup_7_manual_1");
    // The sequence number makes the name unique but does not shift the time, which stays at 7 *
    // 1000.
    EXPECT_EQ(second->created_ms, 7000u);
    EXPECT_EQ(first->size_bytes, 0u);
    EXPECT_TRUE(fs::is_empty(backups() / "backup_7_manual"));
}

// A quick run of backups, then a checkpoint and a reset a second later, then one more backup: the reset's
// backup is the newest but one and stays, with the checkpoint in it.
TEST_F(Backups, QuickBackupsKeepTheirOrderAndNoCheckpointIsPrunedAway) {
    ASSERT_TRUE(saves::backups_dir());
    write_file(content() / "Headers/00000001/a.hdr", "h");
    // Collects the ids of the whole test, including those pruned since. A name that is given out
    // again after its folder was pruned is caught here, although the folder itself would be free.
    std::set<std::string> made;
    std::vector<std::string> order;
    // The highest clock value handed in so far. A new backup may take over the second of an
    // earlier one, but its time may not run ahead of this.
    std::int64_t latest_clock = 0;
    auto backup = [&](saves::BackupKind kind, std::int64_t now) {
        latest_clock = std::max(latest_clock, now);
        auto b = saves::create_backup_locked(backups(), content(), kind, now);
        // A failed ASSERT leaves just this lambda, not the test, so the calls after it still run.
        ASSERT_TRUE(b) << saves::to_json(b.error()).dump();
        EXPECT_TRUE(made.insert(b->id).second) << "name used twice: " << b->id;
        EXPECT_LE(*b->created_ms, std::uint64_t(latest_clock) * 1000) << b->id << " lies in the future";
        EXPECT_EQ(ids().front(), b->id) << "the new backup sorts first";
        // Inserted at the front to keep the list newest first, the order that ids() gives.
        order.insert(order.begin(), b->id);
    };
    // Twelve backups in one second exceed the ten that are kept, so pruning already frees names
    // while the second is still running.
    for (int i = 0; i < 12; ++i)
        backup(saves::BackupKind::Manual, 1000);
    write_file(content() / "Headers/00000001/late.hdr", "the checkpoint");
    write_file(content() / "00000001/late/data", "d");
    backup(saves::BackupKind::BeforeReset, 1001);
    // The reset backup is the one just inserted at the front, so its name is taken here, before
    // the next backup pushes it down.
    const auto reset_backup = order.front();
    backup(saves::BackupKind::Manual, 1001);
    // Fourteen backups were made. The ten left should be the two of second 1001 and the last eight
    // of second 1000.
    order.resize(10);
    EXPECT_EQ(ids(), order);
    EXPECT_TRUE(fs::exists(backups() / reset_backup / "Headers/00000001/late.hdr"));

    // The clock stepping back, and names freed by pruning, never put a new backup below the others.
    for (std::int64_t now : {999, 5, 1001, 1002, 1002, 0, 1003}) {
        // The manual backup gets at least 1003, which for these values means 1003 in each round,
        // while the repair backup gets the raw clock. A clock of 0 thus comes right after one of
        // 1003 and must still sort above it.
        backup(saves::BackupKind::Manual, std::max<std::int64_t>(now, 1003));
        backup(saves::BackupKind::BeforeRepair, now);
    }
    // The loop adds fourteen backups, more than are kept, so the ten expected ones all come from
    // it.
    order.resize(10);
    EXPECT_EQ(ids(), order);
}

// The backups folder on another file system than its parent (a link to it here; a mount point below, as
// root): backups, and the reset that needs one, still succeed.
TEST_F(Backups, ABackupsFolderOnAnotherFileSystemWorks) {
    write_file(content() / "Headers/00000001/a.hdr", "h");
    write_file(content() / "00000001/a/data", "d");
    testing_support::OtherFileSystemDir shm("orvan-backups");
    ASSERT_FALSE(shm.path().empty());
    const fs::path elsewhere = shm.path();
    struct stat here {}, there {};
    ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
    ASSERT_EQ(::stat(elsewhere.c_str(), &there), 0);
    // The test means something only if a plain rename between the two folders fails, which takes
    // different device numbers.
    if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";

    // The parent is a real folder and just the last component is a link, so anything staged in the
    // parent would lie on a different file system from the backups.
    fs::create_directories(backups().parent_path());
    fs::create_directory_symlink(elsewhere, backups());
    auto manual = saves::create_manual_backup(saves());
    ASSERT_TRUE(manual) << saves::to_json(manual.error()).dump();
    ASSERT_TRUE(saves::reset_save_content(saves()));
    // One backup from the manual call and one that the reset made before it cleared the
    // checkpoints.
    EXPECT_EQ(ids().size(), 2u);
    // Looks through the real folder, not the link, which shows that the backup landed on the other
    // file system.
    EXPECT_TRUE(fs::exists(elsewhere / manual->id / "00000001/a/data"));
    ASSERT_TRUE(saves::restore_backup(saves(), manual->id));
    EXPECT_TRUE(fs::exists(content() / "00000001/a/data"));
}

TEST_F(Backups, ABackupsFolderThatIsAMountPointWorks) {
    // The folder has to exist before the mount, as a file system is mounted over an existing
    // folder.
    fs::create_directories(backups());
    testing_support::ScopedTmpfs tmpfs(backups());
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.failure();
    write_file(content() / "Headers/00000001/a.hdr", "h");
    auto manual = saves::create_manual_backup(saves());
    ASSERT_TRUE(manual) << saves::to_json(manual.error()).dump();
    ASSERT_TRUE(saves::reset_save_content(saves()));
    for (int i = 0; i < 10; ++i) // pruning too
        ASSERT_TRUE(saves::create_manual_backup(saves()));
    // One manual backup, one from the reset and ten from the loop make twelve, so two were pruned
    // on the mounted file system.
    EXPECT_EQ(ids().size(), 10u);
}

// A pipe in the save content (which no one writes to) cannot be copied: the backup fails at once, naming it.
TEST_F(Backups, AFailedCopyLeavesNothingListed) {
    ASSERT_TRUE(saves::backups_dir());
    write_file(content() / "Headers/00000001/a.hdr", "h");
    // Opening a pipe for reading blocks until someone opens it for writing. The copy therefore has
    // to recognise it by its type before opening it, or this test would hang.
    ASSERT_EQ(::mkfifo((content() / "pipe").c_str(), 0600), 0);
    auto made = saves::create_backup_locked(backups(), content(), saves::BackupKind::Manual, 5);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, saves::SavesError::Kind::Io);
    EXPECT_EQ(made.error().detail,
              (content() / "pipe").string() + ": not a file, folder or link (a pipe, socket or device cannot be copied)");
    // Headers/00000001/a.hdr could be copied, yet no partly filled backup may show up in the list.
    EXPECT_TRUE(ids().empty());

    // Reset needs its backup: nothing is cleared when it fails.
    auto reset = saves::reset_save_content(saves());
    // The pipe is still in place, so the backup that the reset makes first fails in the same way.
    ASSERT_FALSE(reset);
    EXPECT_TRUE(fs::exists(content() / "Headers/00000001/a.hdr"));
}

// Two of the four headers are damaged: "missing" has no data at all and "empty" has a data folder
// with nothing in it. "plainfile" passes, because damaged_checkpoints looks for emptiness only in
// folders.
TEST_F(Backups, RepairRemovesDamagedCheckpointsAfterOneBackup) {
    write_file(content() / "Headers/00000001/good.hdr", "h");
    write_file(content() / "00000001/good/data", "d");
    write_file(content() / "Headers/00000001/missing.hdr", "h");
    write_file(content() / "Headers/00000001/empty.hdr", "h");
    fs::create_directories(content() / "00000001/empty");
    write_file(content() / "Headers/00000001/plainfile.hdr", "h");
    write_file(content() / "00000001/plainfile", "not a folder: fine");

    auto repaired = saves::repair_save_content(saves());
    ASSERT_TRUE(repaired);
    EXPECT_EQ(*repaired, 2u);
    // One backup covers the whole repair, however many checkpoints it removes.
    EXPECT_EQ(ids().size(), 1u);
    EXPECT_EQ(saves::list_backups(backups())[0].kind, saves::BackupKind::BeforeRepair);
    EXPECT_FALSE(fs::exists(content() / "Headers/00000001/missing.hdr"));
    EXPECT_FALSE(fs::exists(content() / "00000001/empty"));
    EXPECT_TRUE(fs::exists(content() / "Headers/00000001/good.hdr"));
    EXPECT_TRUE(fs::exists(content() / "00000001/plainfile"));

    // With no damage left, the second run reports 0 and makes no backup, so repeated repairs do
    // not push older backups out of the ten.
    auto again = saves::repair_save_content(saves());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(ids().size(), 1u);
}

TEST_F(Backups, ResetClearsCheckpointsOnlyAndWorksWithoutContent) {
    // Nothing has been written yet. The reset still takes its backup, an empty one, and leaves
    // both checkpoint folders in place, ready for use.
    ASSERT_TRUE(saves::reset_save_content(saves()));
    EXPECT_TRUE(fs::is_directory(content() / "Headers/00000001"));
    EXPECT_TRUE(fs::is_directory(content() / "00000001"));
    ASSERT_EQ(ids().size(), 1u);
    EXPECT_EQ(saves::list_backups(backups())[0].size_bytes, 0u);

    write_file(content() / "Headers/00000001/a.hdr", "h");
    write_file(content() / "00000001/a/d", "d");
    // Lies beside the two checkpoint folders, which are the extent of what a reset clears.
    write_file(content() / "profile.dat", "keep");
    ASSERT_TRUE(saves::reset_save_content(saves()));
    EXPECT_TRUE(fs::is_empty(content() / "Headers/00000001"));
    EXPECT_TRUE(fs::is_empty(content() / "00000001"));
    EXPECT_TRUE(fs::exists(content() / "profile.dat"));
}

TEST_F(Backups, RestoreRefusesIdsThatNameNoBackupAndTouchesNothing) {
    write_file(content() / "Headers/00000001/a.hdr", "mine");
    // A valid backup is present, so the refusals below cannot come from an empty or missing
    // backups folder.
    write_file(backups() / "backup_1_manual/Headers/00000001/b.hdr", "backup");
    write_file(backups() / "afile", "");
    // Shaped like a real backup, but outside the backups folder. Joining an absolute path onto a
    // folder with the path operator drops the folder, so an id that is an absolute path would lead
    // straight here.
    write_file(dir.path() / "outside/Headers/00000001/x.hdr", "outside");
    const auto before = tree(saves());
    const auto outside = (dir.path() / "outside").string();
    // The ids cover the empty name, both dot names, both kinds of separator, a hidden name, a
    // file, and "../backups", which leads out and back to a folder that does exist.
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", outside, "missing", "afile",
                                                        ".hidden", "../backups"}) {
        auto restored = saves::restore_backup(saves(), id);
        ASSERT_FALSE(restored) << id;
        // The id comes back as given in the detail, including the empty one, whose detail is an
        // empty string and not left out.
        EXPECT_EQ(saves::to_json(restored.error()).dump(),
                  nlohmann::ordered_json({{"kind", "backupMissing"}, {"detail", id}}).dump());
        // The whole saves folder is compared after each id, so a leftover beside the content would
        // be noticed as well as a change in it.
        EXPECT_EQ(tree(saves()), before) << id;
    }
}

TEST_F(Backups, RestoreSwapsTheBackupInAndClearsLeftovers) {
    write_file(content() / "Headers/00000001/a.hdr", "mine");
    write_file(backups() / "backup_1_manual/Headers/00000001/b.hdr", "backup");
    // Stands for the leftover of an earlier restore. If the new copy were laid over it, the file
    // would turn up in the restored saves.
    write_file(content().string() + ".restoring/stale", "x");
    ASSERT_TRUE(saves::restore_backup(saves(), "backup_1_manual"));
    // Equal trees mean a replacement, not a merge: a.hdr, which the backup lacks, has to be gone.
    EXPECT_EQ(tree(content()), tree(backups() / "backup_1_manual"));
    EXPECT_FALSE(fs::exists(content().string() + ".restoring"));
    EXPECT_FALSE(fs::exists(content().string() + ".previous"));
    EXPECT_TRUE(fs::exists(backups() / "backup_1_manual")); // restoring keeps the backup

    // Without save content the backup becomes it.
    fs::remove_all(saves());
    ASSERT_TRUE(saves::restore_backup(saves(), "backup_1_manual"));
    EXPECT_TRUE(fs::exists(content() / "Headers/00000001/b.hdr"));
}

// The save content folder a link to a folder on another file system: a restore lands in that folder, the
// link stays, and nothing is left beside either.
TEST_F(Backups, ARestoreThroughALinkedContentFolderKeepsTheLink) {
    testing_support::OtherFileSystemDir shm("orvan-content");
    ASSERT_FALSE(shm.path().empty());
    // Bears the same name as the content folder, so that the loop at the end can expect one name
    // in both parent folders.
    const fs::path elsewhere = shm.path() / "3E7B19C4";
    fs::create_directories(content().parent_path());
    // The link dangles until write_file creates the folder behind it further down.
    fs::create_directory_symlink(elsewhere, content());
    write_file(backups() / "backup_1_manual/Headers/00000001/a.hdr", "before");
    write_file(elsewhere / "Headers/00000001/a.hdr", "after");
    write_file(elsewhere / "Headers/00000001/b.hdr", "new");

    ASSERT_TRUE(saves::restore_backup(saves(), "backup_1_manual"));
    // symlink_status looks at the link itself, whereas status would follow it and report the
    // folder.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(content()))) << "the link was replaced";
    EXPECT_EQ(*platform::read_file_bytes(elsewhere / "Headers/00000001/a.hdr"), "before");
    // The backup has no b.hdr, so its absence shows that the linked folder's content was swapped
    // and not merged.
    EXPECT_FALSE(fs::exists(elsewhere / "Headers/00000001/b.hdr"));
    for (const auto& beside : {content().parent_path(), elsewhere.parent_path()})
        for (const auto& entry : fs::directory_iterator(beside))
            EXPECT_EQ(entry.path().filename(), "3E7B19C4") << "left beside: " << entry.path();
}

TEST_F(Backups, AKilledRestoreIsPutRight) {
    // The old saves renamed away, the copy not yet in place: they come back.
    write_file(content().string() + ".previous/Headers/00000001/a.hdr", "mine");
    // The copy may be incomplete, so recovery prefers the set-aside saves to it and removes both
    // helper names.
    write_file(content().string() + ".restoring/Headers/00000001/b.hdr", "half");
    saves::recover_interrupted_restore(saves());
    EXPECT_EQ(*platform::read_file_bytes(content() / "Headers/00000001/a.hdr"), "mine");
    EXPECT_FALSE(fs::exists(content().string() + ".restoring"));
    EXPECT_FALSE(fs::exists(content().string() + ".previous"));

    // The same beside the folder a linked save content folder points to.
    fs::remove_all(saves());
    // After such a kill the folder behind the link is missing and the link dangles. The leftovers
    // lie beside that folder and not beside the link, so recovery has to resolve a link whose
    // target does not exist.
    const fs::path elsewhere = dir.path() / "elsewhere" / "3E7B19C4";
    write_file(elsewhere.string() + ".previous/Headers/00000001/a.hdr", "linked");
    write_file(elsewhere.string() + ".restoring/Headers/00000001/b.hdr", "half");
    fs::create_directories(content().parent_path());
    fs::create_directory_symlink(elsewhere, content());
    saves::recover_interrupted_restore(saves());
    EXPECT_EQ(*platform::read_file_bytes(content() / "Headers/00000001/a.hdr"), "linked");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(content())));
    EXPECT_FALSE(fs::exists(elsewhere.string() + ".restoring"));
    EXPECT_FALSE(fs::exists(elsewhere.string() + ".previous"));
}

// The save content folder, or its checkpoint data folder, a link the player made to keep the saves elsewhere:
// absolute, relative, or to another file system. Backups read through it; repair and reset act inside the
// folder it points to and leave the link in place.
TEST_F(Backups, ALinkedSaveContentIsBackedUpRepairedAndResetWhereItLies) {
    testing_support::OtherFileSystemDir shm("orvan-linked");
    ASSERT_FALSE(shm.path().empty());
    struct Case {
        const char* what;
        fs::path link;   // below the saves folder
        fs::path target; // the folder the link names
        fs::path written; // what the link holds
        fs::path real_content; // where the checkpoints then lie
    };
    const auto elsewhere = dir.path() / "elsewhere/3E7B19C4";
    const auto other_drive = shm.path() / "3E7B19C4";
    // The relative link is read from the folder it lies in, saves/B13EBABEBABEBABE, so two steps
    // up lead to the temporary folder and from there to the same elsewhere. In the last case just
    // the data folder is a link, and the headers stay in the real content folder.
    const Case cases[] = {
        {"content, absolute", content(), elsewhere, elsewhere, elsewhere},
        {"content, relative", content(), elsewhere, "../../elsewhere/3E7B19C4", elsewhere},
        {"content, another file system", content(), other_drive, other_drive, other_drive},
        {"data folder", content() / "00000001", elsewhere, elsewhere, content()},
    };
    for (const auto& c : cases) {
        // remove_all deletes a link but not what it points to, so the target of the previous case
        // is cleared separately.
        fs::remove_all(saves());
        fs::remove_all(backups());
        fs::remove_all(c.target);
        // In the data folder case the link's target is itself the data folder. In the others the
        // data lies one level below the target.
        const auto data = c.link.filename() == "00000001" ? c.target : c.real_content / "00000001";
        write_file(c.real_content / "Headers/00000001/kept.hdr", "h");
        write_file(c.real_content / "Headers/00000001/broken.hdr", "h");
        write_file(c.real_content / "profile.dat", "profile");
        write_file(data / "kept/data", "d");
        // A data folder without files makes "broken" the one damaged checkpoint of each case.
        fs::create_directories(data / "broken");
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(c.written, c.link);

        auto backup = saves::create_manual_backup(saves());
        ASSERT_TRUE(backup) << c.what << ": " << saves::to_json(backup.error()).dump();
        // A copied link would also lead to this file for now, but the same path has to yield real
        // content in the backup for the backup to outlive the reset.
        EXPECT_EQ(*platform::read_file_bytes(backups() / backup->id / "00000001/kept/data"), "d") << c.what;
        EXPECT_EQ(*platform::read_file_bytes(backups() / backup->id / "profile.dat"), "profile") << c.what;

        auto repaired = saves::repair_save_content(saves());
        ASSERT_TRUE(repaired) << c.what << ": " << saves::to_json(repaired.error()).dump();
        EXPECT_EQ(*repaired, 1u) << c.what;
        EXPECT_FALSE(fs::exists(c.real_content / "Headers/00000001/broken.hdr")) << c.what;
        EXPECT_FALSE(fs::exists(data / "broken")) << c.what;
        EXPECT_TRUE(fs::exists(data / "kept/data")) << c.what;

        auto reset = saves::reset_save_content(saves());
        ASSERT_TRUE(reset) << c.what << ": " << saves::to_json(reset.error()).dump();
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.link))) << c.what << ": the link was replaced";
        // Compares the text the link holds, so a relative link that was rewritten as an absolute
        // one fails here.
        EXPECT_EQ(fs::read_symlink(c.link), c.written) << c.what;
        EXPECT_TRUE(fs::is_directory(c.real_content / "Headers/00000001")) << c.what;
        EXPECT_TRUE(fs::is_empty(c.real_content / "Headers/00000001")) << c.what;
        EXPECT_TRUE(fs::is_directory(data)) << c.what;
        EXPECT_TRUE(fs::is_empty(data)) << c.what;
        EXPECT_EQ(*platform::read_file_bytes(c.real_content / "profile.dat"), "profile") << c.what;
        // The dot-named helpers of a repair or reset could be left either in the content folder or
        // beside the linked folder, so both are searched.
        for (const auto& folder : {c.real_content, c.target.parent_path()})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".orvan")) << c.what << ": left " << entry.path();
        const auto status = saves::save_status(saves());
        EXPECT_EQ(status.status, "empty") << c.what;
        // One backup each from the manual call, the repair and the reset.
        EXPECT_EQ(ids().size(), 3u) << c.what;
    }
}

// A reset killed after it set the header folder aside is completed by the next operation, from whichever
// step it was cut at: never half, with the checkpoints of one folder gone and those of the other still there.
TEST_F(Backups, AResetCutShortIsCompletedByTheNextOperation) {
    const auto headers = content() / "Headers", data = content() / "00000001";
    // The name for a folder set aside during a reset, so Headers becomes .orvan-resetting.Headers.
    // Both this and the name below have to match what the reset itself uses, or recovery would
    // find nothing to do.
    auto aside = [](const fs::path& p) { return p.parent_path() / (".orvan-resetting." + p.filename().string()); };
    auto done = [](const fs::path& p) { return p.parent_path() / (".orvan-reset-done." + p.filename().string()); };
    // The reset's steps in order; a kill after the first N of them leaves what running them leaves.
    const std::function<void()> steps[] = {
        [&] { fs::rename(headers, aside(headers)); },
        [&] { fs::rename(data, aside(data)); },
        [&] { fs::create_directories(headers / "00000001"); },
        [&] { fs::create_directories(data); },
        [&] { fs::rename(aside(data), done(data)); },
        [&] { fs::rename(aside(headers), done(headers)); },
    };
    struct Case {
        const char* what;
        std::size_t steps_run;
    };
    const Case cases[] = {
        {"the header folder set aside", 1},
        {"both set aside", 2},
        {"both set aside, one made again", 3},
        {"the data folder's removal begun", 5},
        {"complete but for the removals", 6},
    };
    for (const auto& c : cases) {
        fs::remove_all(saves());
        // Rebuilds the full checkpoints for each case, since the previous one ended with a
        // completed reset.
        for (int i = 0; i < 30; ++i) {
            write_file(headers / "00000001" / ("cp" + std::to_string(i) + ".hdr"), "h");
            write_file(data / ("cp" + std::to_string(i)) / "data", "d");
        }
        write_file(content() / "profile.dat", "profile");
        for (std::size_t step = 0; step < c.steps_run; ++step)
            steps[step]();
        // The manual backup is the next operation here. It has to complete the reset before it
        // copies, which is why the live content and the backup are compared with the same tree
        // below.
        auto backup = saves::create_manual_backup(saves());
        ASSERT_TRUE(backup) << c.what;
        std::map<std::string, std::string> want = {
            {"Headers/", ""}, {"Headers/00000001/", ""}, {"00000001/", ""}, {"profile.dat", "profile"}};
        EXPECT_EQ(tree(content()), want) << c.what;
        EXPECT_EQ(tree(backups() / backup->id), want) << c.what;
        const auto status = saves::save_status(saves());
        EXPECT_EQ(status.status, "empty") << c.what;
        EXPECT_EQ(status.checkpoint_count, 0u) << c.what;
    }

    // Nothing set aside yet: nothing happened, and the next operation changes nothing.
    fs::remove_all(saves());
    write_file(headers / "00000001/cp.hdr", "h");
    write_file(data / "cp/data", "d");
    const auto before = tree(content());
    saves::recover_interrupted_reset(saves());
    EXPECT_EQ(tree(content()), before);
}

// On a read-only drive repair and reset change nothing: each fails naming the path it could not change, and
// the backups made for the attempts are taken away again, so retries push none of the kept backups out.
TEST_F(Backups, OnAReadOnlyDriveRepairAndResetFailAndPruneNothing) {
    fs::create_directories(saves());
    // Mounts just the saves folder. The backups lie outside it and stay writable, so the backup
    // for each attempt can be made and the failure comes only with the change itself.
    testing_support::ScopedTmpfs tmpfs(saves());
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.failure();
    write_file(content() / "Headers/00000001/good.hdr", "h");
    write_file(content() / "00000001/good/data", "d");
    write_file(content() / "Headers/00000001/broken.hdr", "h");
    ASSERT_TRUE(tmpfs.remount_read_only()) << std::strerror(errno);
    // All ten places are taken, so a backup left over from a failed attempt would push out number
    // 100.
    for (int i = 0; i < 10; ++i)
        fs::create_directories(backups() / ("backup_" + std::to_string(100 + i) + "_manual"));
    const auto kept = ids();
    const auto before = tree(saves());

    for (int attempt = 0; attempt < 3; ++attempt) {
        auto repaired = saves::repair_save_content(saves());
        ASSERT_FALSE(repaired) << "repair answered " << *repaired;
        // Only the damaged header is named. Its data is missing, so the header is what there is to
        // remove, and good.hdr is not touched.
        EXPECT_EQ(saves::to_json(repaired.error()).dump(),
                  nlohmann::ordered_json({{"kind", "io"},
                                          {"detail", (content() / "Headers/00000001/broken.hdr").string() +
                                                         ": Read-only file system"}})
                      .dump());
        auto reset = saves::reset_save_content(saves());
        ASSERT_FALSE(reset) << "reset answered ok";
        EXPECT_EQ(reset.error().kind, saves::SavesError::Kind::Io);
        // The reset fails at its first step, setting the header folder aside, so that is the path
        // it reports.
        EXPECT_EQ(reset.error().detail, (content() / "Headers").string() + ": Read-only file system");
    }
    EXPECT_EQ(ids(), kept);
    EXPECT_EQ(tree(saves()), before);
    EXPECT_FALSE(fs::exists(backups() / ".orvan-staging"));
}

} // namespace
