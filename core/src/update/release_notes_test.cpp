/*
 * Table-driven checks of how changelog text becomes release notes. The first test feeds small
 * texts to note_items, which turns bullet lines and their continuations into items. The second
 * gives release_notes_for a version and a changelog and compares the section it cuts out. The last
 * one runs the same lookup on the built-in changelog with the running version, so a release whose
 * changelog lacks its own section or breaks the fixed format fails here.
 */
#include "update/release_notes.hpp"

#include "app_identity.hpp"

#include <gtest/gtest.h>

namespace {

using Items = std::vector<std::string>;

TEST(NoteItems, FollowTheItemAndContinuationRules) {
    // One row per rule; the name is printed on failure, since all rows share one expectation line.
    struct Case {
        const char* name;
        std::string text;
        Items items;
    };
    const Case cases[] = {
        {"CR LF ends and a two-blank continuation", "- One\r\n  two\r\n- Three\r\n", {"One two", "Three"}},
        {"an indented line before the first item is dropped", "  early\n- One\n", {"One"}},
        {"a hyphen and a blank alone give an empty item", "- \n", {""}},
        {"a hyphen directly followed by text gives nothing", "-One\n", {}},
        {"deeper indentation joins like two blanks", "- One\n     two\n", {"One two"}},
        {"an indented hyphen item joins, hyphen included", "- One\n  - two\n", {"One - two"}},
        {"a continuation of blanks only is ignored", "- One\n    \n", {"One"}},
        {"headings, prose, tabs and single blanks are ignored", "# T\nprose\n\t- tab\n x\n- A\n", {"A"}},
        {"the last line may end without LF", "- A\n- B", {"A", "B"}},
        {"items are trimmed of Unicode white space", "- \xC2\xA0 A \t\n", {"A"}},
        {"an empty text has no items", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(updater::note_items(c.text), c.items) << c.name;
}

TEST(ReleaseNotes, CutTheRunningVersionsSection) {
    struct Case {
        const char* name;
        std::string version;
        std::string changelog;
        // No value means that no notes at all are expected, which is not the same as notes with an
        // empty list.
        std::optional<Items> items;
    };
    // Holds both 0.6.14 and 0.6.1, so a lookup of the shorter version that matched by prefix would
    // return "New line" instead of "Old".
    const std::string log = "# Log\r\n\r\n## 0.6.14\r\n\r\n- New\r\n  line\r\n\r\n## 0.6.1\r\n\r\n- Old\r\n";
    const Case cases[] = {
        {"the newest section ends at the next heading", "0.6.14", log, Items{"New line"}},
        {"the oldest section runs to the end", "0.6.1", log, Items{"Old"}},
        {"0.6.1 is not a prefix match of 0.6.14", "0.6.1", "## 0.6.14\n- New\n", std::nullopt},
        {"trailing blanks and a tab after the heading match", "1.0.0", "## 1.0.0 \t\n- A\n", Items{"A"}},
        {"a blank before the heading does not match", "1.0.0", " ## 1.0.0\n- A\n", std::nullopt},
        {"the first of two equal headings counts", "1.0.0", "## 1.0.0\n- A\n## 1.0.0\n- B\n", Items{"A"}},
        {"\"##\" without a blank does not end the section", "1.0.0", "## 1.0.0\n- A\n##x\n- B\n", Items{"A", "B"}},
        {"a section of prose only gives nothing", "1.0.0", "## 1.0.0\nJust words.\n", std::nullopt},
        {"a missing version gives nothing", "2.0.0", log, std::nullopt},
    };
    for (const auto& c : cases) {
        auto notes = updater::release_notes_for(c.version, c.changelog);
        // This has to stop the test on a mismatch: the block below dereferences c.items whenever
        // notes has a value.
        ASSERT_EQ(notes.has_value(), c.items.has_value()) << c.name;
        if (notes) {
            EXPECT_EQ(notes->items, *c.items) << c.name;
            EXPECT_EQ(notes->version, c.version) << c.name;
        }
    }
}

TEST(ReleaseNotes, TheBuiltInChangelogHasTheRunningVersionInItsFixedFormat) {
    auto text = updater::changelog_text();
    ASSERT_TRUE(text.starts_with("# ")) << "a title line first";
    EXPECT_TRUE(text.ends_with("\r\n"));
    // Visits each LF in turn, stepping one past the last hit. The test for at > 0 comes first, so
    // a LF at index 0 fails instead of reading before the text.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string_view::npos; ++at)
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "every line ends with CR LF";
    auto notes = updater::release_notes_for(lib::APP_VERSION);
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->items.empty()) << "a release has at least one note";
    for (const auto& item : notes->items) EXPECT_FALSE(item.empty());
    // Compares the dumped text, so the order of the keys is fixed along with their values.
    EXPECT_EQ(updater::serialize_release_notes({"0.6.14", {"A"}}).dump(), R"({"version":"0.6.14","items":["A"]})");
}

} // namespace
