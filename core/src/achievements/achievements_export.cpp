/*
 * Runs the runtime as a child process that writes its export into a temporary folder, and puts
 * that folder in the target's place only after the export has been read back. While the child
 * runs, its output passes through a MessageLineScanner, whose kept line ends up in the error for
 * an unsuccessful exit. The scanner carries line and UTF-8 state between chunks, so they must
 * arrive in order, with finish() after the last. A failure before the swap leaves the previous
 * target as it was.
 */
#include "achievements/achievements_export.hpp"
#include "runtime/runtime.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/tool_run.hpp"

#include <fmt/format.h>

namespace achievements {

namespace fs = std::filesystem;

namespace {

constexpr auto POLL_EVERY = std::chrono::milliseconds(50);
// After the runtime has ended, a process it left behind may still hold its output open; read for this long.
constexpr auto OUTPUT_LINGER = std::chrono::seconds(2);

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The length of the UTF-8 sequence a lead byte starts; 1 for a byte that cannot start one (the validator
// refuses it).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC3 & 0xE0 is 0xC0, so 0xC3 announces two bytes; a continuation byte such as 0xA9 matches
    // none of the masks and ends at 1.
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

std::string exit_text(const platform::ExitStatus& status) {
    return status.code ? fmt::format("Some({})", *status.code) : std::string("None");
}

// The error_code overload makes a missing or unreachable path count as no file instead of
// throwing.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

fs::path export_temp_folder(const fs::path& target) {
    fs::path temp = target;
    // "/a/world/" has an empty file name; without this step the result would be "/a/world/.tmp", a
    // path inside the target.
    if (!temp.has_filename()) temp = temp.parent_path();
    return temp.replace_extension("tmp");
}

void MessageLineScanner::check_utf8(std::string_view chunk) {
    if (!valid_) return;
    std::string joined;
    std::string_view view = chunk;
    if (!carry_.empty()) {
        joined = carry_ + std::string(chunk);
        view = joined;
    }
    // Hold back a sequence that the next chunk completes.
    std::size_t cut = view.size();
    // Walks back over continuation bytes to the last lead byte. A chunk ending in C3 has it at
    // back 1 but needs 2 bytes, so the cut falls before it; joined with a following A9 it sits at
    // back 2, is complete, and everything is checked.
    for (std::size_t back = 1; back <= 4 && back <= view.size(); ++back) {
        auto byte = static_cast<unsigned char>(view[view.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        if (sequence_length(byte) > back) cut = view.size() - back;
        break;
    }
    if (!platform::is_valid_utf8(view.substr(0, cut))) valid_ = false;
    // At most three bytes, because a held sequence is shorter than its lead byte announces.
    carry_ = std::string(view.substr(cut));
}

void MessageLineScanner::feed(std::string_view chunk) {
    // Must see the whole chunk before the loop, which stops at the first kept line while validity
    // covers all output.
    check_utf8(chunk);
    while (!found_ && !chunk.empty()) {
        switch (line_) {
        case Line::Start:
            // The brace is not consumed here; the next pass, in Keep, appends it with the rest of
            // the line.
            if (chunk.front() == '{')
                line_ = Line::Keep;
            else if (chunk.front() == '\n') {
                chunk.remove_prefix(1);
                continue;
            } else
                line_ = Line::Skip;
            break;
        case Line::Keep: {
            auto end = chunk.find('\n');
            auto part = chunk.substr(0, end);
            // With 65530 bytes already kept, 65536 - 65530 lets 6 more in. The min keeps the
            // unsigned subtraction from wrapping.
            kept_.append(part.substr(0, MESSAGE_LINE_LIMIT - std::min(MESSAGE_LINE_LIMIT, kept_.size())));
            // Without an LF the state stays Keep, so the next chunk continues the same line.
            if (end == std::string_view::npos) return;
            found_ = true;
            return;
        }
        case Line::Skip: {
            auto end = chunk.find('\n');
            if (end == std::string_view::npos) return;
            chunk.remove_prefix(end + 1);
            line_ = Line::Start;
            break;
        }
        }
    }
}

std::string MessageLineScanner::finish() {
    // Bytes still held back mean that the output ended in the middle of a sequence.
    if (!carry_.empty()) valid_ = false;
    if (!valid_) return {};
    return trimmed(kept_);
}

std::expected<Export, std::string> export_achievements(const fs::path& runtime_folder,
                                                       const fs::path& game_data_root, const fs::path& target,
                                                       const std::optional<fs::path>& source_file,
                                                       std::chrono::milliseconds limit) {
    const fs::path exe = runtime_folder / runtime::RUNTIME_EXE;
    if (!is_file(exe)) return std::unexpected(std::string("the runtime is not installed"));
    // Cleared before the run so that files left by an earlier one cannot be read back as this
    // run's export.
    const fs::path temp = export_temp_folder(target);
    (void)platform::remove_path(temp);
    std::error_code ignored;
    fs::create_directories(temp.parent_path(), ignored);

    std::vector<std::string> args = {"--game_data_root=" + platform::path_text(game_data_root),
                                     "--export_achievements=" + platform::path_text(temp)};
    if (source_file) args.push_back("--export_achievements_from=" + platform::path_text(*source_file));

    MessageLineScanner scanner;
    platform::StreamingLimits limits{.limit = limit, .poll = POLL_EVERY, .linger = OUTPUT_LINGER};
    auto run = platform::run_streaming(runtime::tool_command(runtime_folder, std::move(args)), limits,
                                       [&scanner](std::string_view line) {
                                           scanner.feed(line);
                                           return true;
                                       });
    if (!run) return std::unexpected(fmt::format("cannot run {}: {}", platform::path_text(exe), run.error()));
    // Tested before the exit status, so that a run stopped by the limit gets its own message.
    if (run->timed_out) {
        (void)platform::remove_path(temp);
        return std::unexpected(fmt::format("the runtime did not finish the export in {:g} s",
                                           std::chrono::duration<double>(limit).count()));
    }
    if (!run->status.success()) {
        (void)platform::remove_path(temp);
        return std::unexpected(fmt::format("the runtime could not export the achievements (exit {}) {}",
                                           exit_text(run->status), scanner.finish()));
    }

    // Read while the old target still exists: an exit 0 without a usable export must not cost the
    // previous one.
    auto exported = read_export(temp);
    if (!exported) return std::unexpected(std::string("the runtime wrote no achievements"));
    (void)platform::remove_path(target);
    // This rename does not replace, hence the removal just before it. Both folders share a parent,
    // so the export moves as a whole.
    if (auto moved = platform::rename_no_replace(temp, target); !moved)
        return std::unexpected(moved.error().message());
    (void)platform::sync_folder(target.parent_path());
    return std::move(*exported);
}

} // namespace achievements
