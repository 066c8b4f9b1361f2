/*
 * Checks the in-place TOML editor and the root-key reader through their public functions,
 * comparing whole texts so that any byte an edit disturbs shows up. Edits run from parsing through
 * one change to rendering, which parses the result again, so an edit that broke the syntax would
 * appear as a failure text. Written strings are then read back through the reader, which ties the
 * two halves together. The last tests cover how values are sorted by type and where errors are
 * reported. No state is shared between tests.
 */
#include "util/toml_document.hpp"

#include <gtest/gtest.h>

namespace {

using settings::TomlScalar;

// Turns a parse or render failure into a returned string, so that the caller's comparison fails
// and prints the reason.
std::string edited(const std::string& text, std::string_view key, const std::optional<TomlScalar>& value) {
    auto document = settings::parse_document(text);
    if (!document) return "parse failed: " + settings::toml_error_text(document.error());
    settings::set_or_remove_key(*document, key, value);
    auto rendered = settings::render_document(*document);
    return rendered ? *rendered : "render failed: " + rendered.error();
}

TEST(TomlDocument, EditsOneKeyAndKeepsEverythingElseAsWritten) {
    struct Case {
        const char* name;
        std::string before;
        std::string key;
        // An empty optional asks for removal of the key.
        std::optional<TomlScalar> value;
        std::string after;
    };
    const Case cases[] = {
        {"replace keeps spacing and comment", "a  =   1   # one\nb = 2\n", "a", TomlScalar(std::string("x")),
         "a  =   \"x\"   # one\nb = 2\n"},
        {"replace a quoted key in place", "\"a\" = 1\nb = 2\n", "a", TomlScalar(true), "\"a\" = true\nb = 2\n"},
        {"replace a multi-line array", "a = [\n  1, # c\n  2,\n]\nb = 2\n", "a", TomlScalar(std::int64_t{7}),
         "a = 7\nb = 2\n"},
        {"replace a multi-line string", "a = \"\"\"\nx\ny\"\"\" # c\nb = 2\n", "a", TomlScalar(false),
         "a = false # c\nb = 2\n"},
        {"remove takes the whole statement", "# head\na = [\n 1,\n]\n\nb = 2\n", "a", std::nullopt,
         "# head\n\nb = 2\n"},
        {"remove a missing key", "b = 2\n", "a", std::nullopt, "b = 2\n"},
        {"append after the last root key, before tables", "a = 1\n\n# about t\n[t]\nb = 2\n", "c",
         TomlScalar(std::int64_t{3}), "a = 1\nc = 3\n\n# about t\n[t]\nb = 2\n"},
        {"append without a final line feed", "a = 1", "c", TomlScalar(true), "a = 1\nc = true"},
        {"append to comments only", "# only a comment", "c", TomlScalar(true), "# only a comment\nc = true\n"},
        {"append before a table and its comments", "# file\n\n# about t\n[t]\nb = 2\n", "c", TomlScalar(true),
         "# file\n\nc = true\n\n# about t\n[t]\nb = 2\n"},
        {"a key under a table is not a root key", "[t]\nc = 1\n", "c", TomlScalar(true), "c = true\n\n[t]\nc = 1\n"},
        {"a table of that name is replaced", "a = 1\n[c]\nx = 1\n[d]\ny = 2\n", "c", TomlScalar(true),
         "a = 1\nc = true\n[d]\ny = 2\n"},
        {"an array of tables is replaced", "a = 1\n[[c]]\nx = 1\n[[c]]\nx = 2\n[c.sub]\nz = 1\n", "c",
         TomlScalar(true), "a = 1\nc = true\n"},
        {"dotted keys are replaced", "c.x = 1\na = 1\nc.y = 2\n[c.z]\nw = 1\n", "c", TomlScalar(false),
         "a = 1\nc = false\n"},
        {"an inline table is a plain value", "c = { x = 1 } # t\n", "c", TomlScalar(std::int64_t{1}),
         "c = 1 # t\n"},
        {"CR LF line ends are kept and used", "a = 1\r\n[t]\r\nb = 2\r\n", "c", TomlScalar(true),
         "a = 1\r\nc = true\r\n[t]\r\nb = 2\r\n"},
        {"a byte-order mark stays first", "\xEF\xBB\xBF" "a = 1\n", "a", std::nullopt, "\xEF\xBB\xBF"},
        {"a byte-order mark before a new key", "\xEF\xBB\xBF[t]\n", "c", TomlScalar(true),
         "\xEF\xBB\xBF" "c = true\n\n[t]\n"},
        {"non-ASCII before the value", "\"é€\" = 1 # ü\n", "é€", TomlScalar(std::string("ß")),
         "\"é€\" = \"ß\" # ü\n"},
        {"a key that needs quotes", "", "a b", TomlScalar(true), "\"a b\" = true\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(edited(c.before, c.key, c.value), c.after) << c.name;
}

TEST(TomlDocument, WritesStringsThatReadBackUnchanged) {
    const std::string texts[] = {"plain", "quote \" and \\ backslash", "line\nbreak\ttab\r\b\f", "\x01\x1f\x7f",
                                 "naïve ☃ 𝄞", "'single'", "\"\"\"", ""};
    for (const auto& text : texts) {
        // Starting from an empty text takes the append-at-end path, giving one line such as k =
        // "plain".
        std::string written = edited("", "k", TomlScalar(text));
        auto table = settings::read_root_table(written);
        ASSERT_TRUE(table) << written;
        // std::get throws if the value was read as another type, so this checks the type as well
        // as the content.
        EXPECT_EQ(std::get<std::string>(settings::root_value(*table, "k")), text) << written;
    }
    // Bytes that are not UTF-8 cannot be written as TOML; they become U+FFFD rather than a broken file.
    EXPECT_EQ(settings::toml_scalar_text(TomlScalar(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(TomlDocument, ReadsRootScalarsAndMarksOtherTypes) {
    // The [t] header comes last because any key after it would belong to t instead of the root.
    auto table = settings::read_root_table("s = 'x'\nb = true\ni = -4\nf = 1.5\na = [1]\nd = 1979-05-27\n[t]\n");
    ASSERT_TRUE(table);
    using settings::root_value;
    EXPECT_EQ(std::get<std::string>(root_value(*table, "s")), "x");
    EXPECT_EQ(std::get<bool>(root_value(*table, "b")), true);
    EXPECT_EQ(std::get<std::int64_t>(root_value(*table, "i")), -4);
    for (auto key : {"f", "a", "d", "t"})
        EXPECT_TRUE(std::holds_alternative<settings::OtherType>(root_value(*table, key))) << key;
    // A missing key must stay distinguishable from one that is present with an unread type.
    EXPECT_TRUE(std::holds_alternative<settings::Absent>(root_value(*table, "missing")));
}

TEST(TomlDocument, InvalidTextNamesLineAndColumn) {
    // Column 5 is just past "b = " in the first text and at the repeated key's value in the
    // second; the third pins the line alone.
    const std::pair<std::string, std::string> cases[] = {
        {"a = 1\nb = \n", "at line 2, column 5"},
        {"a = 1\na = 2\n", "at line 2, column 5"},
        {"[t]\nx = \"unterminated\n", "at line 2"},
    };
    for (const auto& [text, where] : cases) {
        auto document = settings::parse_document(text);
        // Stops here on success, since error() may be called only when no value is held.
        ASSERT_FALSE(document) << text;
        std::string message = settings::toml_error_text(document.error());
        EXPECT_TRUE(message.starts_with("TOML parse error " + where)) << message;
        // The reader must reject the same text as the editor.
        EXPECT_FALSE(settings::read_root_table(text)) << text;
    }
}

} // namespace
