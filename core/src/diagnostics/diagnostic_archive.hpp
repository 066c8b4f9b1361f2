// Writing the diagnostic archive: the members' redacted texts, the game logs shortened step by step until the
// archive is small enough to send by e-mail, written through "NAME.zip.part" beside the chosen file and
// renamed onto it.
#pragma once

#include "diagnostics/diagnostic_plan.hpp"
#include "diagnostics/scratch_file.hpp"
#include "diagnostics/zip_writer.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace diagnostics {

/// One member waiting to be written; its text is already redacted. Only game logs are shortened by the cap.
struct ArchiveMember {
    std::string name;
    std::string text;
    bool game_log = false;
    /// The text kept in a scratch file instead of `text` (game logs, which may be hundreds of MiB).
    std::shared_ptr<const ScratchFile> staged;
};

/// The per-log caps in the order they are tried.
inline constexpr std::array<std::uint64_t, 6> game_log_caps = {256ull << 20, 64ull << 20, 32ull << 20,
                                                               16ull << 20,  8ull << 20,  4ull << 20};
/// The largest archive accepted without shortening the logs further (an archive of exactly this size is).
inline constexpr std::uint64_t archive_size_limit = 19ull << 20;
inline constexpr std::uint64_t capped_head_floor = 262144;

/// join_log_pieces handing the joined text to `out` as it is read, in pieces that end on whole characters;
/// the notes are handed over too when no piece could be read.
std::expected<void, std::error_code> join_log_pieces_into(const std::vector<std::filesystem::path>& pieces,
                                                          const std::function<void(std::string_view)>& out);

/// The pieces' texts joined in order, each ending in a line feed (invalid UTF-8 replaced); an unreadable
/// piece stands as a note "[... NAME could not be read: ERROR ...]". Fails when no piece could be read.
std::expected<std::string, std::error_code> join_log_pieces(const std::vector<std::filesystem::path>& pieces);

/// One log text shortened to its start and end around a note of the bytes left out, when longer than `cap`;
/// the cuts fall on line feeds and never inside a UTF-8 character.
std::string cap_log_text(std::string text, std::uint64_t cap);

/// Where cap_log_text cuts a text of `length` bytes: the head ends before `head_end`, the tail begins at
/// `tail_begin`. `read` answers up to `length` bytes from an offset of the text.
struct CapCut {
    std::uint64_t head_end = 0;
    std::uint64_t tail_begin = 0;
};
using ReadText = std::function<std::expected<std::string, std::error_code>(std::uint64_t offset, std::size_t length)>;
std::expected<CapCut, std::error_code> cap_cut(std::uint64_t length, std::uint64_t cap, const ReadText& read);

/// The note that stands between a shortened text's head and tail.
std::string left_out_note(std::uint64_t bytes);

/// A copy of the members with every game log held in memory longer than `cap` shortened by cap_log_text.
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
/// through its temporary file and renames it onto `chosen` (whose extension is already zip). Game logs are
/// joined, folded and redacted through scratch files in the per-user folder and compressed as they are read,
/// so memory stays small whatever their size. One archive is
/// written at a time across this program's processes. On any failure the temporary file is removed and a
/// file already at `chosen` stays as it was. Blocking.
std::expected<DiagnosticFile, DiagnosticError>
write_diagnostic_archive(const DiagnosticEnvironment& env, const std::filesystem::path& chosen,
                         const std::vector<std::string>& left_out,
                         const std::vector<std::string>& game_output);

} // namespace diagnostics
