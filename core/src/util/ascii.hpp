// ASCII-only letter case and hexadecimal digits: bytes outside A-Z, a-z (and 0-9 for digits) are never
// changed or matched, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace ascii {

/// The text with A-Z turned into a-z.
std::string to_lower(std::string_view text);
/// The text with a-z turned into A-Z.
std::string to_upper(std::string_view text);
/// Whether two texts are equal when each ASCII letter matches its other case.
bool equal_ignoring_case(std::string_view a, std::string_view b);
/// The value of a hexadecimal digit in either case, or -1.
int hex_value(char c);

} // namespace ascii
