/*
 * Compares repaired text byte for byte with what is expected, both from the UTF-8 repair itself
 * and from the text of a path.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LossyUtf8, ReplacesEachInvalidSequenceOnce) {
    // Some literals are split after an escape, as in "a\xff" "b", because the b would otherwise be
    // read as one more hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},            // truncated sequence: one replacement
        {"\xe2\x82" "a", "\xef\xbf\xbd" "a"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"}, // overlong form: each byte replaced
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::lossy_utf8(in), out);
}

TEST(PathText, KeepsValidNamesAndReplacesBadBytes) {
    EXPECT_EQ(platform::path_text("/home/p/Spiele/\xc3\xa9"), "/home/p/Spiele/\xc3\xa9");
    EXPECT_EQ(platform::path_text("/x/\xfe"), "/x/\xef\xbf\xbd");
}

} // namespace
