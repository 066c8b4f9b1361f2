// The kit build.
#pragma once

#include <filesystem>
#include <optional>

namespace builder {

/// The kit folder, when a kit is found (from ORVAN_KIT, the resource folder or the folders above it).
std::optional<std::filesystem::path> find_kit(const std::optional<std::filesystem::path>& resource_folder);

} // namespace builder
