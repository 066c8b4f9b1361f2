// Where the system keeps per-user data, and where this program lives.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when
/// HOME is absolute; "unknown path" otherwise. Read anew on every call.
std::expected<std::filesystem::path, std::string> user_data_folder();

/// The path of the running executable, when the system tells it.
std::optional<std::filesystem::path> executable_path();

/// The folder that holds the application's resources: the executable's folder.
std::optional<std::filesystem::path> resource_folder();

/// The text of a path for people: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// Replaces every invalid UTF-8 sequence of a byte string with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// Whether a byte string is valid UTF-8 as a whole.
bool is_valid_utf8(std::string_view bytes);

} // namespace platform
