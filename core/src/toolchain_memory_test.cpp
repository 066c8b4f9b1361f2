#include "toolchain_memory.hpp"

#include "temp_env.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// A stand-in compiler copied (not linked) into `folder`, so that it can be replaced or edited in place; it
// answers `version_line` and counts its version queries in NAME.runs.
fs::path copied_compiler(const fs::path& folder, const std::string& name, const std::string& version_line) {
    fs::create_directories(folder);
    auto program = folder / name;
    auto temporary = folder / (name + ".new");
    // The copy goes to a temporary name first, so the rename below swaps in a complete program
    // even when an old one of that name exists.
    fs::copy_file(fs::path(ORVAN_TEST_PROGRAMS_DIR) / "test-fake_compiler", temporary,
                  fs::copy_options::overwrite_existing);
    fs::rename(temporary, program); // a new file (another inode) in place of any old one
    write_file(program.string() + ".out", version_line + "\n");
    // An existing count is kept, so replacing a compiler does not reset it and a test can compare
    // the count across the replacement.
    if (!fs::exists(program.string() + ".runs")) write_file(program.string() + ".runs", "");
    return program;
}

// One line stands for one version query. A missing file cannot be read and therefore counts as
// zero.
std::size_t runs(const fs::path& program) {
    std::ifstream in(program.string() + ".runs");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// The temporary folder is declared first because the two paths below are built from it; it is also
// destroyed last.
struct Memory {
    TempDir tmp;
    fs::path bin = tmp.path() / "bin";
    fs::path file = tmp.path() / "data" / toolchain::VERSION_MEMORY_FILE;
    // Only the folder is made, not the memory file, so a first search starts with nothing
    // remembered.
    Memory() { fs::create_directories(file.parent_path()); }
    std::optional<toolchain::Compiler> find(const std::string& path) {
        return toolchain::find_compiler_remembering({path, {}}, file);
    }
};

TEST(ToolchainMemory, AnAnswerIsReusedOnlyWhileNothingThatDecidesItChanged) {
    Memory m;
    auto program = copied_compiler(m.bin, "clang++-19", "clang version 19.1.0");
    const std::string path = m.bin.string();

    auto first = m.find(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->display, "clang 19.1.0");
    EXPECT_EQ(runs(program), 1u);
    auto again = m.find(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->command, first->command);
    EXPECT_EQ(again->display, first->display);
    EXPECT_EQ(again->major, 19u);
    // The count is still 1 after two searches, which shows the second answer came from the memory
    // file; equal answers alone would not show it.
    EXPECT_EQ(runs(program), 1u) << "an unchanged compiler is not run again";

    // Each change below must make the next search run the compiler again, and only once.
    struct Change {
        const char* what;
        std::function<std::string()> apply; // gives the PATH value to search with
        const char* display;
    };
    const std::string other = (m.tmp.path() / "other").string();
    // The changes are applied in order to the same program and memory file, so each starts from
    // the state the previous one left.
    const Change changes[] = {
        {"another PATH value", [&] { return path + ":" + other; }, "clang 19.1.0"},
        {"the compiler replaced by a new file",
         [&] {
             copied_compiler(m.bin, "clang++-19", "clang version 19.2.0");
             return path;
         },
         "clang 19.2.0"},
        {"the compiler edited in place",
         [&] {
             // One appended byte changes the size while the file keeps its inode. The .out file is
             // not part of the key, so rewriting it alone would leave the old answer in use.
             std::ofstream(program, std::ios::binary | std::ios::app) << '\0';
             write_file(program.string() + ".out", "clang version 19.3.0\n");
             return path;
         },
         "clang 19.3.0"},
        {"the compiler's times set back",
         [&] {
             // Size and inode stay as they were; only the times differ. This covers a file that
             // looks older than the remembered one, so the key must compare for equality and not
             // for newer.
             auto when = fs::last_write_time(program);
             write_file(program.string() + ".out", "clang version 19.4.0\n");
             fs::last_write_time(program, when - std::chrono::hours(24));
             return path;
         },
         "clang 19.4.0"},
    };
    for (const auto& change : changes) {
        // The count is taken before the change is applied, so that exactly one extra run can be
        // charged to it.
        std::size_t before = runs(program);
        auto value = change.apply();
        auto found = m.find(value);
        ASSERT_TRUE(found) << change.what;
        EXPECT_EQ(found->display, change.display) << change.what;
        EXPECT_EQ(runs(program), before + 1) << change.what;
        // The second search with the same PATH value must give the new answer without raising the
        // count.
        EXPECT_EQ(m.find(value)->display, change.display) << change.what;
        EXPECT_EQ(runs(program), before + 1) << change.what << ": asked once, then remembered";
    }

    // Answers of other searches stay: switching between two PATH values asks each once.
    std::size_t before = runs(program);
    for (int round = 0; round < 2; ++round) {
        m.find(path + ":" + other);
        m.find(path);
    }
    // The last change already left an answer for the plain path. The longer PATH value was last
    // asked before the compiler was replaced, so only it needs a run: one in the first round, none
    // in the second.
    EXPECT_EQ(runs(program), before + 1);
}

TEST(ToolchainMemory, LinksAreFollowedAndRetargetingIsSeen) {
    Memory m;
    auto a = copied_compiler(m.tmp.path() / "a", "clang++-19", "clang version 19.1.0");
    auto b = copied_compiler(m.tmp.path() / "b", "clang++-19", "clang version 18.1.0");
    fs::create_directories(m.bin);
    auto link = m.bin / "clang++";
    fs::create_symlink(a, link);
    // The stand-in answers from files beside the name it was started under.
    write_file(link.string() + ".out", "clang version 19.1.0\n");
    // Runs are counted beside the link, so the count carries on when the link is pointed at the
    // other compiler.
    write_file(link.string() + ".runs", "");

    EXPECT_EQ(m.find(m.bin.string())->display, "clang 19.1.0");
    // The command names the link and not the file it leads to, also when the answer is a
    // remembered one.
    EXPECT_EQ(m.find(m.bin.string())->command, std::vector<std::string>{link.string()});
    EXPECT_EQ(runs(link), 1u);

    // The link keeps its path and the PATH value is the same, so what tells the two searches apart
    // is the link entry and the file it leads to.
    fs::remove(link);
    fs::create_symlink(b, link);
    write_file(link.string() + ".out", "clang version 18.1.0\n");
    EXPECT_EQ(m.find(m.bin.string())->display, "clang 18.1.0");
    EXPECT_EQ(runs(link), 2u);
}

TEST(ToolchainMemory, ScriptsFailuresAndDamagedFilesAreAlwaysAskedAnew) {
    Memory m;
    // A script: what it answers depends on programs it starts, so it runs on every search.
    auto script = m.bin / "clang++-19";
    auto log = m.tmp.path() / "script.runs";
    // The script logs a line before it answers, so the log shows how often it was started.
    write_file(script, "#!/bin/sh\necho run >> '" + log.string() + "'\necho 'clang version 19.0.0'\n");
    fs::permissions(script, fs::perms::owner_all);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(m.find(m.bin.string())->display, "clang 19.0.0");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "run\nrun\n");
    // Besides being run twice, the script must leave no entry behind.
    EXPECT_TRUE(toolchain::load_version_memory(m.file).empty());

    // A failed query is not remembered.
    auto failing = copied_compiler(m.tmp.path() / "failing", "clang++-19", "clang version 19.0.0");
    write_file(failing.string() + ".code", "1");
    for (int round = 0; round < 2; ++round) EXPECT_FALSE(m.find(failing.parent_path().string()));
    EXPECT_EQ(runs(failing), 2u);

    // A damaged file counts as nothing remembered and is written anew.
    auto good = copied_compiler(m.tmp.path() / "good", "clang++-19", "clang version 19.5.0");
    // In turn: broken JSON, an entry with a key that is not text, an array where an object
    // belongs, and a repeated member. Each write also wipes the answer learnt in the previous
    // round, which is why every round costs one run.
    for (const char* damage : {"{", "{\"answers\":[{\"key\":1}]}", "[]", "{\"answers\":[],\"answers\":[]}"}) {
        write_file(m.file, damage);
        std::size_t before = runs(good);
        EXPECT_EQ(m.find(good.parent_path().string())->display, "clang 19.5.0") << damage;
        EXPECT_EQ(runs(good), before + 1) << damage;
        EXPECT_EQ(toolchain::load_version_memory(m.file).size(), 1u) << damage;
    }
    // No per-user folder to write to: the search still answers.
    fs::remove_all(m.file.parent_path());
    EXPECT_EQ(m.find(good.parent_path().string())->display, "clang 19.5.0");
    // The search must not create the missing folder just to save its answer.
    EXPECT_FALSE(fs::exists(m.file.parent_path()));
}

TEST(ToolchainMemory, TheFileKeepsTheNewestAnswersUpToItsLimit) {
    Memory m;
    std::vector<toolchain::RememberedVersion> many;
    // With a limit of 32 this makes 37 entries, key-0 to key-36, with key-0 as the newest.
    for (std::size_t i = 0; i < toolchain::VERSION_MEMORY_LIMIT + 5; ++i)
        many.push_back({"key-" + std::to_string(i), {"clang " + std::to_string(i), static_cast<std::uint32_t>(i)}});
    write_file(m.file, toolchain::serialize_version_memory(many));
    auto loaded = toolchain::load_version_memory(m.file);
    // Neither serializing nor loading cuts the list, so all 37 come back; the limit is applied
    // when a search adds an answer.
    ASSERT_EQ(loaded.size(), many.size());
    EXPECT_EQ(loaded[3].key, "key-3");
    EXPECT_EQ(loaded[3].info.display, "clang 3");

    copied_compiler(m.bin, "clang++-19", "clang version 19.1.0");
    m.find(m.bin.string());
    loaded = toolchain::load_version_memory(m.file);
    // The new answer goes in front, followed by key-0 to key-30, which makes 32; the six oldest
    // entries drop out.
    ASSERT_EQ(loaded.size(), toolchain::VERSION_MEMORY_LIMIT);
    EXPECT_EQ(loaded.front().info.display, "clang 19.1.0");
    EXPECT_EQ(loaded[1].key, "key-0");
}

} // namespace
