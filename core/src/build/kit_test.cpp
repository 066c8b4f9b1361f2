/*
 * Checks how a kit is read, loaded and found, and which paths it may name. VALID_KIT is the common
 * base: kit_with parses it, applies an edit and prints it again, so a case shows only what
 * differs. Expected messages hold the platform linux-amd64 and some line and column numbers, so
 * the layout of the text is part of the tests. The search test changes the environment and the
 * current folder, which belong to the whole process, and puts the current folder back before it
 * checks results.
 */
#include "build/kit.hpp"

#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

const char* VALID_KIT = R"({
  "format": 1,
  "platform": "linux-amd64",
  "revision": "r7",
  "keys": {"build": "b1", "link": "l1"},
  "codegen": {"generator": "bin/codegen", "manifests": "manifests"},
  "compile": {"precompile": ["{cxx}", "{header}"], "command": ["{cxx}", "-c", "{source}"]},
  "link": {"command": ["{cxx}", "{objects}", "-o", "{output}"], "host_objects": ["host/host.o"]},
  "stage": [{"kind": "directory", "from": "assets", "to": "assets"}]
})";

// The valid kit with one change: `edit` gets the document to change.
std::string kit_with(const std::function<void(nlohmann::ordered_json&)>& edit) {
    auto doc = nlohmann::ordered_json::parse(VALID_KIT);
    edit(doc);
    return doc.dump(2);
}

TEST(Kit, ReadsAValidKit) {
    auto kit = builder::read_kit(VALID_KIT);
    ASSERT_TRUE(kit) << kit.error();
    EXPECT_EQ(kit->revision, "r7");
    EXPECT_EQ(kit->keys, (builder::KitKeys{"b1", "l1"}));
    EXPECT_EQ(kit->codegen.generator, "bin/codegen");
    EXPECT_EQ(kit->compile.command, (std::vector<std::string>{"{cxx}", "-c", "{source}"}));
    EXPECT_EQ(kit->link.host_objects, std::vector<std::string>{"host/host.o"});
    ASSERT_EQ(kit->stage.size(), 1u);
    EXPECT_EQ(kit->stage[0].kind, "directory");
}

TEST(Kit, ReadingRules) {
    using Json = nlohmann::ordered_json;
    struct Case {
        std::string text;
        const char* reason; // nullptr: the kit loads; else the start of the reason
    };
    // Unknown keys are ignored at each level, and an empty "stage" is fine where a missing one is
    // not. With "link" and "revision" both gone, "revision" is named because it is read first. The
    // format must be an integer that fits 32 bits: 1.0 is refused although it equals 1, and
    // 4294967296 is one more than the largest value. "a..b/c.." loads because no whole component
    // is "..".
    const Case cases[] = {
        {kit_with([](Json& d) { d["extra"] = {1, 2}; d["keys"]["more"] = nullptr; d["stage"][0]["x"] = 1; }), nullptr},
        {kit_with([](Json& d) { d["stage"] = Json::array(); }), nullptr},
        {kit_with([](Json& d) { d.erase("stage"); }), "missing key `stage` at line"},
        {kit_with([](Json& d) { d.erase("link"); d.erase("revision"); }), "missing key `revision`"},
        {kit_with([](Json& d) { d["keys"].erase("link"); }), "missing key `link` at line 7, column 3"},
        {kit_with([](Json& d) { d["stage"][0].erase("to"); }), "missing key `to`"},
        {kit_with([](Json& d) { d["format"] = 2; d["platform"] = "win-amd64"; }), "kit format 2 (this launcher reads 1)"},
        {kit_with([](Json& d) { d["format"] = "1"; }), "invalid type: string \"1\", expected an integer"},
        {kit_with([](Json& d) { d["format"] = -1; }), "invalid type: integer `-1`"},
        {kit_with([](Json& d) { d["format"] = 1.0; }), "invalid type: floating-point number"},
        {kit_with([](Json& d) { d["format"] = 4294967296; }), "invalid type: integer `4294967296`"},
        {kit_with([](Json& d) { d["platform"] = "Linux-amd64"; }), "a kit for Linux-amd64 on linux-amd64"},
        {kit_with([](Json& d) { d["link"]["host_objects"] = {"a.o", 3}; }), "invalid type: integer `3`, expected a string"},
        {kit_with([](Json& d) { d["compile"]["command"] = "{cxx}"; }), "invalid type: string \"{cxx}\", expected an array"},
        {std::string(VALID_KIT) + "\n \t", nullptr},
        {std::string(VALID_KIT) + " {}", "parse error at line 10, column 3: syntax error"},
        {std::string(R"({"format": 1, "format": 1})"), "duplicate key `format` at line 1"},
        // Every path of the kit stays inside its folder.
        {kit_with([](Json& d) { d["codegen"]["generator"] = "/usr/bin/true"; }),
         "`codegen.generator` must be a path inside the kit folder: /usr/bin/true"},
        {kit_with([](Json& d) { d["codegen"]["manifests"] = "m/../../x"; }), "`codegen.manifests` must be"},
        {kit_with([](Json& d) { d["link"]["host_objects"] = {"a.o", "../b.o"}; }), "`link.host_objects[1]` must be"},
        {kit_with([](Json& d) { d["stage"][0]["from"] = "/etc"; }), "`stage[0].from` must be a path inside the kit"},
        {kit_with([](Json& d) { d["stage"][0]["to"] = "../runtime.old/x"; }),
         "`stage[0].to` must be a path inside the runtime folder: ../runtime.old/x"},
        {kit_with([](Json& d) { d["stage"][0]["to"] = "a..b/c.."; }), nullptr},
    };
    for (const auto& c : cases) {
        auto kit = builder::read_kit(c.text);
        if (!c.reason) {
            // The message is built only when the expectation fails, so error() is not called on a
            // kit that loaded.
            EXPECT_TRUE(kit) << c.text << "\n-> " << kit.error();
            continue;
        }
        // This has to stop the test, since error() on the next line may be called only when there
        // is no kit.
        ASSERT_FALSE(kit) << c.text;
        EXPECT_EQ(kit.error().rfind(c.reason, 0), 0u) << kit.error();
    }
}

TEST(Kit, NestingBeyondTheBoundIsRefusedEvenWhereTheKitIsIgnored) {
    std::string kit = VALID_KIT;
    // The brackets balance, so depth is the only thing wrong with the text.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    // Put before the last brace, this becomes one more member of the outer object, under a key
    // read_kit does not ask for. The refusal must therefore come from the parsing itself.
    kit.insert(kit.rfind('}'), ", \"ignored\": " + deep);
    auto read = builder::read_kit(kit);
    ASSERT_FALSE(read);
    // The expected text is exactly 30 characters long; whatever follows it is left open.
    EXPECT_EQ(read.error().substr(0, 30), "nesting deeper than 256 levels") << read.error();
}

TEST(Kit, LoadTellsNoKitFromWrongKit) {
    TempDir tmp;
    // The error is compared in its serialized form, which covers the kind and the reason in one
    // string.
    auto kind = [](const fs::path& folder) {
        auto kit = builder::load_kit(folder);
        return kit ? std::string("ok") : builder::serialize_build_error(kit.error()).dump();
    };
    EXPECT_EQ(kind(tmp.path()), R"({"kind":"noKit"})");
    // Here kit.json exists but is a folder, which counts as no kit.
    fs::create_directories(tmp.path() / "dir" / "kit.json");
    EXPECT_EQ(kind(tmp.path() / "dir"), R"({"kind":"noKit"})");
    // The byte e9 followed by a quote is not valid UTF-8. Keys are missing as well, so wrongKit
    // here would mean that the text had reached read_kit.
    write_file(tmp.path() / "latin1" / "kit.json", "{\"revision\": \"caf\xe9\"}");
    EXPECT_EQ(kind(tmp.path() / "latin1"), R"({"kind":"noKit"})");
    write_file(tmp.path() / "wrong" / "kit.json", "{\n  \"format\": 1\n}");
    EXPECT_EQ(kind(tmp.path() / "wrong"), R"({"kind":"wrongKit","detail":{"reason":"missing key `platform` at line 3, column 1"}})");
    write_file(tmp.path() / "good" / "kit.json", VALID_KIT);
    EXPECT_EQ(kind(tmp.path() / "good"), "ok");
}

TEST(Kit, FindKitOrder) {
    TempDir tmp;
    ScopedEnv env;
    auto resource = tmp.path() / "app";
    write_file(resource / "kit" / "kit.json", VALID_KIT);

    // ORVAN_KIT is the only candidate while it is set.
    env.set("ORVAN_KIT", (tmp.path() / "nothing-here").string());
    EXPECT_FALSE(builder::find_kit(resource));
    env.set("ORVAN_KIT", (resource / "kit").string());
    EXPECT_EQ(builder::find_kit(std::nullopt), resource / "kit");

    // Empty or relative: taken from the current folder once, so the result is absolute.
    auto cwd = fs::current_path();
    fs::current_path(resource);
    // Empty means the current folder itself. That is "app", whose kit.json lies one level down in
    // "kit", so nothing is found; the relative value "kit" then reaches it.
    env.set("ORVAN_KIT", "");
    auto empty = builder::find_kit(std::nullopt);
    env.set("ORVAN_KIT", "kit");
    auto relative = builder::find_kit(std::nullopt);
    fs::current_path(cwd);
    EXPECT_FALSE(empty);
    ASSERT_TRUE(relative);
    EXPECT_TRUE(relative->is_absolute());
    // Compared as files and not as text, because the current folder may be spelled differently
    // from the temporary path.
    EXPECT_TRUE(fs::equivalent(*relative, resource / "kit"));
    // The same empty value now succeeds, as the current folder is the kit folder.
    fs::current_path(resource / "kit");
    env.set("ORVAN_KIT", "");
    empty = builder::find_kit(std::nullopt);
    fs::current_path(cwd);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->is_absolute());

    // Then the resource folder's kit.
    env.unset("ORVAN_KIT");
    EXPECT_EQ(builder::find_kit(resource), resource / "kit");
}

TEST(Kit, UpwardSearchSkipsFoldersOthersCanWrite) {
    TempDir tmp;
    // The search also looks at the folders above the test tree, so where others can write to those
    // the expected kit would be refused.
    if (!tmp.is_private()) GTEST_SKIP() << "no private folder for the test tree";
    auto top = tmp.path() / "top";
    auto kit = top / "runtime/out/kit/linux-amd64/kit";
    write_file(kit / "kit.json", VALID_KIT);
    auto start = top / "a" / "b";
    fs::create_directories(start);
    // The look-ups from "b" and "a" find nothing, and the third, from "top", finds the kit.
    EXPECT_EQ(builder::search_kit_upwards(start), kit);
    // The kit is below "top", and the search goes up without looking into subfolders, so starting
    // above "top" misses it.
    EXPECT_FALSE(builder::search_kit_upwards(tmp.path()));

    // Only a folder between "top" and the kit is changed, which shows that the folders on the way
    // count and not just the kit's own.
    fs::permissions(top / "runtime", fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(builder::search_kit_upwards(start));
    // Taken back first, so that the next refusal can come only from the sticky bit on the kit
    // folder.
    fs::permissions(top / "runtime", fs::perms::others_write, fs::perm_options::remove);
    fs::permissions(kit, fs::perms::sticky_bit, fs::perm_options::add);
    EXPECT_FALSE(builder::search_kit_upwards(start));
}

TEST(Kit, PathsThatStayInside) {
    for (const char* inside : {"a", "a/b.o", "./a", "a..b", ""}) EXPECT_TRUE(builder::stays_inside(inside)) << inside;
    // "a/../b" and "a/.." are refused for the component alone, although neither would leave the
    // folder. "//x" has a root like "/a".
    for (const char* outside : {"/a", "..", "a/../b", "a/..", "//x"}) EXPECT_FALSE(builder::stays_inside(outside)) << outside;
}

} // namespace
