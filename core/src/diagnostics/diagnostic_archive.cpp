/*
 * Writes the diagnostic zip. The planned parts are first turned into redacted members: short texts
 * in memory, game logs in scratch files so that they need not fit in memory. The members are built
 * once and then written in one or more passes to a temporary file beside the chosen path, with a
 * lower cap on game logs each time the archive comes out too large. The summary is composed anew
 * in each pass because it states the cap. The finished file is renamed onto the chosen path, and
 * an earlier return removes it.
 */
#include "diagnostics/diagnostic_archive.hpp"

#include "diagnostics/crash_events.hpp"
#include "diagnostics/game_logs.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "diagnostics/redaction.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagnostics {

namespace fs = std::filesystem;

namespace {

// The most one game log piece may hold when it is read for an archive.
constexpr std::size_t log_piece_limit = 256u << 20;

// UTF-8 bytes of the form 10xxxxxx: 0xA9 gives 0x80 under the mask and counts, while 0xC3 gives
// 0xC0 and 'A' (0x41) gives 0x40. The cast matters where char is signed.
bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Has to be called directly after the failing call, because a later one may change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// An unreadable file and one that is not valid UTF-8 look the same to the caller, which lists both
// as not found.
std::optional<std::string> utf8_file_text(const fs::path& path) {
    auto bytes = platform::read_small_file(path);
    if (!bytes || !platform::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

/// What step 4 of a call builds: the members in plan order, the not-found texts and the newest run's facts.
struct BuiltMembers {
    std::vector<ArchiveMember> members;
    std::vector<std::string> not_found;
    // The summary is noted here instead of becoming a member, since its text depends on the final
    // member names and on the cap of the pass.
    bool summary_wanted = false;
    // Stays empty when there is no recent run or none of its pieces could be read.
    std::optional<RunSummary> run_summary;
};

// Up to this many bytes of a scratch file are read at once.
constexpr std::size_t copy_block = 1u << 20;

/// A run's log joined, folded and redacted into a scratch file, with what the folding left out.
struct StagedLog {
    std::shared_ptr<const ScratchFile> text;
    std::uint64_t lines_left_out = 0;
    std::uint64_t kinds_folded = 0;
};

// Hands a scratch file's bytes from `offset` to `out`, a block at a time.
std::expected<void, std::error_code> read_range(const ScratchFile& file, std::uint64_t offset,
                                                std::uint64_t length,
                                                const std::function<bool(std::string_view)>& out) {
    std::string block;
    const std::uint64_t end = offset + length;
    while (offset < end) {
        if (auto read = file.read_at(offset, std::min<std::uint64_t>(copy_block, end - offset), block); !read)
            return read;
        // The file ended before the range did. Without this check the offset would stand still and
        // the loop would not end.
        if (block.empty()) return std::unexpected(std::make_error_code(std::errc::io_error));
        // A false from `out` stops the copy but still answers success, so the caller has to keep
        // its own error and check it.
        if (!out(block)) return {};
        offset += block.size();
    }
    return {};
}

// A run's pieces joined (join_log_pieces), folded (fold_repeated_lines) and redacted, as the archive holds
// it, through scratch files in `folder`; nothing when no piece could be read.
std::expected<std::optional<StagedLog>, std::error_code>
stage_game_log(const std::vector<fs::path>& pieces, const RedactionSet& set, const fs::path& folder) {
    // The appenders can't return an error, so the first failed append is remembered here and later
    // bytes are dropped. Each stage checks it before its result is used.
    std::error_code write_error;
    auto appender = [&](ScratchFile& file) {
        return [&](std::string_view bytes) {
            if (write_error) return;
            if (auto appended = file.append(bytes); !appended) write_error = appended.error();
        };
    };
    auto joined = ScratchFile::create(folder);
    if (!joined) return std::unexpected(joined.error());
    auto read = join_log_pieces_into(pieces, appender(*joined));
    // Checked before `read`: a scratch file that can't be written is a failure, while a run
    // without a readable piece just gives nothing.
    if (write_error) return std::unexpected(write_error);
    if (!read) return std::optional<StagedLog>{};

    // Folding takes two passes over the joined text: the first counts the lines, and the second
    // writes them knowing the counts of the whole log.
    LineFold fold;
    {
        LineReader lines(*joined);
        while (auto line = lines.next())
            if (line->whole) fold.count(line->text);
        if (lines.error()) return std::unexpected(lines.error());
    }
    auto redacted = ScratchFile::create(folder);
    if (!redacted) return std::unexpected(redacted.error());
    RedactionStream stream(set, appender(*redacted));
    // With nothing to fold the joined text goes to redaction unchanged. A copy stopped by
    // write_error returns success and is caught after stream.finish().
    if (!fold.end_count()) {
        auto copied = read_range(*joined, 0, joined->size(), [&](std::string_view block) {
            stream.add(block);
            return !write_error;
        });
        if (!copied) return std::unexpected(copied.error());
    } else {
        std::string folded;
        LineReader lines(*joined);
        while (auto line = lines.next()) {
            // Only whole lines were counted, so only they may go to the fold; other parts pass
            // through as they are, with a line feed just where the line ends.
            if (line->whole) {
                fold.emit(line->text, folded);
            } else {
                folded += line->text;
                if (line->ends) folded += '\n';
            }
            // Handing the text over in blocks keeps `folded` small however long the log is.
            if (folded.size() >= RedactionStream::block_size) {
                stream.add(folded);
                folded.clear();
            }
        }
        if (lines.error()) return std::unexpected(lines.error());
        // finish may add to `folded`, so it comes before the last block is handed over.
        fold.finish(folded);
        stream.add(folded);
    }
    // This can still append to the scratch file, so it comes before both the error check and the
    // move of `redacted`.
    stream.finish();
    if (write_error) return std::unexpected(write_error);
    return StagedLog{std::make_shared<ScratchFile>(std::move(*redacted)), fold.lines_left_out(),
                     fold.kinds_folded()};
}

// summarize_run over a staged log.
std::expected<RunSummary, std::error_code> summarize_staged(const GameRun& run, const StagedLog& log) {
    // Starts from an empty text and then adds the error lines one by one, so the log is not loaded
    // whole. The lines come from the staged file and are therefore already redacted.
    RunSummary summary = summarize_run(run, {}, log.lines_left_out, log.kinds_folded);
    LineReader lines(*log.text);
    while (auto line = lines.next())
        if (line->whole) note_error_line(summary, line->text);
    if (lines.error()) return std::unexpected(lines.error());
    return summary;
}

// Each part becomes a member or an entry in not_found. Only trouble with the scratch files of a
// game log fails the whole build; a missing file or an empty crash query does not.
std::expected<BuiltMembers, std::error_code> build_members(const DiagnosticEnvironment& env,
                                                           const std::vector<DiagnosticPart>& parts,
                                                           const RedactionSet& set,
                                                           const std::optional<GameRun>& newest,
                                                           const std::vector<std::string>& game_output) {
    BuiltMembers built;
    std::error_code failure;
    // Texts held in memory are redacted at this one place. Staged logs don't pass through it, as
    // stage_game_log has already redacted them.
    auto add = [&](const DiagnosticPart& part, std::string text) {
        built.members.push_back({part.name, redact(text, set), false, nullptr});
    };
    for (const auto& part : parts) {
        // The visitor can't leave the loop itself; it sets `failure` and returns, and the next
        // round stops here.
        if (failure) break;
        std::visit(
            [&]<typename Source>(const Source& source) {
                // There is no final else: a new kind of source needs its own branch, or its part
                // would end up neither among the members nor in not_found.
                if constexpr (std::is_same_v<Source, SummarySource>) {
                    built.summary_wanted = true;
                } else if constexpr (std::is_same_v<Source, SystemSource>) {
                    add(part, compose_system_text(env));
                } else if constexpr (std::is_same_v<Source, RuntimeSettingsSource>) {
                    if (auto text = utf8_file_text(source.path))
                        add(part, allowed_settings_text(*text, runtime_settings_allow_list(), false));
                    else
                        built.not_found.push_back(part.name);
                } else if constexpr (std::is_same_v<Source, LauncherSettingsSource>) {
                    if (auto text = utf8_file_text(source.path))
                        add(part, allowed_settings_text(*text, launcher_settings_allow_list(), true));
                    else
                        built.not_found.push_back(part.name);
                } else if constexpr (std::is_same_v<Source, FileSource>) {
                    if (auto text = shortened_file_text(source.path, source.max_bytes))
                        add(part, std::move(*text));
                    else
                        built.not_found.push_back(part.name);
                } else if constexpr (std::is_same_v<Source, GameLogSource>) {
                    auto staged = stage_game_log(source.pieces, set, env.data_dir);
                    if (!staged) {
                        failure = staged.error();
                        return;
                    }
                    if (!*staged) {
                        built.not_found.push_back(part.name);
                        return;
                    }
                    // The log of the newest run is recognized by its list of pieces, and its
                    // summary is taken from the file just staged, which saves joining and
                    // redacting it again.
                    if (!built.run_summary && newest && source.pieces == newest->pieces) {
                        auto summary = summarize_staged(*newest, **staged);
                        if (!summary) {
                            failure = summary.error();
                            return;
                        }
                        built.run_summary = std::move(*summary);
                    }
                    // The text stays empty because the scratch file holds the content; the shared
                    // pointer keeps that file for all passes.
                    built.members.push_back({part.name, {}, true, (*staged)->text});
                } else if constexpr (std::is_same_v<Source, GameOutputSource>) {
                    if (game_output.empty())
                        built.not_found.push_back(part.name + " (no game output this session)");
                    else
                        add(part, joined_lines(game_output));
                } else if constexpr (std::is_same_v<Source, EventLogQuerySource>) {
                    if (auto extract = query_event_log(source.argv))
                        add(part, std::move(*extract));
                    else
                        built.not_found.push_back(part.name);
                }
            },
            part.content);
    }
    if (failure) return std::unexpected(failure);
    // The summary may be wanted although the newest log is not among the parts. The log is then
    // staged for its facts alone and not added as a member.
    if (built.summary_wanted && !built.run_summary && newest) {
        auto staged = stage_game_log(newest->pieces, set, env.data_dir);
        if (!staged) return std::unexpected(staged.error());
        if (*staged) {
            auto summary = summarize_staged(*newest, **staged);
            if (!summary) return std::unexpected(summary.error());
            built.run_summary = std::move(*summary);
        }
    }
    return built;
}

std::uint64_t text_size(const ArchiveMember& member) {
    return member.staged ? member.staged->size() : member.text.size();
}

// One member into the archive: its text, a game log over `cap` shortened as cap_log_text does.
std::expected<void, DiagnosticError> write_member(zip_writer::ZipStream& zip, const ArchiveMember& member,
                                                  std::optional<std::uint64_t> cap) {
    auto zip_failed = [](const zip_writer::ZipError& error) {
        return std::unexpected(error_from_archive(error));
    };
    if (auto begun = zip.begin_entry(member.name); !begun) return zip_failed(begun.error());
    const std::uint64_t length = text_size(member);
    // A log exactly as long as the cap is written whole, and members that are not game logs are
    // not shortened at all.
    const bool shorten = member.game_log && cap && length > *cap;
    if (!member.staged) {
        auto written = zip.write(shorten ? cap_log_text(member.text, *cap) : member.text);
        if (!written) return zip_failed(written.error());
    } else {
        const ScratchFile& file = *member.staged;
        // The block callback can only say "stop", so the zip error is carried out through this
        // variable. It has to be checked before `read`, because a stopped read_range reports
        // success.
        std::optional<zip_writer::ZipError> zip_error;
        auto copy = [&](std::uint64_t offset, std::uint64_t bytes) -> std::expected<void, DiagnosticError> {
            auto read = read_range(file, offset, bytes, [&](std::string_view block) {
                auto written = zip.write(block);
                if (!written) zip_error = written.error();
                return written.has_value();
            });
            if (zip_error) return zip_failed(*zip_error);
            if (!read) return std::unexpected(error_from_io(read.error()));
            return {};
        };
        if (!shorten) {
            if (auto copied = copy(0, length); !copied) return copied;
        } else {
            // Finding the cut reads just the bytes around the two edges, not the whole log.
            auto cut = cap_cut(length, *cap, [&](std::uint64_t offset, std::size_t bytes)
                                                 -> std::expected<std::string, std::error_code> {
                std::string text;
                if (auto read = file.read_at(offset, bytes, text); !read) return std::unexpected(read.error());
                return text;
            });
            if (!cut) return std::unexpected(error_from_io(cut.error()));
            // Head, note and tail are written in this order. With a length of 100, head_end 30 and
            // tail_begin 80, the note says 50 bytes and the tail is the last 20.
            if (auto copied = copy(0, cut->head_end); !copied) return copied;
            if (auto written = zip.write(left_out_note(cut->tail_begin - cut->head_end)); !written)
                return zip_failed(written.error());
            if (auto copied = copy(cut->tail_begin, length - cut->tail_begin); !copied) return copied;
        }
    }
    if (auto ended = zip.end_entry(); !ended) return zip_failed(ended.error());
    return {};
}

/// The temporary file of one call: created on the first write, truncated by each later one, removed
/// unless it was renamed onto the chosen path.
class TemporaryArchive {
  public:
    explicit TemporaryArchive(fs::path path) : path_(std::move(path)) {}
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;
    // Unlinks only a file that this object created itself, and closes nothing after rename_onto,
    // which has set fd_ to -1.
    ~TemporaryArchive() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !renamed_) ::unlink(path_.c_str());
    }

    /// An empty file to write the next archive into.
    std::expected<int, std::error_code> start() {
        if (fd_ >= 0) {
            // ftruncate leaves the file position where it was; without the seek the next archive
            // would start after a gap of zero bytes.
            if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
                return std::unexpected(last_error());
            return fd_;
        }
        // A file left at this name by an earlier run that ended abruptly is replaced; the new one is created
        // exclusively and never through a link.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) return std::unexpected(last_error());
        // Set only once the exclusive open has succeeded, so the destructor can't remove a file
        // that someone else put at this name.
        created_ = true;
        return fd_;
    }

    /// Flushes the written archive to the disk and answers its size (nothing when it cannot be read).
    std::expected<std::optional<std::uint64_t>, std::error_code> finish_write() {
        // The content is on disk before the rename, so a power failure should not leave the chosen
        // name pointing at a half-written archive.
        if (::fsync(fd_) != 0) return std::unexpected(last_error());
        struct stat info {};
        // An unknown size is not an error: fit_archive_size then accepts the archive as it is.
        if (::fstat(fd_, &info) != 0) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{static_cast<std::uint64_t>(info.st_size)};
    }

    /// Closes the file and renames it onto `target`, replacing what is there.
    std::expected<void, std::error_code> rename_onto(const fs::path& target) {
        // fd_ is given up before the close, because the descriptor must not be closed a second
        // time by the destructor even if this close reports an error.
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(last_error());
        if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
        // From here on the archive is in place and the destructor must leave it alone. The result
        // of syncing the folder is dropped, since the rename has already happened.
        renamed_ = true;
        (void)platform::sync_folder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
        return {};
    }

  private:
    fs::path path_;
    int fd_ = -1;
    bool created_ = false;
    bool renamed_ = false;
};

} // namespace

// Hands the pieces to `out` in order as valid UTF-8. A piece that fails is replaced or followed by
// a note, and the call fails only when no piece at all could be read; by then the notes have
// already gone out.
std::expected<void, std::error_code> join_log_pieces_into(const std::vector<fs::path>& pieces,
                                                          const std::function<void(std::string_view)>& out) {
    bool any_read = false;
    bool ends_with_feed = true; // nothing handed over yet counts as "empty", which also wants a line feed
    bool empty = true;
    auto emit = [&](std::string_view text) {
        if (text.empty()) return;
        out(text);
        empty = false;
        ends_with_feed = text.back() == '\n';
    };
    auto emit_bytes = [&](std::string_view bytes) {
        if (platform::is_valid_utf8(bytes))
            emit(bytes);
        else
            emit(platform::lossy_utf8(bytes));
    };
    for (const auto& piece : pieces) {
        // Bytes of a character that may go on in the next chunk wait for it; cutting before any byte that
        // starts a character gives the same text as converting the whole piece at once.
        std::string waiting;
        auto take_chunk = [&](std::string_view chunk) {
            waiting += chunk;
            // Finds where the last character starts and holds it back. If a chunk ends in 0xE2
            // 0x82, `back` steps over 0x82, finds 0xE2 before it, and the cut falls in front of
            // 0xE2, so both bytes wait. A complete character of several bytes at the end waits
            // too; a chunk ending in ASCII goes out whole.
            std::size_t cut = waiting.size();
            std::size_t back = cut;
            while (back > 0 && cut - back < 4 && continuation_byte(waiting[back - 1]))
                --back;
            if (back > 0 && static_cast<unsigned char>(waiting[back - 1]) >= 0xc0) cut = back - 1;
            emit_bytes(std::string_view(waiting).substr(0, cut));
            waiting.erase(0, cut);
        };
        // A piece larger than any log the game writes is left out as too large, as a whole read would.
        std::error_code size_error;
        const auto size = fs::file_size(piece, size_error);
        std::expected<void, std::error_code> read =
            std::unexpected(std::make_error_code(std::errc::file_too_large));
        // If the size can't be read the piece is still tried, so that the note carries the error
        // of the read itself. Otherwise `read` keeps the file_too_large it was set up with.
        if (size_error || size <= log_piece_limit) read = platform::read_file_chunks(piece, take_chunk);
        if (!read) {
            // Bytes still held back belong to what was read before the failure, so they go out
            // ahead of the note.
            emit_bytes(waiting);
            emit(fmt::format("[... {} could not be read: {} ...]\n", platform::path_text(piece.filename()),
                             io_error_text(read.error())));
            continue;
        }
        any_read = true;
        emit_bytes(waiting);
        // Makes the next piece start on its own line: "a" followed by "b\n" gives "a\nb\n". If
        // nothing has been handed over yet, an empty piece still gives one line feed.
        if (empty || !ends_with_feed) emit("\n");
    }
    if (!any_read) return std::unexpected(std::make_error_code(std::errc::io_error));
    return {};
}

std::expected<std::string, std::error_code> join_log_pieces(const std::vector<fs::path>& pieces) {
    std::string text;
    auto joined = join_log_pieces_into(pieces, [&](std::string_view part) { text += part; });
    if (!joined) return std::unexpected(joined.error());
    return text;
}

// Chooses what to keep of a text longer than `cap`: a head, and a larger or equal tail. Both
// callers make sure that len > cap. The two windows add up to cap, so the tail then starts behind
// the head. The edges move only towards the left-out middle's outside, so head and tail together
// stay within cap.
std::expected<CapCut, std::error_code> cap_cut(std::uint64_t len, std::uint64_t cap, const ReadText& read) {
    constexpr std::size_t scan_block = 64u << 10;
    auto byte_at = [&](std::uint64_t at) -> std::expected<char, std::error_code> {
        auto byte = read(at, 1);
        if (!byte) return std::unexpected(byte.error());
        if (byte->empty()) return std::unexpected(std::make_error_code(std::errc::io_error));
        return byte->front();
    };
    // The head gets an eighth of the cap, raised to the floor for small caps but not above half.
    // With len 1000, cap 800 and a head window of 100, the tail window is 700 and the tail starts
    // at 300.
    std::uint64_t head_window = std::min(std::max<std::uint64_t>(cap / 8, capped_head_floor), cap / 2);
    const std::uint64_t tail_window = cap - head_window;
    head_window = std::min(head_window, len);
    // Neither edge may split a UTF-8 character: the head steps back and the tail steps forward
    // until the byte at the edge is no continuation byte.
    while (head_window > 0 && head_window < len) {
        auto byte = byte_at(head_window);
        if (!byte) return std::unexpected(byte.error());
        if (!continuation_byte(*byte)) break;
        --head_window;
    }
    std::uint64_t tail_start = len - std::min(len, tail_window);
    while (tail_start < len) {
        auto byte = byte_at(tail_start);
        if (!byte) return std::unexpected(byte.error());
        if (!continuation_byte(*byte)) break;
        ++tail_start;
    }
    // These edges stand when the searches below find no line feed, as in a log that is one long
    // line.
    CapCut cut{head_window, tail_start};
    // The head ends after the last line feed in its window, the tail begins after the first at its start.
    for (std::uint64_t end = head_window; end > 0;) {
        // Blocks are read backwards from the head's edge, the last one cut short at offset 0. The
        // first line feed found this way is the last in the window, and adding 1 keeps it in the
        // head.
        const std::uint64_t begin = end - std::min<std::uint64_t>(end, scan_block);
        auto block = read(begin, static_cast<std::size_t>(end - begin));
        if (!block) return std::unexpected(block.error());
        if (auto feed = block->rfind('\n'); feed != std::string::npos) {
            cut.head_end = begin + feed + 1;
            break;
        }
        end = begin;
    }
    for (std::uint64_t at = tail_start; at < len;) {
        auto block = read(at, static_cast<std::size_t>(std::min<std::uint64_t>(scan_block, len - at)));
        if (!block) return std::unexpected(block.error());
        // Nothing more to read before `len`: the search ends and the tail keeps its character
        // edge, where going on would repeat the same read forever.
        if (block->empty()) break;
        if (auto feed = block->find('\n'); feed != std::string::npos) {
            cut.tail_begin = at + feed + 1;
            break;
        }
        at += block->size();
    }
    return cut;
}

std::string left_out_note(std::uint64_t bytes) {
    return fmt::format("\n[... {} bytes of this file left out ...]\n\n", bytes);
}

std::string cap_log_text(std::string text, std::uint64_t cap) {
    const std::size_t len = text.size();
    if (len <= cap) return text;
    // The reader works on a string and reports no error, and the offsets stay within it, so `cut`
    // is used below without a check. The note comes on top of the cap, so the result can exceed it
    // by the note's length.
    auto cut = cap_cut(len, cap, [&](std::uint64_t offset, std::size_t length)
                                     -> std::expected<std::string, std::error_code> {
        return text.substr(static_cast<std::size_t>(offset), length);
    });
    std::string_view all(text);
    auto head = all.substr(0, static_cast<std::size_t>(cut->head_end));
    auto tail = all.substr(static_cast<std::size_t>(cut->tail_begin));
    return fmt::format("{}{}{}", head, left_out_note(cut->tail_begin - cut->head_end), tail);
}

// Shortens texts held in memory. A staged member has an empty text, and its file is passed on as
// it is; write_member does the shortening for those.
std::vector<ArchiveMember> cap_game_log(const std::vector<ArchiveMember>& members, std::uint64_t cap) {
    std::vector<ArchiveMember> capped;
    capped.reserve(members.size());
    for (const auto& member : members)
        capped.push_back({member.name, member.game_log ? cap_log_text(member.text, cap) : member.text,
                          member.game_log, member.staged});
    return capped;
}

// Calls `write` with falling limits until the archive is small enough or its size is unknown. When
// the caps run out, the last archive written stands even if it is over the limit.
std::expected<void, DiagnosticError>
fit_archive_size(std::uint64_t longest_game_log,
                 const std::function<std::expected<std::optional<std::uint64_t>, DiagnosticError>(
                     std::optional<std::uint64_t> cap)>& write) {
    bool first = true;
    for (auto cap : game_log_caps) {
        std::optional<std::uint64_t> this_cap;
        if (first) {
            first = false;
            // The first pass is written in any case, uncapped if no log exceeds the first cap.
            // Later caps that would shorten nothing are skipped: with caps of 64, 16 and 4 MiB and
            // a longest log of 10 MiB, the passes are uncapped and then 4 MiB.
            if (longest_game_log > cap) this_cap = cap;
        } else {
            if (longest_game_log <= cap) continue;
            this_cap = cap;
        }
        auto size = write(this_cap);
        if (!size) return std::unexpected(size.error());
        if (!*size || **size <= archive_size_limit) return {};
    }
    return {};
}

DiagnosticError error_from_archive(const zip_writer::ZipError& error) {
    // A system error code goes through error_from_io, which chooses the kind; without one the zip
    // writer's message is kept as an Io error.
    if (error.io) return error_from_io(error.io);
    return {DiagnosticError::Kind::Io, error.message};
}

// "report.zip" becomes "report.zip.part" in the same folder, so the final rename stays within one
// file system.
fs::path temporary_archive_path(const fs::path& chosen) {
    auto path = chosen;
    path.replace_extension("zip.part");
    return path;
}

std::expected<DiagnosticFile, DiagnosticError>
write_diagnostic_archive(const DiagnosticEnvironment& env, const fs::path& chosen,
                         const std::vector<std::string>& left_out,
                         const std::vector<std::string>& game_output) {
    // Two writes to one chosen path would share the temporary name: one archive at a time, across processes.
    std::error_code ignored;
    // The folder has to exist for the lock file and for the scratch files of the game logs. `lock`
    // lives until the function returns and so covers the rename as well.
    fs::create_directories(env.data_dir, ignored);
    auto lock = platform::lock_file(env.data_dir / "diagnostic-archive.lock");

    auto parts = drop_left_out(plan_parts(env), left_out);
    // Checked before the logs are read and before anything is created at the chosen place.
    if (parts.empty()) return std::unexpected(DiagnosticError{DiagnosticError::Kind::NothingChosen, {}});
    auto set = build_redaction_set(env.private_inputs);
    // Without a redaction set nothing is written.
    if (!set) return std::unexpected(DiagnosticError{DiagnosticError::Kind::Io, set.error()});
    std::optional<GameRun> newest;
    if (auto runs = recent_game_runs(env.data_dir); !runs.empty()) newest = std::move(runs.front());
    auto built = build_members(env, parts, *set, newest, game_output);
    if (!built) return std::unexpected(error_from_io(built.error()));

    // Measured after folding and redaction, as that is the length the caps are compared with.
    std::uint64_t longest_log = 0;
    for (const auto& member : built->members)
        if (member.game_log) longest_log = std::max(longest_log, text_size(member));

    // Kept outside the pass because the names of the last one go into the result.
    std::vector<std::string> names;
    // Has to outlive all passes, which reuse its file; on an early return its destructor removes
    // what was written.
    TemporaryArchive temporary(temporary_archive_path(chosen));

    auto write_pass = [&](std::optional<std::uint64_t> cap)
        -> std::expected<std::optional<std::uint64_t>, DiagnosticError> {
        // Cleared for each pass so that a second one doesn't list the members twice. The list has
        // to be complete before the summary is composed, since it is handed to it.
        names.clear();
        if (built->summary_wanted) names.push_back("summary.txt");
        for (const auto& member : built->members)
            names.push_back(member.name);
        auto fd = temporary.start();
        if (!fd) return std::unexpected(error_from_io(fd.error()));
        zip_writer::ZipStream zip(*fd);
        if (built->summary_wanted) {
            std::optional<std::uint64_t> cap_mib;
            // In whole mebibytes: a cap of 16777216 bytes gives 16.
            if (cap) cap_mib = *cap / (1u << 20);
            auto summary =
                redact(compose_summary(env, names, built->not_found, built->run_summary, cap_mib), *set);
            if (auto written = write_member(zip, {"summary.txt", std::move(summary), false, nullptr}, cap);
                !written)
                return std::unexpected(written.error());
        }
        for (const auto& member : built->members)
            if (auto written = write_member(zip, member, cap); !written) return std::unexpected(written.error());
        // The zip has to be finished before the file is flushed and measured, or the size would
        // lack its closing records.
        if (auto finished = zip.finish(); !finished)
            return std::unexpected(error_from_archive(finished.error()));
        auto size = temporary.finish_write();
        if (!size) return std::unexpected(error_from_io(size.error()));
        return *size;
    };

    if (auto fitted = fit_archive_size(longest_log, write_pass); !fitted)
        return std::unexpected(fitted.error());
    if (auto renamed = temporary.rename_onto(chosen); !renamed)
        return std::unexpected(error_from_io(renamed.error()));

    DiagnosticFile file{chosen, 0, std::move(names)};
    std::error_code size_error;
    auto size = fs::file_size(chosen, size_error);
    // If the size can't be read the archive still counts as written, and `bytes` stays 0.
    if (!size_error) file.bytes = size;
    return file;
}

} // namespace diagnostics
