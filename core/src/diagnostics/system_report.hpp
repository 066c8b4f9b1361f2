// The machine description the pages and the diagnostics share: processor, memory, display adapters,
// architecture and operating system.
#pragma once

#include "platform/system_facts.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace diagnostics {

struct SystemReport {
    std::optional<std::string> chip;        ///< the processor's name, trimmed; absent when unknown or empty
    std::vector<std::string> gpus;          ///< display adapters on the PCI bus, sorted by bus address
    std::optional<std::uint64_t> memory_gb; ///< whole GiB of physical memory, rounded down
    std::string arch;                       ///< the machine's architecture, such as x86_64
    std::string os = "linux";
};

/// Gathers the report anew from the system below `roots` (the running system by default). Never fails:
/// what cannot be read is left out. An adapter without a name in pci.ids reads "Display adapter VVVV:DDDD".
SystemReport system_report(const platform::SystemRoots& roots = {});

/// {"chip","gpus","memoryGb","arch","os"} in that order; absent values are null.
nlohmann::ordered_json to_json(const SystemReport& report);

/// The JSON text of to_json.
std::string serialize_system_report(const SystemReport& report);

/// Whole GiB in a byte count, rounded down.
std::uint64_t whole_gib(std::uint64_t bytes);

} // namespace diagnostics
