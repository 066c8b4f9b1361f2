// What a diagnostic archive would hold: the planned members and where each comes from, dropping the ones the
// player unticked, the errors of writing one, and the file name the save dialog proposes.
#pragma once

#include "diagnostics/diagnostics_texts.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace diagnostics {

/// How the archive writer produces one member.
struct SummarySource {};
struct SystemSource {};
struct RuntimeSettingsSource {
    std::filesystem::path path;
};
struct LauncherSettingsSource {
    std::filesystem::path path;
};
struct FileSource {
    std::filesystem::path path;
    std::uint64_t max_bytes = 0;
};
struct GameLogSource {
    std::vector<std::filesystem::path> pieces; ///< in joining order
};
struct GameOutputSource {};
struct EventLogQuerySource {
    std::vector<std::string> argv;
};
using PartSource = std::variant<SummarySource, SystemSource, RuntimeSettingsSource, LauncherSettingsSource,
                                FileSource, GameLogSource, GameOutputSource, EventLogQuerySource>;

/// One planned member of the archive.
struct DiagnosticPart {
    std::string name; ///< path inside the archive, "/" between folders
    PartSource content;
    std::string kind;        ///< summary, system, settings, gameLog, buildLog, gameOutput or crashReport
    std::uint64_t bytes = 0; ///< estimated size; 0 when no estimate is made
    bool included = true;    ///< ticked when the list is first shown
};

/// {name, kind, bytes, included} in this order; the content never leaves the core.
nlohmann::ordered_json to_json(const DiagnosticPart& part);
nlohmann::ordered_json to_json(const std::vector<DiagnosticPart>& parts);

inline constexpr std::uint64_t game_log_estimate_limit = 256ull << 20;
inline constexpr std::uint64_t build_log_limit = 2ull << 20;

/// The planned members in archive order: summary, system facts, the two settings files when they exist, one
/// log per recent game run (newest first), the newest build's log, the game output and the crash extract
/// (unticked). Reads only metadata and the heads of game logs; never fails.
std::vector<DiagnosticPart> plan_parts(const DiagnosticEnvironment& env);

/// The plan without the parts whose name equals one of `left_out` byte for byte.
std::vector<DiagnosticPart> drop_left_out(std::vector<DiagnosticPart> parts,
                                          const std::vector<std::string>& left_out);

/// Why a diagnostic archive was not written.
struct DiagnosticError {
    enum class Kind { NothingChosen, DiskFull, Unwritable, Io };
    Kind kind = Kind::Io;
    std::string detail; ///< only for Unwritable and Io

    bool operator==(const DiagnosticError&) const = default;
};

/// {"kind": NAME} plus "detail" for unwritable and io.
nlohmann::ordered_json to_json(const DiagnosticError& error);

/// A system error's text: the system's wording and its number, "No space left on device (os error 28)".
std::string io_error_text(const std::error_code& error);

/// ENOSPC and EDQUOT: diskFull; EACCES, EPERM and EROFS: unwritable with the error's text; else io with it.
DiagnosticError error_from_io(const std::error_code& error);

/// The written archive: its path as text, its size (0 when unreadable) and its member names in order.
struct DiagnosticFile {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    std::vector<std::string> files;
};

/// {path, bytes, files} in this order.
nlohmann::ordered_json to_json(const DiagnosticFile& file);

/// "orvan-diagnostic-SECONDS.zip"; a time before 1970 gives 0.
std::string proposed_archive_name(std::chrono::system_clock::time_point now);

/// The chosen path with the extension "zip": kept when it already is one in any letter case, added to a
/// name without one, swapped for any other.
std::filesystem::path with_zip_extension(const std::filesystem::path& chosen);

} // namespace diagnostics
