/*
 * Exercises installing, listing, removing and patching content, and the launch options that follow
 * from it, against a fake runtime in a temporary home folder. A test builds its packages or .zip
 * files in memory, writes them outside the saves folder and hands the paths to the dlc functions.
 * What those did is read back from the returned value, the folders on disk, the exact text of
 * dlc-packages.json and the number of runtime runs. A scenario tells the fake how to answer, so it
 * has to be set before the call that starts the runtime.
 */
#include "content_fixtures.hpp"
#include "content/dlc.hpp"
#include "fake_runtime.hpp"
#include "temp_env.hpp"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testing_support::PackageSpec;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::ZipEntry;

// The packs' content ids. A package header carries one as content_id, and a content folder whose
// name starts with one is taken for that pack, so the tests can make a pack known by either route.
constexpr const char* ironwatch_id = "1111111111111111111111111111111111111111";
constexpr const char* ember_id = "2222222222222222222222222222222222222222";

class Content : public ::testing::Test {
  protected:
    // Each test starts with an installed fake runtime, a game of a single data file and an empty
    // saves folder. That one file is enough for the game to be fingerprinted; the patch test
    // deletes it to make the game unreadable.
    Content() {
        world.install();
        write_file(game() / "StoneGame/CookedXbox360/StoneGame.xxx", "game data");
        fs::create_directories(saves());
    }
    fs::path game() const { return world.home() / "game"; }
    fs::path saves() const { return world.home() / "saves"; }
    fs::path content() const { return dlc::content_dir(saves()); }
    dlc::ContentFolders folders() const { return {world.runtime_folder(), game(), saves()}; }
    // Inputs go to their own folder beside the game and the saves, so a package that was merely
    // written is never mistaken for installed content.
    fs::path file(const std::string& name, const std::string& bytes) const {
        write_file(world.home() / "in" / name, bytes);
        return world.home() / "in" / name;
    }
    fs::path package(const std::string& name, PackageSpec spec = {}) const {
        return file(name, testing_support::package_bytes(spec));
    }
    // The folder is made first because the archive may be the first input a test writes.
    fs::path zip(const std::string& name, const std::vector<ZipEntry>& entries) const {
        fs::create_directories(world.home() / "in");
        testing_support::write_zip(world.home() / "in" / name, entries);
        return world.home() / "in" / name;
    }
    // Keeps the order in which installed_content lists the folders, so a comparison with more than
    // one name depends on that order too.
    std::vector<std::string> installed_names() const {
        std::vector<std::string> names;
        for (const auto& folder : dlc::installed_content(saves()))
            names.push_back(folder.filename().string());
        return names;
    }
    // The bank file is what marks a folder as the campaign: the name plays no part, as
    // "A-campaign" and "campaign" carry no pack id and still count as duskWarden.
    void make_folder(const std::string& name, bool campaign = false) const {
        fs::create_directories(content() / name);
        if (campaign) write_file(content() / name / "StoneGame/CookedXbox360/SP_Bank_P.xxx", "bank");
    }
    // The count grows over the whole test and is never reset, so a test either expects a total or
    // compares it with an earlier reading.
    std::size_t tool_runs() const { return world.tool_runs().size(); }
    testing_support::FakeRuntimeWorld world;
};

TEST_F(Content, PackageChecksInTheirOrder) {
    // Wrong in two ways at once, title and content type. The error expected below is the one about
    // the game, which shows that the title is checked before the type.
    PackageSpec other_game;
    other_game.title_id = 0x4D5307E6;
    other_game.content_type = 1;
    PackageSpec not_dlc;
    not_dlc.content_type = 1;
    PackageSpec cut;
    cut.cut = 100;
    PackageSpec pirs;
    pirs.magic = "PIRS";
    // The file "three" holds three bytes, fewer than a four-letter mark such as PIRS, so the check
    // must cope with a file that ends inside the mark. The last two paths fail at reading, and the
    // system's own error text must reach the user.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {file("three", "CON"), "it is not an Xbox 360 content package"},
        {file("text", "hello world, this is not a package"), "it is not an Xbox 360 content package"},
        {package("short", cut), "the package is damaged: its header is cut short"},
        {package("other-game", other_game), "it is not content for Stonereach 3"},
        {package("not-dlc", not_dlc), "it is not downloadable content (a Marketplace package)"},
        {world.home() / "in" / "missing",
         "cannot read " + (world.home() / "in/missing").string() + ": No such file or directory"},
        {world.home() / "in", "cannot read " + (world.home() / "in").string() + ": Is a directory"},
    };
    for (const auto& [path, text] : cases) {
        auto installed = dlc::install_from_file(folders(), path);
        ASSERT_FALSE(installed) << path;
        EXPECT_EQ(installed.error(), text) << path;
    }
    // All of these checks come before the runtime is started, so a refused file costs no run.
    EXPECT_EQ(tool_runs(), 0u);

    // A PIRS package of unknown content installs without touching the list.
    auto installed = dlc::install_from_file(folders(), package("Other.pirs", pirs));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, "A Test Pack");
    EXPECT_EQ(installed_names(), std::vector<std::string>{"Other.pirs"});
    // The saves folder started out empty, so this also shows that no list holding just "{}" is
    // written for a package without a known id.
    EXPECT_FALSE(fs::exists(saves() / "dlc-packages.json"));
    // The latest run is the PIRS install. Its options are compared by position, so the order game,
    // user data, job is part of what is tested.
    auto run = world.tool_runs().back()["args"];
    EXPECT_EQ(run[0], "--game_data_root=" + game().string());
    EXPECT_EQ(run[1], "--user_data_root=" + saves().string());
    EXPECT_EQ(run[2], "--install_content=" + (world.home() / "in/Other.pirs").string());
}

TEST_F(Content, KnownPacksAreRecordedByteExact) {
    // The list starts with a key no pack uses and an outdated entry for ironwatchPack. The
    // installs must keep the first, overwrite the second and add emberTide.
    write_file(saves() / "dlc-packages.json", R"({"zzz":"kept","ironwatchPack":"old.con"})");
    PackageSpec iron;
    iron.content_id = ironwatch_id;
    PackageSpec ember;
    ember.content_id = ember_id;
    ASSERT_TRUE(dlc::install_from_file(folders(), package("Iron Watch.con", iron)));
    ASSERT_TRUE(dlc::install_from_file(folders(), package("ember.con", ember)));
    // Compared as text, not as JSON: keys are sorted, the indent is two spaces and no line break
    // follows the closing brace. Each value is the name of the content folder, here the same as
    // the package's file name.
    EXPECT_EQ(read_file(saves() / "dlc-packages.json"),
              "{\n  \"emberTide\": \"ember.con\",\n  \"ironwatchPack\": \"Iron Watch.con\",\n  \"zzz\": "
              "\"kept\"\n}");

    // A malformed list is replaced by one holding only the new entry.
    write_file(saves() / "dlc-packages.json", "{not json");
    ASSERT_TRUE(dlc::install_from_file(folders(), package("ember.con", ember)));
    EXPECT_EQ(read_file(saves() / "dlc-packages.json"), "{\n  \"emberTide\": \"ember.con\"\n}");

    // The runtime's own refusal is passed on as it is, and nothing is recorded.
    world.scenario(R"({"content":{"install":{"answer":{"ok":false,"error":"the package is locked"}}}})");
    // The package has the ironwatchPack id, so recording it despite the refusal would add a line
    // to the list and fail the comparison below.
    auto refused = dlc::install_from_file(folders(), package("iron2.con", iron));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the package is locked");
    EXPECT_EQ(read_file(saves() / "dlc-packages.json"), "{\n  \"emberTide\": \"ember.con\"\n}");

    // An answer without a display name answers the empty text.
    world.scenario(R"({"content":{"install":{"answer":{"ok":true}}}})");
    // The fallback "?" tells the two outcomes apart: a failed install would give "?", a successful
    // one without a name gives the empty text.
    EXPECT_EQ(dlc::install_from_file(folders(), package("plain.con")).value_or("?"), "");

    // A runtime still installing at the limit is stopped; a zip's extraction folder goes with it.
    world.scenario(R"({"content":{"install":{"steps":[{"sleep_ms":60000}]}}})");
    // The fake sleeps for 60 seconds against a limit of 300 milliseconds, so the limit decides.
    // The pack inside has a known id, which makes an entry recorded by mistake visible in the
    // list.
    auto slow = dlc::install_from_file(folders(),
                                       zip("slow.zip", {{"slow.con", testing_support::package_bytes(iron)}}),
                                       {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(slow);
    // The install has its own wording for a timeout; the tool run itself says "the runtime did not
    // finish".
    EXPECT_EQ(slow.error(), "the runtime did not finish the installation");
    EXPECT_FALSE(fs::exists(dlc::extraction_dir(saves())));
    EXPECT_EQ(read_file(saves() / "dlc-packages.json"), "{\n  \"emberTide\": \"ember.con\"\n}");
}

TEST_F(Content, ZipsGoodAndHostile) {
    PackageSpec iron;
    iron.content_id = ironwatch_id;
    // Only this package carries a known id. Whether the right one of two packages was installed
    // therefore shows in the list as well as in the folder names.
    const std::string pack = testing_support::package_bytes(iron);
    const std::string other = testing_support::package_bytes({});
    const std::string big(1 << 20, 'x');
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string answer; ///< the display name, or the failure text
        bool ok;
        // The content folders expected afterwards. A case with ok true must name at least one,
        // since the check of the list takes the first; failing cases keep the empty default and so
        // expect no folder.
        std::vector<std::string> folders = {};
    };
    // An entry is a name, its data, a zip method (0 stored, 8 deflated, 12 bzip2) and whether it
    // is encrypted. The content folder takes the last part of the name, split at both kinds of
    // slash: "a/b\\c/Nested.con" gives "Nested.con" and "../../escape.con" gives "escape.con". A
    // last part of ".." leaves no name, and an absolute name is refused outright. An entry too
    // short to be a package, like the two bytes of "tiny", is passed over, but an encrypted one
    // ends the search even though a readable package follows.
    const std::vector<Case> cases = {
        {"stored", {{"pack.con", pack, 0}}, "A Test Pack", true, {"pack.con"}},
        {"deflated in nested folders, after a folder and a readme",
         {{"docs/", ""}, {"docs/readme.txt", "read me"}, {"a/b\\c/Nested.con", pack}},
         "A Test Pack",
         true,
         {"Nested.con"}},
        {"two packages: only the first",
         {{"first.con", pack}, {"second.con", other}},
         "A Test Pack",
         true,
         {"first.con"}},
        {"a name climbing out", {{"../../escape.con", pack}}, "A Test Pack", true, {"escape.con"}},
        {"no package",
         {{"readme.txt", "hello"}, {"tiny", "CO"}},
         "the .zip has no Xbox 360 content package",
         false},
        {"an encrypted entry first",
         {{"secret.con", pack, 8, true}, {"plain.con", pack}},
         "the .zip cannot be read: No password provided",
         false},
        {"bzip2",
         {{"pack.con", pack, 12}},
         "the .zip cannot be read: Compression method not supported",
         false},
        {"a name of dots", {{"x/..", pack}}, "a package in the .zip has no name", false},
        {"an absolute name", {{"/abs/pack.con", pack}}, "a package in the .zip has an unsafe name", false},
        {"a package of another game inside",
         {{"p.con", testing_support::package_bytes({.title_id = 1})}},
         "it is not content for Stonereach 3",
         false},
    };
    for (const auto& c : cases) {
        // Content and list are cleared before each case, because the checks below compare them
        // whole and a folder left by the case before would fail them.
        fs::remove_all(content());
        fs::remove(saves() / "dlc-packages.json");
        auto installed = dlc::install_from_file(folders(), zip("case.zip", c.entries));
        if (c.ok) {
            ASSERT_TRUE(installed) << c.name << ": " << installed.error();
            EXPECT_EQ(*installed, c.answer) << c.name;
            // The package installed in every successful case has the ironwatchPack id, so one
            // expected text with the folder name filled in serves them all.
            EXPECT_EQ(read_file(saves() / "dlc-packages.json"),
                      "{\n  \"ironwatchPack\": \"" + c.folders.front() + "\"\n}")
                << c.name;
        } else {
            ASSERT_FALSE(installed) << c.name;
            EXPECT_EQ(installed.error(), c.answer) << c.name;
        }
        // Checked for failures too: there the expected list is empty, so a refused .zip must leave
        // no content folder.
        EXPECT_EQ(installed_names(), c.folders) << c.name;
        EXPECT_FALSE(fs::exists(dlc::extraction_dir(saves()))) << c.name;
        // Had the climbing name been used as written, the file could have landed above the folder
        // it was extracted to, so both the home and the saves folder are searched.
        EXPECT_FALSE(fs::exists(world.home() / "escape.con")) << c.name;
        EXPECT_FALSE(fs::exists(saves() / "escape.con")) << c.name;
    }
}

TEST_F(Content, ZipBombsAndDamage) {
    // One MiB of the same letter deflates to very little, which gives small archives that unpack
    // to a large package.
    const std::string pack = testing_support::package_bytes({.body = std::string(1 << 20, 'x')});
    // More bytes than the entry declares: stopped as soon as it passes the declared size.
    auto bomb = zip("bomb.zip", {{"bomb.con", pack}});
    // The archive now claims 4096 bytes for an entry that unpacks to more than a MiB, so the claim
    // alone cannot be used to decide how much to write.
    testing_support::patch_declared_size(bomb, 4096);
    auto refused = dlc::install_from_file(folders(), bomb);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot extract the package from the .zip: the entry holds more than its declared size");
    // The extraction had already begun when it was stopped, so its folder has to be removed on
    // this path as well.
    EXPECT_FALSE(fs::exists(dlc::extraction_dir(saves())));

    // A declared size beyond the free space is refused before anything is written.
    auto large = zip("large.zip", {{"large.con", pack}});
    // The free space is passed in, so the test needs no full disk. 100000 bytes would hold the
    // deflated archive but not the package of over a MiB: it is the unpacked size that counts, as
    // the number in the message shows.
    auto no_room = dlc::install_from_file(folders(), large, {.free_bytes = 100000});
    ASSERT_FALSE(no_room);
    EXPECT_EQ(no_room.error(), "cannot extract the package from the .zip: it needs " +
                                   std::to_string(pack.size()) + " bytes and only 100000 are free");

    // Damaged data in a stored entry: its checksum fails the extraction.
    auto flipped = zip("flipped.zip", {{"flipped.con", pack, 0}});
    std::string stored = read_file(flipped);
    // A run of 64 letters x is found in the package body. Changing one byte of it keeps every size
    // right, so only the checksum can reveal the damage.
    auto body_at = stored.find(std::string(64, 'x'));
    ASSERT_NE(body_at, std::string::npos);
    stored[body_at] = 'y';
    write_file(flipped, stored);
    auto damaged_data = dlc::install_from_file(folders(), flipped);
    ASSERT_FALSE(damaged_data);
    EXPECT_EQ(damaged_data.error(), "cannot extract the package from the .zip: CRC error");
    EXPECT_FALSE(fs::exists(dlc::extraction_dir(saves())));

    // A damaged central directory: the .zip is not tried as a package.
    std::string bytes = read_file(large);
    // The record that ends a .zip is at least 22 bytes long and sits at the very end, so losing 10
    // bytes breaks it while the package data stays intact.
    bytes.resize(bytes.size() - 10);
    write_file(large, bytes);
    auto damaged = dlc::install_from_file(folders(), large);
    ASSERT_FALSE(damaged);
    // Only the start is compared, since the rest of the message is the zip library's reason.
    EXPECT_TRUE(damaged.error().starts_with("the .zip cannot be read: ")) << damaged.error();

    // A .zip file that cannot be opened the second time round is reported as such.
    EXPECT_EQ(tool_runs(), 0u);
    EXPECT_TRUE(installed_names().empty());
    EXPECT_FALSE(fs::exists(dlc::extraction_dir(saves())));
}

TEST_F(Content, StateAndRemoval) {
    // Nothing installed.
    auto empty = dlc::to_json(dlc::collect_dlc_state(world.runtime_folder(), game(), saves(), true));
    EXPECT_EQ(
        empty.dump(),
        R"({"entries":[{"id":"duskWarden","status":"notInstalled"},{"id":"ironwatchPack","status":"notInstalled"},)"
        R"({"id":"emberTide","status":"notInstalled"},{"id":"wildReach","status":"notInstalled"},)"
        R"({"id":"rivalSurge","status":"notInstalled"}],"otherPackages":0,"packages":[],"duskWarden":false,)"
        R"("duskWardenPlayable":false})");

    // Two folders starting with one pack's id (upper case too): the first sorted is the pack's, the other
    // counts as other content, as does a folder of unknown content. A list entry of ".." is ignored.
    make_folder(std::string("A-campaign"), true);
    make_folder(std::string("3333333333333333333333333333333333333333-b"));
    make_folder(std::string("3333333333333333333333333333333333333333-C"));
    make_folder("ZZ-unknown");
    // A plain file in the content folder must not appear among the packages below.
    write_file(content() / "a-file", "files are no content");
    write_file(saves() / "dlc-packages.json", R"({"emberTide":"..","extra":"ZZ-unknown"})");

    // The last argument says whether the runtime is ready. With false the campaign counts as
    // present but not playable, and no patch is built.
    auto not_ready = dlc::collect_dlc_state(world.runtime_folder(), game(), saves(), false);
    EXPECT_EQ(not_ready.entries[0].status, dlc::DlcStatus::NeedsRuntime);
    EXPECT_EQ(not_ready.entries[2].status, dlc::DlcStatus::NotInstalled); // emberTide
    EXPECT_EQ(not_ready.entries[3].status, dlc::DlcStatus::Installed);    // wildReach
    // Four folders less the campaign and the one taken for wildReach leave two: the folder ending
    // in "-b" and "ZZ-unknown".
    EXPECT_EQ(not_ready.other_packages, 2u);
    // Sorted by byte value, so the capital C comes before the small b. That is why the folder
    // ending in "-C" is the pack's and the one ending in "-b" is extra.
    EXPECT_EQ(not_ready.packages, (std::vector<std::string>{"3333333333333333333333333333333333333333-C",
                                                            "3333333333333333333333333333333333333333-b",
                                                            "A-campaign", "ZZ-unknown"}));
    EXPECT_TRUE(not_ready.dusk_warden);
    EXPECT_FALSE(not_ready.dusk_warden_playable);
    // Without a game the campaign is Unsupported even though the runtime is said to be ready, and
    // again nothing is run.
    EXPECT_EQ(dlc::collect_dlc_state(world.runtime_folder(), std::nullopt, saves(), true).entries[0].status,
              dlc::DlcStatus::Unsupported);
    EXPECT_EQ(tool_runs(), 0u);

    auto ready = dlc::collect_dlc_state(world.runtime_folder(), game(), saves(), true);
    EXPECT_EQ(ready.entries[0].status, dlc::DlcStatus::Ready);
    EXPECT_TRUE(ready.dusk_warden_playable);
    // Asking for the state is what builds the patch, once the campaign, the game and a ready
    // runtime are all there.
    EXPECT_EQ(tool_runs(), 1u);
    dlc::collect_dlc_state(world.runtime_folder(), game(), saves(), true);
    EXPECT_EQ(tool_runs(), 1u) << "a second state reuses the patch";

    // Removal: a key the list names, the campaign, then what is no longer there.
    ASSERT_TRUE(dlc::remove_installed_dlc(saves(), "extra"));
    EXPECT_FALSE(fs::exists(content() / "ZZ-unknown"));
    EXPECT_EQ(read_file(saves() / "dlc-packages.json"), "{\n  \"emberTide\": \"..\"\n}");
    // The campaign has no list entry and no id in its name, so it is found by its bank file.
    ASSERT_TRUE(dlc::remove_installed_dlc(saves(), "duskWarden"));
    EXPECT_FALSE(fs::exists(content() / "A-campaign"));
    // Takes the first sorted folder of the two, the one ending in "-C". The other stays, as the
    // folder names compared below show.
    ASSERT_TRUE(dlc::remove_installed_dlc(saves(), "wildReach"));
    EXPECT_EQ(read_file(saves() / "dlc-packages.json"), "{\n  \"emberTide\": \"..\"\n}") << "left untouched";
    // Two keys removed just before, a known pack that was never installed and a key nobody knows
    // all get the same answer.
    for (auto key : {"duskWarden", "extra", "ironwatchPack", "nothing"}) {
        auto missing = dlc::remove_installed_dlc(saves(), key);
        ASSERT_FALSE(missing) << key;
        EXPECT_EQ(missing.error(), "it is not installed") << key;
    }
    EXPECT_EQ(installed_names(), std::vector<std::string>{"3333333333333333333333333333333333333333-b"});

    // The last entry leaves "{}".
    write_file(saves() / "dlc-packages.json",
               R"({"wildReach":"3333333333333333333333333333333333333333-b"})");
    ASSERT_TRUE(dlc::remove_installed_dlc(saves(), "wildReach"));
    EXPECT_EQ(read_file(saves() / "dlc-packages.json"), "{}");
    EXPECT_FALSE(fs::exists(dlc::removal_dir(saves()))) << "a removal that ends leaves nothing set aside";
}

TEST_F(Content, WhatACutShortOperationLeftIsClearedAndNeverListed) {
    make_folder("3333333333333333333333333333333333333333-b", false);
    // A removal of the campaign killed after it set its folder aside, one that an earlier version set aside
    // in the saves folder, and a .zip install killed while the runtime ran.
    write_file(dlc::removal_dir(saves()) / "StoneGame/CookedXbox360/SP_Bank_P.xxx", "half");
    const fs::path earlier = saves() / ".dlc-removing";
    // The folder name starts with the ironwatchPack id, so listing it by mistake would turn entry
    // 1 to Installed.
    write_file(earlier / "1111111111111111111111111111111111111111-x" / "content.bin", "half");
    write_file(dlc::extraction_dir(saves()) / "nested" / "pack.con", "extracted");
    auto state = dlc::collect_dlc_state(world.runtime_folder(), game(), saves(), true);
    EXPECT_EQ(state.entries[0].status, dlc::DlcStatus::NotInstalled) << "a folder set aside is not installed";
    EXPECT_EQ(state.entries[1].status, dlc::DlcStatus::NotInstalled);
    EXPECT_FALSE(state.dusk_warden);
    EXPECT_EQ(state.other_packages, 0u);
    EXPECT_EQ(state.packages, std::vector<std::string>{"3333333333333333333333333333333333333333-b"});
    // The call had both a game and a ready runtime; no patch was built because no campaign is
    // installed.
    EXPECT_EQ(tool_runs(), 0u);

    // Clears all three places and must leave the pack that is really installed.
    dlc::clear_leftovers(saves());
    EXPECT_FALSE(fs::exists(dlc::removal_dir(saves())));
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_FALSE(fs::exists(dlc::extraction_dir(saves())));
    EXPECT_EQ(installed_names(), std::vector<std::string>{"3333333333333333333333333333333333333333-b"});
}

// The content on another file system than the saves folder (a link to it here): a removal sets the pack aside
// beside itself there, and leaves nothing behind in either place.
TEST_F(Content, ARemovalOnAnotherFileSystemLeavesNothing) {
    testing_support::OtherFileSystemDir shm("orvan-content");
    ASSERT_FALSE(shm.path().empty());
    const fs::path elsewhere = shm.path();
    struct stat here {}, there {};
    ASSERT_EQ(::stat(saves().c_str(), &here), 0);
    ASSERT_EQ(::stat(elsewhere.c_str(), &there), 0);
    // On one file system a rename works anyway and the test would prove nothing, so it is skipped.
    if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the saves folder's file system";
    // The link has to be there before make_folder runs, which would otherwise create a real folder
    // inside the saves.
    fs::create_directory_symlink(elsewhere, saves() / "0000000000000000");

    make_folder(std::string(ironwatch_id) + "-pack");
    write_file(content() / (std::string(ironwatch_id) + "-pack") / "content.bin", "pack");
    ASSERT_TRUE(dlc::remove_installed_dlc(saves(), "ironwatchPack"));
    EXPECT_TRUE(installed_names().empty());
    // Looks beside the content and in the saves folder, the place used earlier, since a folder set
    // aside in either would be a leftover.
    EXPECT_FALSE(fs::exists(dlc::removal_dir(saves())));
    EXPECT_FALSE(fs::exists(saves() / ".dlc-removing"));
}

// A pack folder that cannot be renamed (a mount point here) is not deleted file by file: it stays whole and
// installed, and the removal says why.
TEST_F(Content, APackThatCannotBeSetAsideStaysWhole) {
    const fs::path pack = content() / (std::string(ironwatch_id) + "-pack");
    fs::create_directories(pack);
    // Mounted over the pack folder for as long as this object lives. The system refuses to rename
    // a mount point, which is the failure wanted here. Mounting may not be permitted, hence the
    // skip.
    testing_support::ScopedTmpfs tmpfs(pack, "1m");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.failure();
    // Written after mounting, as a file put there before would be hidden under the mount.
    write_file(pack / "content.bin", "pack");
    auto removed = dlc::remove_installed_dlc(saves(), "ironwatchPack");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with("cannot remove " + pack.string() + ": ")) << removed.error();
    EXPECT_EQ(read_file(pack / "content.bin"), "pack");
    EXPECT_EQ(dlc::collect_dlc_state(world.runtime_folder(), game(), saves(), true).entries[1].status,
              dlc::DlcStatus::Installed);
}

TEST_F(Content, ThePatchIsBuiltOnlyWhenItsInputsChange) {
    make_folder("campaign", true);
    const fs::path patch = dlc::patch_dir(world.runtime_folder());
    auto build = [&] { return dlc::make_campaign_patch(folders()); };
    // The fallback is None, so a failed build cannot pass for the expected kind. The same care is
    // taken with the fallbacks further down.
    ASSERT_EQ(build().value_or(dlc::ContentKind::None), dlc::ContentKind::DuskWarden);
    const std::string manifest = read_file(patch / "dlc_patch.json");
    // The manifest records what the patch was made from: the game, the runtime and the content
    // folder names, along with the resulting kind. A later build compares these to decide whether
    // the patch can be reused.
    EXPECT_EQ(manifest, dlc::manifest_text({*dlc::game_fingerprint(game()),
                                            *dlc::runtime_fingerprint(world.runtime_folder()),
                                            {"campaign"},
                                            dlc::ContentKind::DuskWarden}));
    EXPECT_EQ(world.tool_runs().back()["args"][2], "--make_dlc_patch=" + patch.string());
    std::size_t runs = tool_runs();

    struct Step {
        const char* name;
        std::function<void()> change;
        bool rebuilds;
    };
    // The steps build on each other, each changing one thing in the state the step before left.
    // The steps that spoil the manifest or delete the patch file leave the inputs alone: a patch
    // that cannot be vouched for is built again.
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, false},
        {"a copy of the game elsewhere",
         [&] {
             // The copy takes the game's old path but its files have new write times. As no
             // rebuild follows, a game folder is not recognised by those times.
             fs::copy(game(), world.home() / "game-copy", fs::copy_options::recursive);
             fs::rename(game(), world.home() / "game-old");
             fs::rename(world.home() / "game-copy", game());
         },
         false},
        {"the game data changed",
         [&] { write_file(game() / "StoneGame/CookedXbox360/StoneGame.xxx", "patched"); }, true},
        {"a newer runtime",
         [&] {
             // Only the modification time is set; UTIME_OMIT keeps the access time. The file's
             // bytes stay the same, so the time alone makes the runtime count as newer.
             struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             ::utimensat(AT_FDCWD, (world.runtime_folder() / "orvan.exe").c_str(), times, 0);
         },
         true},
        {"another content folder", [&] { make_folder("more"); }, true},
        {"the patch file deleted", [&] { fs::remove(patch / "StoneGame/Patches/ScriptPatch_StoneGame.bin"); },
         true},
        {"a manifest without kind",
         [&] {
             auto text = read_file(patch / "dlc_patch.json");
             // The 13 characters are dusk_warden with its two quotes, so the manifest remains
             // valid JSON and lacks only a usable kind.
             write_file(patch / "dlc_patch.json", text.replace(text.find("\"dusk_warden\""), 13, "null"));
         },
         true},
        {"a damaged manifest", [&] { write_file(patch / "dlc_patch.json", "{"); }, true},
    };
    for (const auto& step : steps) {
        step.change();
        ASSERT_TRUE(build()) << step.name;
        // One build call per step, so the count rises by exactly one or stays. The baseline is
        // then moved on for the next step.
        EXPECT_EQ(tool_runs(), runs + (step.rebuilds ? 1 : 0)) << step.name;
        runs = tool_runs();
    }

    // A kind of none is reused without a patch file; with no kind in the answer, the campaign folder decides.
    world.scenario(R"({"content":{"patch":{"no_patch_file":true,"answer":{"ok":true,"kind":"none"}}}})");
    // A new folder changes the inputs. Without it the patch from the last step would be reused and
    // the new scenario never asked.
    make_folder("again");
    EXPECT_EQ(build().value_or(dlc::ContentKind::DuskWarden), dlc::ContentKind::None);
    EXPECT_EQ(build().value_or(dlc::ContentKind::DuskWarden), dlc::ContentKind::None);
    // Two builds, one run: the second was answered from the manifest although there is no patch
    // file.
    EXPECT_EQ(tool_runs(), runs + 1);
    world.scenario(R"({"content":{"patch":{"answer":{"ok":true}}}})");
    make_folder("yet-again");
    EXPECT_EQ(build().value_or(dlc::ContentKind::None), dlc::ContentKind::DuskWarden);

    // Failures: the runtime's error, an unreadable game; a failed build leaves no manifest.
    world.scenario(R"({"content":{"patch":{"answer":{"ok":false,"error":"no scripts"}}}})");
    make_folder("one-more");
    EXPECT_EQ(build().error(), "no scripts");
    // The successful build before had left a manifest. It must be gone, or a later call could take
    // the failed patch for a finished one.
    EXPECT_FALSE(fs::exists(patch / "dlc_patch.json"));
    fs::remove(game() / "StoneGame/CookedXbox360/StoneGame.xxx");
    EXPECT_EQ(build().error(), "the game files or the runtime cannot be read");

    // A disc image is fingerprinted by its size and time.
    write_file(world.home() / "game.iso", "12345");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, (world.home() / "game.iso").c_str(), times, 0);
    // Five bytes and the time set above give "5:1700000000".
    EXPECT_EQ(dlc::game_fingerprint(world.home() / "game.iso"), "disc image 5:1700000000");
}

TEST_F(Content, LaunchOptionsByKind) {
    const std::string update_root = "--update_data_root=" + dlc::patch_dir(world.runtime_folder()).string();
    // The patch folder exists from the start, so the empty results are not due to its absence.
    fs::create_directories(dlc::patch_dir(world.runtime_folder()));
    EXPECT_TRUE(dlc::campaign_launch_arguments(world.runtime_folder(), game(), saves()).empty());
    EXPECT_EQ(tool_runs(), 0u) << "no content, no patch";

    make_folder("characters");
    world.scenario(R"({"content":{"patch":{"answer":{"ok":true,"kind":"characters"}}}})");
    // Without a game there are no options, even with content installed and a runtime that would
    // answer.
    EXPECT_TRUE(dlc::campaign_launch_arguments(world.runtime_folder(), std::nullopt, saves()).empty());
    EXPECT_EQ(dlc::campaign_launch_arguments(world.runtime_folder(), game(), saves()),
              std::vector<std::string>{update_root});

    make_folder("campaign", true);
    // An empty scenario returns the fake to its default answer, which reports the campaign when
    // its folder is there. Only then is the second option added.
    world.scenario("{}");
    EXPECT_EQ(dlc::campaign_launch_arguments(world.runtime_folder(), game(), saves()),
              (std::vector<std::string>{update_root, "--dlc_campaign=true"}));

    // A kind of dusk_warden without a campaign folder, a kind of none, a failing build: no option.
    fs::remove_all(content() / "campaign");
    world.scenario(R"({"content":{"patch":{"answer":{"ok":true,"kind":"dusk_warden"}}}})");
    EXPECT_TRUE(dlc::campaign_launch_arguments(world.runtime_folder(), game(), saves()).empty());
    make_folder("none");
    world.scenario(R"({"content":{"patch":{"answer":{"ok":true,"kind":"none"}}}})");
    EXPECT_TRUE(dlc::campaign_launch_arguments(world.runtime_folder(), game(), saves()).empty());
    make_folder("broken");
    // This answer is not a JSON object, so the build fails. The launch goes on without options and
    // gets no error.
    world.scenario(R"({"content":{"patch":{"answer":"nothing"}}})");
    EXPECT_TRUE(dlc::campaign_launch_arguments(world.runtime_folder(), game(), saves()).empty());
}

} // namespace
