// Small text helpers shared by every subsystem: lines of a child's output, joining, hexadecimal, trimming and
// the developer's quoting of a text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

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

/// The text with Unicode white space removed at both ends (the text must be UTF-8).
std::string_view trim_unicode_space(std::string_view text);

/// A text as a developer sees it: double-quoted, with quotes, backslashes and control characters escaped
/// (\n, \r, \t, others as \u{HEX}).
std::string quoted_debug(const std::string& text);

} // namespace util
