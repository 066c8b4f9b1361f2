// Whole-file reads, durable writes and copies of file trees.
#pragma once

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

/// Creates or truncates a file and writes all bytes, without waiting for them to reach the disk.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view bytes);

/// Creates or truncates a file, writes all bytes and flushes them to the disk (fsync) before closing, so
/// a rename that follows never exposes an empty or partial file after a crash.
std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

/// Flushes a folder's entries (after a rename into it). Errors are the caller's to ignore or report.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

/// Removes a file, a link (not what it points to) or a whole folder; a path that does not exist is no failure.
std::expected<void, std::error_code> remove_path(const std::filesystem::path& path);

/// How copy_tree treats a link to a folder.
enum class FolderLinks {
    Follow,       ///< copied as that folder, wherever it stands
    CopyAsFile,   ///< copied as a file, which fails
    FollowSource, ///< followed when it is the source itself; copied as a file (which fails) below it
};

/// Copies a file, or a folder with everything in it, over the destination: files replace files of the same
/// name (a link to a file is copied as the file it points to), folders are created as needed, and links to
/// folders are treated as `links` says. Stops at the first failure; what was copied stays.
std::expected<void, std::error_code> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                               FolderLinks links);

} // namespace platform
