// Remembered compiler version answers, so that the runtime status does not start every compiler on PATH on
// every call. An answer is reused only while everything that decides it is unchanged.
#pragma once

#include "toolchain.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace toolchain {

/// The file of remembered answers inside the per-user folder.
inline constexpr const char* VERSION_MEMORY_FILE = "compiler-versions.json";

/// How many answers the file keeps, newest first.
inline constexpr std::size_t VERSION_MEMORY_LIMIT = 32;

/// What decides a candidate's version answer, as one text: the candidate's path, the PATH value of the
/// search, the path every link leads to, the candidate entry itself (device, inode, times) and the file it
/// leads to (device, inode, size, modification and change times, to the nanosecond). Replacing, editing,
/// relinking or retargeting the compiler, or changing PATH, gives another key. Nothing when the candidate
/// cannot be examined or starts with "#!": a script's answer depends on programs it starts, which no key
/// here sees, so a script is always asked anew.
std::optional<std::string> version_query_key(const std::filesystem::path& candidate,
                                             const std::optional<std::string>& path_value);

/// One remembered answer.
struct RememberedVersion {
    std::string key;
    VersionInfo info;
};

/// The answers in `file`, newest first. A missing, unreadable or damaged file, and any entry that is not
/// {"key": text, "display": text, "major": unsigned 32-bit}, count as nothing remembered.
std::vector<RememberedVersion> load_version_memory(const std::filesystem::path& file);

/// The file's bytes for `answers`: {"answers":[{"key":…,"display":…,"major":…},…]}.
std::string serialize_version_memory(const std::vector<RememberedVersion>& answers);

/// find_compiler_in, but a candidate whose key (version_query_key) is remembered in `memory_file` is not
/// run. Answers learnt by running a candidate are added to the file (under its lock, newest first, at most
/// VERSION_MEMORY_LIMIT); failed queries are not remembered. Any failure to read or write the file only
/// means candidates are run as find_compiler_in would run them.
std::optional<Compiler> find_compiler_remembering(const SearchPlaces& places,
                                                  const std::filesystem::path& memory_file);

/// find_compiler_remembering with the launcher's PATH and the file in the per-user folder; find_compiler
/// when that folder cannot be resolved.
std::optional<Compiler> find_compiler_remembered();

} // namespace toolchain
