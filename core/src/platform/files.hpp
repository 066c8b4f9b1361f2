// Copying file trees.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

enum class FolderLinks { Follow, CopyAsFile };

/// Copies a file, or a folder with everything in it, over the destination: files replace files of the same
/// name, folders are created as needed. A link to a folder is copied as that folder with `Follow`, and as a
/// file (which fails) with `CopyAsFile`. Stops at the first failure; what was copied stays.
std::expected<void, std::error_code> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                               FolderLinks links);

} // namespace platform
