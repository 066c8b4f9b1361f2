// Preparing child processes, and two small helpers shared across features.
#pragma once

#include "platform/env.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib {
struct App;

/// The child's environment made from the launcher's: unchanged unless APPDIR (exactly that name) is set and
/// not empty; then OWD, ARGV0, APPIMAGE and GTK_THEME are removed, and every variable whose path list has an
/// entry under APPDIR keeps only its non-empty entries outside APPDIR, or is removed when none remain.
/// APPDIR itself is always removed then.
platform::Environment clean_child_environment(const platform::Environment& launcher_env);

/// Prepares a command for starting: its environment becomes the cleaned launcher environment of this moment.
/// The caller adds its own variables, streams and folder afterwards. Never fails.
platform::Command child_command(platform::Command command);

/// A child's output split into lines at LF, a CR before each LF removed; a final LF ends the last line
/// (it starts no empty one).
std::vector<std::string_view> output_lines(std::string_view text);

/// The texts joined by `separator`.
template <typename Texts>
std::string join_texts(const Texts& texts, std::string_view separator) {
    std::string joined;
    bool first = true;
    for (const auto& text : texts) {
        if (!first) joined += separator;
        joined += text;
        first = false;
    }
    return joined;
}

/// Bytes as lower-case hexadecimal text, two digits a byte.
std::string hex_string(std::span<const std::uint8_t> bytes);

/// Shows a file selected in the file manager, without waiting; fails with the error text of starting it.
std::expected<void, std::string> reveal_in_explorer(App& app, const std::filesystem::path& file);

/// Opens a folder itself in the file manager, without waiting; fails with the error text of starting it.
std::expected<void, std::string> open_folder_in_explorer(App& app, const std::filesystem::path& folder);

} // namespace lib
