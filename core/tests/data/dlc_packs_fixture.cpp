// The known map packs of the tests: made-up content ids that the tests' package headers carry.
#include "content/dlc_store.hpp"

#include <array>

namespace dlc {

namespace {
constexpr std::array<KnownPack, 4> table{{
    {"ironwatchPack", "1111111111111111111111111111111111111111"},
    {"emberTide", "2222222222222222222222222222222222222222"},
    {"wildReach", "3333333333333333333333333333333333333333"},
    {"rivalSurge", "4444444444444444444444444444444444444444"},
}};
}

std::span<const KnownPack> known_packs() {
    return table;
}

} // namespace dlc
