// Whole-file reads, durable writes and copies of file trees.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

/// The whole content of a file as bytes; the system's error otherwise (a missing file is
/// std::errc::no_such_file_or_directory, a folder in its place std::errc::is_a_directory).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

/// Reads a file from start to end, handing each chunk to `chunk` as it is read; the errors of read_file_bytes.
/// On an error the chunks already handed over stay handed over.
std::expected<void, std::error_code> read_file_chunks(const std::filesystem::path& path,
                                                      const std::function<void(std::string_view)>& chunk);

/// How a write treats a link that stands at its target's name.
enum class AtLink {
    Replace,      ///< the link itself is replaced by the new file; what it leads to is untouched
    WriteThrough, ///< a link that leads to a regular file: that file is replaced, from a temporary file beside
                  ///< it, keeping its permission bits (the given mode is not used); any other link is replaced
};

/// The file a write of `path` replaces: `path` itself, or with AtLink::WriteThrough the regular file a link at
/// `path` leads to (its path with every link resolved).
std::filesystem::path file_replaced_by_write(const std::filesystem::path& path, AtLink at_link);

/// Replaces `path` with `bytes` in one step, the one way this program writes a file that must never be seen
/// half written: a unique temporary file beside the target (dot-named, created O_CREAT|O_EXCL|O_NOFOLLOW with
/// `mode`, so a link planted there is never followed and two writers never share it), all bytes written, fsync,
/// renamed over the target, the folder flushed. On any failure the temporary file is removed and the target is
/// untouched. Readers see the old content or the new, never an empty or partial file. A link at `path` is
/// treated as `at_link` says.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode = 0644, AtLink at_link = AtLink::Replace);

/// write_file_atomic for content that comes in pieces (a file copied or extracted as it is read): begin()
/// makes the temporary file, write() adds to it, commit() flushes it and renames it over the target. Until
/// commit() succeeds the target is untouched; an object dropped uncommitted removes its temporary file.
class AtomicWrite {
public:
    static std::expected<AtomicWrite, std::error_code> begin(const std::filesystem::path& path, unsigned mode = 0644,
                                                             AtLink at_link = AtLink::Replace);
    AtomicWrite(AtomicWrite&& other) noexcept;
    AtomicWrite& operator=(AtomicWrite&&) = delete;
    AtomicWrite(const AtomicWrite&) = delete;
    AtomicWrite& operator=(const AtomicWrite&) = delete;
    ~AtomicWrite();

    std::expected<void, std::error_code> write(std::string_view bytes);
    std::expected<void, std::error_code> commit();

private:
    AtomicWrite(int fd, std::filesystem::path target, std::filesystem::path temporary);
    void abandon();

    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
};

/// Removes the temporary files that writes of `path` left behind when their process was killed before the
/// rename: regular files named as AtomicWrite names them (".NAME.PID.HEX.tmp") whose process no longer runs.
/// The temporary of a running process (this one's included) and every other entry of the folder are left
/// alone; failures are ignored. Answers how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

/// Copies one regular file (a link is followed) to `to` through AtomicWrite, with the source's permission
/// bits: `to` is the old file or the whole copy, never a cut-short one.
std::expected<void, std::error_code> copy_file_atomic(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

/// Renames `from` to `to` only when `to` does not exist (std::errc::file_exists otherwise), in one step.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

/// An exclusive lock shared by every process of this program: flock on a lock file that stays in place.
/// Held until the object is destroyed.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    bool held() const { return fd_ >= 0; }
    /// The descriptor that holds the lock (-1 when not held): a child that inherits it holds the lock too,
    /// until the last process holding it has closed it.
    int descriptor() const { return fd_; }

private:
    friend std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path&, bool);
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

/// Takes the lock of `lock_path` (created 0600 if missing, never through a link), waiting for other holders;
/// with `wait` false, another holder gives std::errc::resource_unavailable_try_again at once.
std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path& lock_path, bool wait = true);

/// The lock file that serialises read-modify-write sequences of `path` across processes: "NAME.lock" beside it.
std::filesystem::path lock_path_for(const std::filesystem::path& path);

/// The most a small file (settings, records) may hold before read_small_file refuses it.
inline constexpr std::size_t small_file_limit = 4u << 20;

/// Reads a small file whole, safely against whatever stands at its name: opened without blocking, only a
/// regular file is read (a folder gives std::errc::is_a_directory, a pipe, device or socket
/// std::errc::invalid_argument), and a file over `limit` bytes gives std::errc::file_too_large without
/// reading it. A missing file is std::errc::no_such_file_or_directory.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path,
                                                            std::size_t limit = small_file_limit);

/// Whether a failure of read_small_file says there is no file to read at the name (nothing there, a folder,
/// a device or pipe, a loop of links, a file over the limit, one this user may not read), rather than that
/// the reading itself failed.
bool is_no_readable_file(const std::error_code& error);

/// Makes the regular file at `path` readable and writable by its owner only. A link at `path` is never
/// followed: anything but a regular file gives std::errc::invalid_argument and is left as it is.
std::expected<void, std::error_code> make_file_private(const std::filesystem::path& path);

/// Flushes a folder's entries (after a rename into it). Errors are the caller's to ignore or report.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

/// Removes a file, a link (not what it points to) or a whole folder; a path that does not exist is no failure.
std::expected<void, std::error_code> remove_path(const std::filesystem::path& path);

/// How copy_tree treats a link to a folder.
enum class FolderLinks {
    Follow,       ///< copied as that folder, wherever it stands; a link back into a folder being copied fails
    CopyAsFile,   ///< copied as a file, which fails
    FollowSource, ///< followed when it is the source itself; copied as a file (which fails) below it
};

/// Copies a file, or a folder with everything in it, over the destination: files replace files of the same
/// name, each whole through copy_file_atomic (a link to a file is copied as the file it points to), folders
/// are created as needed, and links to folders are treated as `links` says. Stops at the first failure; what was copied stays.
std::expected<void, std::error_code> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                               FolderLinks links);

/// Where a tree copy failed, and why.
struct PathFailure {
    std::filesystem::path path;
    std::error_code code;
};

/// "PATH: reason", the system's text for the reason but for what cannot be copied at all (a pipe, a socket, a
/// device: std::errc::invalid_argument), which is said so.
std::string failure_text(const PathFailure& failure);

/// Writes a copy of a tree that is published as a whole: `from` (a file, or a folder with everything in it) is
/// copied plainly to `staging`, which must not exist yet (no temporary file, flush or rename per file: the
/// tree is not seen until the caller renames it into place), then everything written is made durable in one
/// step (syncfs of the file system holding `staging`). Links are treated as in copy_tree, files keep their
/// permission bits. Stops at the first failure and leaves what was copied for the caller to remove; after
/// success the caller renames `staging` into place and flushes that folder (sync_folder). Only folders, regular
/// files and links are copied: anything else fails at once, without waiting on it.
std::expected<void, PathFailure> stage_tree(const std::filesystem::path& from,
                                                const std::filesystem::path& staging, FolderLinks links);

} // namespace platform
