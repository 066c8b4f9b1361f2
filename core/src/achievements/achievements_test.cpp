/*
 * Checks the achievement parts one at a time, without a runtime: strict parsing of an export,
 * unlock times, the choice of languages, icons, the view built from them, its JSON and the content
 * pack rules. Small builders supply input either as JSON text for the parser or as ready structs
 * for the later steps. Tests that read files write them to a temporary folder first, and many
 * rules are tables of cases whose name is printed when one fails.
 */
#include "achievements/achievements.hpp"

#include "content/dlc_store.hpp"
#include "temp_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace achievements;
using testing_support::TempDir;
using testing_support::write_file;

// One achievement of an export, as JSON text.
std::string entry(std::uint32_t id, std::uint32_t gamerscore = 10, std::uint32_t flags = 8,
                  std::uint32_t image = 0, const std::string& label = R"({"en":"Name"})") {
    // Doubled braces are fmt's escape for literal ones. The label is pasted in as JSON, so a
    // caller must pass a valid object, not a bare text.
    return fmt::format(R"({{"id":{},"gamerscore":{},"flags":{},"imageId":{},"label":{},)"
                       R"("description":{{"en":"Done"}},"unachieved":{{"en":"To do"}}}})",
                       id, gamerscore, flags, image, label);
}

std::string export_text(const std::vector<std::string>& entries, const std::string& title = "3e7b19c4") {
    std::string list;
    for (const auto& e : entries)
        list += (list.empty() ? "" : ",") + e;
    return fmt::format(R"({{"titleId":"{}","languages":["en"],"achievements":[{}]}})", title, list);
}

// Builds the struct directly, so view and pack tests do not depend on the parser. The label holds
// the id, and the two descriptions differ to show which one was picked.
ExportedAchievement exported(std::uint32_t id, std::uint32_t gamerscore = 10, std::uint32_t flags = 8,
                             std::uint32_t image = 0) {
    ExportedAchievement a;
    a.id = id;
    a.gamerscore = gamerscore;
    a.flags = flags;
    a.image_id = image;
    a.label = {{"en", "Name " + std::to_string(id)}};
    a.description = {{"en", "Done"}};
    a.unachieved = {{"en", "To do"}};
    return a;
}

TEST(ExportReading, StrictRulesTable) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // An object may carry unknown keys, but a missing or repeated one refuses the whole export.
    // The array form goes by position: title id, languages, achievements, and inside an
    // achievement id, gamerscore, flags, imageId, label, description, unachieved; the outer array
    // must have exactly three items. Numbers must be whole and fit 32 bits: 4294967295 passes,
    // 4294967296 does not.
    const std::vector<Case> cases = {
        {"object form", export_text({entry(1), entry(2)}), true},
        {"extra keys ignored",
         R"({"titleId":"T","x":1,"languages":[],"achievements":[)" + entry(1).insert(1, R"("more":[1,2],)") +
             "]}",
         true},
        {"array forms", R"(["T",["en","fr"],[[5,10,8,0,{"en":"A"},{},{}]]])", true},
        {"white space after", export_text({entry(1)}) + " \n\t", true},
        {"empty list", export_text({}), true},
        {"u32 maximum", export_text({entry(4294967295u, 4294967295u)}), true},
        {"missing unachieved",
         R"({"titleId":"T","languages":[],"achievements":[{"id":1,"gamerscore":1,"flags":8,)"
         R"("imageId":0,"label":{},"description":{}}]})",
         false},
        {"negative gamerscore",
         R"({"titleId":"T","languages":[],"achievements":[{"id":1,"gamerscore":-1,"flags":8,)"
         R"("imageId":0,"label":{},"description":{},"unachieved":{}}]})",
         false},
        {"fraction", R"({"titleId":"T","languages":[],"achievements":[[1,1.5,8,0,{},{},{}]]})", false},
        {"above 32 bits", R"({"titleId":"T","languages":[],"achievements":[[4294967296,1,8,0,{},{},{}]]})",
         false},
        {"key twice", R"({"titleId":"T","titleId":"U","languages":[],"achievements":[]})", false},
        {"key twice in a text map",
         R"({"titleId":"T","languages":[],"achievements":[[1,1,8,0,{"en":"a","en":"b"},{},{}]]})", false},
        {"text map with a number",
         R"({"titleId":"T","languages":[],"achievements":[[1,1,8,0,{"en":1},{},{}]]})", false},
        {"missing titleId", R"({"languages":[],"achievements":[]})", false},
        {"languages not texts", R"({"titleId":"T","languages":[1],"achievements":[]})", false},
        {"array form too short", R"(["T",[]])", false},
        {"array form too long", R"(["T",[],[],1])", false},
        {"text after", export_text({}) + "x", false},
        {"not JSON", "{", false},
        {"title id not text", R"({"titleId":7,"languages":[],"achievements":[]})", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_export(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.name << ": " << (parsed ? "" : parsed.error());
    }
    // Reads values back by position: 5 is the id and the fourth number, 3, the image id. An empty
    // text such as "de" is accepted here; passing over it is left to choose_text.
    auto parsed = parse_export(R"(["T",["en"],[[5,10,8,3,{"en":"A","fr":"B"},{},{"de":""}]]])");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title_id, "T");
    ASSERT_EQ(parsed->achievements.size(), 1u);
    EXPECT_EQ(parsed->achievements[0].image_id, 3u);
    EXPECT_EQ(parsed->achievements[0].label, (TextMap{{"en", "A"}, {"fr", "B"}}));
}

// A missing folder, a folder in the file's place and a file that does not parse all give no
// export. answer_achievements then tries to make one, so a damaged file leads to a new export
// rather than an error.
TEST(ExportReading, AFolderWithoutAReadableFileHasNoExport) {
    TempDir dir;
    EXPECT_FALSE(read_export(dir.path() / "missing"));
    fs::create_directories(dir.path() / "folder/achievements.json");
    EXPECT_FALSE(read_export(dir.path() / "folder"));
    write_file(dir.path() / "bad/achievements.json", "{\"titleId\":1}");
    EXPECT_FALSE(read_export(dir.path() / "bad"));
    write_file(dir.path() / "good/achievements.json", export_text({entry(1)}));
    ASSERT_TRUE(read_export(dir.path() / "good"));
}

// Keys that parse to the same number are one id, and the one latest in byte order decides: "+"
// (0x2B) comes before "0" (0x30), which comes before "7" (0x37). So "+7", "007" and "7" end with
// 30 from "7", although that entry is listed first.
TEST(UnlockFile, KeysAreIdsInByteOrderTheLaterOneWins) {
    struct Case {
        const char* name;
        std::vector<UnlockEntry> entries;
        UnlockTimes expected;
    };
    // A refused key adds nothing, while an accepted one with a missing or negative filetime is
    // kept with 0: being in the map is what marks an achievement unlocked, even when its time is
    // unknown.
    const std::vector<Case> cases = {
        {"+7, 007 and 7 are one id; 7 sorts last", {{"7", 30}, {"+7", 10}, {"007", 20}}, {{7, 30}}},
        {"only +7 and 007: 007 sorts after +7", {{"007", 20}, {"+7", 10}}, {{7, 20}}},
        {"refused keys",
         {{"", 1},
          {"+", 1},
          {"-3", 1},
          {" 7", 1},
          {"7a", 1},
          {"4294967296", 1},
          {"abc", 1},
          {"-1", 1},
          {"++7", 1}},
         {}},
        {"u32 maximum", {{"4294967295", 5}}, {{4294967295u, 5}}},
        {"no or negative filetime is 0", {{"1", std::nullopt}, {"2", -5}}, {{1, 0}, {2, 0}}},
    };
    for (const auto& c : cases) {
        UnlockTimes times;
        collect_unlock_times(c.entries, times);
        EXPECT_EQ(times, c.expected) << c.name;
    }
}

TEST(UnlockFile, ReadFromTheSavesFolder) {
    TempDir dir;
    const auto file = *unlock_file_path(dir.path(), "3e7b19c4");
    EXPECT_EQ(file, dir.path() / "achievements/3E7B19C4.toml");
    EXPECT_TRUE(read_unlock_times(file).empty());

    struct Case {
        const char* name;
        std::string text;
        UnlockTimes expected;
    };
    // Ids 13, 15 and 16 have no whole-number filetime and 14 a negative one; they stay in as 0,
    // and only "abc" is dropped. Text that is not TOML or not UTF-8 voids the whole file, even
    // when the bad byte sits in a comment.
    const std::vector<Case> cases = {
        {"entries",
         "other = 1\n[unlocked]\n7 = { filetime = 116444736000000000 }\n\"+7\" = { filetime = 3 }\n"
         "12 = { filetime = 0 }\n13 = 5\n14 = { filetime = -5 }\n15 = {}\n16 = { filetime = 1.5 }\n"
         "abc = { filetime = 9 }\n",
         {{7, 116444736000000000}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}}},
        {"dotted keys", "unlocked.3.filetime = 42\n", {{3, 42}}},
        {"no unlocked table", "[other]\n1 = {filetime = 2}\n", {}},
        {"unlocked not a table", "unlocked = 3\n", {}},
        {"not TOML", "[unlocked\n", {}},
        {"not UTF-8", "[unlocked]\n1 = { filetime = 2 }\n# \xff\n", {}},
    };
    for (const auto& c : cases) {
        write_file(file, c.text);
        EXPECT_EQ(read_unlock_times(file), c.expected) << c.name;
    }
    // The file has to go first, since a folder cannot be created over it. Reading the folder then
    // gives an empty map.
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_TRUE(read_unlock_times(file).empty());
}

TEST(UnlockFile, ATitleIdNamesAFileOnlyAsAPlainName) {
    const fs::path saves = "/saves";
    // The title id becomes part of a path, so separators, "." and "..", and an empty name give no
    // path. The explicit length keeps the zero byte: from the bare literal the string would end at
    // it and be "a", a plain name.
    for (const std::string& hostile : std::vector<std::string>{"", ".", "..", "../../etc/passwd", "a/b",
                                                               "a\\b", std::string("a\0b", 3), "/abs"})
        EXPECT_FALSE(unlock_file_path(saves, hostile)) << hostile;
    // Leading dots alone are no reason to refuse. Upper-casing leaves the "é" of the next case as
    // it is.
    EXPECT_EQ(*unlock_file_path(saves, "..x"), saves / "achievements/..X.toml");
    EXPECT_EQ(*unlock_file_path(saves, "ab-é"), saves / "achievements/AB-é.toml");
}

TEST(Languages, GameLanguageThenInterfaceThenEnglish) {
    EXPECT_EQ(game_language_to_locale("CHN"), "zh-Hant");
    EXPECT_EQ(game_language_to_locale("ESM"), "es");
    for (auto none : {"HUN", "CZE", "int", "XYZ", ""})
        EXPECT_FALSE(game_language_to_locale(none)) << none;

    const TextMap texts = {{"ja", "J"}, {"en", "E"}, {"fr", "F"}, {"hu", ""}, {"pt", "P"}};
    struct Case {
        std::optional<std::string> game;
        std::string ui;
        std::optional<std::string> expected;
    };
    // HUN with "hu" falls through twice, as the code has no locale and the text is empty, and ends
    // at English. PTB finds the "pt" text, but the interface language "pt-BR" is not shortened to
    // "pt" and gives E.
    const std::vector<Case> cases = {
        {"INT", "fr", "E"}, {"XYZ", "fr", "F"}, {std::nullopt, "fr", "F"},    {"HUN", "hu", "E"},
        {"JPN", "fr", "J"}, {"PTB", "en", "P"}, {std::nullopt, "pt-BR", "E"}, {std::nullopt, "EN", "E"},
    };
    for (const auto& c : cases) {
        auto languages = language_list(c.game, c.ui);
        EXPECT_EQ(choose_text(texts, languages), c.expected) << c.game.value_or("null") << " " << c.ui;
    }
    // With English left out of the list, the last resort shows: a text in a language that was not
    // asked for, as long as it is not empty.
    const std::vector<std::string> fr = {"fr"};
    EXPECT_EQ(choose_text({{"ja", "Only"}}, fr), "Only");
    EXPECT_EQ(choose_text({{"fr", ""}, {"de", "D"}}, fr), "D");
    EXPECT_EQ(choose_text({{"en", ""}}, fr), std::nullopt);
    EXPECT_EQ(choose_text({}, fr), std::nullopt);
}

TEST(Icons, DataUrlsOfTheExportedPngs) {
    TempDir dir;
    // Base64 turns 3 bytes into 4 characters: these 6 bytes give 8 without padding, the 2 bytes
    // "ab" give 3 and one "=", and the empty file gives a URL with no data. The content need not
    // be a real PNG.
    write_file(dir.path() / "icons/3.png", std::string("\x89PNG\r\n", 6));
    write_file(dir.path() / "icons/4.png", "");
    write_file(dir.path() / "icons/5.png", "ab");
    EXPECT_EQ(icon_data_url(dir.path(), 3), "data:image/png;base64,iVBORw0K");
    EXPECT_EQ(icon_data_url(dir.path(), 4), "data:image/png;base64,");
    EXPECT_EQ(icon_data_url(dir.path(), 5), "data:image/png;base64,YWI=");
    EXPECT_FALSE(icon_data_url(dir.path(), 0));
    EXPECT_FALSE(icon_data_url(dir.path(), 6));
}

TEST(UnlockTimes, FiletimeToMilliseconds) {
    // A filetime counts 100 ns steps from 1601, and 116444736000000000 of them reach 1970.
    // Dividing the rest by 10000 drops the fraction, so 19999 steps are 1 ms. A value before 1970
    // gives no time instead of a negative one, which also turns a stored 0 into an unknown time.
    EXPECT_EQ(filetime_to_unix_ms(116444736000000000), 0);
    EXPECT_EQ(filetime_to_unix_ms(116444736000010000), 1);
    EXPECT_EQ(filetime_to_unix_ms(116444736000019999), 1);
    EXPECT_FALSE(filetime_to_unix_ms(116444735999999999));
    EXPECT_FALSE(filetime_to_unix_ms(0));
}

TEST(AchievementView, SecretLockedOnesSendNoTexts) {
    TempDir dir;
    write_file(dir.path() / "icons/9.png", "PNG");
    Export base;
    // The four cover both conditions: 1 and 2 are locked, 3 and 4 unlocked, and 2 and 3 are secret
    // with flags 0. Id 4 has filetime 0, so it is unlocked without a date.
    base.achievements = {exported(1, 10, 8, 9), exported(2, 20, 0, 9), exported(3, 30, 0, 9),
                         exported(4, 40, 8)};
    const UnlockTimes times = {{3, 116444736000000000 + 50000}, {4, 0}};
    const std::vector<std::string> languages = {"en"};
    std::vector<ExportSource> sources = {{base, dir.path()}};
    auto list = build_achievement_view(sources, times, languages);

    ASSERT_EQ(list.achievements.size(), 4u);
    // A locked achievement that is not secret shows its unachieved text. Comparing dumped text
    // instead of objects also pins the order of the keys.
    EXPECT_EQ(
        to_json(list.achievements[0]).dump(),
        R"({"id":1,"name":"Name 1","description":"To do","gamerscore":10,"hidden":false,"unlocked":false,)"
        R"("unlockedAt":null,"icon":"data:image/png;base64,UE5H"})");
    EXPECT_EQ(to_json(list.achievements[1]).dump(),
              R"({"id":2,"name":null,"description":null,"gamerscore":null,"hidden":true,"unlocked":false,)"
              R"("unlockedAt":null,"icon":null})");
    // Once unlocked the texts appear, but hidden stays true, since it follows the flags and not
    // the unlock. 50000 steps are 5 ms.
    EXPECT_EQ(to_json(list.achievements[2]).dump(),
              R"({"id":3,"name":"Name 3","description":"Done","gamerscore":30,"hidden":true,"unlocked":true,)"
              R"("unlockedAt":5,"icon":"data:image/png;base64,UE5H"})");
    EXPECT_EQ(
        to_json(list.achievements[3]).dump(),
        R"({"id":4,"name":"Name 4","description":"Done","gamerscore":40,"hidden":false,"unlocked":true,)"
        R"("unlockedAt":null,"icon":null})");
    // The answer's writer and to_json agree, entry by entry.
    auto written = nlohmann::ordered_json::parse(serialize_achievements_answer(list));
    for (std::size_t i = 0; i < list.achievements.size(); ++i)
        EXPECT_EQ(written["achievements"][i].dump(), to_json(list.achievements[i]).dump()) << i;
    // Earned is 30 + 40 = 70. The total of 100 includes the locked secret's 20, and with two still
    // locked there is no completion date.
    EXPECT_EQ(list.unlocked_count, 2u);
    EXPECT_EQ(list.earned_gamerscore, 70u);
    EXPECT_EQ(list.total_gamerscore, 100u);
    EXPECT_FALSE(list.completed_at);
}

TEST(AchievementView, CountsSumsAndCompletion) {
    const std::vector<std::string> languages = {"en"};
    struct Case {
        const char* name;
        std::vector<ExportedAchievement> achievements;
        UnlockTimes times;
        std::uint32_t earned, total;
        std::optional<std::int64_t> completed;
    };
    const std::int64_t t0 = 116444736000000000;
    // Completion takes the latest known time once all are unlocked: 70000 and 30000 steps give 7;
    // with one unknown the other's 3 is used, and with none known there is no date. Sums wrap as
    // unsigned 32-bit values, so 4294967295 + 2 gives 1. An empty list has no completion, while a
    // completion at 0 ms is a real one.
    const std::vector<Case> cases = {
        {"empty", {}, {}, 0, 0, std::nullopt},
        {"all unlocked: the latest time",
         {exported(1), exported(2)},
         {{1, t0 + 70000}, {2, t0 + 30000}},
         20,
         20,
         7},
        {"all unlocked, one without a time",
         {exported(1), exported(2)},
         {{1, 0}, {2, t0 + 30000}},
         20,
         20,
         3},
        {"all unlocked, none with a time",
         {exported(1), exported(2)},
         {{1, 0}, {2, 5}},
         20,
         20,
         std::nullopt},
        {"one locked", {exported(1), exported(2)}, {{1, t0 + 70000}}, 10, 20, std::nullopt},
        {"sums wrap at 32 bits",
         {exported(1, 4294967295u), exported(2, 2)},
         {{1, 0}, {2, 0}},
         1,
         1,
         std::nullopt},
        {"a repeated id stays repeated", {exported(1), exported(1)}, {{1, t0}}, 20, 20, 0},
    };
    for (const auto& c : cases) {
        Export base;
        base.achievements = c.achievements;
        std::vector<ExportSource> sources = {{base, "/nowhere"}};
        auto list = build_achievement_view(sources, c.times, languages);
        EXPECT_EQ(list.achievements.size(), c.achievements.size()) << c.name;
        EXPECT_EQ(list.earned_gamerscore, c.earned) << c.name;
        EXPECT_EQ(list.total_gamerscore, c.total) << c.name;
        EXPECT_EQ(list.completed_at, c.completed) << c.name;
    }
}

TEST(AchievementsAnswer, JsonOfEachStatus) {
    EXPECT_EQ(serialize_achievements_answer(NoGame{}), R"({"status":"noGame"})");
    EXPECT_EQ(serialize_achievements_answer(NoRuntime{}), R"({"status":"noRuntime"})");
    EXPECT_EQ(serialize_achievements_answer(Unavailable{"the runtime wrote no achievements"}),
              R"({"status":"unavailable","detail":"the runtime wrote no achievements"})");
    EXPECT_EQ(
        serialize_achievements_answer(AchievementList{}),
        R"({"status":"ok","achievements":[],"unlockedCount":0,"earnedGamerscore":0,"totalGamerscore":0,)"
        R"("completedAt":null})");
    // Text from the export is carried as JSON text, never cut or reinterpreted.
    AchievementList list;
    // The writer copies the counts it is given: one unlocked entry worth 5 goes out beside an
    // earnedGamerscore of 0, as adding up is done in build_achievement_view.
    list.achievements.push_back({7, "<b>\"x\"</b>\n", std::nullopt, 5, false, true, 12, std::nullopt});
    list.unlocked_count = 1;
    list.completed_at = 12;
    EXPECT_EQ(
        serialize_achievements_answer(list),
        R"({"status":"ok","achievements":[{"id":7,"name":"<b>\"x\"</b>\n","description":null,"gamerscore":5,)"
        R"("hidden":false,"unlocked":true,"unlockedAt":12,"icon":null}],"unlockedCount":1,"earnedGamerscore":0,)"
        R"("totalGamerscore":0,"completedAt":12})");
    // Bytes that are not UTF-8 (an export is the runtime's text) are replaced, so the answer stays valid
    // JSON.
    list.achievements[0].name = "a\xff";
    // The stray byte 0xFF becomes U+FFFD, three bytes ef bf bd in UTF-8; the rest of the name is
    // kept.
    EXPECT_NE(serialize_achievements_answer(list).find("\"name\":\"a\xef\xbf\xbd\""), std::string::npos);
    EXPECT_EQ(serialize_achievements_answer(Unavailable{"cannot run /x\xff: y"}),
              "{\"status\":\"unavailable\",\"detail\":\"cannot run /x\xef\xbf\xbd: y\"}");
}

TEST(ContentPacks, RangesKeepOnlyThePacksOwnIds) {
    std::vector<ExportedAchievement> pack = {exported(50), exported(51), exported(3),
                                             exported(55), exported(56), exported(52)};
    // The first row covers 51 to 55, so 50, 3 and 56 fall outside; 52 is inside but is among the
    // ids already taken. The list is cut in place and keeps its order.
    retain_dlc_range(pack, DLC_ACHIEVEMENT_TABLE[0], {3, 52});
    std::vector<std::uint32_t> ids;
    for (const auto& a : pack)
        ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{51, 55}));
    EXPECT_EQ(DLC_ACHIEVEMENT_TABLE[3].key, "wildReach");
    EXPECT_EQ(DLC_ACHIEVEMENT_TABLE[3].last, 82u);
}

TEST(ContentPacks, ExportsAreReadOrMadeAndLeftOutWhenTheyCannotBe) {
    TempDir dir;
    const fs::path version = dir.path() / "world";
    // ironwatchPack has an export already; duskWarden and emberTide have none.
    write_file(version / "ironwatchPack/achievements.json",
               export_text({entry(50), entry(51), entry(1), entry(53)}));
    const std::vector<PackSource> packs = {{DLC_ACHIEVEMENT_TABLE[0], dir.path() / "iron/spa.bin"},
                                           {DLC_ACHIEVEMENT_TABLE[1], dir.path() / "dusk/spa.bin"},
                                           {DLC_ACHIEVEMENT_TABLE[2], dir.path() / "ember/spa.bin"}};
    std::vector<std::string> asked;
    // Notes what it was asked and returns an export without writing files. emberTide fails on
    // purpose, and duskWarden offers 66, one past its range.
    Exporter exporter = [&](const fs::path& runtime, const fs::path& root, const fs::path& target,
                            const std::optional<fs::path>& source) -> std::expected<Export, std::string> {
        asked.push_back(target.filename().string() + " " + runtime.string() + " " + root.string() + " " +
                        source.value_or("none").string());
        if (target.filename() == "emberTide")
            return std::unexpected(std::string("the runtime wrote no achievements"));
        Export made;
        made.achievements = {exported(56), exported(66)};
        return made;
    };

    bool ready = false;
    auto sources = dlc_achievements(
        packs, version, "/rt", "/game", {1}, [&] { return ready; }, exporter);
    ASSERT_EQ(sources.size(), 1u) << "without a ready runtime only existing exports count";
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(sources[0].folder, version / "ironwatchPack");
    ASSERT_EQ(sources[0].exported.achievements.size(), 2u);
    EXPECT_EQ(sources[0].exported.achievements[0].id, 51u);
    EXPECT_EQ(sources[0].exported.achievements[1].id, 53u);

    ready = true;
    sources = dlc_achievements(
        packs, version, "/rt", "/game", {1}, [&] { return ready; }, exporter);
    // The failed emberTide export costs only that pack: no error is returned and the others stay.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[1].folder, version / "duskWarden");
    ASSERT_EQ(sources[1].exported.achievements.size(), 1u);
    EXPECT_EQ(sources[1].exported.achievements[0].id, 56u);
    // ironwatchPack is absent from the calls because its stored export was read. Each target
    // folder is named by the pack's key.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"duskWarden /rt /game " + (dir.path() / "dusk/spa.bin").string(),
                                        "emberTide /rt /game " + (dir.path() / "ember/spa.bin").string()}));
    EXPECT_TRUE(installed_pack_sources(dir.path()).empty());
}

TEST(ContentPacks, InstalledPackSourcesFollowTheInstalledContent) {
    TempDir dir;
    const auto saves = dir.path();
    const auto content = dlc::content_dir(saves);
    // The campaign add-on: the installed folder with its campaign data; a map pack named by the package list;
    // a pack whose folder has no spa.bin; an installed folder nobody names.
    write_file(content / "AAAA" / "StoneGame/CookedXbox360/SP_Bank_P.xxx", "campaign");
    write_file(content / "AAAA" / "spa.bin", "dusk");
    write_file(content / "ember" / "spa.bin", "ember");
    fs::create_directories(content / "wild");
    write_file(content / "stray" / "spa.bin", "stray");
    ASSERT_TRUE(dlc::write_dlc_packages(saves, {{"emberTide", "ember"}, {"wildReach", "wild"}}));

    auto sources = installed_pack_sources(saves);
    // duskWarden is found by its campaign file although the package list does not name it.
    // wildReach is listed but has no spa.bin, and "stray" is not listed, so both are passed over.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].row.key, "duskWarden");
    EXPECT_EQ(sources[0].data_file, content / "AAAA" / "spa.bin");
    EXPECT_EQ(sources[1].row.key, "emberTide");
    EXPECT_EQ(sources[1].row.first, 66u);
    EXPECT_EQ(sources[1].data_file, content / "ember" / "spa.bin");
}

} // namespace
