// Writing the diagnostic archive: the members' redacted texts, the game logs shortened step by step until the
// archive is small enough to send by e-mail, written through "NAME.zip.part" beside the chosen file and
// renamed onto it.
#pragma once

#include "diagnostics/diagnostic_plan.hpp"
#include "diagnostics/zip_writer.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace diagnostics {

/// One member waiting to be written; `text` is already redacted. Only game logs are shortened by the cap.
struct ArchiveMember {
    std::string name;
    std::string text;
    bool game_log = false;
};

/// The per-log caps in the order they are tried.
inline constexpr std::array<std::uint64_t, 6> game_log_caps = {256ull << 20, 64ull << 20, 32ull << 20,
                                                               16ull << 20,  8ull << 20,  4ull << 20};
/// The largest archive accepted without shortening the logs further (an archive of exactly this size is).
inline constexpr std::uint64_t archive_size_limit = 19ull << 20;
inline constexpr std::uint64_t capped_head_floor = 262144;

/// The pieces' texts joined in order, each ending in a line feed (invalid UTF-8 replaced); an unreadable
/// piece stands as a note "[... NAME could not be read: ERROR ...]". Fails when no piece could be read.
std::expected<std::string, std::error_code> join_log_pieces(const std::vector<std::filesystem::path>& pieces);

/// One log text shortened to its start and end around a note of the bytes left out, when longer than `cap`;
/// the cuts fall on line feeds and never inside a UTF-8 character.
std::string cap_log_text(std::string text, std::uint64_t cap);

/// A copy of the members with every game log longer than `cap` shortened by cap_log_text.
std::vector<ArchiveMember> cap_game_log(const std::vector<ArchiveMember>& members, std::uint64_t cap);

/// The caps one archive goes through: `write` is called uncapped (nothing) or with a cap and answers the
/// size written (nothing when it cannot be read, which counts as small enough). The first write is capped at
/// 256 MiB only when the longest log is over it; each smaller cap is tried, only when the longest log is over
/// it, while the last archive is over the size limit. The last write is kept however large.
std::expected<void, DiagnosticError>
fit_archive_size(std::uint64_t longest_game_log,
                 const std::function<std::expected<std::optional<std::uint64_t>, DiagnosticError>(
                     std::optional<std::uint64_t> cap)>& write);

/// A zip writer's error: the file's own I/O error through error_from_io, anything else io with its message.
DiagnosticError error_from_archive(const zip_writer::ZipError& error);

/// "NAME.zip.part" beside the chosen archive.
std::filesystem::path temporary_archive_path(const std::filesystem::path& chosen);

/// Plans the members again, drops the unticked ones, builds and redacts their texts, writes the archive
/// through its temporary file and renames it onto `chosen` (whose extension is already zip). One archive is
/// written at a time across this program's processes. On any failure the temporary file is removed and a
/// file already at `chosen` stays as it was. Blocking.
std::expected<DiagnosticFile, DiagnosticError>
write_diagnostic_archive(const DiagnosticEnvironment& env, const std::filesystem::path& chosen,
                         const std::vector<std::string>& left_out,
                         const std::vector<std::string>& game_output);

} // namespace diagnostics
