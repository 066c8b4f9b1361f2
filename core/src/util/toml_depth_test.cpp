/*
 * Checks the depth scan alone against hand-counted places under a small limit, then at the real
 * limit, and last through the settings readers that are expected to refuse an over-deep text. A
 * reported place is where the first key segment or array beyond the limit begins. An empty result
 * means either that the text stays within the limit or that the scan stopped early at something
 * that is not TOML.
 */
#include "util/toml_depth.hpp"

#include "util/toml_document.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using util::find_toml_depth_excess;

// Gives 2 * levels - 1 bytes, with segment n at column 2n - 1; the expected columns further down
// rest on this.
std::string dotted_key(std::size_t levels) {
    std::string key = "k";
    for (std::size_t i = 1; i < levels; ++i) key += ".k";
    return key;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(TomlDepth, CountsKeySegmentsTablesAndArraysButNothingInsideStringsOrComments) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<util::TomlPlace> excess; // with a limit of 3
    };
    // Braces add no level of their own, but brackets do. In `a = [{ b.c = 1 }]` the levels are a
    // 1, the array 2, b 3 and c 4, so c at column 10 is the excess. The two accented letters take
    // four bytes but two columns, and a byte-order mark takes none. The last three texts hold a
    // key of four segments that goes unreported, since the scan stops before reaching it.
    const Case cases[] = {
        {"three segments", "a.b.c = 1\n", std::nullopt},
        {"four segments", "a.b.c.d = 1\n", util::TomlPlace{1, 7}},
        {"blanks around dots", "a . b .\t\"c\" . 'd' = 1\n", util::TomlPlace{1, 15}},
        {"dots in quoted keys", "\"a.b.c.d\" = 1\n'e.f.g.h' = 2\n", std::nullopt},
        {"a header counts", "[a.b]\nc = 1\n", std::nullopt},
        {"a header and a key", "# one\n[a.b]\nc.d = 1\n", util::TomlPlace{3, 3}},
        {"a table array header", "[[a.b.c.d]]\n", util::TomlPlace{1, 9}},
        {"a later header starts afresh", "[a.b]\nc = 1\n[d]\ne.f = 1\n", std::nullopt},
        {"nested arrays", "a = [[1, 2], [3]]\n", std::nullopt},
        {"arrays too deep", "a = [[[1]]]\n", util::TomlPlace{1, 7}},
        {"an array over lines with comments", "a = [ # [[[\n  [ 1, # ]]]\n  ],\n]\nb.c.d = 2\n", std::nullopt},
        {"inline tables", "a = { b = { c = 1 } }\n", std::nullopt},
        {"inline table keys", "a = { b.c.d = 1 }\n", util::TomlPlace{1, 11}},
        {"an inline table in an array", "a = [{ b.c = 1 }]\n", util::TomlPlace{1, 10}},
        {"strings of every kind", "a = \"[[[{{{\\\" a.b.c.d = 1\"\nb = '[[[['\nc = \"\"\"\n[[[[\n\"\"\"\"\"\nd = '''\n{{{{'''\n",
         std::nullopt},
        {"comments", "# a.b.c.d = [[[[\na = 1 # [[[[\n", std::nullopt},
        {"numbers and dates", "a = 1.5e3\nb = 1979-05-27 07:32:00.5Z\nc = [1.0, 2.0, -inf]\n", std::nullopt},
        {"line ends of either kind", "a = 1\r\nb.c.d.e = 2\r\n", util::TomlPlace{2, 7}},
        {"columns count characters", "\"\xC3\xA9\xC3\xA9\".b.c.d = 1\n", util::TomlPlace{1, 10}},
        {"a byte-order mark", "\xEF\xBB\xBF" "a.b.c.d = 1\n", util::TomlPlace{1, 7}},
        {"stops where the text stops being TOML", "a = \nb.c.d.e = 1\n", std::nullopt},
        {"stops at a stray bracket", "a = 1 ]\nb.c.d.e = 1\n", std::nullopt},
        {"an unterminated string", "a = \"a.b.c.d\nb.c.d.e = 1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto excess = find_toml_depth_excess(c.text, 3);
        // Must be an ASSERT: the lines below dereference both optionals.
        ASSERT_EQ(excess.has_value(), c.excess.has_value()) << c.name;
        if (!excess) continue;
        EXPECT_EQ(excess->line, c.excess->line) << c.name;
        EXPECT_EQ(excess->column, c.excess->column) << c.name;
    }
}

TEST(TomlDepth, TheLimitItselfIsAcceptedAndOneMoreRefused) {
    const auto limit = util::max_toml_depth;
    EXPECT_FALSE(find_toml_depth_excess(dotted_key(limit) + " = 1\n"));
    EXPECT_TRUE(find_toml_depth_excess(dotted_key(limit + 1) + " = 1\n"));
    EXPECT_FALSE(find_toml_depth_excess("[" + dotted_key(limit) + "]\n"));
    // A header's depth carries over to the statements under it: 127 segments plus the two of `k.k`
    // make 129.
    EXPECT_TRUE(find_toml_depth_excess("[" + dotted_key(limit - 1) + "]\nk.k = 1\n"));
    // The key `a` is itself a level, so only 127 arrays fit beside it within 128.
    EXPECT_FALSE(find_toml_depth_excess("a = " + repeated("[", limit - 1) + repeated("]", limit - 1) + "\n"));
    EXPECT_TRUE(find_toml_depth_excess("a = " + repeated("[", limit) + repeated("]", limit) + "\n"));
    // Here the 128 `b` keys inside the braces, not the braces, add to `a` and pass the limit.
    EXPECT_TRUE(find_toml_depth_excess("a = " + repeated("{b = ", limit) + "1" + repeated("}", limit) + "\n"));
}

// One dotted key 50,000 levels deep (100 KB): the TOML library would recurse once per level and overflow the
// stack. Every reader refuses it as invalid TOML, naming where it goes too deep.
TEST(TomlDepth, EveryTomlReaderRefusesAHugelyDeepKeyBeforeParsing) {
    const std::string deep = dotted_key(50'000) + " = 1\n";
    const std::string header = "[" + dotted_key(50'000) + "]\n";
    for (const auto& text : {deep, header}) {
        auto table = settings::read_root_table(text);
        ASSERT_FALSE(table);
        // Segment 129 is the first too deep. The 128 before it take two bytes each with their
        // dots, so it starts at column 257, or 258 after the header's bracket.
        EXPECT_EQ(settings::toml_error_text(table.error()),
                  "TOML parse error at line 1, column " + std::to_string(text[0] == '[' ? 258 : 257) +
                      ": nesting deeper than 128 levels");
        // The other entry points must refuse the same text too; one that parsed first would
        // recurse through all 50,000 levels.
        EXPECT_FALSE(settings::parse_document(text));
        EXPECT_FALSE(settings::root_values_as_toml(text));
        EXPECT_FALSE(settings::read_table_entries(text, "unlocked", "filetime"));
    }
}

} // namespace
