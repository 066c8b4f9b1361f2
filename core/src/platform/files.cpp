/*
 * Reads files, replaces them in one step, locks them, and copies or removes trees, reporting
 * system failures as error codes. A durable write goes from AtomicWrite::begin through any number
 * of write calls to commit; until the rename the object owns the descriptor and the temporary
 * file, and it drops both on failure or destruction. copy_tree and stage_tree share one recursive
 * walk and differ in the file copier they pass: one commits each file by itself, the other copies
 * plainly and flushes once at the end. File types are checked on the open descriptor, so the file
 * checked is the file read.
 */
#include "platform/files.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Call this before any cleanup, since close or unlink may overwrite errno. Codes of the system
// category still compare equal to the matching std::errc values, which is_no_readable_file relies
// on.
std::error_code last_error() { return {errno, std::system_category()}; }

} // namespace

namespace {

// Opens a file for reading without blocking on a pipe or a device, and only when it is a regular file.
std::expected<Fd, std::error_code> open_regular_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return fd;
}

} // namespace

std::expected<void, std::error_code> read_file_chunks(const std::filesystem::path& path,
                                                      const std::function<void(std::string_view)>& chunk) {
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return {};
        // The view points into the buffer that the next read overwrites, so a callback that keeps
        // the bytes must copy them, as read_file_bytes does by appending.
        chunk(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

// Only regular files are read, without blocking on what stands at the name; a file that must fit in memory
// is read with read_small_file and the limit that fits it.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    std::string bytes;
    std::error_code size_error; // the size only saves the buffer's growing; the read itself decides
    if (auto size = std::filesystem::file_size(path, size_error); !size_error && size < (std::uintmax_t{1} << 32))
        bytes.reserve(static_cast<std::size_t>(size));
    auto read = read_file_chunks(path, [&](std::string_view chunk) { bytes.append(chunk); });
    if (!read) return std::unexpected(read.error());
    return bytes;
}

namespace {

constexpr std::string_view TEMPORARY_END = ".tmp";
constexpr std::size_t TEMPORARY_BITS_DIGITS = 16;

// A name no other writer picks: the target's name, the process id and random bits, dot-named so the saves and
// content listings, which skip dot names, never show it.
std::filesystem::path unique_temporary_for(const std::filesystem::path& path) {
    // Each thread has its own generator, so no lock is needed. A forked child would inherit its
    // state, yet the names stay apart because the process id is read again for each name.
    static thread_local std::mt19937_64 bits{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%d.%016llx.tmp", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(bits()));
    return path.parent_path() / ("." + path.filename().string() + suffix);
}

// The process id in a name that unique_temporary_for made for a file named `target`; nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view target) {
    std::string prefix = "." + std::string(target) + ".";
    // The length test keeps the subtraction below from wrapping when prefix and ending overlap.
    // For the target tmp, the name .tmp.tmp has 8 characters and matches both ends, but prefix and
    // ending together need 9.
    if (name.size() < prefix.size() + TEMPORARY_END.size() || !name.starts_with(prefix) || !name.ends_with(TEMPORARY_END))
        return std::nullopt;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - TEMPORARY_END.size());
    // For the target a, .a.412.00000000000000ff.tmp leaves 412.00000000000000ff here and gives
    // 412. The temporary .a.b.412.00000000000000ff.tmp of a file a.b leaves b before the dot,
    // which is no number, so it is not taken for one of a's.
    std::size_t dot = middle.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view pid = middle.substr(0, dot), bits = middle.substr(dot + 1);
    // At most nine digits keep the number within pid_t, and refusing a leading zero also shuts out
    // process id 0, which kill would take as the caller's whole process group.
    if (pid.empty() || pid.size() > 9 || pid.front() == '0' || pid.find_first_not_of("0123456789") != pid.npos)
        return std::nullopt;
    if (bits.size() != TEMPORARY_BITS_DIGITS || bits.find_first_not_of("0123456789abcdef") != bits.npos)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Signal 0 is not delivered and only asks whether the process exists. EPERM means that it exists
// but may not be signalled by this user, so it counts as running and its temporary stays.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace

AtomicWrite::AtomicWrite(int fd, std::filesystem::path target, std::filesystem::path temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

AtomicWrite::AtomicWrite(AtomicWrite&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
    // A moved-from path need not be empty. Left uncleared, it could make the destructor of the old
    // object unlink the file that the new object is still writing.
    other.temporary_.clear();
}

AtomicWrite::~AtomicWrite() { abandon(); }

// This can run more than once: the descriptor becomes -1 and the name empty, so the destructor has
// nothing left to do after a failed write or a finished commit.
void AtomicWrite::abandon() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

namespace {

// The regular file a link at `path` leads to, every link on the way resolved, and its permission bits; nothing
// when `path` is no link or leads to anything but a regular file.
struct LinkedFile {
    std::filesystem::path path;
    unsigned mode = 0;
};

std::optional<LinkedFile> linked_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the link itself; the stat after it overwrites info with what the link leads
    // to, so the mode returned is the target's. A link to nothing fails there and counts as no
    // linked file.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    LinkedFile file{resolved, static_cast<unsigned>(info.st_mode & 07777)};
    std::free(resolved);
    return file;
}

} // namespace

std::filesystem::path file_replaced_by_write(const std::filesystem::path& path, AtLink at_link) {
    if (at_link == AtLink::WriteThrough)
        if (auto linked = linked_regular_file(path)) return std::move(linked->path);
    return path;
}

std::expected<AtomicWrite, std::error_code> AtomicWrite::begin(const std::filesystem::path& given, unsigned mode,
                                                               AtLink at_link) {
    auto path = given;
    // The path is resolved before the temporary is named, so the temporary lies beside the linked
    // file and the rename leaves the link itself standing.
    if (at_link == AtLink::WriteThrough)
        if (auto linked = linked_regular_file(given)) {
            path = std::move(linked->path);
            mode = linked->mode;
        }
    // O_EXCL makes a taken name fail with EEXIST, and only that leads to another try with fresh
    // random bits. After 16 taken names the caller gets file_exists.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto temporary = unique_temporary_for(path);
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        if (fd >= 0) {
            // The umask may have taken bits the target needs (an executable's); the file is ours, so set them.
            if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
                auto ec = last_error();
                ::close(fd);
                ::unlink(temporary.c_str());
                return std::unexpected(ec);
            }
            return AtomicWrite(fd, path, std::move(temporary));
        }
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> AtomicWrite::write(std::string_view bytes) {
    if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    auto written = write_all(fd_, bytes);
    if (!written) abandon();
    return written;
}

std::expected<void, std::error_code> AtomicWrite::commit() {
    if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        abandon();
        return std::unexpected(ec);
    };
    // The data must be flushed before the rename; in the other order a power loss could leave the
    // target's name on an empty or partial file.
    if (::fsync(fd_) != 0) return fail(last_error());
    // The member is already -1 when the result of close is judged, so abandon cannot close the
    // same number again after a failure, when it may belong to another file.
    if (::close(std::exchange(fd_, -1)) != 0) return fail(last_error());
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(last_error());
    temporary_.clear();
    // The new content is in place by now, so a failed folder flush does not turn the write into a
    // failure. A bare name such as a.txt has an empty parent, meaning the current folder.
    auto folder = target_.parent_path();
    (void)sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    return {};
}

// Searches the folder of the path as given. A write through a link keeps its temporary beside the
// linked file, so finding that one takes the path from file_replaced_by_write.
std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::string target = path.filename().string();
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    std::size_t removed = 0;
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        auto owner = temporary_owner(entries->path().filename().string(), target);
        if (!owner || process_runs(*owner)) continue;
        std::error_code kind;
        if (entries->symlink_status(kind).type() != std::filesystem::file_type::regular) continue;
        if (::unlink(entries->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode, AtLink at_link) {
    auto file = AtomicWrite::begin(path, mode, at_link);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

namespace {

// A regular file to copy from (a link is followed) and its permission bits; a folder gives
// std::errc::is_a_directory, anything else std::errc::invalid_argument.
struct CopySource {
    Fd fd;
    unsigned mode = 0;
};

// Opened without blocking, so that a pipe with no writer is refused at once instead of waiting forever; a
// regular file is then read as usual.
std::expected<CopySource, std::error_code> open_copy_source(const std::filesystem::path& from) {
    Fd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid()) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const int flags = ::fcntl(source.get(), F_GETFL);
    if (flags < 0 || ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return CopySource{std::move(source), static_cast<unsigned>(info.st_mode & 07777)};
}

} // namespace

std::expected<void, std::error_code> copy_file_atomic(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
    auto source = open_copy_source(from);
    if (!source) return std::unexpected(source.error());
    auto file = AtomicWrite::begin(to, source->mode);
    if (!file) return std::unexpected(file.error());
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(source->fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Returning here destroys the AtomicWrite, so the partial temporary is removed and the
            // destination keeps its old content.
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        if (auto written = file->write(std::string_view(buffer, static_cast<size_t>(n))); !written) return written;
    }
    return file->commit();
}

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
    // The kernel checks and renames in one call, so no other process can create the destination in
    // between, as it could after a separate existence test.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(last_error());
    return {};
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Self-assignment would otherwise close the descriptor and give up the lock. A different lock
    // held here is released before the new one is taken over.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing the descriptor releases the flock
}

std::expected<FileLock, std::error_code> lock_file(const std::filesystem::path& lock_path, bool wait) {
    Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(last_error());
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::unexpected(last_error());
    }
    return FileLock(fd.release());
}

// For dir/a.json this gives dir/a.json.lock. A lock on the data file itself would not serialise
// writers, since an atomic write puts a new file at that name while waiting processes still have
// the old one open.
std::filesystem::path lock_path_for(const std::filesystem::path& path) {
    return path.parent_path() / (path.filename().string() + ".lock");
}

std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return std::unexpected(last_error());
    // A file of exactly limit bytes passes: with the default of 4194304, the first size refused is
    // 4194305.
    if (static_cast<unsigned long long>(info.st_size) > limit)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<size_t>(n) > limit) // grew while being read
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

bool is_no_readable_file(const std::error_code& error) {
    for (auto kind : {std::errc::no_such_file_or_directory, std::errc::not_a_directory, std::errc::is_a_directory,
                      std::errc::invalid_argument, std::errc::file_too_large, std::errc::too_many_symbolic_link_levels,
                      std::errc::permission_denied})
        if (error == kind) return true;
    return false;
}

std::expected<void, std::error_code> make_file_private(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a link at the end of the path fail with ELOOP. The type test and the mode
    // change both use this descriptor, so the file tested is the file changed.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) return std::unexpected(std::make_error_code(std::errc::invalid_argument)); // a link
        return std::unexpected(last_error());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    return {};
}

namespace fs = std::filesystem;

std::expected<void, std::error_code> remove_path(const fs::path& path) {
    std::error_code ec;
    // The link itself is looked at, so a link to a folder is no directory here and goes to remove,
    // which leaves the folder's content alone.
    auto status = fs::symlink_status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(ec);
    }
    if (!fs::exists(status)) return {};
    if (fs::is_directory(status))
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

namespace {

using FileCopy = std::expected<void, std::error_code> (*)(const fs::path&, const fs::path&);

// The folders being copied from, outermost first, by device and inode: a followed link that leads back into
// one of them would copy without end.
using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

// The walk both tree copies share: folders made (over what is there, or only new ones with `fresh`), files
// handed to `copy_file`, links to folders as `links` says. A failure names the path it happened at.
std::expected<void, PathFailure> copy_each(const fs::path& from, const fs::path& to, FolderLinks links, bool fresh,
                                           FileCopy copy_file, Ancestors& ancestors) {
    auto failed = [&](std::error_code code) { return std::unexpected(PathFailure{from, code}); };
    struct stat info {};
    // With CopyAsFile a link to a folder is seen as a link, goes to copy_file and fails there with
    // is_a_directory, while a link to a file is copied as that file. The other two modes look at
    // what the link leads to.
    const int looked = links == FolderLinks::CopyAsFile ? ::lstat(from.c_str(), &info) : ::stat(from.c_str(), &info);
    if (looked != 0) return failed(last_error());
    if (!S_ISDIR(info.st_mode)) {
        if (auto copied = copy_file(from, to); !copied) return failed(copied.error());
        return {};
    }
    // If a/b links back to a, reaching a/b finds the device and inode of a in the list, and the
    // copy stops instead of descending again.
    for (const auto& [device, inode] : ancestors)
        if (device == info.st_dev && inode == info.st_ino) return failed(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::error_code ec;
    if (fresh) {
        // create_directory answers false without an error when the folder already exists; a fresh
        // copy reports that as file_exists instead of mixing with old content.
        if (!fs::create_directory(to, ec))
            return std::unexpected(PathFailure{to, ec ? ec : std::make_error_code(std::errc::file_exists)});
    } else {
        fs::create_directories(to, ec);
        if (ec) return std::unexpected(PathFailure{to, ec});
    }
    fs::directory_iterator it(from, ec), end;
    if (ec) return failed(ec);
    ancestors.emplace_back(info.st_dev, info.st_ino);
    // FollowSource applies to the outermost call alone: a link at the source is followed, and
    // everything below is treated as CopyAsFile.
    const auto below = links == FolderLinks::FollowSource ? FolderLinks::CopyAsFile : links;
    for (; it != end; it.increment(ec)) {
        auto name = it->path().filename();
        if (auto copied = copy_each(from / name, to / name, below, fresh, copy_file, ancestors); !copied) return copied;
    }
    // The list holds just the folders above the current one, so a folder reached through two links
    // side by side is copied twice rather than refused as a loop.
    ancestors.pop_back();
    // A failed increment makes the iterator equal to the end and so leaves the loop quietly; this
    // test tells a broken listing from a finished one.
    if (ec) return failed(ec);
    return {};
}


// Copies the rest of `from` to `to` from their current offsets: in the kernel where it can (no trip of the
// bytes through this process), else through a buffer.
std::expected<void, std::error_code> copy_bytes(int from, int to) {
    for (;;) {
        // Null offsets make the call use and advance both file positions, so when a later call
        // fails the buffered loop goes on from where the kernel stopped. One call asks for at most
        // 1073741824 bytes.
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // After these codes the bytes are tried through the buffer instead; another code, such as
        // that of a full disk, ends the copy.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) break;
        return std::unexpected(last_error());
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return {};
        if (auto written = write_all(to, std::string_view(buffer, static_cast<size_t>(n))); !written) return written;
    }
}

// One regular file (a link is followed) copied to a new name, with its permission bits; no flush.
std::expected<void, std::error_code> copy_file_plain(const fs::path& from, const fs::path& to) {
    auto source = open_copy_source(from);
    if (!source) return std::unexpected(source.error());
    const auto mode = static_cast<mode_t>(source->mode);
    Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!target.valid()) return std::unexpected(last_error());
    if (::fchmod(target.get(), mode) != 0) return std::unexpected(last_error()); // bits the umask took
    if (auto copied = copy_bytes(source->fd.get(), target.get()); !copied) return copied;
    // close can report a late write error, so its result is checked here; release gives up
    // ownership first, which keeps the descriptor from being closed twice.
    if (::close(target.release()) != 0) return std::unexpected(last_error());
    return {};
}

} // namespace

std::string failure_text(const PathFailure& failure) {
    const std::string reason = failure.code == std::errc::invalid_argument
                                   ? "not a file, folder or link (a pipe, socket or device cannot be copied)"
                                   : failure.code.message();
    return path_text(failure.path) + ": " + reason;
}

std::expected<void, std::error_code> copy_tree(const fs::path& from, const fs::path& to, FolderLinks links) {
    Ancestors ancestors;
    // Existing folders are accepted, and each file is committed by itself, so a stopped copy
    // leaves no partial file. The failing path is dropped here, while stage_tree passes it on.
    if (auto copied = copy_each(from, to, links, false, &copy_file_atomic, ancestors); !copied)
        return std::unexpected(copied.error().code);
    return {};
}

std::expected<void, PathFailure> stage_tree(const fs::path& from, const fs::path& staging, FolderLinks links) {
    Ancestors ancestors;
    if (auto copied = copy_each(from, staging, links, true, &copy_file_plain, ancestors); !copied) return copied;
    // syncfs needs an open descriptor on the file system it flushes. The staged source may be a
    // single file, so O_DIRECTORY is not asked for, and this one flush covers what copy_file_plain
    // left unflushed.
    Fd fd(::open(staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(PathFailure{staging, last_error()});
    if (::syncfs(fd.get()) != 0) return std::unexpected(PathFailure{staging, last_error()});
    return {};
}

} // namespace platform
