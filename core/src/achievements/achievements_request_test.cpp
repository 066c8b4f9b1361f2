/*
 * Runs whole achievements requests against a fake runtime's world and checks the JSON that comes
 * out. Each test starts with a recognised game folder but no installed runtime, then puts export
 * files, saves or a scenario in place to reach one outcome. How often the runtime was started is
 * read from a log in its folder, which tells an export that was made from one that was only read.
 */
#include "achievements/achievements_request.hpp"
#include "fake_runtime.hpp"
#include "game_fixtures.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace achievements;
using nlohmann::json;
using testing_support::write_file;

// Three achievements: 1 shown while locked (icon 3), 2 secret, 19 shown; texts in English and French.
std::string export_json(const std::string& title_id = "3e7b19c4") {
    json a1 = {{"id", 1},
               {"gamerscore", 10},
               {"flags", 8},
               {"imageId", 3},
               {"label", {{"en", "First"}, {"fr", "Premier"}}},
               {"description", {{"en", "Done"}, {"fr", "Fait"}}},
               {"unachieved", {{"en", "To do"}, {"fr", "A faire"}}}};
    // Flags 0 makes this one secret. It shares icon 3 with the first, so a null icon in an answer
    // means withheld, not absent.
    json a2 = {{"id", 2},
               {"gamerscore", 20},
               {"flags", 0},
               {"imageId", 3},
               {"label", {{"en", "Secret"}}},
               {"description", {{"en", "Found"}}},
               {"unachieved", {{"en", "Hidden"}}}};
    // French label only, and empty text maps: the name has to come from the one language there is,
    // and the description becomes null. The three scores add up to 10 + 20 + 30 = 60.
    json a19 = {{"id", 19},
                {"gamerscore", 30},
                {"flags", 8},
                {"imageId", 0},
                {"label", {{"fr", "Dix-neuf"}}},
                {"description", json::object()},
                {"unachieved", json::object()}};
    return json{{"titleId", title_id}, {"languages", {"en", "fr"}}, {"achievements", {a1, a2, a19}}}.dump();
}

class AchievementsRequestTest : public ::testing::Test {
  protected:
    // This folder is recognised as version "world", which is why version_folder() ends in that
    // name.
    AchievementsRequestTest() {
        testing_support::write_game_folder(
            game(), testing_support::edition_xex(testing_support::Edition::World), {"INT", "FRA"});
    }
    fs::path game() const { return world.home() / "games/world"; }
    fs::path version_folder() const { return world.data() / "achievements/world"; }
    fs::path saves() const { return world.home() / "Documents/Games Saves/Stonereach3-Orvan"; }
    // One line is logged per export run; with no log file the first read fails and the count is 0.
    std::size_t export_run_count() const {
        std::ifstream in(world.runtime_folder() / "fake-export-runs.jsonl");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
    // Uses the default pack lister. An error becomes a "rejected" object, so a test can compare
    // any outcome as JSON, and parsing the text again makes key order irrelevant.
    json ask(std::optional<std::string> folder, std::optional<std::string> language = std::nullopt,
             std::string ui = "en") {
        auto answer = answer_achievements({std::move(folder), std::move(language), std::move(ui)});
        if (!answer) return json{{"rejected", answer.error()}};
        return json::parse(serialize_achievements_answer(*answer));
    }
    // Has the fake runtime write the given export and an icon 3 of the single byte 0xab, which is
    // "qw==" in base64.
    void give_export(const std::string& text) {
        world.scenario(
            json{{"export", json::array({json::array({json{{"export_json", text}},
                                                      json{{"export_icon", {{"id", 3}, {"hex", "ab"}}}}})})}}
                .dump());
    }

    // As a member it is built before the constructor body runs, which already needs home() to
    // place the game folder.
    testing_support::FakeRuntimeWorld world;
};

TEST_F(AchievementsRequestTest, NoGameWithoutARecognisedGame) {
    testing_support::write_game_folder(world.home() / "games/unknown",
                                       testing_support::edition_xex(testing_support::Edition::Unknown),
                                       {"INT"});
    // No per-user folder can be resolved, yet a null folder is answered without looking for one.
    world.env.unset("XDG_DATA_HOME");
    world.env.set("HOME", "relative");
    EXPECT_EQ(ask(std::nullopt), json::parse(R"({"status":"noGame"})"));
    world.env.set("HOME", world.home().string());
    // An unknown edition, a folder that does not exist, and a folder that only has games further
    // down.
    for (auto folder : {world.home() / "games/unknown", world.home() / "missing", world.home()})
        EXPECT_EQ(ask(folder.string()), json::parse(R"({"status":"noGame"})")) << folder;
}

TEST_F(AchievementsRequestTest, NoRuntimeWhenTheExportIsMissingAndTheRuntimeNotReady) {
    EXPECT_EQ(ask(game().string()), json::parse(R"({"status":"noRuntime"})"));
    world.install();
    // An installed executable an hour older than the development build's counts as not ready, so
    // the base export is not attempted.
    fs::last_write_time(world.runtime_folder() / "orvan.exe",
                        fs::last_write_time(world.dev_build() / "orvan.exe") - std::chrono::hours(1));
    EXPECT_EQ(ask(game().string()), json::parse(R"({"status":"noRuntime"})")) << "an update is waiting";
    EXPECT_EQ(export_run_count(), 0u);
}

TEST_F(AchievementsRequestTest, UnavailableWithTheExportFailure) {
    world.install();
    world.scenario(R"({"export":[[{"out":"{\"error\":\"bad disc\"}"},{"exit":2}]]})");
    EXPECT_EQ(
        ask(game().string()),
        json({{"status", "unavailable"},
              {"detail",
               R"(the runtime could not export the achievements (exit Some(2)) {"error":"bad disc"})"}}));
}

TEST_F(AchievementsRequestTest, AnExportIsMadeOnceAndUsedWhileTheRuntimeIsGone) {
    world.install();
    give_export(export_json());
    auto first = ask(game().string(), "FRA", "de");
    ASSERT_EQ(first["status"], "ok") << first.dump();
    EXPECT_EQ(export_run_count(), 1u);
    auto runs = [&] {
        std::ifstream in(world.runtime_folder() / "fake-export-runs.jsonl");
        std::string line;
        std::getline(in, line);
        return json::parse(line);
    }();
    // The base export names no source, hence two arguments, and is written to world.tmp rather
    // than straight to the final folder.
    EXPECT_EQ(runs["args"][0], "--game_data_root=" + game().string());
    EXPECT_EQ(runs["args"][1], "--export_achievements=" + (world.data() / "achievements/world.tmp").string());
    EXPECT_EQ(runs["args"].size(), 2u);

    // Without the executable no new export can be made, so an equal answer shows that the stored
    // one was read.
    fs::remove(world.runtime_folder() / "orvan.exe");
    auto second = ask(game().string(), "FRA", "de");
    EXPECT_EQ(second, first);
    // Still locked, so the description is the unachieved text, in French because FRA comes before
    // the interface's "de".
    EXPECT_EQ(
        second["achievements"][0],
        json::parse(R"({"id":1,"name":"Premier","description":"A faire","gamerscore":10,"hidden":false,)"
                    R"("unlocked":false,"unlockedAt":null,"icon":"data:image/png;base64,qw=="})"));
    EXPECT_EQ(second["achievements"][1],
              json::parse(R"({"id":2,"name":null,"description":null,"gamerscore":null,"hidden":true,)"
                          R"("unlocked":false,"unlockedAt":null,"icon":null})"));
    EXPECT_EQ(second["achievements"][2]["name"], "Dix-neuf");
    EXPECT_EQ(second["achievements"][2]["description"], nullptr);
    // The secret achievement's 20 points count in the total although its own gamerscore is sent as
    // null.
    EXPECT_EQ(second["totalGamerscore"], 60);
}

TEST_F(AchievementsRequestTest, UnlockTimesComeFromTheSavesFolder) {
    write_file(version_folder() / "achievements.json", export_json());
    write_file(version_folder() / "icons/3.png", "\xab");
    // Filetimes count 100 ns steps, and 116444736000000000 is the start of 1970, so key 1 is 10000
    // steps or 1 ms later. "+2" and "02" are the same id; "02" sorts later and wins with 2 ms. 19
    // lands on 0 ms, which is a real time, and the latest of the three becomes completedAt.
    write_file(saves() / "achievements/3E7B19C4.toml",
               "[unlocked]\n1 = { filetime = 116444736000010000 }\n\"+2\" = { filetime = 5 }\n"
               "02 = { filetime = 116444736000020000 }\n19 = { filetime = 116444736000000000 }\n");
    auto answer = ask(game().string(), "INT", "fr");
    ASSERT_EQ(answer["status"], "ok") << answer.dump();
    EXPECT_EQ(answer["achievements"][0]["name"], "First") << "the game language comes before the interface's";
    EXPECT_EQ(answer["achievements"][0]["description"], "Done");
    EXPECT_EQ(answer["achievements"][0]["unlockedAt"], 1);
    EXPECT_EQ(answer["achievements"][1],
              json::parse(R"({"id":2,"name":"Secret","description":"Found","gamerscore":20,"hidden":true,)"
                          R"("unlocked":true,"unlockedAt":2,"icon":"data:image/png;base64,qw=="})"));
    EXPECT_EQ(answer["unlockedCount"], 3);
    EXPECT_EQ(answer["earnedGamerscore"], 60);
    EXPECT_EQ(answer["completedAt"], 2);
}

TEST_F(AchievementsRequestTest, AHostileTitleIdReadsNoUnlockFile) {
    // The export names a title id that would lead out of the saves folder's achievements folder.
    write_file(version_folder() / "achievements.json", export_json("../planted"));
    write_file(saves() / "planted.toml", "[unlocked]\n1 = { filetime = 116444736000010000 }\n");
    auto answer = ask(game().string());
    ASSERT_EQ(answer["status"], "ok") << answer.dump();
    // The refused id leaves the unlock times empty; the request itself still succeeds.
    EXPECT_EQ(answer["unlockedCount"], 0);
}

TEST_F(AchievementsRequestTest, ContentPacksFollowTheBaseWithinTheirRanges) {
    // ironwatchPack has its export; duskWarden is exported from its spa.bin (the fake copies it as the
    // export).
    auto pack_export = [](std::vector<int> ids) {
        json list = json::array();
        for (int id : ids)
            list.push_back({{"id", id},
                            {"gamerscore", 5},
                            {"flags", 8},
                            {"imageId", 0},
                            {"label", {{"en", "P"}}},
                            {"description", json::object()},
                            {"unachieved", json::object()}});
        return json{{"titleId", "3E7B19C4"}, {"languages", {"en"}}, {"achievements", list}}.dump();
    };
    write_file(version_folder() / "ironwatchPack/achievements.json", pack_export({50, 51, 1, 55}));
    write_file(world.home() / "packs/dusk/spa.bin", pack_export({56, 65, 66}));
    // The iron file is not written in this test: its pack already has an export under the version
    // folder, so the source is not needed.
    const std::vector<PackSource> packs = {{DLC_ACHIEVEMENT_TABLE[0], world.home() / "packs/iron/spa.bin"},
                                           {DLC_ACHIEVEMENT_TABLE[1], world.home() / "packs/dusk/spa.bin"}};
    auto lister = [&](const fs::path& saves_folder) {
        EXPECT_EQ(saves_folder, saves());
        return packs;
    };
    auto ids_of = [](const json& answer) {
        std::vector<int> ids;
        for (const auto& a : answer["achievements"])
            ids.push_back(a["id"].get<int>());
        return ids;
    };
    auto ask_with_packs = [&] {
        auto answer = answer_achievements({game().string(), std::nullopt, "en"}, lister);
        return answer ? json::parse(serialize_achievements_answer(*answer))
                      : json{{"rejected", answer.error()}};
    };

    // Without a base export and a ready runtime nothing else counts.
    EXPECT_EQ(ask_with_packs(), json::parse(R"({"status":"noRuntime"})"));

    // With a stored base the request goes on. Of 50, 51, 1 and 55 only 51 and 55 lie in
    // ironwatchPack's range, and duskWarden is left out.
    write_file(version_folder() / "achievements.json", export_json());
    EXPECT_EQ(ids_of(ask_with_packs()), (std::vector<int>{1, 2, 19, 51, 55})) << "the runtime is not ready";

    world.install();
    world.scenario(R"({"export":[[{"export_from_source":true}]]})");
    auto answer = ask_with_packs();
    EXPECT_EQ(ids_of(answer), (std::vector<int>{1, 2, 19, 51, 55, 56, 65}));
    // Four pack achievements at 5 points each: 51, 55, 56 and 65; 66 is past duskWarden's range.
    EXPECT_EQ(answer["totalGamerscore"], 60 + 4 * 5);
    EXPECT_TRUE(fs::exists(version_folder() / "duskWarden/achievements.json"));
    // Only duskWarden was exported; the base and ironwatchPack were read from their files.
    EXPECT_EQ(export_run_count(), 1u);
}

TEST_F(AchievementsRequestTest, AnUnreadableLauncherFileRejects) {
    write_file(version_folder() / "achievements.json", export_json());
    // A folder in the place of launcher.toml makes it unreadable. The stored base export is needed
    // for the request to get as far as the settings.
    fs::create_directories(world.data() / "launcher.toml");
    auto answer = ask(game().string());
    ASSERT_TRUE(answer.contains("rejected")) << answer.dump();
}

} // namespace
