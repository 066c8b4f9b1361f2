// Facts about this machine for the system report: the processor, memory, display adapters on the PCI bus
// with their names, the operating system and the local time zone. Every file-based fact reads below a root
// folder that the caller names, so tests run on a fixture tree.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// Where the file-based facts are read. The defaults are the running system's own.
struct SystemRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    /// Folders searched in order for os-release.
    std::vector<std::filesystem::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};
    /// The PCI id database (Debian's pci.ids package); a missing file only leaves names out.
    std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";
};

/// The first "model name" of PROC/cpuinfo, trimmed; nothing when there is none or it is empty.
std::optional<std::string> processor_name(const SystemRoots& roots);

/// Total physical memory in bytes (sysinfo(2)); nothing when the call fails.
std::optional<std::uint64_t> total_memory_bytes();

/// One display device on the PCI bus.
struct PciDisplayDevice {
    std::string address; ///< the bus address, such as 0000:01:00.0
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
};

/// The devices under SYS/bus/pci/devices whose class is a display controller (0x03xxxx), sorted by bus
/// address. Entries whose class, vendor or device cannot be read are left out.
std::vector<PciDisplayDevice> pci_display_devices(const SystemRoots& roots);

/// "VENDOR DEVICE" as pci.ids names them (lspci's wording); nothing when the file or either name is missing.
std::optional<std::string> pci_device_name(const SystemRoots& roots, std::uint16_t vendor,
                                           std::uint16_t device);

/// PRETTY_NAME of the first readable os-release file, unquoted; nothing when none says one.
std::optional<std::string> os_pretty_name(const SystemRoots& roots);

/// The kernel's release (uname(2)); nothing when the call fails. The host name is never read.
std::optional<std::string> kernel_release();

/// The machine's architecture as uname(2) names it (x86_64, aarch64); "unknown" when the call fails.
std::string machine_architecture();

/// The offset of local time from UTC at `when`, in minutes east of UTC; nothing when it cannot be told.
std::optional<int> utc_offset_minutes(std::time_t when);

} // namespace platform
