// Every constant that differs between the platforms the launcher was designed for and this one.
#pragma once

namespace platform {
/// Suffix of executable file names ("" here; the runtime keeps its designed name orvan.exe).
inline constexpr const char* EXE_SUFFIX = "";
/// Separator of path-list variables such as PATH.
inline constexpr char PATH_LIST_SEPARATOR = ':';
/// The kit's platform name.
inline constexpr const char* KIT_PLATFORM = "linux-amd64";
/// The platform key of the update manifest.
inline constexpr const char* UPDATE_PLATFORM = "linux-x86_64";
/// The operating system's short name as the pages see it.
inline constexpr const char* OS_NAME = "linux";
} // namespace platform
