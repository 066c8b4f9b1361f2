// Taking a content package out of a .zip (libzip is used only here).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dlc {

/// Whether four bytes are a content package's magic: "CON ", "PIRS" or "LIVE".
bool is_package_magic(std::string_view four);

/// Extraction limits; tests set a free-space figure of their own.
struct ZipLimits {
    std::optional<std::uint64_t> free_bytes; ///< nothing: asked of the file system
};

/// Copies the first package of a .zip (central-directory order; the first entry whose first four bytes,
/// decompressed, are a package magic) into `work_folder`, created with its parents, under the last
/// component of the entry's name. Answers the extracted file, nothing when no entry is a package, or a
/// failure text. Only stored and deflated, unencrypted entries are read (any other entry met on the way
/// fails the whole .zip); an entry larger than the free space, or producing more bytes than it declares,
/// fails before or as soon as it is passed. Writes nothing outside `work_folder`; the caller removes it.
std::expected<std::optional<std::filesystem::path>, std::string>
extract_first_package(const std::filesystem::path& zip_file, const std::filesystem::path& work_folder,
                      const ZipLimits& limits = {});

} // namespace dlc
