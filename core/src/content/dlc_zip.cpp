/*
 * Walks a .zip's entries in index order with libzip, reads the first four decompressed bytes of
 * each in turn, and copies the first entry that starts with a package magic into a folder. Those
 * four bytes are used up by the check and the same open entry is then read on, so the magic is
 * written first and the rest of the stream after it. Failures travel back as text in
 * std::expected, while an archive with no package is a success that holds nothing. The unique_ptr
 * deleters close the archive and entry handles on every return.
 */
#include "content/dlc_zip.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace dlc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unreadable = "the .zip cannot be read: ";
constexpr std::string_view cannot_extract = "cannot extract the package from the .zip: ";

// Discards rather than closes: the archive is opened read-only, so there is nothing to write back,
// and zip_discard has no result to check.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The text belongs to the zip_error_t, so it is copied into a string before zip_error_fini frees
// it.
std::string code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The last component of an entry name, "/" and "\" both separating; nothing for no usable name.
std::optional<std::string> last_component(std::string_view name) {
    auto cut = name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // "content\pkg" has become "pkg" by now; "folder/" leaves an empty component and ".." names a
    // folder, so neither can serve as a file name.
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    if (last.size() == 2 && last[1] == ':') return std::nullopt; // only a drive
    return std::string(last);
}

// Also catches "C:pkg", which has no separator and so comes through last_component whole. The cast
// is needed because isalpha is undefined for negative char values.
bool is_absolute_name(std::string_view name) {
    if (name.starts_with('/') || name.starts_with('\\')) return true;
    return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

std::optional<std::uint64_t> free_space(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes; widening before the product keeps it in 64 bits.
    // 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Reads up to `size` bytes of an entry; answers how many came, or -1.
zip_int64_t read_some(zip_file_t* entry, char* buffer, std::size_t size) {
    zip_int64_t total = 0;
    // zip_fread may return fewer bytes than asked, so a short read is not taken for the end; only
    // 0 is.
    while (static_cast<std::size_t>(total) < size) {
        zip_int64_t got = zip_fread(entry, buffer + total, size - static_cast<std::size_t>(total));
        if (got < 0) return -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write may take only part of the data: with 10 bytes left and 6 taken, the next round
        // sends the last 4. A call interrupted by a signal is simply repeated.
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text(errno));
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

// Copies the rest of an entry after its first four bytes, stopping as soon as it passes its declared size.
std::expected<void, std::string> copy_entry(zip_file_t* entry, int fd, std::uint64_t declared) {
    std::vector<char> buffer(1u << 20);
    // The magic is already in the file and counts towards the size. With 10 bytes declared, a
    // chunk of 6 reaches 10 and passes, while one of 7 makes 11 and fails before that chunk is
    // written.
    std::uint64_t written = 4;
    for (;;) {
        zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(std::string(zip_file_strerror(entry)));
        if (got == 0) return {};
        written += static_cast<std::uint64_t>(got);
        if (written > declared)
            return std::unexpected(std::string("the entry holds more than its declared size"));
        if (auto put = write_all(fd, buffer.data(), static_cast<std::size_t>(got)); !put) return put;
    }
}

std::expected<fs::path, std::string> extract_entry(zip_file_t* entry, const zip_stat_t& stat,
                                                   std::string_view magic, const std::string& name,
                                                   const fs::path& work_folder, const ZipLimits& limits) {
    std::error_code ec;
    fs::create_directories(work_folder, ec);
    if (ec) return std::unexpected("cannot create " + platform::path_text(work_folder) + ": " + ec.message());
    const std::uint64_t declared = stat.size;
    // A limit set by the caller wins over the file system's figure. When neither is known the
    // check is skipped, and a declared size equal to the free space passes.
    auto available = limits.free_bytes ? limits.free_bytes : free_space(work_folder);
    if (available && declared > *available)
        return std::unexpected(std::string(cannot_extract) + "it needs " + std::to_string(declared) +
                               " bytes and only " + std::to_string(*available) + " are free");

    const fs::path target = work_folder / name;
    // O_EXCL makes the open fail when the name already exists, even as a symbolic link, so no file
    // is overwritten or written through a link.
    platform::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
        return std::unexpected("cannot write " + platform::path_text(target) + ": " + system_text(errno));
    auto copied = write_all(fd.get(), magic.data(), magic.size());
    if (copied) copied = copy_entry(entry, fd.get(), declared);
    // close can report a write error that was held back, so its result counts as well. The
    // descriptor is released first so that fd does not close it a second time.
    if (copied && ::close(fd.release()) != 0) copied = std::unexpected(system_text(errno));
    if (!copied) return std::unexpected(std::string(cannot_extract) + copied.error());
    return target;
}

} // namespace

bool is_package_magic(std::string_view four) {
    return four == "CON " || four == "PIRS" || four == "LIVE";
}

std::expected<std::optional<fs::path>, std::string>
extract_first_package(const fs::path& zip_file, const fs::path& work_folder, const ZipLimits& limits) {
    int fd = ::open(zip_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("cannot open " + platform::path_text(zip_file) + ": " + system_text(errno));
    int code = 0;
    Archive archive(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code));
    // After a failure the descriptor is still the caller's to close; after a success the archive
    // owns it and it must not be closed here.
    if (!archive) {
        ::close(fd);
        return std::unexpected(std::string(unreadable) + code_text(code));
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0)
            return std::unexpected(std::string(unreadable) + zip_strerror(archive.get()));
        // libzip would also read other methods and decrypt; packages come stored or deflated, in the clear.
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return std::unexpected(std::string(unreadable) + code_text(ZIP_ER_NOPASSWD));
        if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
            stat.comp_method != ZIP_CM_DEFLATE)
            return std::unexpected(std::string(unreadable) + code_text(ZIP_ER_COMPNOTSUPP));

        Entry entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
        if (!entry) return std::unexpected(std::string(unreadable) + zip_strerror(archive.get()));
        char magic[4];
        // Folders and entries shorter than four bytes cannot hold a magic and are passed over.
        if (read_some(entry.get(), magic, sizeof magic) != 4) continue;
        if (!is_package_magic({magic, 4})) continue;

        const std::string_view raw_name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
        // Names are checked only once an entry is known to be a package, so an odd name on another
        // entry does not fail the .zip.
        auto name = last_component(raw_name);
        if (!name) return std::unexpected(std::string("a package in the .zip has no name"));
        if (is_absolute_name(raw_name))
            return std::unexpected(std::string("a package in the .zip has an unsafe name"));
        auto extracted = extract_entry(entry.get(), stat, {magic, 4}, *name, work_folder, limits);
        if (!extracted) return std::unexpected(extracted.error());
        // Later entries are not looked at, so an encrypted one behind the package does no harm.
        return std::optional<fs::path>(*extracted);
    }
    return std::optional<fs::path>{};
}

} // namespace dlc
