/*
 * Runs the system report against a made-up system in a temporary folder, then once against the
 * real machine. fixture_roots points the platform functions at that folder, and pci_device and
 * write_file fill it, so each test decides which facts exist. The remaining tests cover the JSON
 * text, the rounding of memory and the choice between the two os-release files.
 */
#include "diagnostics/system_report.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// A fixture system: /proc/cpuinfo, PCI devices in sysfs and a small pci.ids.
platform::SystemRoots fixture_roots(const fs::path& root) {
    // These files need not exist: a test writes just those it wants found, and the rest count as
    // missing.
    platform::SystemRoots roots;
    roots.proc = root / "proc";
    roots.sys = root / "sys";
    roots.os_release = {root / "etc/os-release", root / "usr/lib/os-release"};
    roots.pci_ids = root / "pci.ids";
    return roots;
}

// Writes the three sysfs attribute files of one device, each value ending in a line feed as the
// kernel gives it.
void pci_device(const fs::path& root, const std::string& address, const std::string& device_class,
                const std::string& vendor, const std::string& device) {
    auto folder = root / "sys/bus/pci/devices" / address;
    write_file(folder / "class", device_class + "\n");
    write_file(folder / "vendor", vendor + "\n");
    write_file(folder / "device", device + "\n");
}

// The line with two tabs names a subsystem of 73bf and must not replace the device's own name. The
// class section at the end has lines indented like devices but belongs to no vendor.
const char* pci_ids = "# comment\n"
                      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                      "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                      "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                      "10de  NVIDIA Corporation\n"
                      "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
                      "8086  Intel Corporation\n"
                      "\t1234  Other device\n"
                      "C 03  Display controller\n"
                      "\t00  VGA compatible controller\n";

} // namespace

TEST(SystemReport, FixtureSystem) {
    TempDir dir;
    const auto& root = dir.path();
    // The name is padded with spaces and a second processor has another one: the report must trim
    // the first and ignore the second.
    write_file(
        root / "proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t:   AMD Ryzen 7 5800X 8-Core Processor  \n"
        "processor\t: 1\nmodel name\t: second\n");
    write_file(root / "pci.ids", pci_ids);
    // The devices are created out of address order, so the sorted result below cannot come from
    // the order of creation.
    pci_device(root, "0000:0a:00.0", "0x030000", "0x10de", "0x1c82"); // named
    pci_device(root, "0000:03:00.0", "0x038000", "0x1002", "0x73bf"); // display class 0x0380, named
    pci_device(root, "0000:00:02.0", "0x030000", "0x8086", "0x9a49"); // vendor known, device not
    // pci.ids does name 8086:1234, so only the class keeps this device out of the list.
    pci_device(root, "0000:00:1f.3", "0x040300", "0x8086", "0x1234"); // audio: not a display
    pci_device(root, "0000:00:14.0", "0x030000", "0xzz", "0x1234");   // unreadable vendor
    auto report = diagnostics::system_report(fixture_roots(root));
    EXPECT_EQ(report.chip, "AMD Ryzen 7 5800X 8-Core Processor");
    // Sorted by address: 00:02.0, 03:00.0, 0a:00.0. The adapter whose device id is not in pci.ids
    // falls back to its numbers even though its vendor is known, and the one with the unreadable
    // vendor is dropped.
    EXPECT_EQ(report.gpus,
              (std::vector<std::string>{
                  "Display adapter 8086:9a49",
                  "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
                  "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]"}));
    // Memory is asked of the running system, not of the fixture's roots, so the test can check
    // only that a value is there.
    EXPECT_TRUE(report.memory_gb.has_value());
    EXPECT_EQ(report.os, "linux");
    EXPECT_FALSE(report.arch.empty());
}

TEST(SystemReport, MissingFactsAreLeftOut) {
    struct Case {
        const char* name;
        std::string cpuinfo; // empty: no file
        bool with_pci_ids;
        std::optional<std::string> chip;
        std::vector<std::string> gpus;
    };
    const std::vector<Case> cases = {
        {"no cpuinfo, no devices", "", false, std::nullopt, {}},
        {"blank model name", "model name\t:   \n", false, std::nullopt, {}},
        {"no model name line", "processor\t: 0\nHardware\t: BCM2835\n", false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // An empty string leaves the file out altogether, which differs from a file whose model
        // name is blank.
        if (!c.cpuinfo.empty()) write_file(dir.path() / "proc/cpuinfo", c.cpuinfo);
        auto report = diagnostics::system_report(fixture_roots(dir.path()));
        EXPECT_EQ(report.chip, c.chip) << c.name;
        EXPECT_EQ(report.gpus, c.gpus) << c.name;
    }
    // A missing pci.ids costs an adapter its name but not its place in the list.
    TempDir dir;
    pci_device(dir.path(), "0000:01:00.0", "0x030000", "0x10de", "0x1c82");
    EXPECT_EQ(diagnostics::system_report(fixture_roots(dir.path())).gpus,
              std::vector<std::string>{"Display adapter 10de:1c82"})
        << "without pci.ids";
}

TEST(SystemReport, JsonHasFiveKeysInOrder) {
    // Aggregate initialization follows the order of the fields: chip, gpus, memory_gb, arch, os.
    diagnostics::SystemReport report{"CPU", {"A", "B"}, 15, "x86_64", "linux"};
    EXPECT_EQ(diagnostics::serialize_system_report(report),
              R"({"chip":"CPU","gpus":["A","B"],"memoryGb":15,"arch":"x86_64","os":"linux"})");
    EXPECT_EQ(diagnostics::serialize_system_report({std::nullopt, {}, std::nullopt, "aarch64", "linux"}),
              R"({"chip":null,"gpus":[],"memoryGb":null,"arch":"aarch64","os":"linux"})");
    // 16 GiB less 300 MiB is 16084 MiB, about 15.7 GiB, which rounds down to 15.
    EXPECT_EQ(diagnostics::whole_gib((16ull << 30) - (300ull << 20)), 15u);
    EXPECT_EQ(diagnostics::whole_gib(16ull << 30), 16u);
}

TEST(SystemReport, OsRelease) {
    TempDir dir;
    auto roots = fixture_roots(dir.path());
    // Neither os-release file exists yet.
    EXPECT_EQ(platform::os_pretty_name(roots), std::nullopt);
    write_file(dir.path() / "usr/lib/os-release",
               "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(platform::os_pretty_name(roots), "Debian GNU/Linux 12 (bookworm)");
    // With both files present the one in etc wins, as it stands first in roots.os_release. The
    // outer single quotes go and the double quotes inside stay.
    write_file(dir.path() / "etc/os-release", "PRETTY_NAME='Other \"OS\"'\n");
    EXPECT_EQ(platform::os_pretty_name(roots), "Other \"OS\"");
}

// This machine, as it is: whatever it has must come out well formed.
TEST(SystemReport, ThisMachine) {
    auto report = diagnostics::system_report();
    auto json = diagnostics::to_json(report);
    // Holds on any machine, because to_json writes null for an absent value instead of dropping
    // its key.
    ASSERT_EQ(json.size(), 5u);
    EXPECT_EQ(json.begin().key(), "chip");
    EXPECT_EQ(report.os, "linux");
    EXPECT_NE(report.arch, "unknown");
    ASSERT_TRUE(report.memory_gb.has_value());
    for (const auto& gpu : report.gpus)
        EXPECT_FALSE(gpu.empty());
    // The name may be absent, but when present it must not be empty.
    if (report.chip) {
        EXPECT_FALSE(report.chip->empty());
    }
}
