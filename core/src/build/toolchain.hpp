// The C++ compiler: finding it, proving it works, and installing one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolchain {

/// The oldest clang the kit build accepts.
inline constexpr std::uint32_t MINIMUM_MAJOR = 18;

/// A chosen compiler.
struct Compiler {
    /// The program to run (the full path found) followed by any fixed leading arguments.
    std::vector<std::string> command;
    /// "clang" or "Apple clang", one space, and the version word as the compiler wrote it ("clang 19.1.7").
    std::string display;
    /// The number before the version word's first ".".
    std::uint32_t major = 0;
};

/// The program names tried, in order: "clang++", then "clang++-30" down to "clang++-18".
std::vector<std::string> program_names();

/// The LLVM program folders searched after PATH: the Debian layout /usr/lib/llvm-N/bin for N from 30 down
/// to 18, so a clang whose versioned links are not on PATH is still found.
std::vector<std::filesystem::path> llvm_bin_dirs();

/// Where the search looks: PATH's value (nothing when PATH is not set) and the folders searched after it.
struct SearchPlaces {
    std::optional<std::string> path;
    std::vector<std::filesystem::path> extra_dirs;
};

/// PATH from the launcher's environment and llvm_bin_dirs().
SearchPlaces search_places();

/// What a version query's output tells: the display text and the major version, or nothing when its
/// first line names no clang version.
struct VersionInfo {
    std::string display;
    std::uint32_t major = 0;
};
std::optional<VersionInfo> parse_version_output(std::string_view output);

/// Chooses a compiler without trying it: for each program name the first folder holding it (PATH's
/// entries, then the extra folders), each asked for its version; the highest major wins, and among equal
/// majors the later program name. Nothing when PATH is not set or no candidate answers. Runs each candidate.
std::optional<Compiler> find_compiler();
std::optional<Compiler> find_compiler_in(const SearchPlaces& places);

/// Compiles the built-in probe program from standard input in a fresh private temporary folder, which is
/// removed afterwards. Gives the display text, or the problem: a too old compiler (nothing run), a system
/// error, or the first three lines the compiler wrote to standard error.
std::expected<std::string, std::string> probe_compiler(const Compiler& compiler);

/// A compiler that passed the probe, or nothing.
std::optional<Compiler> ensure_compiler();

/// How the compiler can be installed from the launcher.
struct InstallPlan {
    enum class Kind { Manual, PackageManager };
    Kind kind = Kind::Manual;
    std::string manager;              ///< PackageManager: "apt-get"
    std::vector<std::string> command; ///< PackageManager: the program, then its arguments
};

/// {"kind":"manual"} or {"kind":"packageManager","manager":...,"command":[...]}.
nlohmann::ordered_json to_json(const InstallPlan& plan);

/// The apt-get command that installs clang 19, through pkexec unless the launcher runs as root.
std::vector<std::string> apt_install_command(bool as_root);

/// The plan for this machine: apt-get when a PATH entry holds it (and, unless the launcher runs as root,
/// pkexec too); manual otherwise, and when PATH is not set.
InstallPlan install_plan();
InstallPlan install_plan_for(const std::optional<std::string>& path, bool as_root);

/// The word, wrapped in double quotes when it contains a space.
std::string quote_argument(std::string_view word);

/// What the player can run or do by hand for a plan.
std::string manual_text(const InstallPlan& plan);

/// The answer of get_compiler_status.
struct CompilerReport {
    bool ready = false;
    std::string version;                ///< ready: the display text
    std::optional<std::string> found;   ///< missing: the compiler found that failed the probe
    std::optional<std::string> problem; ///< missing: the probe's problem
    InstallPlan install;                ///< missing
    std::string manual;                 ///< missing
};

/// The report's JSON, keys in their fixed order ("manualNote" null and "installerRunning" false).
nlohmann::ordered_json to_json(const CompilerReport& report);

/// Finds and probes the compiler; when it is not ready, adds the install plan.
CompilerReport compiler_report();
CompilerReport compiler_report_in(const SearchPlaces& places, const InstallPlan& plan);

/// Runs the plan's command as a plain child of the launcher (its own streams and environment) and waits
/// for it; the exit code is not examined, a new report tells whether it worked. Fails with
/// "the compiler cannot be installed from the launcher on this system" for a manual plan, or with the
/// system's error text when the command cannot be started.
std::expected<void, std::string> install_compiler();
std::expected<void, std::string> run_install_plan(const InstallPlan& plan);

} // namespace toolchain
