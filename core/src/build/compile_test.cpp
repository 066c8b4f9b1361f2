/*
 * Checks the incremental compile step from the bottom up: first how dependency files are split and
 * filtered, then which inputs an object key covers and when an output counts as current, and last
 * whole compile runs driven by shell commands from the kit. The early tests are plain calls on
 * text and small files. The later ones share a fixture whose log and event list are started afresh
 * for each compile run, so that counts taken after a run describe that run alone.
 */
#include "build/compile.hpp"

#include "platform/files.hpp"
#include "temp_env.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// A backslash is special only before a line feed or a space. In the third text it precedes letters
// or another backslash and stays, so the double backslash comes through double. In the fourth it
// joins "/g/a" and ".h" into one word, because the joined line break does not separate; in the
// first it is the blanks around the break that separate.
TEST(Compile, DependencyFileWords) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"a.o: a.cpp \\\n  /g/h.h\n", {"a.o:", "a.cpp", "/g/h.h"}},
        {"a.o: /g/with\\ space.h\t/g/b.h\r\n", {"a.o:", "/g/with space.h", "/g/b.h"}},
        {"a.o: C:\\dir\\x.h \\\\y", {"a.o:", "C:\\dir\\x.h", "\\\\y"}},
        {"a.o: /g/a\\\n.h", {"a.o:", "/g/a.h"}},
        {"trailing\\", {"trailing\\"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(builder::dependency_words(c.text), c.words) << c.text;
}

// z.h is named three times, once relative to "/b", and comes out once. "/b/generated/defaultx/n.h"
// begins with the same text as the generated folder but differs in a whole component, so it must
// be left out.
TEST(Compile, GeneratedDependenciesAreTheHeadersInsideTheGeneratedFolder) {
    const fs::path generated = "/b/generated/default", source = "/b/generated/default/src/a.cpp";
    auto deps = builder::generated_dependencies(
        "/b/obj/src/a.cpp.o: /b/generated/default/src/a.cpp /usr/include/stdio.h \\\n"
        " /b/generated/default/z.h /b/generated/default/gen/h\\ 1.h /b/generated/defaultx/n.h \\\n"
        " generated/default/z.h /b/generated/default/z.h /k/include/kit.h",
        generated, source, "/b");
    EXPECT_EQ(deps, (std::vector<fs::path>{"/b/generated/default/gen/h 1.h", "/b/generated/default/z.h"}));
    // The target alone, or the source alone, lists nothing.
    EXPECT_TRUE(builder::generated_dependencies("/b/obj/a.o: /b/generated/default/src/a.cpp", generated, source, "/b").empty());
}

TEST(Compile, ObjectKeysCoverTheSourceCommandHeaderKeyAndGeneratedHeaders) {
    TempDir tmp;
    const fs::path g = tmp.path() / "generated";
    const fs::path source = g / "a.cpp", header = g / "h.h", dep = tmp.path() / "a.cpp.o.d";
    write_file(source, "int a();\n");
    write_file(header, "#pragma once\n");
    write_file(tmp.path() / "outside.h", "x");
    // Reads the files anew at each call, so the checks below edit one file at a time and compare
    // keys.
    auto key = [&] { return builder::object_key(source, dep, "cc -c", "pchkey", g, tmp.path()); };

    EXPECT_FALSE(key()) << "no dependency file: the source is compiled";
    write_file(dep, "a.o: " + source.string() + " " + header.string() + "\n");
    auto base = key();
    ASSERT_TRUE(base);
    // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(base->size(), 64u);

    // Listing the source itself and headers outside the generated folder changes nothing.
    write_file(dep, "a.o: " + source.string() + " \\\n " + (tmp.path() / "outside.h").string() + " " + header.string() +
                        " /usr/include/stdio.h\n");
    EXPECT_EQ(key(), base);
    EXPECT_NE(builder::object_key(source, dep, "cc -c -O2", "pchkey", g, tmp.path()), base);
    EXPECT_NE(builder::object_key(source, dep, "cc -c", "other", g, tmp.path()), base);
    // The dependency file still lists the same paths here, so a different key can only come from
    // the header's bytes.
    write_file(header, "#pragma once\n// changed\n");
    auto changed = key();
    EXPECT_NE(changed, base);
    write_file(source, "int a();\n// changed\n");
    EXPECT_NE(key(), changed);
    fs::remove(header);
    EXPECT_FALSE(key()) << "a listed header that cannot be read";
}

TEST(Compile, UpToDateNeedsTheOutputAndTheExactKey) {
    TempDir tmp;
    const fs::path out = tmp.path() / "a.o";
    EXPECT_EQ(builder::key_path(out), tmp.path() / "a.o.key");
    write_file(out, "object");
    EXPECT_FALSE(builder::is_up_to_date(out, "k"));
    // The comparison is exact: a line feed after the key already counts as a mismatch.
    write_file(builder::key_path(out), "k\n");
    EXPECT_FALSE(builder::is_up_to_date(out, "k"));
    write_file(builder::key_path(out), "k");
    EXPECT_TRUE(builder::is_up_to_date(out, "k"));
    // The matching key file is still there, but a key without its output proves nothing.
    fs::remove(out);
    EXPECT_FALSE(builder::is_up_to_date(out, "k"));
    EXPECT_GE(builder::compile_worker_count(), 1u);
}

// Compiling with a stand-in compiler (a shell script): "FAIL" in a source fails its compile, "NODEP" makes
// it write no dependency file.
class FakeCompile : public testing::Test {
protected:
    // With "sh -c" the words after the script become $0, $1 and so on, so $0 is the source and $1
    // the object. The kit's command ends there; $4 is an argument the builder appends, and the
    // script takes it as the path of the dependency file. The precompile command copies the header
    // and writes no dependency file, which the precompiled header test relies on.
    void SetUp() override {
        kit.compile.command = {"/bin/sh", "-c",
                               "if grep -q FAIL \"$0\"; then echo \"error: failed $0\" >&2; exit 1; fi; cp \"$0\" \"$1\"; "
                               "grep -q NODEP \"$0\" || echo \"$1: $0\" > \"$4\"",
                               "{source}", "{object}"};
        kit.compile.precompile = {"/bin/sh", "-c", "cp \"$0\" \"$1\"", "{header}", "{pch}"};
        ASSERT_FALSE(log.create(build / "build.log"));
    }
    // Creates the log again before each run, so compiles() sees only the commands of the latest
    // one.
    std::expected<std::vector<std::string>, builder::BuildError> compile(const std::vector<std::string>& names) {
        events.clear();
        log.create(build / "build.log");
        builder::CompileSetup setup{kit, kit_text, compiler, common, generated, objects, build, log, sink};
        return builder::compile_sources(setup, names, "pch-key");
    }
    // Counts the log lines that begin with "$ /bin/sh". The line feed put in front lets a command
    // on the very first line match too.
    int compiles() {
        auto text = "\n" + platform::read_file_bytes(build / "build.log").value();
        int count = 0;
        for (std::size_t at = 0; (at = text.find("\n$ /bin/sh", at)) != std::string::npos; ++at) ++count;
        return count;
    }

    // Members are initialized in this order, and later ones use earlier ones: generated and
    // objects need build, and common needs kit_text, generated and build.
    TempDir tmp;
    fs::path build = tmp.path();
    fs::path generated = build / "generated" / "default";
    fs::path objects = build / "obj";
    builder::Kit kit;
    std::string kit_text = "/kit";
    toolchain::Compiler compiler{{"/bin/false"}, "clang 19.0.0", 19};
    builder::Placeholders common = builder::placeholders(kit_text, generated, build);
    builder::BuildLog log;
    // Guards events, because the sink is called from several compile workers.
    std::mutex lock;
    std::vector<std::uint64_t> events;
    builder::ProgressSink sink = [this](const builder::BuildProgress& p) {
        std::lock_guard l(lock);
        events.push_back(p.done);
    };
};

TEST_F(FakeCompile, FailuresKeepOtherObjectsAndLeaveNoStaleKey) {
    for (const char* name : {"a.cpp", "sub/b.cpp", "c.cpp"}) write_file(generated / name, std::string("// ") + name + "\n");
    const std::vector<std::string> names{"a.cpp", "sub/b.cpp", "c.cpp"};
    auto first = compile(names);
    ASSERT_TRUE(first) << builder::serialize_build_error(first.error()).dump();
    EXPECT_EQ(*first, (std::vector<std::string>{(objects / "a.cpp.o").string(), (objects / "sub/b.cpp.o").string(),
                                                (objects / "c.cpp.o").string()}));
    // Workers finish in no fixed order, so the progress counts are sorted before they are
    // compared; the returned object paths need no sorting.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(compiles(), 3);

    // Up to date: nothing runs, and every source is still reported.
    ASSERT_TRUE(compile(names));
    EXPECT_EQ(compiles(), 0);
    EXPECT_EQ(events.size(), 3u);

    // A failing compile removes its old key, so restoring the source compiles it again.
    write_file(generated / "sub/b.cpp", "FAIL\n");
    auto failed = compile(names);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().phase, builder::BuildPhase::Compiling);
    EXPECT_EQ(failed.error().summary, "error: failed " + (generated / "sub/b.cpp").string());
    EXPECT_FALSE(fs::exists(objects / "sub/b.cpp.o.key"));
    EXPECT_TRUE(fs::exists(objects / "a.cpp.o.key"));
    // These are the same bytes as in the first run. Had the old key survived the failure, it would
    // match again and the source would be skipped; instead exactly this one source is compiled.
    write_file(generated / "sub/b.cpp", "// sub/b.cpp\n");
    ASSERT_TRUE(compile(names));
    EXPECT_EQ(compiles(), 1);

    // A compiler that succeeds without a dependency file.
    write_file(generated / "d.cpp", "NODEP\n");
    failed = compile({"a.cpp", "d.cpp"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().summary, "the compiler wrote no dependency file for " + (generated / "d.cpp").string());
}

TEST_F(FakeCompile, APrecompiledHeaderNeedsItsDependencyFile) {
    write_file(generated / "orvan_pch.h", "#pragma once\n");
    builder::CompileSetup setup{kit, kit_text, compiler, common, generated, objects, build, log, sink};
    // The precompile script copies into this folder with cp, which does not create it.
    fs::create_directories(objects);
    auto key = builder::build_precompiled_header(setup);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().summary, "the compiler wrote no dependency file for " + (generated / "orvan_pch.h").string());
    EXPECT_FALSE(fs::exists(builder::key_path(builder::pch_path(objects))));

    // A header that is gone is told apart from a failed compiler step by its error kind.
    fs::remove(generated / "orvan_pch.h");
    key = builder::build_precompiled_header(setup);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, builder::BuildError::Kind::Io);
}

} // namespace
