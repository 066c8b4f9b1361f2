// The known map packs as the shipped launcher carries them.
//
// PLACEHOLDERS: the packs' real Xbox 360 content ids are not available to this repository. These values are
// not hexadecimal, so they never equal the content id of a package header nor begin a content folder's
// name: until the real ids are filled in, installed map packs are shown as other installed content.
#include "content/dlc_store.hpp"

#include <array>

namespace dlc {

namespace {
constexpr std::array<KnownPack, 4> table{{
    {"ironwatchPack", "PLACEHOLDER-ironwatchPack-content-id-unset"},
    {"emberTide", "PLACEHOLDER-emberTide-content-id-unset"},
    {"wildReach", "PLACEHOLDER-wildReach-content-id-unset"},
    {"rivalSurge", "PLACEHOLDER-rivalSurge-content-id-unset"},
}};
}

std::span<const KnownPack> known_packs() {
    return table;
}

} // namespace dlc
