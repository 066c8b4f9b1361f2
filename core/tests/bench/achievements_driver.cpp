// get_achievements with content packs named on the command line, for the achievements benchmark (the launcher
// learns the installed packs from the content module; here they are given):
//   achievements-driver REQUEST-JSON [PACK-KEY=SPA-BIN-PATH ...]
// Prints the answer's JSON on one line, as orvan-invoke prints an answer; exit status 1 when it fails.
#include "achievements/achievements_request.hpp"
#include "app/dispatcher.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: achievements-driver REQUEST-JSON [PACK-KEY=SPA-BIN-PATH ...]\n");
        return 2;
    }
    const auto request = nlohmann::json::parse(argv[1], nullptr, false);
    if (!request.is_object()) return 2;
    achievements::AchievementsRequest asked;
    if (request.value("gameFolder", nlohmann::json()).is_string()) asked.game_folder = request["gameFolder"];
    if (request.value("gameLanguage", nlohmann::json()).is_string())
        asked.game_language = request["gameLanguage"];
    asked.ui_locale = request.value("uiLocale", std::string("en"));

    std::vector<achievements::PackSource> packs;
    for (int i = 2; i < argc; ++i) {
        std::string pack = argv[i];
        auto eq = pack.find('=');
        for (const auto& row : achievements::DLC_ACHIEVEMENT_TABLE)
            if (eq != std::string::npos && pack.substr(0, eq) == row.key)
                packs.push_back({row, pack.substr(eq + 1)});
    }
    auto answer =
        achievements::answer_achievements(asked, [&](const std::filesystem::path&) { return packs; });
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
    }
    // As the command answers: the written text passed through the dispatcher's answer encoding.
    const auto reply =
        lib::encode_answer(lib::raw_json(achievements::serialize_achievements_answer(*answer)));
    std::fwrite(reply.json.data(), 1, reply.json.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
