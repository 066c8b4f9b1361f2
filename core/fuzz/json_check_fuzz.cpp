// Any text: the quick JSON check never says yes where nlohmann's reader, within the nesting bound, says no.
#include "json_check.hpp"
#include "lib/strict_json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

namespace {

bool reader_accepts(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest <= lib::max_json_depth && nlohmann::json::accept(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (json_check::certainly_json(text) && !reader_accepts(text)) {
        std::fprintf(stderr, "the check said yes to a text the reader refuses\n");
        std::abort();
    }
    return 0;
}
