/*
 * Runs short literal texts and large generated ones through both JSON parsers, the object reader
 * and the depth measure, and compares values, messages and places. The expected lines and columns
 * are counted by hand from the literals, so moving one space in an input means counting again. A
 * value's place is that of its last byte, not its first. The nesting tests share a helper that
 * builds a text of a given depth, and one of them also watches the memory peak of the process.
 */
#include "util/strict_json.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

TEST(StrictJson, ReadsADocumentAndKnowsWhereEachValueEnds) {
    auto doc = util::parse_strict_json("{\n  \"a\": [1, \"x\"],\n  \"b\": {\"c\": null}\n}");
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
    // The columns point at the byte where reading fails: the closing quote of the second `a`, the
    // stray `x`, the brace after the trailing comma. An empty text has no byte to point at and
    // still reports column 1.
    const Case cases[] = {
        {"{\"a\": 1,\n \"a\": 2}", "duplicate key `a` at line 2, column 4"},
        {"{\"o\": {\"k\": 1, \"k\": 1}}", "duplicate key `k`"},
        {"{} x", "line 1, column 4"},
        {"{\"a\": 1,}", "line 1, column 9"},
        {"", "line 1, column 1"},
    };
    for (const auto& c : cases) {
        auto doc = util::parse_strict_json(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_NE(doc.error().find(c.message_part), std::string::npos) << c.text << " -> " << doc.error();
        // The library's own exception prefix must not reach the message.
        EXPECT_EQ(doc.error().find("json.exception"), std::string::npos) << doc.error();
    }
    // A number has no closing mark, so its end shows only at the byte after it; the place must
    // still be the last digit, column 8, not the brace at 9.
    EXPECT_EQ(util::parse_strict_json("{\"k\": 12}")->where("/k"), "line 1, column 8");
    // The same key in two different objects is fine, and so is white space after the document.
    EXPECT_TRUE(util::parse_strict_json("[{\"k\": 1}, {\"k\": 2}] \n\t"));
}

TEST(StrictJson, ObjectReaderNamesMissingKeysAndWrongTypes) {
    // 4294967296 is 2^32, one more than a std::uint32_t can hold. The whole text is 51 bytes long
    // and the empty object closes at column 50, which is why a missing key is placed at 51 in the
    // root and at 50 inside "o".
    auto doc = util::parse_strict_json("{\"n\": 4294967296, \"t\": \"x\", \"l\": [\"a\", 2], \"o\": {}}");
    ASSERT_TRUE(doc);
    struct Case {
        std::function<void(util::ObjectReader&)> read;
        const char* failure;
    };
    const Case cases[] = {
        {[](auto& r) { r.text("missing"); }, "missing key `missing` at line 1, column 51"},
        {[](auto& r) { r.u32("n"); }, "invalid type: integer `4294967296`, expected an integer from 0 to 4294967295"},
        {[](auto& r) { r.u32("t"); }, "invalid type: string \"x\""},
        {[](auto& r) { r.texts("l"); }, "invalid type: integer `2`, expected a string at line 1, column 40"},
        {[](auto& r) { r.object("o").text("inner"); }, "missing key `inner` at line 1, column 50"},
        {[](auto& r) { r.object("t"); }, "invalid type: string \"x\", expected an object at line 1, column 26"},
    };
    // A reader keeps its first failure, so each case needs its own string and reader. Only the
    // start of the message is compared, because some cases leave out the place.
    for (const auto& c : cases) {
        std::string failure;
        util::ObjectReader reader(*doc, "", &failure);
        c.read(reader);
        EXPECT_EQ(failure.substr(0, std::string(c.failure).size()), c.failure) << failure;
        EXPECT_FALSE(reader.ok());
    }
    std::string failure;
    util::ObjectReader reader(*doc, "", &failure);
    EXPECT_EQ(reader.text("t"), "x");
    EXPECT_EQ(reader.array_elements("l").size(), 2u);
    EXPECT_TRUE(reader.ok()) << failure;
}

} // namespace

namespace {

// Even levels open an array and odd ones an object, so depth 3 gives `[{"k":[1]}]`. The closing
// loop runs from the innermost level outwards with the same parity test, which keeps the brackets
// matched.
std::string nested(std::size_t depth, std::string_view inner = "1") {
    std::string text;
    text.reserve(depth * 2 + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += (i % 2 == 0) ? "[" : "{\"k\":";
    text += inner;
    for (std::size_t i = depth; i-- > 0;) text += (i % 2 == 0) ? "]" : "}";
    return text;
}

// On Linux ru_maxrss is in KiB. It is a high-water mark of the whole process and never falls, so a
// difference of two readings shows only growth past the earlier peak.
long peak_memory_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(StrictJson, NestingBeyondTheBoundIsRefusedWithItsPlaceAndLittleMemory) {
    EXPECT_TRUE(util::parse_strict_json(nested(util::max_json_depth))) << "the bound itself is accepted";
    EXPECT_TRUE(util::parse_bounded_json(nested(util::max_json_depth)));
    const long before = peak_memory_kib();
    for (std::size_t depth : {util::max_json_depth + 1, std::size_t{30000}, std::size_t{200000}}) {
        auto strict = util::parse_strict_json(nested(depth));
        ASSERT_FALSE(strict) << depth;
        // 256 accepted levels are 128 pairs of `[{"k":`, 6 bytes each, or 768 bytes; level 257
        // opens at column 769. The column is the same for all three depths because reading stops
        // there.
        EXPECT_EQ(strict.error(), "nesting deeper than 256 levels at line 1, column " +
                                      std::to_string(util::max_json_depth / 2 * 6 + 1));
        auto bounded = util::parse_bounded_json(nested(depth));
        ASSERT_FALSE(bounded) << depth;
        EXPECT_EQ(bounded.error(), "nesting deeper than 256 levels");
    }
    // Reading 200,000 levels whole took gigabytes; refusing them costs about the text.
    EXPECT_LT(peak_memory_kib() - before, 64 * 1024) << "KiB more at the peak";
}

TEST(StrictJson, LongDocumentsKeepEveryPlaceAndRefuseLateRepeats) {
    std::string text = "{\"objects\": [\n";
    for (int i = 0; i < 40000; ++i) text += "  \"obj/" + std::to_string(i) + ".o\",\n";
    text += "  \"last.o\"\n], \"keys\": {";
    for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"end\": true}}";
    auto doc = util::parse_strict_json(text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->value["objects"].size(), 40001u);
    EXPECT_EQ(doc->value["keys"]["k19999"], 19999);
    EXPECT_EQ(doc->value["keys"].begin().key(), "k0") << "members keep the order of the text";
    EXPECT_EQ(doc->where("/objects/39999"), "line 40001, column 15");
    EXPECT_EQ(doc->where("/objects/40000"), "line 40002, column 10");

    auto repeated = text;
    // The text ends in two braces; inserting before both puts the repeat inside "keys", far from
    // the first `k7`.
    repeated.insert(repeated.size() - 2, ", \"k7\": 0");
    auto refused = util::parse_strict_json(repeated);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().substr(0, 31), "duplicate key `k7` at line 4000") << refused.error();
}

TEST(StrictJson, DepthOfAnyValueIsMeasuredWithoutRecursion) {
    // The library's plain parse sets no bound on depth, so it can make the value that the bounded
    // readers would refuse.
    auto deep = nlohmann::ordered_json::parse(nested(100000));
    EXPECT_TRUE(util::nested_deeper_than(deep, util::max_json_depth));
    struct Case {
        std::string text;
        std::size_t limit;
        bool deeper;
    };
    // An empty array already counts as one level. In the last case "b" reaches depth 4 (the object
    // and three arrays), and the shallow "a" before it must not settle the answer.
    const Case cases[] = {
        {"1", 0, false},        {"[]", 0, true},         {"[]", 1, false},
        {"[1, [2, {}]]", 2, true}, {"[1, [2, {}]]", 3, false}, {"{\"a\": [], \"b\": [[[]]]}", 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::nested_deeper_than(nlohmann::ordered_json::parse(c.text), c.limit), c.deeper) << c.text;
}

TEST(BoundedJson, AZeroByteIsNotTheEndOfTheText) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length, where a plain C string would end at the first zero
    // byte. The library's lexer takes a zero byte for the end of input, so `{}` followed by one
    // could otherwise pass as a whole document.
    for (auto text : {"{}\0"sv, "{}\0garbage"sv, "[1,\0 2]"sv, "\0"sv, "0\t \t\0 \b \t\0\0\0"sv}) {
        EXPECT_FALSE(util::parse_bounded_json(text)) << text.size();
        EXPECT_FALSE(util::parse_strict_json(text)) << text.size();
    }
    EXPECT_TRUE(util::parse_bounded_json("{} \n"sv));
    EXPECT_TRUE(util::parse_strict_json("{} \n"sv));
}

} // namespace
