// The graphics cards, as the installed runtime lists them, and the check of the card the player chose.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpus {

struct Gpu {
    std::string name;
    std::string uuid; ///< passed back to the runtime as --vulkan_device_uuid=
    std::string type;
    std::uint32_t vendor_id = 0;
};

/// The runtime's card list: the cards it can use, in its order, and the one it picks by itself.
struct RuntimeGpuList {
    std::vector<Gpu> devices;
    std::optional<std::string> automatic;
};

/// {"devices":[{"name","uuid","type","vendorId"}...],"automatic"} in that order.
nlohmann::ordered_json to_json(const RuntimeGpuList& list);

/// Reads one card-list line: an object with "devices" and "automatic" (null allowed) whose cards carry all
/// four keys; unknown keys are ignored, a repeated key, a wrong type or text after the object is refused.
std::expected<RuntimeGpuList, std::string> read_gpu_list(std::string_view line);

/// Finds the card list in the runtime's standard output: the first line that, after leading white space,
/// begins with {"devices" is read; nothing when there is none or it does not read. Lines end at LF, with a CR
/// before it removed.
std::optional<RuntimeGpuList> find_gpu_list(std::string_view output);

/// How long a listing may take before the runtime is killed and the list counts as unavailable.
inline constexpr std::chrono::seconds LISTING_LIMIT{30};

/// Runs orvan.exe of the runtime folder with --list_gpus=true and reads its card list. Fails with
/// "the runtime is not installed", "cannot run PATH: ERROR", a listing that took longer than the limit, or
/// "the runtime did not list the graphics cards (exit Some(N))" ("None" for a death by signal).
std::expected<RuntimeGpuList, std::string> list_runtime_gpus(const std::filesystem::path& runtime_folder,
                                                             std::chrono::milliseconds limit = LISTING_LIMIT);

/// The card list for the interface; the same query.
std::expected<RuntimeGpuList, std::string> list_gpus_for_ui(const std::filesystem::path& runtime_folder);

/// The card to pass at a start, and whether the configured one has gone.
struct GpuChoice {
    std::optional<std::string> uuid;
    bool missing = false;
};

/// No configured card: nothing to pass. No list: the configured card, unchecked. Otherwise the configured
/// card when a listed uuid equals it byte for byte, else nothing and `missing`.
GpuChoice resolve_configured_gpu(const std::optional<std::string>& configured,
                                 const std::optional<RuntimeGpuList>& list);

} // namespace gpus
