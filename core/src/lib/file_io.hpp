// Whole-file reads and in-place writes with the system's error.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lib {

/// A file's bytes (links followed); a folder or an unreadable file fails with the system error.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file);

/// Creates or empties a file and writes the bytes into it; fails with the system error.
std::error_code write_file_in_place(const std::filesystem::path& file, std::string_view bytes);

} // namespace lib
