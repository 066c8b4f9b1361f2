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

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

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
    bool summary_wanted = false;
    std::optional<RunSummary> run_summary;
};

BuiltMembers build_members(const DiagnosticEnvironment& env, const std::vector<DiagnosticPart>& parts,
                           const RedactionSet& set, const std::optional<GameRun>& newest,
                           const std::vector<std::string>& game_output) {
    BuiltMembers built;
    auto add = [&](const DiagnosticPart& part, std::string text, bool game_log = false) {
        built.members.push_back({part.name, redact(text, set), game_log});
    };
    for (const auto& part : parts) {
        std::visit(
            [&]<typename Source>(const Source& source) {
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
                    auto joined = join_log_pieces(source.pieces);
                    if (!joined) {
                        built.not_found.push_back(part.name);
                        return;
                    }
                    auto folded = fold_repeated_lines(*joined);
                    joined->clear();
                    auto text = redact(folded.text, set);
                    if (!built.run_summary && newest && source.pieces == newest->pieces)
                        built.run_summary =
                            summarize_run(*newest, text, folded.lines_left_out, folded.kinds_folded);
                    built.members.push_back({part.name, std::move(text), true});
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
    if (built.summary_wanted && !built.run_summary && newest) {
        if (auto joined = join_log_pieces(newest->pieces)) {
            auto folded = fold_repeated_lines(*joined);
            built.run_summary =
                summarize_run(*newest, redact(folded.text, set), folded.lines_left_out, folded.kinds_folded);
        }
    }
    return built;
}

/// The temporary file of one call: created on the first write, truncated by each later one, removed
/// unless it was renamed onto the chosen path.
class TemporaryArchive {
  public:
    explicit TemporaryArchive(fs::path path) : path_(std::move(path)) {}
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;
    ~TemporaryArchive() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !renamed_) ::unlink(path_.c_str());
    }

    /// An empty file to write the next archive into.
    std::expected<int, std::error_code> start() {
        if (fd_ >= 0) {
            if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
                return std::unexpected(last_error());
            return fd_;
        }
        // A file left at this name by an earlier run that ended abruptly is replaced; the new one is created
        // exclusively and never through a link.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) return std::unexpected(last_error());
        created_ = true;
        return fd_;
    }

    /// Flushes the written archive to the disk and answers its size (nothing when it cannot be read).
    std::expected<std::optional<std::uint64_t>, std::error_code> finish_write() {
        if (::fsync(fd_) != 0) return std::unexpected(last_error());
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{static_cast<std::uint64_t>(info.st_size)};
    }

    /// Closes the file and renames it onto `target`, replacing what is there.
    std::expected<void, std::error_code> rename_onto(const fs::path& target) {
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(last_error());
        if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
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

std::expected<std::string, std::error_code> join_log_pieces(const std::vector<fs::path>& pieces) {
    std::string text;
    bool any_read = false;
    for (const auto& piece : pieces) {
        auto bytes = platform::read_small_file(piece, log_piece_limit);
        if (!bytes) {
            text += fmt::format("[... {} could not be read: {} ...]\n", platform::path_text(piece.filename()),
                                io_error_text(bytes.error()));
            continue;
        }
        any_read = true;
        if (platform::is_valid_utf8(*bytes))
            text += *bytes;
        else
            text += platform::lossy_utf8(*bytes);
        if (text.empty() || text.back() != '\n') text += '\n';
    }
    if (!any_read) return std::unexpected(std::make_error_code(std::errc::io_error));
    return text;
}

std::string cap_log_text(std::string text, std::uint64_t cap) {
    const std::size_t len = text.size();
    if (len <= cap) return text;
    std::size_t head_window = std::min(std::max<std::uint64_t>(cap / 8, capped_head_floor), cap / 2);
    const std::size_t tail_window = cap - head_window;
    head_window = std::min(head_window, len);
    while (head_window > 0 && head_window < len && continuation_byte(text[head_window]))
        --head_window;
    std::size_t tail_start = len - std::min(len, tail_window);
    while (tail_start < len && continuation_byte(text[tail_start]))
        ++tail_start;

    std::string_view all(text);
    auto head = all.substr(0, head_window);
    if (auto last = head.rfind('\n'); last != std::string_view::npos) head = head.substr(0, last + 1);
    auto tail = all.substr(tail_start);
    if (auto first = tail.find('\n'); first != std::string_view::npos) tail = tail.substr(first + 1);
    const auto left_out = len - head.size() - tail.size();
    return fmt::format("{}\n[... {} bytes of this file left out ...]\n\n{}", head, left_out, tail);
}

std::vector<ArchiveMember> cap_game_log(const std::vector<ArchiveMember>& members, std::uint64_t cap) {
    std::vector<ArchiveMember> capped;
    capped.reserve(members.size());
    for (const auto& member : members)
        capped.push_back(
            {member.name, member.game_log ? cap_log_text(member.text, cap) : member.text, member.game_log});
    return capped;
}

std::expected<void, DiagnosticError>
fit_archive_size(std::uint64_t longest_game_log,
                 const std::function<std::expected<std::optional<std::uint64_t>, DiagnosticError>(
                     std::optional<std::uint64_t> cap)>& write) {
    bool first = true;
    for (auto cap : game_log_caps) {
        std::optional<std::uint64_t> this_cap;
        if (first) {
            first = false;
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
    if (error.io) return error_from_io(error.io);
    return {DiagnosticError::Kind::Io, error.message};
}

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
    fs::create_directories(env.data_dir, ignored);
    auto lock = platform::lock_file(env.data_dir / "diagnostic-archive.lock");

    auto parts = drop_left_out(plan_parts(env), left_out);
    if (parts.empty()) return std::unexpected(DiagnosticError{DiagnosticError::Kind::NothingChosen, {}});
    auto set = build_redaction_set(env.private_inputs);
    if (!set) return std::unexpected(DiagnosticError{DiagnosticError::Kind::Io, set.error()});
    std::optional<GameRun> newest;
    if (auto runs = recent_game_runs(env.data_dir); !runs.empty()) newest = std::move(runs.front());
    auto built = build_members(env, parts, *set, newest, game_output);

    std::uint64_t longest_log = 0;
    for (const auto& member : built.members)
        if (member.game_log) longest_log = std::max<std::uint64_t>(longest_log, member.text.size());

    // Members that a pass leaves whole are compressed once and their bytes reused by later passes.
    std::vector<std::optional<zip_writer::DeflatedEntry>> whole(built.members.size());
    std::vector<std::string> names;
    TemporaryArchive temporary(temporary_archive_path(chosen));

    auto write_pass = [&](std::optional<std::uint64_t> cap)
        -> std::expected<std::optional<std::uint64_t>, DiagnosticError> {
        std::vector<zip_writer::DeflatedEntry> fresh;
        fresh.reserve(built.members.size() + 1);
        std::vector<const zip_writer::DeflatedEntry*> entries; // `fresh` never grows past its reserve
        names.clear();
        if (built.summary_wanted) names.push_back("summary.txt");
        for (const auto& member : built.members)
            names.push_back(member.name);
        if (built.summary_wanted) {
            std::optional<std::uint64_t> cap_mib;
            if (cap) cap_mib = *cap / (1u << 20);
            auto summary =
                redact(compose_summary(env, names, built.not_found, built.run_summary, cap_mib), *set);
            auto entry = zip_writer::deflate_entry("summary.txt", summary);
            if (!entry) return std::unexpected(error_from_archive(entry.error()));
            fresh.push_back(std::move(*entry));
            entries.push_back(&fresh.back());
        }
        for (std::size_t i = 0; i < built.members.size(); ++i) {
            const auto& member = built.members[i];
            if (member.game_log && cap && member.text.size() > *cap) {
                auto entry = zip_writer::deflate_entry(member.name, cap_log_text(member.text, *cap));
                if (!entry) return std::unexpected(error_from_archive(entry.error()));
                fresh.push_back(std::move(*entry));
                entries.push_back(&fresh.back());
                continue;
            }
            if (!whole[i]) {
                auto entry = zip_writer::deflate_entry(member.name, member.text);
                if (!entry) return std::unexpected(error_from_archive(entry.error()));
                whole[i] = std::move(*entry);
            }
            entries.push_back(&*whole[i]);
        }

        auto fd = temporary.start();
        if (!fd) return std::unexpected(error_from_io(fd.error()));
        if (auto written = zip_writer::write_zip(*fd, entries); !written)
            return std::unexpected(error_from_archive(written.error()));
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
    if (!size_error) file.bytes = size;
    return file;
}

} // namespace diagnostics
