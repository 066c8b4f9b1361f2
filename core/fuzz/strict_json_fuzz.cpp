// The strict JSON reader on any input: never crashes, however deep or long; what it reads nests no deeper
// than the bound, prints and reads back the same, and is what the bounded reader reads too; a refusal names
// its reason.
#include "util/strict_json.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "strict reader: %s\n%s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strict = util::parse_strict_json(text);
    auto bounded = util::parse_bounded_json(text);
    if (!strict) {
        if (strict.error().empty()) fail("a refusal without a reason", std::string(text));
        if (bounded && util::nested_deeper_than(*bounded, util::max_json_depth))
            fail("the bounded reader took what is too deep", bounded->dump());
        return 0;
    }
    if (util::nested_deeper_than(strict->value, util::max_json_depth)) fail("read deeper than the bound", "");
    if (!bounded) fail("the bounded reader refused what the strict one read", bounded.error());
    if (*bounded != strict->value) fail("the two readers read different values", strict->value.dump());
    (void)strict->where("");
    std::string printed = strict->value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto again = util::parse_strict_json(printed);
    if (!again) fail("its own print does not read back", again.error());
    if (printed.find("\xef\xbf\xbd") == std::string::npos && again->value != strict->value)
        fail("its own print reads back different", printed);
    return 0;
}
