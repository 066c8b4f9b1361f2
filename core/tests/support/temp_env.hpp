// Scoped changes to the test process's environment and temporary folders outside shared /tmp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

/// Sets or unsets variables for the life of the object, restoring the old values afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

/// A fresh folder, removed afterwards: under the build tree, or in HOME when the build tree lies in a folder
/// other users can write to (such as /tmp).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    /// Whether no other user can write to the folder or any folder above it.
    bool is_private() const;

private:
    std::filesystem::path path_;
};

/// A fresh folder on another file system than the build tree (a tmpfs under /dev/shm), removed afterwards;
/// `path()` is empty where /dev/shm cannot be written.
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::string& name = "orvan");
    ~OtherFileSystemDir();
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// A small tmpfs mounted on an existing folder for the life of the object, then detached. Mounting needs root:
/// where it fails, `mounted()` is false and `failure()` says why, for the test's skip.
class ScopedTmpfs {
public:
    explicit ScopedTmpfs(const std::filesystem::path& at, const std::string& size = "8m");
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    /// Makes the mounted file system read-only (or writable again); false when that fails.
    bool remount_read_only(bool read_only = true);

private:
    std::filesystem::path at_;
    std::string size_;
    std::string failure_;
};

/// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);

/// A file's bytes, or "<unreadable>" when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

} // namespace testing_support
