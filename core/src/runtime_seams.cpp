#include "runtime_seams.hpp"

namespace runtime_seams {

namespace fs = std::filesystem;

std::vector<std::string> campaign_launch_arguments(const fs::path&, const std::optional<fs::path>&,
                                                   const fs::path&) {
    return {};
}

} // namespace runtime_seams
