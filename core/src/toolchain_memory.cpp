/*
 * Spares a compiler search from asking the same program for its version twice, by keeping earlier
 * answers in a JSON file. find_compiler_remembering reads that file once and hands the search a
 * query that tries the remembered answers first and calls query_version on a miss; new answers are
 * merged back at the end. A key made from paths and file identity ties an answer to one state of
 * the program, so a changed file simply misses. Trouble with the memory file costs repeated
 * queries, not the search.
 */
#include "toolchain_memory.hpp"

#include "lib/strict_json.hpp"
#include "paths.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace toolchain {

namespace {

using Json = nlohmann::json;

// Nanoseconds are kept so that two changes within one second can still give different keys.
Json time_json(const timespec& t) { return Json::array({static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec)}); }

// Device and inode tell which file it is, and the times reveal a change in place. The change time
// is included because a program can set the modification time back.
Json entry_json(const struct stat& info) {
    return Json::array({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        time_json(info.st_mtim), time_json(info.st_ctim)});
}

// The file a candidate leads to, as it is opened for running: its identity and whether it is a script.
struct OpenedProgram {
    struct stat info {};
    bool script = false;
};

// Identity and first bytes are read through one descriptor, so they describe the same file even if
// the path is replaced meanwhile.
std::optional<OpenedProgram> open_program(const std::filesystem::path& candidate) {
    // O_NONBLOCK keeps the open from waiting for a writer when the candidate is a FIFO, which the
    // regular-file test then turns away.
    int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    OpenedProgram program;
    // Zero-filled, so a file shorter than two bytes reads as no script.
    char start[2] = {};
    bool ok = ::fstat(fd, &program.info) == 0 && S_ISREG(program.info.st_mode) &&
              ::pread(fd, start, sizeof start, 0) >= 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    program.script = start[0] == '#' && start[1] == '!';
    return program;
}

std::optional<VersionInfo> remembered(const std::vector<RememberedVersion>& memory, const std::string& key) {
    for (const auto& answer : memory)
        if (answer.key == key) return answer.info;
    return std::nullopt;
}

// Adds what was learnt to the file, newest first, keeping answers other searches left there.
void remember(const std::filesystem::path& file, const std::vector<RememberedVersion>& learnt) {
    // Held across the reread and the write, so searches that take this lock cannot drop each
    // other's answers. Without it the new answers are given up, and a later search asks again.
    auto lock = platform::lock_file(platform::lock_path_for(file));
    if (!lock) return;
    std::vector<RememberedVersion> answers = learnt;
    // Read again under the lock, since the copy loaded before the search may lack answers added
    // since.
    for (auto& old : load_version_memory(file)) {
        if (answers.size() >= VERSION_MEMORY_LIMIT) break;
        if (!remembered(answers, old.key)) answers.push_back(std::move(old));
    }
    // The loop limits only the old answers; the learnt ones alone may exceed the limit.
    if (answers.size() > VERSION_MEMORY_LIMIT) answers.resize(VERSION_MEMORY_LIMIT);
    (void)platform::write_file_atomic(file, serialize_version_memory(answers), 0600);
}

} // namespace

// Answers nothing when the candidate cannot be examined or is a script; the caller then queries it
// without remembering the result.
std::optional<std::string> version_query_key(const std::filesystem::path& candidate,
                                             const std::optional<std::string>& path_value) {
    // The link itself is examined besides its target, so a link that is replaced changes the key
    // too.
    struct stat link {};
    if (::lstat(candidate.c_str(), &link) != 0) return std::nullopt;
    auto program = open_program(candidate);
    if (!program || program->script) return std::nullopt;
    std::error_code ec;
    auto target = std::filesystem::canonical(candidate, ec);
    if (ec) return std::nullopt;
    const struct stat& file = program->info;
    // An absent path value becomes null and an empty one "", so the two give different keys.
    Json key = Json::array({platform::path_text(candidate),
                            path_value ? Json(platform::lossy_utf8(*path_value)) : Json(nullptr),
                            platform::path_text(target), entry_json(link), entry_json(file),
                            static_cast<std::int64_t>(file.st_size)});
    return key.dump();
}

std::vector<RememberedVersion> load_version_memory(const std::filesystem::path& file) {
    std::vector<RememberedVersion> answers;
    auto bytes = platform::read_small_file(file);
    if (!bytes) return answers;
    auto doc = lib::parse_strict_json(*bytes);
    if (!doc || !doc->value.is_object()) return answers;
    auto list = doc->value.find("answers");
    if (list == doc->value.end() || !list->is_array()) return answers;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto key = entry.find("key"), display = entry.find("display"), major = entry.find("major");
        // Unsuitable entries are skipped one by one and the rest stay usable. The range test comes
        // before the narrowing cast, which would turn 4294967296 into 0.
        if (key == entry.end() || !key->is_string() || display == entry.end() || !display->is_string() ||
            major == entry.end() || !major->is_number_unsigned() ||
            major->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            continue;
        answers.push_back({key->get<std::string>(),
                           {display->get<std::string>(), static_cast<std::uint32_t>(major->get<std::uint64_t>())}});
    }
    return answers;
}

std::string serialize_version_memory(const std::vector<RememberedVersion>& answers) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& answer : answers)
        list.push_back({{"key", answer.key}, {"display", answer.info.display}, {"major", answer.info.major}});
    return nlohmann::ordered_json{{"answers", std::move(list)}}.dump(2) + "\n";
}

std::optional<Compiler> find_compiler_remembering(const SearchPlaces& places,
                                                  const std::filesystem::path& memory_file) {
    const auto memory = load_version_memory(memory_file);
    std::vector<RememberedVersion> learnt;
    auto query = [&](const std::filesystem::path& candidate) -> std::optional<VersionInfo> {
        // The key is taken before the candidate runs: a compiler replaced meanwhile gives another key on the
        // next search and is asked again.
        auto key = version_query_key(candidate, places.path);
        if (key)
            if (auto answer = remembered(memory, *key)) return answer;
        auto info = query_version(candidate);
        // A failed query is not remembered, so the next search tries that candidate again.
        if (key && info) learnt.push_back({std::move(*key), *info});
        return info;
    };
    auto compiler = find_compiler_with(places, query);
    // When every answer came from memory, the file is neither locked nor rewritten.
    if (!learnt.empty()) remember(memory_file, learnt);
    return compiler;
}

std::optional<Compiler> find_compiler_remembered() {
    auto data = paths::data_dir();
    // Without a data folder there is nowhere to keep answers, so the plain search runs.
    if (!data) return find_compiler();
    return find_compiler_remembering(search_places(), *data / VERSION_MEMORY_FILE);
}

} // namespace toolchain
