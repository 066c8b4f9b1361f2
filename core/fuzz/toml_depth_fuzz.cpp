// The TOML depth bound on any input: a text that the scan lets through with a small limit, when the TOML
// library reads it, holds no node deeper than twice that limit (a header's segment may stand for an array of
// tables and the table in it); and the scan's answer never depends on what follows the place it names.
#include "util/toml_depth.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <toml++/toml.h>

namespace {

constexpr std::size_t LIMIT = 6;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n--- text ---\n%s\n------------\n", what, text.c_str());
    std::abort();
}

// How deep the library's tree goes below `node` (a value directly in the root table is at depth 1).
std::size_t depth_below(const toml::node& node) {
    std::size_t deepest = 0;
    if (auto* table = node.as_table())
        for (auto&& [key, value] : *table) deepest = std::max(deepest, 1 + depth_below(value));
    else if (auto* array = node.as_array())
        for (auto&& value : *array) deepest = std::max(deepest, 1 + depth_below(value));
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto excess = util::find_toml_depth_excess(text, LIMIT)) {
        // The same place is found with anything after its line changed.
        std::size_t line_end = 0;
        for (std::size_t line = 1; line_end != std::string::npos && line < excess->line; ++line)
            line_end = text.find('\n', line_end) + 1;
        line_end = text.find('\n', line_end);
        if (line_end != std::string::npos) {
            auto cut = util::find_toml_depth_excess(text.substr(0, line_end), LIMIT);
            if (!cut || cut->line != excess->line || cut->column != excess->column)
                fail("the place found depends on later lines", text);
        }
        return 0;
    }
    // The library's own test of a character past ASCII outside a string reaches a point it marks unreachable
    // (toml++ 3.3.0, seen with "CC\u0167"); the structure the scan counts is all ASCII anyway.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return 0;
    toml::table parsed;
    try {
        parsed = toml::parse(text);
    } catch (const toml::parse_error&) {
        return 0;
    }
    if (depth_below(parsed) > 2 * LIMIT) fail("the scan let a deeper text through", text);
    return 0;
}
