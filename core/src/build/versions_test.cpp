/*
 * Tests recognition of a game copy from the bottom up: registry text, digest lookup, XEX header,
 * language file names, the full check, and at last the commands that reach it through the
 * dispatcher. The fixture builders write synthetic executables, folders and disc images into a
 * temporary folder, and the results are compared with literal answers. Expected values therefore
 * tie three things together: the bytes the builders write, the digests in the embedded fixture
 * registry, and the JSON text. A change to one of them has to be carried into the other two. The
 * first registry test alone reads the real versions.toml from the source tree.
 */
#include "build/versions.hpp"

#include "fake_host.hpp"
#include "game_fixtures.hpp"
#include "app/dispatcher.hpp"
#include "platform/folders.hpp"
#include "util/sha256.hpp"
#include "temp_env.hpp"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using versions::CheckStatus;

// Expected as `imageSha256` when the header size lies past the end of the file, so that no byte is
// left to hash.
constexpr const char* EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Has to equal the `world` entry of the fixture registry, which the tests look up with it.
constexpr const char* WORLD_SHA256 = "9b8e0958c2f78a1ed0dc066e43520d9d6d5a61c54695f603a949d26390f4d54b";
// Has to stay out of the fixture registry. The same digest is spelled out as `xexSha256` in the
// unsupportedVersion answer of the game check.
constexpr const char* UNKNOWN_SHA256 = "3b3f0f77058203819de429f0d61124fee561f7ae8c3343d5df33b1d4e14bd072";

// The span only views the string's characters, so the string must outlive it. Passing a temporary
// is fine within one call expression but not for a stored span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Whether a text is `length` characters, each one of `alphabet`.
bool made_of(const std::string& text, std::size_t length, std::string_view alphabet) {
    // The length is compared first because the search alone would accept a shorter text, even an
    // empty one.
    return text.size() == length && text.find_first_not_of(alphabet) == std::string::npos;
}

// Puts the real folder in place of "{dir}" in the expected answers. `from` must not be empty,
// since an empty text is found at every position and the loop would not move past it.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` itself is
    // not replaced again. With "{dir}/game" and "/tmp/x" the match at 0 is swapped and the next
    // search starts at 6.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// --- Registry ------------------------------------------------------------------------------------------------

TEST(Registry, TheShippedTextHasTheKnownEditionsAndItsLayout) {
    // Read from the source tree because the text built into the test program is the fixture
    // registry, not this one.
    std::string text = read_file(fs::path(ORVAN_SOURCE_DIR) / "core/data/versions.toml");
    // Looks at the byte before each line feed. The `at > 0` part comes first so that a line feed
    // at byte 0 fails the assertion instead of reading before the text.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "every line ends in CR LF; not the one at byte " << at;
    // Three line ends in a row: the first closes the last written line and the other two are the
    // empty lines.
    EXPECT_TRUE(text.ends_with("\r\n\r\n\r\n")) << "two empty lines close the text";

    auto registry = versions::parse_registry(text);
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_EQ(registry->title_id, "3E7B19C4");
    // Has to be an ASSERT, because the code below indexes entries 0 to 2 and would read past the
    // vector if there were fewer.
    ASSERT_EQ(registry->versions.size(), 3u);
    const std::pair<const char*, const char*> editions[] = {{"world", "World"}, {"spain", "España"}, {"latam", "Latinoamérica"}};
    // The three editions share one manifest, named after the media id of the first entry, so World
    // has to stay first in the text.
    const std::string world_manifest = "runtime/orvan_" + registry->versions[0].media_id + ".toml";
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& v = registry->versions[i];
        EXPECT_EQ(v.id, editions[i].first);
        EXPECT_EQ(v.name, editions[i].second);
        // Upper-case digits for the media id and lower-case ones for the digest are a layout rule
        // of the text. The digest lookup itself ignores case.
        EXPECT_TRUE(made_of(v.media_id, 8, "0123456789ABCDEF")) << v.media_id;
        EXPECT_TRUE(made_of(v.xex_sha256, 64, "0123456789abcdef")) << v.xex_sha256;
        EXPECT_EQ(v.manifest, world_manifest);
    }
    // Searched in the raw text because the parser skips this table and leaves no trace of it in
    // the Registry.
    EXPECT_NE(text.find("[moltenvk]"), std::string::npos);
}

TEST(Registry, ReadsTablesAndArraysAndIgnoresWhatItDoesNotKnow) {
    // Unknown names appear at three levels here: a top-level key, a key inside a version and a
    // whole table. None of them may make the parse fail.
    auto registry = versions::parse_registry(R"(
title_id = "3e7b19c4"
other = 1
[[versions]]
id = "a"
name = "A"
media_id = "00000001"
xex_sha256 = "aa"
manifest = "m.toml"
note = "ignored"
[moltenvk]
version = "1"
)");
    ASSERT_TRUE(registry) << registry.error();
    // The title id is kept as written. Case is ignored later, when the check compares it with the
    // executable's id.
    EXPECT_EQ(registry->title_id, "3e7b19c4");
    ASSERT_EQ(registry->versions.size(), 1u);
    EXPECT_EQ(registry->versions[0].manifest, "m.toml");

    // Both forms may be mixed in one list. An array gives its five values by position: id, name,
    // media_id, xex_sha256, manifest.
    auto arrays = versions::parse_registry(R"(
title_id = "3E7B19C4"
versions = [["a", "A", "00000001", "aa", "m.toml"], { id = "b", name = "B", media_id = "2", xex_sha256 = "bb", manifest = "n" }]
)");
    ASSERT_TRUE(arrays) << arrays.error();
    ASSERT_EQ(arrays->versions.size(), 2u);
    EXPECT_EQ(arrays->versions[0].xex_sha256, "aa");
    EXPECT_EQ(arrays->versions[1].id, "b");
}

TEST(Registry, RefusesTextsWithoutEveryRequiredValue) {
    // Lacks `manifest` on purpose, so that a case can leave it out, append it with a wrong type,
    // or append a good one to isolate another fault.
    const std::string version = "[[versions]]\nid = \"a\"\nname = \"A\"\nmedia_id = \"1\"\nxex_sha256 = \"aa\"\n";
    // `mentions` is a part of the message that points to the fault: the key's name, the list
    // index, the wrong length or the line of a syntax error. The rest of the wording is free to
    // change.
    struct Case {
        std::string text;
        const char* mentions;
    } cases[] = {
        {"title_id = \"3E7B19C4\"\n" + version, "manifest"},
        {"title_id = \"3E7B19C4\"\n" + version + "manifest = 3\n", "manifest"},
        {version + "manifest = \"m\"\n", "title_id"},
        {"title_id = \"3E7B19C4\"\n", "versions"},
        {"title_id = \"3E7B19C4\"\nversions = [[\"a\", \"A\", \"1\", \"aa\"]]\n", "invalid length 4"},
        {"title_id = \"3E7B19C4\"\nversions = [1]\n", "versions[0]"},
        {"title_id = = \"3E7B19C4\"\n", "line 1"},
    };
    for (const auto& c : cases) {
        auto registry = versions::parse_registry(c.text);
        ASSERT_FALSE(registry) << c.text;
        EXPECT_NE(registry.error().find(c.mentions), std::string::npos) << registry.error();
    }
}

TEST(Registry, TheBuiltInTextOfTheTestsIsTheFixtureRegistry) {
    auto registry = versions::load_registry();
    EXPECT_EQ(registry.title_id, "3E7B19C4");
    auto world = versions::find_known_version(registry, WORLD_SHA256);
    ASSERT_TRUE(world);
    EXPECT_EQ(world->id, "world");
    // The fixture's digests are those of the editions the builders write.
    for (auto [edition, id] : {std::pair{Edition::World, "world"}, {Edition::Spain, "spain"}, {Edition::Latam, "latam"}}) {
        // The digest is computed from the bytes the builder writes now. If make_xex or an
        // edition's layout changes, this lookup fails and the fixture registry needs new digests.
        auto found = versions::find_known_version(registry, sha256::hex_digest(make_xex(edition_xex(edition))));
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(found->id, id);
    }
    EXPECT_FALSE(versions::find_known_version(registry, UNKNOWN_SHA256));
}

TEST(Registry, LookupIgnoresCaseButNotLength) {
    const std::string digest(64, 'a');
    // Two entries share a digest, so the test can tell that the search goes in registry order and
    // stops at the first match.
    versions::Registry registry{"3E7B19C4",
                                {{"first", "F", "1", digest, "m"}, {"second", "S", "2", digest, "m"}, {"b", "B", "3", std::string(64, 'b'), "m"}}};
    struct Case {
        std::string digest;
        const char* found;
    } cases[] = {
        {std::string(64, 'A'), "first"}, // the earlier of two equal entries
        {std::string(64, 'B'), "b"},
        {std::string(63, 'a'), nullptr},
        {std::string(65, 'a'), nullptr},
        {"", nullptr},
    };
    // The digests of 63 and 65 characters differ from a known one in length alone, so they show
    // that a matching prefix is not enough.
    for (const auto& c : cases) {
        auto found = versions::find_known_version(registry, c.digest);
        if (c.found) {
            ASSERT_TRUE(found) << c.digest;
            EXPECT_EQ(found->id, c.found);
        } else {
            EXPECT_FALSE(found) << c.digest;
        }
    }
}

// --- XEX header ----------------------------------------------------------------------------------------------

TEST(XexHeader, ReadsTheIdsOrRefusesTheHeader) {
    // The file is 0x100 bytes long while its header size says 0x3000. The parser reports that size
    // as it stands and does not hold it against the bytes it was given.
    XexLayout good;
    good.media_id = 0xABCD;
    good.title_id = 0x12345678;
    good.header_size = 0x3000;
    good.size = 0x100;
    // Equals 56: 24 bytes of fixed header, three table entries of 8 bytes up to 48, and 8 more. A
    // record of 16 bytes there ends at 72, well inside the 256 bytes of data.
    const std::uint32_t record = 24 + 8 * 3 + 8; // two extra entries before the execution-info one

    // Takes the layout by value, so a change made for one case does not leak into the next.
    auto with = [](XexLayout layout, const std::function<void(XexLayout&)>& change) {
        change(layout);
        return make_xex(layout);
    };
    auto extra = [](XexLayout& s) { s.extra_entries = {{0x00010001, 5}, {0x00020002, 6}}; };
    // The limits are tried on both sides. A record at 0x100 - 16 = 240 ends at 256 and fits; one
    // at 241 ends at 257 and does not. At 0xFFFFFFF0 the end would wrap to 0 in 32 bits, so the
    // bounds test must not add in that width. A cut at 24 + 16 + 4 = 44 bytes keeps the third
    // entry's key but loses its value. A huge count is accepted because the execution info is
    // found before the data ends.
    struct Case {
        const char* what;
        std::string bytes;
        bool usable;
    } cases[] = {
        {"a good header", make_xex(good), true},
        {"entries before the execution info", with(good, extra), true},
        {"a count larger than the data", with(good, [](XexLayout& s) { s.entry_count = 0xFFFFFFFF; }), true},
        {"a record ending exactly at the end", with(good, [](XexLayout& s) { s.execution_info_offset = 0x100 - 16; }), true},
        {"23 bytes", make_xex(good).substr(0, 23), false},
        {"another magic", "XEX1" + make_xex(good).substr(4), false},
        {"a count of 0", with(good, [](XexLayout& s) { s.entry_count = 0; }), false},
        {"no execution info", with(good, [](XexLayout& s) { s.execution_info = false; s.extra_entries = {{1, 2}}; }), false},
        {"a record ending past the data", with(good, [](XexLayout& s) { s.execution_info_offset = 0x100 - 15; }), false},
        {"a record far beyond the data", with(good, [](XexLayout& s) { s.execution_info_offset = 0xFFFFFFF0; }), false},
        {"the entry's value cut off", with(good, extra).substr(0, 24 + 8 * 2 + 4), false},
        {"only the count examined", with(good, [&](XexLayout& s) { extra(s); s.entry_count = 2; }), false},
        {"a first execution info pointing outside",
         with(good, [&](XexLayout& s) { s.extra_entries = {{0x00040006, 0x7FFFFFFF}}; s.execution_info_offset = record; }), false},
    };
    // In the last case the first execution-info entry points outside and a later one is good, yet
    // the header is refused: the first one found decides and there is no second try.
    for (const auto& c : cases) {
        auto info = versions::parse_xex_header(bytes_of(c.bytes));
        ASSERT_EQ(info.has_value(), c.usable) << c.what;
        if (!info) continue;
        EXPECT_EQ(info->media_id, 0xABCDu) << c.what;
        EXPECT_EQ(info->title_id, 0x12345678u) << c.what;
        EXPECT_EQ(info->header_size, 0x3000u) << c.what;
    }
}

TEST(Languages, CodesComeFromExactlyNamedFiles) {
    // The prefix and the ending are matched with case, while the part between them is put in upper
    // case for ASCII letters only, so "é" stays as it is. An empty part is still a code, which
    // differs from no code at all.
    struct Case {
        const char* name;
        const char* code; // nullptr: not a language file
    } cases[] = {
        {"Coalesced_int.bin", "INT"}, {"Coalesced_Pt-br.bin", "PT-BR"}, {"Coalesced_.bin", ""},
        {"Coalesced_é.bin", "é"},     {"coalesced_INT.bin", nullptr},  {"Coalesced_int.BIN", nullptr},
        {"Coalesced.bin", nullptr},   {"Coalesced_INT.bin.bak", nullptr}, {"Coalesced_bin", nullptr},
    };
    for (const auto& c : cases) {
        auto code = versions::language_from_file_name(c.name);
        if (c.code) {
            ASSERT_TRUE(code) << c.name;
            EXPECT_EQ(*code, c.code);
        } else {
            EXPECT_FALSE(code) << c.name;
        }
    }
    // "pol" and "POL" give the same code and both stay in the result: the list is sorted but not
    // freed of duplicates. The entry whose flag is true counts like the others.
    std::vector<disc_image::DirEntry> entries = {{"Coalesced_pol.bin", 0, 0, false}, {"Coalesced_FRA.bin", 0, 0, true},
                                                 {"other", 0, 0, false},             {"Coalesced_POL.bin", 0, 0, false}};
    EXPECT_EQ(versions::collect_disc_languages(entries), (std::vector<std::string>{"FRA", "POL", "POL"}));
}

// --- The game check --------------------------------------------------------------------------------------------

class GameCheckTest : public ::testing::Test {
protected:
    TempDir dir;
    versions::Registry registry = versions::load_registry();

    // Compares the serialised text rather than the struct, so the order of the fields and the
    // absence of those a status does not carry are tested too.
    std::string check(const fs::path& path) {
        return versions::serialize_game_check(versions::inspect_game_source(path, registry));
    }
    std::string expected(const std::string& json) { return replace_all(json, "{dir}", dir.path().string()); }
};

// `change` may be left out. An empty std::function throws when called, hence the test before the
// call.
XexLayout layout_of(Edition edition, const std::function<void(XexLayout&)>& change = {}) {
    XexLayout layout = edition_xex(edition);
    if (change) change(layout);
    return layout;
}

TEST_F(GameCheckTest, EachFixtureGetsItsExactAnswer) {
    auto world = layout_of(Edition::World);
    // Captured by reference in `image`, so it has to be set before a case's `make` runs. The cases
    // that build images ignore their own parameter or use it for extra steps on the same folder.
    fs::path root; // the current case's folder
    // Hands on the value of write_disc_image, from which the truncation case works out where to
    // cut.
    auto image = [&](const std::string& name, std::uint64_t partition, std::vector<DiscNode> tree) {
        return write_disc_image(root / name, DiscLayout{partition, std::move(tree)});
    };
    // In `answer`, "{dir}" stands for the case's own folder, not the test's. A null answer marks
    // the case whose digests are worked out at run time and checked after the loop's early
    // `continue`.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* path;
        const char* answer;
    } cases[] = {
        {"a game folder", [&](auto& d) { write_game_folder(d / "game", world, {"INT", "FRA"}); }, "game",
         R"({"status":"ok","folder":"{dir}/game","titleId":"3E7B19C4","mediaId":"5A5A0001","versionId":"world","versionName":"World","languages":["FRA","INT"]})"},
        {"the folder right above the game",
         [&](auto& d) { write_game_folder(d / "top/Disc1", layout_of(Edition::Spain), {}); }, "top",
         R"({"status":"ok","folder":"{dir}/top/Disc1","titleId":"3E7B19C4","mediaId":"5A5A0002","versionId":"spain","versionName":"España","languages":[]})"},
        {"the game two levels down", [&](auto& d) { write_game_folder(d / "top/a/b", world, {}); }, "top",
         R"({"status":"missingXex","folder":"{dir}/top"})"},
        {"two subfolders with the game: byte order wins",
         [&](auto& d) {
             // "Disc2" wins although 1 comes before 2, because an upper-case D (0x44) sorts before
             // a lower-case d (0x64). An order that ignored case would choose the other edition
             // and change the answer.
             write_game_folder(d / "top/disc1", world, {});
             write_game_folder(d / "top/Disc2", layout_of(Edition::Latam), {});
         },
         "top",
         R"({"status":"ok","folder":"{dir}/top/Disc2","titleId":"3E7B19C4","mediaId":"5A5A0003","versionId":"latam","versionName":"Latinoamérica","languages":[]})"},
        {"a default.xex that is a folder",
         [&](auto& d) {
             // A folder of that name does not count as the executable, so the search goes on to
             // the subfolders.
             fs::create_directories(d / "top/default.xex");
             write_game_folder(d / "top/sub", world, {});
         },
         "top",
         R"({"status":"ok","folder":"{dir}/top/sub","titleId":"3E7B19C4","mediaId":"5A5A0001","versionId":"world","versionName":"World","languages":[]})"},
        {"an empty folder", [&](auto& d) { fs::create_directories(d / "empty"); }, "empty",
         R"({"status":"missingXex","folder":"{dir}/empty"})"},
        {"a path that does not exist", [](auto&) {}, "gone", R"({"status":"notADirectory","folder":"{dir}/gone"})"},
        {"default.xex itself", [&](auto& d) { write_game_folder(d / "game", world, {}); }, "game/default.xex",
         R"({"status":"notADiscImage","folder":"{dir}/game/default.xex"})"},
        {"another game", [&](auto& d) { write_game_folder(d / "g", layout_of(Edition::World, [](auto& s) { s.title_id = 0xABCD; }), {"INT"}); },
         "g", R"({"status":"wrongGame","folder":"{dir}/g","titleId":"0000ABCD"})"},
        {"a default.xex of 23 bytes", [&](auto& d) { write_file(d / "g/default.xex", make_xex(world).substr(0, 23)); },
         "g", R"({"status":"invalidXex","folder":"{dir}/g"})"},
        {"an edition the registry lacks",
         [&](auto& d) { write_game_folder(d / "g", layout_of(Edition::Unknown), {"INT", "ESN"}); }, "g",
         R"({"status":"unsupportedVersion","folder":"{dir}/g","titleId":"3E7B19C4","mediaId":"5A5A0009","languages":["ESN","INT"],"xexSha256":"3b3f0f77058203819de429f0d61124fee561f7ae8c3343d5df33b1d4e14bd072","imageSha256":"f148117ba30912faf4749273e426664c87ebd2b44944f149b94500b9a7131a3f"})"},
        {"language files by their exact names",
         [&](auto& d) {
             // Gives the codes "", INT and POL. The next three files have a wrong prefix, a wrong
             // ending and a code that is not valid UTF-8, and none of them shows up in the answer.
             write_game_folder(d / "g", world, {"", "int", "Pol"});
             write_file(d / "g/StoneGame/CookedXbox360/coalesced_FRA.bin", "");
             write_file(d / "g/StoneGame/CookedXbox360/Coalesced_ESN.BIN", "");
             write_file(d / "g/StoneGame/CookedXbox360/Coalesced_\xFF.bin", "");
             // A folder with a matching name is counted as well, which is where CZE comes from:
             // the listing goes by names and not by file types.
             fs::create_directories(d / "g/StoneGame/CookedXbox360/Coalesced_CZE.bin");
         },
         "g",
         R"({"status":"ok","folder":"{dir}/g","titleId":"3E7B19C4","mediaId":"5A5A0001","versionId":"world","versionName":"World","languages":["","CZE","INT","POL"]})"},
        {"a disc image", [&](auto&) { image("game.iso", 0, game_tree(world, {"INT", "RUS"})); }, "game.iso",
         R"({"status":"ok","folder":"{dir}/game.iso","titleId":"3E7B19C4","mediaId":"5A5A0001","versionId":"world","versionName":"World","languages":["INT","RUS"]})"},
        {"a disc image at the farthest partition",
         [&](auto&) { image("far.iso", 0xFD90000, game_tree(layout_of(Edition::Latam), {"ESM"})); }, "far.iso",
         R"({"status":"ok","folder":"{dir}/far.iso","titleId":"3E7B19C4","mediaId":"5A5A0003","versionId":"latam","versionName":"Latinoamérica","languages":["ESM"]})"},
        {"DEFAULT.XEX in capitals", [&](auto&) { image("caps.iso", 0x20600, {DiscNode::xex_file("DEFAULT.XEX", world)}); },
         "caps.iso",
         R"({"status":"ok","folder":"{dir}/caps.iso","titleId":"3E7B19C4","mediaId":"5A5A0001","versionId":"world","versionName":"World","languages":[]})"},
        {"an image whose default.xex is a folder",
         [&](auto&) { image("dir.iso", 0, {DiscNode::folder("default.xex", {DiscNode::xex_file("default.xex", world)})}); },
         "dir.iso", R"({"status":"missingXexInImage","folder":"{dir}/dir.iso"})"},
        {"an image without default.xex", [&](auto&) { image("none.iso", 0, {DiscNode::file("readme.txt", "hi")}); },
         "none.iso", R"({"status":"missingXexInImage","folder":"{dir}/none.iso"})"},
        {"an image whose default.xex runs past its end",
         [&](auto& d) {
             auto size = image("cut.iso", 0, game_tree(world, {"INT"}));
             // One missing byte is enough to make the executable run past the end, which is
             // reported as invalidXex and not as a missing file. A failed ASSERT leaves just this
             // lambda, so the case would still be checked afterwards.
             ASSERT_EQ(::truncate((d / "cut.iso").c_str(), static_cast<off_t>(size - 1)), 0);
         },
         "cut.iso", R"({"status":"invalidXex","folder":"{dir}/cut.iso"})"},
        {"an image whose root table links back to itself",
         [&](auto& d) {
             // Built by hand because the tree builder has no means to make a loop. The descriptor
             // sits at 0x10000, which is sector 32 of 2048 bytes, and the root table in sector 33,
             // the last of the 34. The reader has to notice the loop and give up rather than
             // follow it for ever.
             write_sparse_file(d / "loop.iso", 34 * 2048,
                               {{0x10000, volume_descriptor(33, 32)},
                                {33 * 2048, directory_entry(0, 4, 40, 1, 0, "ab") + directory_entry(0, 4, 40, 1, 0, "ab")}});
         },
         "loop.iso", R"({"status":"notADiscImage","folder":"{dir}/loop.iso"})"},
        {"an image whose language folder is a file",
         [&](auto&) {
             // A file stands where the language folder should be. The languages come out empty and
             // the status stays ok, since they have no part in recognising the build.
             image("lang.iso", 0, {DiscNode::folder("StoneGame", {DiscNode::file("CookedXbox360", "x")}), DiscNode::xex_file("default.xex", world)});
         },
         "lang.iso",
         R"({"status":"ok","folder":"{dir}/lang.iso","titleId":"3E7B19C4","mediaId":"5A5A0001","versionId":"world","versionName":"World","languages":[]})"},
        {"a file that is not an image", [&](auto& d) { write_file(d / "notes.iso", std::string(0x20000, 'x')); }, "notes.iso",
         R"({"status":"notADiscImage","folder":"{dir}/notes.iso"})"},
        {"an image of another game",
         [&](auto&) { image("other.iso", 0, game_tree(layout_of(Edition::World, [](auto& s) { s.title_id = 0x4D5307E6; }), {})); },
         "other.iso", R"({"status":"wrongGame","folder":"{dir}/other.iso","titleId":"4D5307E6"})"},
        {"a header size past the end of the file",
         [&](auto& d) { write_game_folder(d / "h", layout_of(Edition::Unknown, [](auto& s) { s.header_size = 0x7000; }), {}); },
         "h", nullptr},
    };
    // Counted up before use, so the first folder is "1". Many cases reuse names such as "top" and
    // "g" and would find each other's files in a shared folder.
    int number = 0;
    for (const auto& c : cases) {
        // Each case in a folder of its own.
        root = dir.path() / std::to_string(++number);
        fs::create_directories(root);
        c.make(root);
        std::string got = check(root / c.path);
        if (c.answer) {
            EXPECT_EQ(got, replace_all(c.answer, "{dir}", root.string())) << c.what;
            continue;
        }
        // The second digest of a header that covers the whole file is that of no bytes.
        auto json = nlohmann::json::parse(got);
        EXPECT_EQ(json["status"], "unsupportedVersion") << c.what;
        EXPECT_EQ(json["imageSha256"], EMPTY_SHA256) << c.what;
        // Hashed from the file on disk, since the changed header size also changes the bytes and
        // with them the digest.
        EXPECT_EQ(json["xexSha256"], sha256::hex_digest(read_file(root / "h/default.xex"))) << c.what;
    }
}

TEST_F(GameCheckTest, ARegistryTitleInLowerCaseStillMatches) {
    write_game_folder(dir.path() / "g", edition_xex(Edition::World), {});
    registry.title_id = "3e7b19c4";
    EXPECT_EQ(versions::inspect_game_source(dir.path() / "g", registry).status, CheckStatus::Ok);
    // The same number with a leading zero. The ids are compared as text, so nine digits do not
    // match the eight made from the executable's id.
    registry.title_id = "03E7B19C4";
    EXPECT_EQ(versions::inspect_game_source(dir.path() / "g", registry).status, CheckStatus::WrongGame);
}

TEST_F(GameCheckTest, ALargeExecutableIsHashedWhole) {
    // 9 MiB and 77 bytes, 9437261 in all. That is far over the 1 MiB read for the header, so a
    // digest of the header part alone would differ, and the size is not a whole number of MiB, so
    // a dropped tail would show.
    auto layout = layout_of(Edition::Unknown, [](auto& s) { s.size = 9 * (1 << 20) + 77; });
    write_disc_image(dir.path() / "big.iso", DiscLayout{0x2080000, game_tree(layout, {})});
    auto result = versions::inspect_game_source(dir.path() / "big.iso", registry);
    ASSERT_EQ(result.status, CheckStatus::UnsupportedVersion);
    const std::string xex = make_xex(layout);
    EXPECT_EQ(result.xex_sha256, sha256::hex_digest(xex));
    // The second digest starts at the header size and runs to the end of the file. `substr` throws
    // if that start lies beyond the text, so the layout's header size must stay below its size.
    EXPECT_EQ(result.image_sha256, sha256::hex_digest(std::string_view(xex).substr(layout.header_size)));
}

TEST_F(GameCheckTest, NamesThatAreNotUnicodeAreShownWithReplacement) {
    // A single 0xE9 byte is not valid UTF-8. The test needs a file system that accepts such a
    // name.
    const fs::path folder = dir.path() / "caf\xE9";
    write_game_folder(folder, edition_xex(Edition::World), {});
    auto result = versions::inspect_game_source(folder, registry);
    EXPECT_EQ(result.status, CheckStatus::Ok);
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. This has to happen before
    // serialising, because nlohmann::json by default throws when it dumps invalid UTF-8.
    EXPECT_EQ(result.folder, dir.path().string() + "/caf\xEF\xBF\xBD");
    EXPECT_TRUE(nlohmann::json::accept(versions::serialize_game_check(result)));
}

TEST_F(GameCheckTest, TheConfiguredGameIsRecognisedOnlyWhenItsCheckIsOk) {
    write_game_folder(dir.path() / "top/game", edition_xex(Edition::Spain), {});
    write_disc_image(dir.path() / "game.iso", DiscLayout{0, game_tree(edition_xex(Edition::Latam), {})});
    write_game_folder(dir.path() / "unknown", edition_xex(Edition::Unknown), {});

    auto folder = versions::recognise_game_folder((dir.path() / "top").string(), registry);
    ASSERT_TRUE(folder);
    // The result holds the folder where the game was found, not the one configured, so callers can
    // use it without searching again.
    EXPECT_EQ(folder->folder, dir.path() / "top/game");
    EXPECT_EQ(folder->version.id, "spain");
    EXPECT_EQ(folder->version.manifest, "runtime/orvan_5A5A0001.toml");

    auto image = versions::recognise_game_folder((dir.path() / "game.iso").string(), registry);
    ASSERT_TRUE(image);
    // For a disc image the path of the image itself takes the place of the folder.
    EXPECT_EQ(image->folder, dir.path() / "game.iso");
    EXPECT_EQ(image->version.id, "latam");

    // No setting, an unknown edition and a missing path all end in the same error. The status that
    // tells them apart is not passed on.
    for (const std::optional<std::string>& configured :
         {std::optional<std::string>(), std::optional<std::string>((dir.path() / "unknown").string()),
          std::optional<std::string>((dir.path() / "gone").string())}) {
        auto refused = versions::recognise_game_folder(configured, registry);
        ASSERT_FALSE(refused);
        EXPECT_EQ(builder::serialize_build_error(refused.error()).dump(), R"({"kind":"unsupportedGame"})");
    }
}

TEST_F(GameCheckTest, TheGameDataFolderIsTheFirstCandidateWithTheBank) {
    write_file(dir.path() / "b/StoneGame/CookedXbox360/SP_Bank_P.xxx", "bank");
    write_file(dir.path() / "c/StoneGame/CookedXbox360/SP_Bank_P.xxx", "bank");
    fs::create_directories(dir.path() / "a/StoneGame/CookedXbox360/SP_Bank_P.xxx"); // a folder does not count
    // "c" stands before "b" on purpose: the order of the list decides, not the order of the names.
    std::vector<fs::path> candidates = {dir.path() / "missing", dir.path() / "a", dir.path() / "c", dir.path() / "b"};
    EXPECT_EQ(versions::find_game_data_folder(candidates), dir.path() / "c");
    // The first two candidates are the missing folder and the one where the bank is a folder, so
    // nothing is left to find.
    EXPECT_EQ(versions::find_game_data_folder(std::span(candidates).first(2)), std::nullopt);
}

// --- The game selection commands ---------------------------------------------------------------------------------

class GameSelectionCommandsTest : public GameCheckTest {
protected:
    // Declared before `app`, which is constructed from it: members are initialised in the order of
    // their declaration.
    FakeHost host;
    lib::App app{host};

    // Turns the callback style of the dispatcher into a plain call. `get` waits for the reply, so
    // a command may answer from another thread. One that gave no reply would block the test, and a
    // second reply would make `set_value` throw.
    lib::Reply call(const std::string& cmd, lib::Json args) {
        std::promise<lib::Reply> answered;
        auto reply = answered.get_future();
        lib::dispatch(app, lib::Request{cmd, std::move(args), [&](lib::Reply r) { answered.set_value(r); }});
        return reply.get();
    }
};

TEST_F(GameSelectionCommandsTest, PickersAskTheHostAndCheckTheChoice) {
    write_game_folder(dir.path() / "top/game", edition_xex(Edition::World), {"INT"});
    write_disc_image(dir.path() / "game.iso", DiscLayout{0xFB20, game_tree(edition_xex(Edition::Spain), {})});
    write_file(dir.path() / "fake.iso", "not an image");

    // An empty `choice` plays a dialog closed without a selection, which is answered with null and
    // not with an error. Choosing the temporary folder itself gives missingXex, because the game
    // lies two levels down in top/game.
    struct Case {
        const char* cmd;
        std::optional<fs::path> choice;
        const char* answer;
    } cases[] = {
        {"pick_game_folder", std::nullopt, "null"},
        {"pick_game_image", std::nullopt, "null"},
        {"pick_game_folder", dir.path() / "top",
         R"({"status":"ok","folder":"{dir}/top/game","titleId":"3E7B19C4","mediaId":"5A5A0001","versionId":"world","versionName":"World","languages":["INT"]})"},
        {"pick_game_folder", dir.path(), R"({"status":"missingXex","folder":"{dir}"})"},
        {"pick_game_image", dir.path() / "game.iso",
         R"({"status":"ok","folder":"{dir}/game.iso","titleId":"3E7B19C4","mediaId":"5A5A0002","versionId":"spain","versionName":"España","languages":[]})"},
        {"pick_game_image", dir.path() / "fake.iso", R"({"status":"notADiscImage","folder":"{dir}/fake.iso"})"},
    };
    for (const auto& c : cases) {
        // Set before the call, because the command asks the host for its dialog while it runs.
        host.dialog_answer = c.choice;
        auto reply = call(c.cmd, lib::Json::object());
        EXPECT_TRUE(reply.ok) << c.cmd;
        EXPECT_EQ(reply.json, expected(c.answer)) << c.cmd;
    }
    // One dialog for each of the six cases. The size is asserted first because the lines below
    // index the list, where 0 is the first folder picker and 1 the first image picker.
    ASSERT_EQ(host.dialogs.size(), 6u);
    EXPECT_EQ(host.dialogs[0].kind, lib::DialogKind::PickFolder);
    EXPECT_EQ(host.dialogs[0].filter_name, "");
    EXPECT_TRUE(host.dialogs[0].extensions.empty());
    EXPECT_EQ(host.dialogs[1].kind, lib::DialogKind::OpenFile);
    EXPECT_EQ(host.dialogs[1].filter_name, "Xbox 360 disc image");
    EXPECT_EQ(host.dialogs[1].extensions, std::vector<std::string>{"iso"});
    EXPECT_EQ(host.dialogs[1].title, "");
}

TEST_F(GameSelectionCommandsTest, CheckGameFolderAnswersAStatusNeverAnError) {
    write_game_folder(dir.path() / "game", edition_xex(Edition::Latam), {});
    auto ok = call("check_game_folder", {{"path", (dir.path() / "game").string()}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(nlohmann::json::parse(ok.json)["versionId"], "latam");

    // A problem with the path is part of a successful reply: `ok` stays true and the status inside
    // the JSON tells what was found.
    auto gone = call("check_game_folder", {{"path", (dir.path() / "gone").string()}});
    EXPECT_TRUE(gone.ok);
    EXPECT_EQ(gone.json, expected(R"({"status":"notADirectory","folder":"{dir}/gone"})"));
    auto empty = call("check_game_folder", {{"path", ""}});
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.json, R"({"status":"notADirectory","folder":""})");
    // The path comes from the arguments, so this command must not open a dialog, unlike the two
    // pickers.
    EXPECT_TRUE(host.dialogs.empty());
}

} // namespace
