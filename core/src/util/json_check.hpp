// A quick yes-or-don't-know check that a text is one JSON value, for texts that are passed on as they are
// (the events channel's data) and only need to be known to be JSON. It never decides a refusal: when it
// cannot say yes, the caller asks nlohmann's reader, which stays the judge of what JSON is.
#pragma once

#include <string_view>

namespace json_check {

/// True only when `text` is one JSON value, white space (space, tab, LF, CR) around it allowed, that
/// nlohmann::json::accept accepts and whose arrays and objects nest no deeper than util::max_json_depth.
/// False means "not certain". One pass, no allocation. It says yes to: objects, arrays, literals, strings
/// of well-formed UTF-8 whose escapes are the short ones or \u escapes outside the surrogate range, and
/// numbers without an exponent of at most 300 characters (so they cannot overflow a double). Anything else
/// (an exponent, a surrogate escape, a byte-order mark, invalid text) gets "not certain".
bool certainly_json(std::string_view text);

/// Whether `text` is one JSON value (white space around it allowed) nesting no deeper than util::max_json_depth,
/// checked without keeping the value: the quick check settles most texts, the bounded parse the rest.
bool is_json_text(std::string_view text);

} // namespace json_check
