#include "runtime_seams.hpp"

#include "runtime.hpp"


namespace runtime_seams {

namespace fs = std::filesystem;

std::vector<std::string> campaign_launch_arguments(const fs::path&, const std::optional<fs::path>&,
                                                   const fs::path&) {
    return {};
}

std::expected<runtime::RuntimeStatus, std::string> kit_runtime_status(const fs::path& runtime_folder,
                                                                      const fs::path&) {
    auto status = runtime::runtime_status(runtime_folder, std::nullopt);
    status.source = "kit";
    status.build_found = true;
    status.update_kind = "build";
    status.update_available = true;
    return status;
}

std::expected<void, builder::BuildError> install_from_kit(lib::App&, const fs::path&, const fs::path&) {
    return std::unexpected(builder::BuildError::of(builder::BuildError::Kind::NoKit));
}

} // namespace runtime_seams
