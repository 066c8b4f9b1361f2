// achievements.json on any input (the runtime writes it): reading never crashes, and what reads becomes an
// answer that is valid JSON with one entry per exported achievement.
#include "achievements/achievements.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = achievements::parse_export(text);
    if (!read) return 0;
    const std::vector<achievements::ExportSource> sources = {{*read, "/nonexistent"}};
    const std::vector<std::string> languages = {"fr"};
    achievements::UnlockTimes times;
    for (const auto& a : read->achievements)
        if (a.id % 2 == 0) times[a.id] = 116444736000000000 + a.id;
    auto written = achievements::serialize_achievements_answer(
        achievements::build_achievement_view(sources, times, languages));
    auto back = nlohmann::json::parse(written, nullptr, false);
    if (back.is_discarded() || back["achievements"].size() != read->achievements.size()) {
        std::fprintf(stderr, "the answer is not valid JSON or lost entries\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
