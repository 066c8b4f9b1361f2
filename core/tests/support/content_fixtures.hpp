// Content packages and .zip files made by the tests: the 868-byte package header with the fields the
// launcher reads, and zips written with libzip (any method, encrypted entries, sizes patched to lie).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

/// A content package: the header fields, a body after the header, and where the file is cut.
struct PackageSpec {
    std::string magic = "CON ";
    std::string content_id = "abababababababababababababababababababab"; ///< 40 hexadecimal digits
    std::uint32_t content_type = 2;
    std::uint32_t title_id = 0x3E7B19C4;
    std::string body = "A Test Pack\n";
    std::size_t cut = std::string::npos; ///< keep only this many bytes
};

std::string package_bytes(const PackageSpec& spec);

/// One zip entry; `method` is a libzip compression method (0 stored, 8 deflate, 12 bzip2).
struct ZipEntry {
    std::string name;
    std::string bytes;
    int method = 8;
    bool encrypted = false;
};

/// Writes a zip of these entries in this order.
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

/// Rewrites the uncompressed size every header of a one-entry zip declares (local and central).
void patch_declared_size(const std::filesystem::path& file, std::uint32_t size);

} // namespace testing_support
