/*
 * Checks how content records are read and written, mostly by tables whose rows carry a name that
 * is printed on failure. Parser rows give an input, whether it is accepted and the fields expected
 * from it; a refused input is not looked at further. The scanner is run over whole outputs, then
 * byte by byte and with a small limit. Written JSON is compared as exact text, so member order
 * and, for the manifest, indentation are fixed too.
 */
#include "content/dlc_records.hpp"

#include <gtest/gtest.h>

namespace {

using dlc::ContentKind;

// The expected fields default to what a ToolReport holds when a member is absent, so a row states
// only what differs. {"ok":false} needs no more than the two flags, for example.
struct ReportCase {
    const char* name;
    std::string line;
    bool readable = false;
    bool ok = false;
    std::string display_name = {};
    std::string error = {};
    std::optional<ContentKind> kind = std::nullopt;
};

TEST(ToolReport, ReadingRules) {
    // Accepted inputs come first, then refused ones. Null is accepted for `kind` but not for the
    // two texts, and a repeated key is refused even when both values are equal. The array that is
    // too long has five elements for four fields.
    const std::vector<ReportCase> cases = {
        {"all four members", R"({"ok":true,"display_name":"Map Pack","error":"","kind":"none"})", true, true,
         "Map Pack", "", ContentKind::None},
        {"only ok, false", R"({"ok":false})", true, false, "", "", std::nullopt},
        {"an error text", R"({"ok":false,"error":"disk full"})", true, false, "", "disk full", std::nullopt},
        {"kind null", R"({"ok":true,"kind":null})", true, true, "", "", std::nullopt},
        {"kind as an object", R"({"ok":true,"kind":{"dusk_warden":null}})", true, true, "", "",
         ContentKind::DuskWarden},
        {"unknown members ignored", R"({"ok":true,"future":[1,2],"kind":"characters"})", true, true, "", "",
         ContentKind::Characters},
        {"white space after", "{\"ok\":true}  \t\r", true, true},
        {"the array form", R"([true,"Pack","","dusk_warden"])", true, true, "Pack", "",
         ContentKind::DuskWarden},
        {"a short array", R"([false])", true, false},
        {"no ok", R"({"display_name":"x"})", false},
        {"ok not a boolean", R"({"ok":"true"})", false},
        {"display_name null", R"({"ok":true,"display_name":null})", false},
        {"error null", R"({"ok":true,"error":null})", false},
        {"an unknown kind", R"({"ok":true,"kind":"maps"})", false},
        {"a kind object with a value", R"({"ok":true,"kind":{"none":1}})", false},
        {"a kind object with two names", R"({"ok":true,"kind":{"none":null,"characters":null}})", false},
        {"ok twice", R"({"ok":true,"ok":false})", false},
        {"kind twice", R"({"ok":true,"kind":"none","kind":"none"})", false},
        {"text after the object", R"({"ok":true} x)", false},
        {"an empty array", "[]", false},
        {"an array too long", R"([true,"","",null,1])", false},
        {"not JSON", "{ok}", false},
    };
    for (const auto& c : cases) {
        auto report = dlc::parse_tool_report(c.line);
        // A mismatch ends the whole test here, so later rows do not run; the EXPECT checks below
        // let the loop go on.
        ASSERT_EQ(report.has_value(), c.readable) << c.name;
        if (!report) continue;
        EXPECT_EQ(report->ok, c.ok) << c.name;
        EXPECT_EQ(report->display_name, c.display_name) << c.name;
        EXPECT_EQ(report->error, c.error) << c.name;
        EXPECT_EQ(report->kind, c.kind) << c.name;
    }
}

TEST(ContentKind, UnknownNamesListTheThree) {
    // The literal becomes a JSON string, so this takes the path for a kind given as text.
    auto refused = dlc::read_content_kind("maps");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("`dusk_warden`, `characters`, `none`"), std::string::npos)
        << refused.error();
    // No kind is JSON null, while ContentKind::None is the text "none"; the two must not be mixed
    // up.
    EXPECT_EQ(dlc::kind_json(std::nullopt), nullptr);
    EXPECT_EQ(dlc::kind_json(ContentKind::Characters), "characters");
}

struct LineCase {
    const char* name;
    std::string output;
    std::optional<std::string> line;
};

TEST(AnswerLine, FirstLineThatBeginsWithABrace) {
    // In the first row two lines begin with a brace and the earlier one wins. In the last row each
    // empty line has its line feed as its first byte, so it is no candidate and the scan starts
    // afresh after it. The stray byte matters only inside the answer: that line is found, but
    // finish refuses it.
    const std::vector<LineCase> cases = {
        {"after progress lines", "installing...\n50%\n{\"ok\":true}\n{\"ok\":false}\n", "{\"ok\":true}"},
        {"last line without a line feed", "x\n{\"ok\":true}", "{\"ok\":true}"},
        {"CR LF", "x\r\n{\"ok\":true}\r\nmore\r\n", "{\"ok\":true}"},
        {"a blank before the brace", " {\"ok\":true}\n", std::nullopt},
        {"no output", "", std::nullopt},
        {"a stray byte on another line", "bad \xff byte\n{\"ok\":true}\n", "{\"ok\":true}"},
        {"a stray byte after the answer", "{\"ok\":true}\n\xfe\n", "{\"ok\":true}"},
        {"a stray byte in the answer", "{\"ok\":true,\"display_name\":\"\xff\"}\n", std::nullopt},
        {"an empty line first", "\n\n{}\n", "{}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dlc::find_answer_line(c.output), c.line) << c.name;
}

TEST(AnswerLine, ArrivingInPiecesAndTooLong) {
    // Split at every byte, as a pipe may deliver it.
    const std::string output = "progress\r\nmore\n{\"ok\":true,\"kind\":\"none\"}\r\ntail";
    dlc::AnswerScanner scanner;
    // Each view covers one loop variable and is valid only during the call, so this also shows
    // that the scanner copies what it keeps.
    for (char c : output)
        scanner.feed({&c, 1});
    // The CR and its LF came in separate calls: the CR was stored first and dropped when the line
    // ended. "tail" came after the answer and is ignored.
    EXPECT_EQ(scanner.finish(), "{\"ok\":true,\"kind\":\"none\"}");

    // Chatter of any length before the answer is not kept; an answer line over the limit is no answer.
    dlc::AnswerScanner limited(16);
    // The limit counts the answer line alone: its 11 bytes fit into 16, although 1000 other bytes
    // come before it.
    limited.feed(std::string(1000, 'x') + "\n{\"ok\":true}\n");
    EXPECT_EQ(limited.finish(), "{\"ok\":true}");
    dlc::AnswerScanner overlong(16);
    // This line has 48 bytes and arrives in one piece, so it is over the limit before anything is
    // stored.
    overlong.feed("{\"ok\":true,\"display_name\":\"longer than sixteen\"}\n");
    EXPECT_EQ(overlong.finish(), std::nullopt);
}

TEST(PatchManifest, ReadingRulesAndForm) {
    // `readable` has no default, unlike the fields after it, so that each row states it.
    struct Case {
        const char* name;
        std::string text;
        bool readable;
        std::vector<std::string> packages = {};
        std::optional<ContentKind> kind = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"whole",
         R"({"StoneGame.xxx":"g","runtime":"r","packages":["a","b"],"kind":"dusk_warden"})",
         true,
         {"a", "b"},
         ContentKind::DuskWarden},
        {"no packages", R"({"StoneGame.xxx":"g","runtime":"r","kind":"none"})", true, {}, ContentKind::None},
        {"no kind", R"({"StoneGame.xxx":"g","runtime":"r"})", true},
        {"the array form", R"(["g","r",["a"],"characters"])", true, {"a"}, ContentKind::Characters},
        {"no runtime", R"({"StoneGame.xxx":"g","packages":[]})", false},
        {"a short array", R"(["g"])", false},
        {"a key twice", R"({"StoneGame.xxx":"g","runtime":"r","runtime":"r"})", false},
        {"a package that is no text", R"({"StoneGame.xxx":"g","runtime":"r","packages":[1]})", false},
        {"text after", R"({"StoneGame.xxx":"g","runtime":"r"}])", false},
    };
    for (const auto& c : cases) {
        auto manifest = dlc::parse_patch_manifest(c.text);
        ASSERT_EQ(manifest.has_value(), c.readable) << c.name;
        if (!manifest) continue;
        // The accepted rows all use "g" as the game text, so it needs no column of its own.
        EXPECT_EQ(manifest->game, "g") << c.name;
        EXPECT_EQ(manifest->packages, c.packages) << c.name;
        EXPECT_EQ(manifest->kind, c.kind) << c.name;
    }

    EXPECT_EQ(dlc::manifest_text({"abc", "10:20", {"one", "two"}, ContentKind::DuskWarden}),
              "{\n  \"StoneGame.xxx\": \"abc\",\n  \"runtime\": \"10:20\",\n  \"packages\": [\n    \"one\",\n"
              "    \"two\"\n  ],\n  \"kind\": \"dusk_warden\"\n}");
    // An empty package list stays on one line as [], and ContentKind::None is written as a text,
    // not as null.
    EXPECT_EQ(dlc::manifest_text({"a", "b", {}, ContentKind::None}),
              "{\n  \"StoneGame.xxx\": \"a\",\n  \"runtime\": \"b\",\n  \"packages\": [],\n  \"kind\": "
              "\"none\"\n}");
    // What manifest_text writes must be accepted by the strict parser again, with the kind
    // unchanged.
    auto back = dlc::parse_patch_manifest(dlc::manifest_text({"a", "b", {"p"}, ContentKind::Characters}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, ContentKind::Characters);
}

TEST(DlcEntries, CampaignStatusAndInstalledPacks) {
    auto entries = dlc::dlc_entries(dlc::DlcStatus::NeedsRuntime, {"ironwatchPack"});
    dlc::DlcState state;
    state.entries = entries;
    state.other_packages = 2;
    // The second name is not UTF-8. Its byte 0xff comes out as the three bytes of U+FFFD, which
    // stand in an ordinary literal below because raw strings do not read escapes.
    state.packages = {"A", "bad\xff"};
    // Only one of the two flags is set, so exchanging them in the output would fail the test.
    state.dusk_warden = true;
    EXPECT_EQ(
        dlc::to_json(state).dump(),
        R"({"entries":[{"id":"duskWarden","status":"needsRuntime"},{"id":"ironwatchPack","status":"installed"},)"
        R"({"id":"emberTide","status":"notInstalled"},{"id":"wildReach","status":"notInstalled"},)"
        R"({"id":"rivalSurge","status":"notInstalled"}],"otherPackages":2,"packages":["A","bad)"
        "\xef\xbf\xbd"
        R"("],"duskWarden":true,"duskWardenPlayable":false})");
}

} // namespace
