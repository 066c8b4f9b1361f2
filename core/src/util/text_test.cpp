/*
 * Checks the text helpers on small inputs chosen for their edges: empty input, bytes with a
 * leading zero digit, repeated carriage returns, and bytes that are not UTF-8.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HexString, TwoLowerCaseDigitsPerByte) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    const std::uint8_t edge[] = {0, 171, 255, 16};
    EXPECT_EQ(util::hex_string(abc), "616263");
    EXPECT_EQ(util::hex_string(edge), "00abff10");
    EXPECT_EQ(util::hex_string({}), "");
}

TEST(ChildOutput, LinesEndAtLfWithAnOptionalCr) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(util::output_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
    EXPECT_EQ(util::output_lines("a\n"), Lines{"a"});
    // Only the CR next to the LF goes; an earlier one belongs to the line.
    EXPECT_EQ(util::output_lines("a\r\r\n"), Lines{"a\r"});
    EXPECT_EQ(util::output_lines(""), Lines{});
    EXPECT_EQ(util::join_texts(Lines{"a", "", "b"}, "; "), "a; ; b");
    EXPECT_EQ(util::join_texts(Lines{}, " "), "");
}

TEST(TrimUnicodeSpace, TrimsOnlyWhiteSpaceAtTheEnds) {
    EXPECT_EQ(util::trim_unicode_space("\u2003 a\u00a0b \u205f"), "a\u00a0b");
    EXPECT_EQ(util::trim_unicode_space("\u200b"), "\u200b"); // zero-width space is not white space
    // The lone 0xff announces three more bytes that are not there, so it counts as one non-space
    // byte and survives while the space after it goes.
    EXPECT_EQ(util::trim_unicode_space("\xff "), "\xff");
}

TEST(QuotedDebug, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(util::quoted_debug("a\"b\\c\n\r\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\r\\t\\u{1}\\u{7f}\"");
    EXPECT_EQ(util::quoted_debug("é"), "\"é\"");
}

} // namespace
