/*
 * Checks ScratchFile and LineReader on real temporary folders. Appended bytes must come back by
 * offset while the folder stays empty, and lines read through a small buffer must equal those
 * text_lines finds in the whole text. A line limit of 16 sends even short texts down the path for
 * long lines, so the loop joins pieces until one reports the end of its line.
 */
#include "diagnostics/game_logs.hpp"
#include "diagnostics/scratch_file.hpp"
#include "temp_env.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace diagnostics;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

ScratchFile scratch_with(const fs::path& folder, std::string_view text) {
    auto file = ScratchFile::create(folder);
    EXPECT_TRUE(file.has_value());
    EXPECT_TRUE(file->append(text));
    return std::move(*file);
}

} // namespace

TEST(ScratchFile, LeavesNothingInItsFolder) {
    TempDir dir;
    {
        auto file = scratch_with(dir.path(), "hello ");
        ASSERT_TRUE(file.append("world"));
        EXPECT_EQ(file.size(), 11u);
        std::string read;
        // Asks for 100 bytes where 11 - 6 = 5 remain: a read cut short by the end of the file
        // succeeds.
        ASSERT_TRUE(file.read_at(6, 100, read));
        EXPECT_EQ(read, "world");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(ScratchFile::create(dir.path() / "missing"));
}

// The reader gives the lines text_lines gives; a line longer than its limit comes in pieces that end before
// a whole character and never split a carriage return from its line feed.
TEST(ScratchFile, LinesAsTextLinesGivesThem) {
    TempDir dir;
    const std::string euros = [] {
        std::string text;
        for (int i = 0; i < 40; ++i)
            text += "\xe2\x82\xac"; // three bytes each
        return text;
    }();
    const std::vector<std::string> texts = {
        "",
        "one\ntwo\r\nthree",
        "a\n\nb\n",
        "\r\n\r\n",
        std::string(63, 'x') + "\r\n" + std::string(64, 'y') + "\n",
        euros + "\n" + euros,
    };
    for (const auto& text : texts) {
        auto file = scratch_with(dir.path(), text);
        LineReader reader(file, 16);
        std::vector<std::string> lines;
        std::string line;
        while (auto next = reader.next()) {
            line += next->text;
            // Twice the limit of 16, the most the reader's buffer is meant to hold.
            EXPECT_LE(next->text.size(), 32u);
            EXPECT_EQ(next->text.find('\n'), std::string_view::npos);
            // A piece ending in a carriage return could be cut off from its line feed, and the
            // return would then stay in the joined line.
            if (!next->text.empty() && !next->ends) {
                EXPECT_NE(next->text.back(), '\r');
            }
            if (next->ends) {
                lines.push_back(std::move(line));
                line.clear();
            }
        }
        EXPECT_FALSE(reader.error());
        std::vector<std::string> expected;
        for (auto l : text_lines(text))
            expected.emplace_back(l);
        EXPECT_EQ(lines, expected) << text;
    }
    // The pieces of the long line of euro signs each hold whole characters.
    auto file = scratch_with(dir.path(), euros);
    LineReader reader(file, 16);
    while (auto next = reader.next()) {
        EXPECT_EQ(next->text.size() % 3, 0u);
        // Only a text of all 120 bytes may call itself whole.
        EXPECT_EQ(next->whole, next->text.size() == euros.size());
    }
}
