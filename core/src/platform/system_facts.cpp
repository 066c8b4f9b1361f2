/*
 * Gathers facts about the machine from small text files under the given roots and from a few
 * system calls. The file readers share one pattern: load the file up to a size cap, walk its lines
 * with a callback that answers false to stop, and trim what they keep. A fact that cannot be read
 * comes back as an empty optional, an empty list or "unknown", so a caller can report the rest.
 * The functions keep no state between calls and need no order.
 */
#include "platform/system_facts.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <system_error>

namespace platform {

namespace {

constexpr std::string_view blanks = " \t\r\n\f\v";

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(blanks);
    // Blank-only text has no first character to keep; the subtraction below relies on both
    // positions being found.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Calls `line` for each line of the text (LF-separated); stops when it answers false.
template <typename Fn> void for_each_line(std::string_view text, Fn&& line) {
    while (!text.empty()) {
        auto end = text.find('\n');
        // Without a further LF, end is npos and substr takes the whole rest, so an unterminated
        // last line is still seen.
        if (!line(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        // Skips the LF too. Text that ends in LF is then empty, so no extra empty line follows,
        // while blank lines in the middle are passed on.
        text.remove_prefix(end + 1);
    }
}

// Reads a hexadecimal number such as "0x030000\n" from a sysfs attribute file.
std::optional<std::uint32_t> read_hex_attribute(const std::filesystem::path& path) {
    auto text = read_small_file(path, 4096);
    if (!text) return std::nullopt;
    auto value = trim(*text);
    // from_chars does not accept a "0x" prefix in base 16, so it is taken off first.
    if (value.starts_with("0x") || value.starts_with("0X")) value.remove_prefix(2);
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number, 16);
    // The whole text must be one number: trailing characters, a value beyond 32 bits and an empty
    // value all give nothing.
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    return number;
}

// Accepts exactly four hexadecimal digits. "C 03" stops at the blank and gives nothing, and an
// empty optional compares unequal to every id, so callers can compare the result directly.
std::optional<std::uint16_t> parse_hex4(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::uint16_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + 4, number, 16);
    if (error != std::errc() || end != text.data() + 4) return std::nullopt;
    return number;
}

// The value of an os-release assignment: double or single quotes removed, backslash escapes inside double
// quotes resolved.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        value = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Steps over the backslash so that the next character is copied as it is: a\"b becomes
            // a"b. A backslash in last place has nothing to escape and is kept.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

} // namespace

std::optional<std::string> processor_name(const SystemRoots& roots) {
    auto text = read_small_file(roots.proc / "cpuinfo", 16u << 20);
    if (!text) return std::nullopt;
    std::optional<std::string> name;
    for_each_line(*text, [&](std::string_view line) {
        auto colon = line.find(':');
        // The key is padded before the colon, so it is trimmed before comparing.
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "model name") return true;
        auto value = trim(line.substr(colon + 1));
        if (!value.empty()) name = std::string(value);
        // Stops at the first match even when its value is empty; later processors are not
        // consulted.
        return false;
    });
    return name;
}

std::optional<std::uint64_t> total_memory_bytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    // totalram counts units of mem_unit bytes, so 4194304 units of 4096 give 17179869184 bytes.
    // Widening comes first so the product is computed in 64 bits, and a unit of 0 counts as 1.
    return static_cast<std::uint64_t>(info.totalram) * std::max<std::uint64_t>(info.mem_unit, 1);
}

std::vector<PciDisplayDevice> pci_display_devices(const SystemRoots& roots) {
    std::vector<PciDisplayDevice> devices;
    std::error_code error;
    std::filesystem::directory_iterator it(roots.sys / "bus/pci/devices", error);
    if (error) return devices;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto& folder = it->path();
        auto device_class = read_hex_attribute(folder / "class");
        // The class has 24 bits with the base class on top: 0x030200 >> 16 is 0x03 and is kept,
        // 0x020000 gives 0x02 and is passed over.
        if (!device_class || (*device_class >> 16) != 0x03) continue;
        auto vendor = read_hex_attribute(folder / "vendor");
        auto device = read_hex_attribute(folder / "device");
        // The attributes are read as 32 bits; the range check keeps the casts below from cutting a
        // larger value down to a wrong id.
        if (!vendor || !device || *vendor > 0xffff || *device > 0xffff) continue;
        devices.push_back({folder.filename().string(), static_cast<std::uint16_t>(*vendor),
                           static_cast<std::uint16_t>(*device)});
    }
    // Directory order is unspecified; sorting by address makes the result repeatable.
    std::ranges::sort(devices, {}, &PciDisplayDevice::address);
    return devices;
}

std::optional<std::string> pci_device_name(const SystemRoots& roots, std::uint16_t vendor,
                                           std::uint16_t device) {
    auto text = read_small_file(roots.pci_ids, 64u << 20);
    if (!text) return std::nullopt;
    std::optional<std::string> vendor_name;
    std::optional<std::string> name;
    for_each_line(*text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') return true;
        if (line.front() != '\t') {
            // A vendor line ("vvvv  Name"); after our vendor's block, the device is not listed.
            if (vendor_name) return false;
            if (parse_hex4(line.substr(0, 4)) == vendor && line.size() > 4) {
                auto vendor_text = trim(line.substr(4));
                if (vendor_text.empty()) return false;
                vendor_name = std::string(vendor_text);
            }
            return true;
        }
        // Device lines seen before our vendor belong to other vendors, and two tabs mark subsystem
        // entries, whose ids must not be taken for device ids.
        if (!vendor_name || line.starts_with("\t\t")) return true;
        // In "\t1234  Name" the id fills positions 1 to 4 and the name follows from position 5.
        if (parse_hex4(line.substr(1, 4)) == device && line.size() > 5) {
            auto device_text = trim(line.substr(5));
            if (!device_text.empty()) name = *vendor_name + " " + std::string(device_text);
            return false;
        }
        return true;
    });
    return name;
}

std::optional<std::string> os_pretty_name(const SystemRoots& roots) {
    for (const auto& file : roots.os_release) {
        auto text = read_small_file(file, 1u << 20);
        if (!text) continue;
        std::optional<std::string> name;
        for_each_line(*text, [&](std::string_view line) {
            line = trim(line);
            if (!line.starts_with("PRETTY_NAME=")) return true;
            // 12 is the length of "PRETTY_NAME=".
            auto value = unquote(line.substr(12));
            if (!trim(value).empty()) name = std::string(trim(value));
            return false;
        });
        // The first readable file decides, even without a name in it; later files serve only when
        // earlier ones cannot be read.
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> kernel_release() {
    struct utsname names {};
    if (::uname(&names) != 0) return std::nullopt;
    std::string release = names.release;
    if (release.empty()) return std::nullopt;
    return release;
}

std::string machine_architecture() {
    struct utsname names {};
    if (::uname(&names) != 0 || names.machine[0] == '\0') return "unknown";
    return names.machine;
}

std::optional<int> utc_offset_minutes(std::time_t when) {
    ::tzset(); // localtime_r alone may keep a zone read earlier; TZ can change while we run
    std::tm local{};
    if (!::localtime_r(&when, &local)) return std::nullopt;
    // tm_gmtoff is in seconds east of UTC: 19800 gives 330, and -12600 gives -210.
    return static_cast<int>(local.tm_gmtoff / 60);
}

} // namespace platform
