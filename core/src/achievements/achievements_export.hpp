// The export run: orvan.exe as a tool that writes achievements.json and the icons into a folder.
#pragma once

#include "achievements/achievements.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace achievements {

/// How long one export may run before the runtime's process group is killed.
inline constexpr std::chrono::milliseconds EXPORT_LIMIT{30000};

/// How much of the runtime's message line an export failure keeps; the rest of a longer line is dropped.
inline constexpr std::size_t MESSAGE_LINE_LIMIT = 64 * 1024;

/// The folder an export is written into before it replaces `target`: the target with its extension replaced
/// by "tmp" (b1 -> b1.tmp, 1.2 -> 1.tmp, .cache -> .cache.tmp).
std::filesystem::path export_temp_folder(const std::filesystem::path& target);

/// Watches a child's standard output as it arrives, keeping only what an export failure reports: the first
/// line that begins with "{" (lines end at LF, a CR before it removed; at most MESSAGE_LINE_LIMIT bytes of
/// it) and whether the whole output is valid UTF-8.
class MessageLineScanner {
  public:
    void feed(std::string_view chunk);
    /// The line trimmed of white space; empty when there is none or the output was not valid UTF-8.
    std::string finish();

  private:
    void check_utf8(std::string_view chunk);
    enum class Line { Start, Keep, Skip };
    Line line_ = Line::Start;
    bool found_ = false;
    bool valid_ = true;
    std::string carry_; ///< an unfinished UTF-8 sequence at the end of the last chunk
    std::string kept_;
};

/// Runs orvan.exe of `runtime_folder` with --game_data_root=ROOT --export_achievements=TMP [and
/// --export_achievements_from=SOURCE], in the runtime folder, the cleaned child environment, no input,
/// standard error discarded, standard output drained while it runs. On exit 0 with a readable export, TMP replaces
/// `target` and the export is answered. Fails with "the runtime is not installed", "cannot run EXE: ERROR",
/// "the runtime did not finish the export in N s" (group killed, TMP removed), "the runtime could not export
/// the achievements (exit Some(N)) LINE" (TMP removed; "None" after a death by signal), "the runtime wrote no
/// achievements" (TMP kept), or the rename's error text.
std::expected<Export, std::string>
export_achievements(const std::filesystem::path& runtime_folder, const std::filesystem::path& game_data_root,
                    const std::filesystem::path& target,
                    const std::optional<std::filesystem::path>& source_file,
                    std::chrono::milliseconds limit = EXPORT_LIMIT);

} // namespace achievements
