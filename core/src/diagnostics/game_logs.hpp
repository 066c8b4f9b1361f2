// The game's own logs for the diagnostics: finding the recent runs (a run's log may come in numbered pieces),
// telling the played ones, folding floods of repeated lines, picking error lines, and shortening a large file
// to its start and end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace diagnostics {

/// The log of one run of the game.
struct GameRun {
    std::string name;                          ///< "orvan_ID.log"
    std::vector<std::filesystem::path> pieces; ///< joining order: highest piece number first, piece 0 last
    std::filesystem::file_time_type last_written{};
    std::uint64_t bytes = 0;
};

/// One log file of a run as found in the logs folder.
struct LogPiece {
    std::filesystem::path path;
    std::uint32_t number = 0; ///< 0 for the unnumbered first piece
    std::uint64_t bytes = 0;
    std::filesystem::file_time_type modified{};
};

/// A folded log and what the folding left out.
struct FoldedLog {
    std::string text;
    std::uint64_t lines_left_out = 0;
    std::uint64_t kinds_folded = 0;
};

/// One kind of timed line while folding.
struct LineRecord {
    std::string key; ///< the line without time and thread tags, numbers of up to 7 digits as "#"
    std::string first_time;
    std::uint64_t count = 0;
    std::string last_time;
};

inline constexpr std::uint64_t fold_threshold = 200; ///< kinds seen more often than this are folded
inline constexpr std::uint64_t fold_keep_first = 50;
inline constexpr std::uint64_t fold_keep_last = 20;
inline constexpr std::size_t played_marker_window = 262144;
inline constexpr std::size_t recent_run_count = 4;

/// The logs folder below the per-user folder: runtime/logs.
std::filesystem::path game_logs_folder(const std::filesystem::path& data_dir);

/// Up to four runs, newest first, preferring played ones (all four newest when none was played). Never
/// fails: a missing folder gives none; unreadable, empty, misnamed entries and folders are passed over.
std::vector<GameRun> recent_game_runs(const std::filesystem::path& data_dir);

/// The run of id `id` made of `files` (listing order): pieces sorted stably by number, highest first.
GameRun make_run(std::string_view id, std::vector<LogPiece> files);

/// Splits a log file name into run id and piece number; nothing for a name that is not a game log.
struct PieceName {
    std::string id;
    std::uint32_t number = 0;
};
std::optional<PieceName> parse_piece_name(std::string_view file_name);

/// A run of two or more pieces, or one whose single piece names the active gamertag in its first 256 KiB.
bool is_played_run(const GameRun& run);

/// The log with every kind of timed line seen more than 200 times cut to its first 50 and last 20
/// occurrences, a note where the cut begins, and a table of the folded kinds at the end. A log without such
/// a kind comes back byte for byte.
FoldedLog fold_repeated_lines(std::string_view text);

/// fold_repeated_lines in two readings of the same lines, for a log read from a file: count() every line in
/// order, then end_count(), and when it answers true (otherwise the text stays byte for byte) emit() every
/// line again in the same order and finish() for the table. Lines are as text_lines gives them. What it keeps grows with the
/// different kinds of timed lines, not with the lines.
class LineFold {
  public:
    void count(std::string_view line);
    /// Ends the first reading; answers whether any kind is folded.
    bool end_count();
    /// Appends the line and a line feed, the note where a kind's cut begins, or nothing for a line left out.
    void emit(std::string_view line, std::string& out);
    /// Appends the table of the folded kinds.
    void finish(std::string& out);
    std::uint64_t lines_left_out() const { return lines_left_out_; }
    std::uint64_t kinds_folded() const { return frequent_.size(); }

  private:
    std::optional<std::uint32_t> kind_of(std::string_view line) const;
    std::vector<LineRecord> records_;
    std::unordered_map<std::string, std::uint32_t> kinds_;
    std::vector<std::size_t> frequent_;
    std::vector<bool> is_frequent_;
    std::vector<std::uint64_t> seen_;
    std::uint64_t lines_left_out_ = 0;
};

/// The positions of the records seen more than 200 times, in record order.
std::vector<std::size_t> frequent_line_indices(const std::vector<LineRecord>& records);

/// Sorts the positions by their record's count, larger first, keeping first-seen order among equals.
void sort_folds_by_count(std::vector<std::size_t>& positions, const std::vector<LineRecord>& records);

/// Whether a line reports an error: an error, critical or fatal level tag, or a crash phrase, in any case.
bool is_error_line(std::string_view line);

/// The lines of a text split at line feeds, a carriage return before each removed; no empty line after a
/// final line feed.
std::vector<std::string_view> text_lines(std::string_view text);

/// A file's text shortened to about `max_bytes`: whole when it is no larger; otherwise its first
/// min(max_bytes / 2, 256 KiB) bytes and its last bytes, with a note of how many bytes of the file were left
/// out between them (counted in the file's bytes, before invalid UTF-8 is replaced). Nothing when the file
/// cannot be opened or read.
std::optional<std::string> shortened_file_text(const std::filesystem::path& path, std::uint64_t max_bytes);

} // namespace diagnostics
