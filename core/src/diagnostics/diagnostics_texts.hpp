// The fixed English texts of the diagnostic archive: the summary, the system facts, the allow-listed
// settings extracts, the newest run's facts and the UTC time format.
#pragma once

#include "diagnostics/game_logs.hpp"
#include "platform/system_facts.hpp"
#include "diagnostics/redaction.hpp"
#include "diagnostics/system_report.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diagnostics {

/// The facts gathered once per diagnostic command and handed to the plan and the archive writer.
struct DiagnosticEnvironment {
    diagnostics::SystemReport machine;
    std::filesystem::path data_dir;
    std::string launcher_version;
    std::vector<std::pair<std::string, std::string>> runtime_gpus; ///< (name, type) as the runtime lists them
    PrivateInputs private_inputs;
    std::optional<std::filesystem::path> kit_folder;
    std::optional<std::string> compiler; ///< the compiler's display text, when one is usable
};

/// The newest game run as the summary describes it.
struct RunSummary {
    std::string name;
    std::vector<std::string> error_lines;
    std::filesystem::file_time_type last_written{};
    std::size_t piece_count = 0;
    std::uint64_t lines_left_out = 0;
    std::uint64_t kinds_folded = 0;
};

/// The runtime settings keys that may enter the archive, in writing order.
const std::vector<std::string_view>& runtime_settings_allow_list();
/// The launcher settings keys that may enter the archive, in writing order.
const std::vector<std::string_view>& launcher_settings_allow_list();

/// "YYYY-MM-DD HH:MM UTC", seconds dropped; times before 1970 read as 1970-01-01 00:00 UTC.
std::string format_utc_minute(std::chrono::system_clock::time_point when);
std::string format_utc_minute(std::filesystem::file_time_type when);

/// "UTC+05:30" for an offset of 330 minutes east of UTC, "UTC-05:00" for -300, "UTC+00:00" for 0.
std::string utc_offset_text(int minutes_east);

/// The operating system's version line: PRETTY_NAME of os-release and the kernel release, or "unknown".
std::string os_version_text(const platform::SystemRoots& roots = {});

/// The text of "system.txt" with this machine's OS version line.
std::string compose_system_text(const DiagnosticEnvironment& env);
/// The same with a given OS version line (os_version_text's answer).
std::string compose_system_text(const DiagnosticEnvironment& env, std::string_view os_version);

/// The allow-listed root keys of a settings text, one "key = value" line each in list order, values in TOML
/// syntax; with `gpu_line`, a last line saying whether a card was chosen (never which). Text that is not
/// TOML counts as an empty document.
std::string allowed_settings_text(std::string_view settings_text,
                                  const std::vector<std::string_view>& allow_list, bool gpu_line);

/// How many of the newest run's error lines the summary quotes, the last ones.
inline constexpr std::size_t summary_error_lines = 15;

/// Keeps `line` among the summary's error lines when it is one, and only the last summary_error_lines.
void note_error_line(RunSummary& summary, std::string_view line);

/// The newest run's facts from its archived (joined, folded, redacted) text and its fold's counts.
RunSummary summarize_run(const GameRun& run, std::string_view archived_text, std::uint64_t lines_left_out,
                         std::uint64_t kinds_folded);

/// The text of "summary.txt": `members` are the archive's member names ("summary.txt" first), `not_found`
/// the members that could not be made, `cap_mib` the per-log cap of a capped write. `now` is the time of
/// writing; the time zone line is this computer's offset at that time.
std::string compose_summary(const DiagnosticEnvironment& env, const std::vector<std::string>& members,
                            const std::vector<std::string>& not_found, const std::optional<RunSummary>& run,
                            std::optional<std::uint64_t> cap_mib,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace diagnostics
