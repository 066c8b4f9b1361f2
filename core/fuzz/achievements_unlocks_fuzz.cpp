// The unlock file on any input (the game writes it): reading never crashes, and every unlock time is one of
// an unlocked table entry, never negative.
#include "achievements/achievements.hpp"
#include "util/toml_document.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = settings::read_table_entries(text, "unlocked", "filetime");
    if (!table || !*table) return 0;
    std::vector<achievements::UnlockEntry> entries;
    for (const auto& entry : **table) entries.push_back({entry.key, entry.field});
    achievements::UnlockTimes times;
    achievements::collect_unlock_times(entries, times);
    if (times.size() > entries.size()) std::abort();
    for (const auto& [id, filetime] : times)
        if (filetime < 0) std::abort();
    return 0;
}
