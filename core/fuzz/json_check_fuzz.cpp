// Any text: the quick JSON check never says yes where nlohmann's reader, within the nesting bound, says no.
#include "util/json_check.hpp"
#include "util/strict_json.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool reader_accepts(std::string_view text) { return util::parse_bounded_json(text).has_value(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (json_check::certainly_json(text) && !reader_accepts(text)) {
        std::fprintf(stderr, "the check said yes to a text the reader refuses\n");
        std::abort();
    }
    return 0;
}
