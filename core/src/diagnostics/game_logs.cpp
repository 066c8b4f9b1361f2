/*
 * Finds the newest runs in the logs folder and cuts long logs down to a size that can be passed
 * on. recent_game_runs groups the files by the id from parse_piece_name, make_run orders each
 * group, and is_played_run decides which runs are preferred. Folding is a separate path over lines
 * in memory: LineFold counts each kind of line in a first pass and uses those totals in a second
 * pass to decide what to drop, so both passes need the same lines in the same order.
 * shortened_file_text works on a file by itself and cuts by bytes, not by kind.
 */
#include "diagnostics/game_logs.hpp"

#include "util/ascii.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace diagnostics {

namespace {

constexpr std::string_view played_marker = "[Orvan] Active gamertag";
// In bytes, and just for the note inside the log; the table at the end prints the full key.
constexpr std::size_t note_key_limit = 160;
// Counts each leading bracket group, kept ones included, so a thread tag in fifth place stays in
// the key.
constexpr int max_tag_groups = 4;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Bytes of non-ASCII characters are not word bytes, so a number right after "é" still counts as
// standing alone.
bool is_word_byte(char c) {
    return is_digit(c) || is_letter(c) || c == '_';
}
// True for 0x80 to 0xBF, the bytes that continue a UTF-8 character; a cut right before one would
// split it.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A thread tag's inside: "t" and one or more digits.
bool is_thread_tag(std::string_view inside) {
    // The size test also rejects a bare "t", for which all_of over an empty rest would be true.
    return inside.size() >= 2 && inside[0] == 't' && std::ranges::all_of(inside.substr(1), is_digit);
}

// The time of a line and the rest of it after "] ", when the line starts with a bracketed time.
std::optional<std::pair<std::string_view, std::string_view>> split_time(std::string_view line) {
    if (!line.starts_with('[')) return std::nullopt;
    auto close = line.find("] ", 1);
    if (close == std::string_view::npos || close == 1 || !is_digit(line[1])) return std::nullopt;
    return std::pair{line.substr(1, close - 1), line.substr(close + 2)};
}

// The remainder without up to four leading thread tags; other tags and the rest are kept.
std::string key_without_thread_tags(std::string_view rest) {
    std::string key;
    std::size_t at = 0;
    for (int group = 0; group < max_tag_groups && at < rest.size() && rest[at] == '['; ++group) {
        auto close = rest.find("] ", at + 1);
        // A bracket that never closes with "] " is ordinary text; the append after the loop takes
        // it over unchanged.
        if (close == std::string_view::npos) break;
        if (!is_thread_tag(rest.substr(at + 1, close - at - 1))) key.append(rest.substr(at, close + 2 - at));
        at = close + 2;
    }
    key.append(rest.substr(at));
    return key;
}

// Looks at the start of the key alone. Lines that match get no record and are therefore never
// folded, whereas "[gpu] [error] x" starts with another tag and is counted like the rest.
bool is_error_level(std::string_view key) {
    std::string_view head = key;
    // Saves lowering a long line: the longest tag, "[critical]", has 10 bytes. When the cut would
    // split a character the whole key is used, with the same answer.
    if (key.size() > 12 && !is_continuation(key[12])) head = key.substr(0, 12);
    auto lower = ascii::to_lower(head);
    return lower.starts_with("[error]") || lower.starts_with("[critical]") || lower.starts_with("[fatal]");
}

// Numbers of up to 7 digits in their first run, standing alone, become "#"; "1.2.3" is one number.
std::string mask_numbers(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    std::size_t i = 0;
    while (i < key.size()) {
        // Copies one byte at a time. In "build12" the 1 follows a letter and the 2 follows a
        // digit, so the whole number stays.
        if (!is_digit(key[i]) || (i > 0 && is_word_byte(key[i - 1]))) {
            out += key[i++];
            continue;
        }
        std::size_t end = i;
        while (end < key.size() && is_digit(key[end]))
            ++end;
        const std::size_t first_run = end - i;
        // A dot joins the number only when a digit follows, so the full stop in "took 12." remains
        // text.
        while (end + 1 < key.size() && key[end] == '.' && is_digit(key[end + 1])) {
            ++end;
            while (end < key.size() && is_digit(key[end]))
                ++end;
        }
        // 1234567 becomes "#", while 12345678 and the 12 of "12ms" stay. Only the run before the
        // first dot is measured, so 1.123456789 is masked too.
        if (first_run < 8 && (end == key.size() || !is_word_byte(key[end])))
            out += '#';
        else
            out.append(key.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string_view cut_at_char(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // text[end] exists because the text is longer than the limit. A two-byte character at bytes
    // 159 and 160 with a limit of 160 moves the cut back to 159.
    while (end > 0 && is_continuation(text[end]))
        --end;
    return text.substr(0, end);
}

// Reads up to `limit` bytes from the start of a file; nothing when it cannot be opened or read.
std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting forever on a named pipe that has no writer; it
    // changes nothing for regular files.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < limit) {
        auto n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        // End of file before the limit is no failure: the result is just shorter, and an empty
        // file gives an empty string.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

// Answers false when the file ends before `length` bytes, for example because it shrank after its
// size was taken; `into` then holds what was read.
bool read_exact_at(int fd, std::string& into, std::size_t length, off_t offset) {
    into.assign(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        auto n = ::pread(fd, into.data() + got, length - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    into.resize(got);
    return got == length;
}

} // namespace

std::filesystem::path game_logs_folder(const std::filesystem::path& data_dir) {
    return data_dir / "runtime" / "logs";
}

std::optional<PieceName> parse_piece_name(std::string_view name) {
    // 10 is the length of "orvan_" plus ".log". The size test keeps name.size() - 10 below from
    // wrapping around.
    if (name.size() < 10 || !name.starts_with("orvan_") || !name.ends_with(".log") ||
        !platform::is_valid_utf8(name))
        return std::nullopt;
    std::string_view middle = name.substr(6, name.size() - 10);
    auto dot = middle.rfind('.');
    // Only the last dot can start a piece number. With nothing after it, as in "orvan_A..log", it
    // belongs to the id "A.".
    if (dot != std::string_view::npos && dot + 1 < middle.size()) {
        auto digits = middle.substr(dot + 1);
        if (std::ranges::all_of(digits, is_digit)) {
            std::uint32_t number = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // Digits too large for 32 bits reject the whole name instead of becoming part of the
            // id.
            if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
            return PieceName{std::string(middle.substr(0, dot)), number};
        }
    }
    return PieceName{std::string(middle), 0};
}

GameRun make_run(std::string_view id, std::vector<LogPiece> files) {
    GameRun run;
    run.name = fmt::format("orvan_{}.log", id);
    // Stable, so files with the same number, such as "orvan_A.log" and "orvan_A.0.log", keep their
    // listing order.
    std::ranges::stable_sort(files, std::greater<>{}, &LogPiece::number);
    for (const auto& file : files) {
        run.pieces.push_back(file.path);
        run.bytes += file.bytes;
    }
    // The newest time of any piece counts, whatever its number. The check is needed because the
    // maximum of an empty range is undefined.
    if (!files.empty()) run.last_written = std::ranges::max(files, {}, &LogPiece::modified).modified;
    return run;
}

bool is_played_run(const GameRun& run) {
    // Several pieces settle it without opening a file; a single piece that cannot be read counts
    // as not played.
    if (run.pieces.size() >= 2) return true;
    if (run.pieces.empty()) return false;
    auto head = read_head(run.pieces.front(), played_marker_window);
    return head && platform::lossy_utf8(*head).find(played_marker) != std::string::npos;
}

std::vector<GameRun> recent_game_runs(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::directory_iterator it(game_logs_folder(data_dir), error);
    if (error) return {};
    std::vector<std::string> order; // ids in the order the folder first lists them
    std::map<std::string, std::vector<LogPiece>> groups;
    // Increments without throwing. If listing fails midway, the runs found so far are still used.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        auto name = parse_piece_name(it->path().filename().native());
        if (!name) continue;
        // Kept apart from the loop's error, so that one bad entry is skipped without ending the
        // listing.
        std::error_code status_error;
        auto status = std::filesystem::status(it->path(), status_error);
        if (status_error || std::filesystem::is_directory(status)) continue;
        auto size = std::filesystem::file_size(it->path(), status_error);
        // Empty files are dropped before grouping, so they cannot turn a single log into a run of
        // two pieces.
        if (status_error || size == 0) continue;
        auto modified = std::filesystem::last_write_time(it->path(), status_error);
        if (status_error) continue;
        auto [group, fresh] = groups.try_emplace(name->id);
        if (fresh) order.push_back(name->id);
        group->second.push_back({it->path(), name->number, size, modified});
    }
    std::vector<GameRun> runs;
    for (const auto& id : order)
        runs.push_back(make_run(id, std::move(groups[id])));
    // Ids are unique here and so are the names, which makes the order definite even when times are
    // equal. Names compare byte by byte: "orvan_9.log" comes before "orvan_10.log".
    std::ranges::sort(runs, [](const GameRun& a, const GameRun& b) {
        if (a.last_written != b.last_written) return a.last_written > b.last_written;
        return a.name > b.name;
    });
    // Walks from the newest run and stops at four hits, so older logs are not opened without need.
    std::vector<GameRun> played;
    for (const auto& run : runs) {
        if (played.size() == recent_run_count) break;
        if (is_played_run(run)) played.push_back(run);
    }
    // Unplayed runs are returned only when no run at all was played; they never fill up a shorter
    // list of played ones.
    if (played.empty()) {
        if (runs.size() > recent_run_count) runs.resize(recent_run_count);
        return runs;
    }
    return played;
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // A carriage return at the very end of the text, with no line feed after it, stays in its
        // line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without this break, end + 1 would wrap to 0, nothing would be removed and the loop would
        // never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::size_t> frequent_line_indices(const std::vector<LineRecord>& records) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].count > fold_threshold) positions.push_back(i);
    return positions;
}

void sort_folds_by_count(std::vector<std::size_t>& positions, const std::vector<LineRecord>& records) {
    std::ranges::stable_sort(positions, std::greater<>{}, [&](std::size_t i) { return records[i].count; });
}

// Builds the key by the same steps as count(). The two must stay alike, or the second pass would
// miss kinds that the first one counted.
std::optional<std::uint32_t> LineFold::kind_of(std::string_view line) const {
    auto timed = split_time(line);
    if (!timed) return std::nullopt;
    auto key = key_without_thread_tags(timed->second);
    if (is_error_level(key)) return std::nullopt;
    auto found = kinds_.find(mask_numbers(key));
    if (found == kinds_.end()) return std::nullopt;
    return found->second;
}

void LineFold::count(std::string_view line) {
    auto timed = split_time(line);
    if (!timed) return;
    auto key = key_without_thread_tags(timed->second);
    if (is_error_level(key)) return;
    // The number stored for a new kind is the position its record is about to get, so the push
    // below has to follow before anything else is added.
    auto [entry, fresh] = kinds_.try_emplace(mask_numbers(key), static_cast<std::uint32_t>(records_.size()));
    if (fresh) records_.push_back({entry->first, std::string(timed->first), 0, {}});
    auto& record = records_[entry->second];
    ++record.count;
    record.last_time.assign(timed->first);
}

// Must run between the passes: emit() indexes is_frequent_ and seen_ by record, and both get their
// size here. A line of a new kind counted afterwards would have no entry in them.
bool LineFold::end_count() {
    frequent_ = frequent_line_indices(records_);
    is_frequent_.assign(records_.size(), false);
    for (auto i : frequent_)
        is_frequent_[i] = true;
    seen_.assign(records_.size(), 0);
    return !frequent_.empty();
}

void LineFold::emit(std::string_view line, std::string& out) {
    if (auto kind = kind_of(line); kind && is_frequent_[*kind]) {
        const auto& record = records_[*kind];
        auto n = seen_[*kind]++;
        if (n >= fold_keep_first && n < record.count - fold_keep_last) {
            // The note takes the place of the first line left out and is written once per kind.
            if (n == fold_keep_first)
                out += fmt::format("[... diagnostic: {} more of this line left out from here on "
                                   "(its last {} follow later; "
                                   "the end of this log counts it): {} ...]\n",
                                   record.count - fold_keep_first - fold_keep_last, fold_keep_last,
                                   cut_at_char(record.key, note_key_limit));
            ++lines_left_out_;
            return;
        }
    }
    // Adds a line feed to each line, so a folded log loses its carriage returns and gains a final
    // line feed if it had none.
    out += line;
    out += '\n';
}

void LineFold::finish(std::string& out) {
    // Sorts a copy, so frequent_ itself stays in record order.
    auto sorted = frequent_;
    sort_folds_by_count(sorted, records_);
    out += fmt::format("\n[... diagnostic: {} lines that repeat more than {} times were shortened; each, with "
                       "its count, first and last time (numbers of up to 7 digits as #): ...]\n",
                       sorted.size(), fold_threshold);
    for (auto i : sorted) {
        const auto& record = records_[i];
        out += fmt::format("{:>9}x  {} .. {}  {}\n", record.count, record.first_time, record.last_time,
                           record.key);
    }
}

FoldedLog fold_repeated_lines(std::string_view text) {
    auto lines = text_lines(text);
    LineFold fold;
    for (auto line : lines)
        fold.count(line);
    // Returns the original text and not the joined lines, which would lose carriage returns.
    if (!fold.end_count()) return {std::string(text), 0, 0};
    FoldedLog folded;
    folded.text.reserve(text.size());
    for (auto line : lines)
        fold.emit(line, folded.text);
    fold.finish(folded.text);
    folded.lines_left_out = fold.lines_left_out();
    folded.kinds_folded = fold.kinds_folded();
    return folded;
}

// Broader than is_error_level: the tag may stand behind other tags, but needs "] " before it. "[1]
// [gpu] [error] x" is thus an error line here although folding may shorten it. The markers are
// lower case because the line is lowered first.
bool is_error_line(std::string_view line) {
    auto lower = ascii::to_lower(line);
    for (std::string_view marker :
         {"] [error] ", "] [critical] ", "] [fatal] ", "access violation", "panicked", "title terminated",
          "unhandled exception", "segmentation fault"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

std::optional<std::string> shortened_file_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Asks the open descriptor and not the path, so type and size belong to the very file being
    // read. A directory can be opened for reading and is turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::string head;
    std::string tail;
    bool read_ok = true;
    if (size <= max_bytes) {
        read_ok = read_exact_at(fd, head, size, 0);
    } else {
        // The head gets at most 256 KiB and the tail all the rest, so with a large limit most of
        // the kept text is the end of the file. The windows cannot overlap, since the file is
        // larger than both together.
        auto head_window = std::min<std::uint64_t>(max_bytes / 2, 262144);
        auto tail_window = max_bytes - head_window;
        read_ok = read_exact_at(fd, head, head_window, 0) &&
                  read_exact_at(fd, tail, tail_window, static_cast<off_t>(size - tail_window));
    }
    ::close(fd);
    if (!read_ok) return std::nullopt;
    if (size <= max_bytes) return platform::lossy_utf8(head);
    // Cut at line feeds in the file's own bytes and count what was left out in those bytes: replacing
    // invalid sequences can make the text longer than the bytes it came from.
    if (auto last = head.rfind('\n'); last != std::string::npos) head.resize(last + 1);
    // Without a line feed in its window, a part is kept whole and may start or end in the middle
    // of a line.
    if (auto first = tail.find('\n'); first != std::string::npos) tail.erase(0, first + 1);
    const auto left_out = size - head.size() - tail.size();
    return fmt::format("{}\n[... {} bytes of this file left out ...]\n\n{}", platform::lossy_utf8(head),
                       left_out, platform::lossy_utf8(tail));
}

} // namespace diagnostics
