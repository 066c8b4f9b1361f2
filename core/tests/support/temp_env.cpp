/*
 * Creates temporary folders and mounts whose destructors undo them, plus small helpers to write
 * and read whole files. TempDir picks a base folder, preferring one that passes the runtime's
 * privacy check, and makes a unique folder inside it. The other two classes depend on what the
 * machine allows, so instead of throwing they record the lack: an empty path for the shared-memory
 * folder, a failure text for the mount.
 */
#include "temp_env.hpp"

#include "runtime/runtime.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace testing_support {

namespace {
// Tests place their trees where no other user can write, so that checks refusing shared folders (such as
// /tmp) see the tree as private: the build folder when it is private, else a folder in HOME.
std::filesystem::path temp_base() {
    std::filesystem::path in_build = std::filesystem::path(ORVAN_BUILD_DIR) / "test-tmp";
    std::filesystem::create_directories(in_build);
    if (runtime::in_private_folders(in_build)) return in_build;
    // HOME counts only when absolute, since a relative value would make the base depend on the
    // working directory.
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        std::filesystem::path in_home = std::filesystem::path(home) / ".cache/orvan-test-tmp";
        std::error_code ec;
        std::filesystem::create_directories(in_home, ec);
        if (!ec && runtime::in_private_folders(in_home)) return in_home;
    }
    // With no private folder found, the build folder is used anyway; `is_private()` lets a test
    // detect this.
    return in_build;
}
} // namespace

bool TempDir::is_private() const { return runtime::in_private_folders(path_); }

TempDir::TempDir() {
    auto base = temp_base();
    std::string pattern = (base / "t-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

OtherFileSystemDir::OtherFileSystemDir(const std::string& name) {
    if (::access("/dev/shm", W_OK) != 0) return;
    std::string pattern = "/dev/shm/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

OtherFileSystemDir::~OtherFileSystemDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ScopedTmpfs::ScopedTmpfs(const std::filesystem::path& at, const std::string& size) : at_(at), size_("size=" + size) {
    // An empty `failure_` is what `mounted()` reports as success, so this is the one place that
    // decides it.
    if (::mount("orvan-test", at_.c_str(), "tmpfs", 0, size_.c_str()) != 0)
        failure_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); needs root";
}

ScopedTmpfs::~ScopedTmpfs() {
    // MNT_DETACH unmounts even while files inside are still open.
    if (mounted()) ::umount2(at_.c_str(), MNT_DETACH);
}

bool ScopedTmpfs::remount_read_only(bool read_only) {
    // Passing false gives MS_REMOUNT alone, and leaving out MS_RDONLY is what makes the mount
    // writable again.
    unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    return mounted() && ::mount("orvan-test", at_.c_str(), "tmpfs", flags, size_.c_str()) == 0;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace testing_support
