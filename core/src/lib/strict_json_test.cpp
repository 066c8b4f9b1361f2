/*
 * Pins down the strict reader's contract: the parsed value, the place where each value ends, the
 * wording of refusals, and the messages ObjectReader gives for absent or mistyped members.
 * Positions are 1-based, and an end is the column of a value's last character. The expected
 * columns are counted by hand from the literal texts, so changing a text means counting again.
 */
#include "lib/strict_json.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StrictJson, ReadsADocumentAndKnowsWhereEachValueEnds) {
    auto doc = lib::parse_strict_json("{\n  \"a\": [1, \"x\"],\n  \"b\": {\"c\": null}\n}");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->value.dump(), R"({"a":[1,"x"],"b":{"c":null}})");
    EXPECT_EQ(doc->where("/a/1"), "line 2, column 14");
    EXPECT_EQ(doc->where("/b"), "line 3, column 18");
}

TEST(StrictJson, RefusalsNameTheProblemAndItsPlace) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    // A repeated key is placed at its closing quote, a syntax error at the offending character: in
    // {"a": 1,} the closing brace is column 9. Empty text is reported at column 1.
    const Case cases[] = {
        {"{\"a\": 1,\n \"a\": 2}", "duplicate key `a` at line 2, column 4"},
        {"{\"o\": {\"k\": 1, \"k\": 1}}", "duplicate key `k`"},
        {"{} x", "line 1, column 4"},
        {"{\"a\": 1,}", "line 1, column 9"},
        {"", "line 1, column 1"},
    };
    for (const auto& c : cases) {
        auto doc = lib::parse_strict_json(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_NE(doc.error().find(c.message_part), std::string::npos) << c.text << " -> " << doc.error();
        // The library's own exception tag must not reach the reader of the message.
        EXPECT_EQ(doc.error().find("json.exception"), std::string::npos) << doc.error();
    }
    // The number 12 takes columns 7 and 8, so its end is its last digit.
    EXPECT_EQ(lib::parse_strict_json("{\"k\": 12}")->where("/k"), "line 1, column 8");
    // The same key in two different objects is fine, and so is white space after the document.
    EXPECT_TRUE(lib::parse_strict_json("[{\"k\": 1}, {\"k\": 2}] \n\t"));
}

TEST(StrictJson, ObjectReaderNamesMissingKeysAndWrongTypes) {
    // The value of `n` is 2 to the power 32, one more than a u32 can hold.
    auto doc = lib::parse_strict_json("{\"n\": 4294967296, \"t\": \"x\", \"l\": [\"a\", 2], \"o\": {}}");
    ASSERT_TRUE(doc);
    struct Case {
        std::function<void(lib::ObjectReader&)> read;
        const char* failure;
    };
    // A missing key is placed at the end of the object searched: 51 for the whole document, 50 for
    // the empty `o`. A wrong type is placed at the end of the value itself, so the 2 inside `l`
    // gives column 40.
    const Case cases[] = {
        {[](auto& r) { r.text("missing"); }, "missing key `missing` at line 1, column 51"},
        {[](auto& r) { r.u32("n"); }, "invalid type: integer `4294967296`, expected an integer from 0 to 4294967295"},
        {[](auto& r) { r.u32("t"); }, "invalid type: string \"x\""},
        {[](auto& r) { r.texts("l"); }, "invalid type: integer `2`, expected a string at line 1, column 40"},
        {[](auto& r) { r.object("o").text("inner"); }, "missing key `inner` at line 1, column 50"},
        {[](auto& r) { r.object("t"); }, "invalid type: string \"x\", expected an object at line 1, column 26"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh string, since a reader with a recorded failure ignores later
        // reads.
        std::string failure;
        lib::ObjectReader reader(*doc, "", &failure);
        c.read(reader);
        // Only the beginning is compared, so a case may leave out the rest of the message.
        EXPECT_EQ(failure.substr(0, std::string(c.failure).size()), c.failure) << failure;
        EXPECT_FALSE(reader.ok());
    }
    // Successful reads must leave the failure text empty, which is what ok tests.
    std::string failure;
    lib::ObjectReader reader(*doc, "", &failure);
    EXPECT_EQ(reader.text("t"), "x");
    EXPECT_EQ(reader.array_elements("l").size(), 2u);
    EXPECT_TRUE(reader.ok()) << failure;
}

} // namespace
