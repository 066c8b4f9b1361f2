// Handing addresses and files to the desktop: the default handler and the file manager.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// Opens an address (https, mailto, file) with the desktop's default handler, without waiting for it.
/// Fails with the desktop's error text.
std::expected<void, std::string> open_with_default_handler(std::string_view address);

/// Shows a file selected in the file manager (org.freedesktop.FileManager1.ShowItems on the session
/// bus); when no file manager answers there, opens the file's parent folder with the default handler.
/// Whether the file exists is not looked at.
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file);

/// Opens a folder itself in the file manager (org.freedesktop.FileManager1.ShowFolders on the session bus);
/// when no file manager answers there, opens the folder's address with the default handler.
std::expected<void, std::string> show_folder_in_file_manager(const std::filesystem::path& folder);

} // namespace platform
