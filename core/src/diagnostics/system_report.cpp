/*
 * Collects the machine's facts from the platform functions into a SystemReport and turns that into
 * JSON. The ordered JSON type keeps keys as inserted, so the order of the assignments in to_json
 * is the order in the text.
 */
#include "diagnostics/system_report.hpp"

#include <fmt/format.h>

namespace diagnostics {

std::uint64_t whole_gib(std::uint64_t bytes) {
    return bytes / (std::uint64_t(1) << 30);
}

SystemReport system_report(const platform::SystemRoots& roots) {
    SystemReport report;
    report.chip = platform::processor_name(roots);
    if (auto bytes = platform::total_memory_bytes()) report.memory_gb = whole_gib(*bytes);
    for (const auto& device : platform::pci_display_devices(roots)) {
        auto name = platform::pci_device_name(roots, device.vendor, device.device);
        // Both ids are padded to four hex digits, so vendor 0x2 reads 0002.
        report.gpus.push_back(
            name ? *name : fmt::format("Display adapter {:04x}:{:04x}", device.vendor, device.device));
    }
    report.arch = platform::machine_architecture();
    return report;
}

nlohmann::ordered_json to_json(const SystemReport& report) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["chip"] = report.chip ? nlohmann::ordered_json(*report.chip) : nlohmann::ordered_json(nullptr);
    json["gpus"] = report.gpus;
    json["memoryGb"] =
        report.memory_gb ? nlohmann::ordered_json(*report.memory_gb) : nlohmann::ordered_json(nullptr);
    json["arch"] = report.arch;
    json["os"] = report.os;
    return json;
}

std::string serialize_system_report(const SystemReport& report) {
    // An indent of -1 puts everything on one line. The replace handler substitutes U+FFFD for
    // invalid UTF-8, where the default handler would throw.
    return to_json(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace diagnostics
