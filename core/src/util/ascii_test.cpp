/*
 * Checks the case conversion, the comparison and the digit reader, mostly at the bytes bordering
 * each accepted range, where an off-by-one would show.
 */
#include "util/ascii.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, ChangesTheCaseOfAsciiLettersOnly) {
    // The escaped bytes are an upper and a lower case umlaut in UTF-8, which must both survive;
    // the last four characters border the letter ranges.
    const std::string mixed = "Coalesced_De-x.BIN \xC3\x84\xC3\xA4 @[`{";
    EXPECT_EQ(ascii::to_lower(mixed), "coalesced_de-x.bin \xC3\x84\xC3\xA4 @[`{");
    EXPECT_EQ(ascii::to_upper(mixed), "COALESCED_DE-X.BIN \xC3\x84\xC3\xA4 @[`{");
    EXPECT_EQ(ascii::to_lower(""), "");
}

TEST(Ascii, ComparesIgnoringTheCaseOfAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"DEFAULT.XEX", "default.xex", true},
        {"4D5307E6", "4d5307e6", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"@", "`", false},           // the bytes just below A and a
        {"[", "{", false},           // and just above Z and z
        {"\xC3\x84", "\xC3\xA4", false}, // only ASCII letters have another case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Swapped as well, since the answer must not depend on the order.
        EXPECT_EQ(ascii::equal_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Ascii, ReadsHexadecimalDigits) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(ascii::hex_value(digits[i]), values[i]) << digits[i];
    // The explicit length of 9 keeps the final NUL in the view; without it the text would end
    // after 8 bytes.
    for (char c : std::string_view("gG/:@`x \0", 9)) EXPECT_EQ(ascii::hex_value(c), -1) << int(c);
}

} // namespace
