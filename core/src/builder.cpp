#include "builder.hpp"

namespace builder {

std::optional<std::filesystem::path> find_kit(const std::optional<std::filesystem::path>&) {
    // The kit search arrives with the kit build; until then no kit is ever found.
    return std::nullopt;
}

} // namespace builder
