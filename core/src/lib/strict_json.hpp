// A JSON reader for records that must not be ambiguous: a key given twice in one object is refused, as is
// anything after the value but white space.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lib {

/// Parses one JSON value; fails with the parser's message, or "duplicate field `KEY`".
std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text);

} // namespace lib
