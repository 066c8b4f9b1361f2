// How deep a TOML text nests, found before the TOML library reads it: the library recurses once per level
// of a dotted key or table header, so a small file of one very long key would exhaust the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace util {

/// The deepest nesting a TOML text may have for this program to read it. Every key segment (of a table
/// header, a statement or an inline table) and every array is one level. Nothing this program reads comes
/// near it.
inline constexpr std::size_t max_toml_depth = 128;

/// A place in a TOML text, 1-based; columns count characters.
struct TomlPlace {
    std::size_t line = 1;
    std::size_t column = 1;
};

/// Where a TOML text first nests deeper than `limit` levels; nothing when it never does. One pass over the
/// text without allocating. A text that stops reading as TOML is looked at only up to that point: the TOML
/// library stops there too.
std::optional<TomlPlace> find_toml_depth_excess(std::string_view text, std::size_t limit = max_toml_depth);

/// "nesting deeper than 128 levels" (the limit's number), for the refusal of such a text.
std::string_view toml_depth_excess_text();

} // namespace util
