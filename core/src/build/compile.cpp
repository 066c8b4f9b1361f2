/*
 * Compiles the generated sources in parallel and skips what is already up to date.
 * build_precompiled_header runs first and returns a key that compile_sources mixes into each
 * object's key, so a changed header recompiles the objects. Every output has a .d file listing its
 * dependencies and a .key file with a digest of its inputs; an output is reused when the digest
 * computed now equals the stored one. Workers share a CompileRun, take jobs from its counter and
 * stop taking more once one has failed.
 */
#include "build/compile.hpp"

#include "util/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "util/sha256.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <sched.h>
#include <thread>

namespace builder {

namespace fs = std::filesystem;

namespace {

// The most a compiler's dependency list may hold.
constexpr std::size_t dependency_list_limit = 64u << 20;

// Appends to the whole name and replaces no extension: a.cpp.o with .d becomes a.cpp.o.d.
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// Adds each generated dependency listed in `dep_file`: its path's text, then its bytes. False when the
// dependency file is missing or a listed file cannot be read.
bool add_dependencies(sha256::Hasher& digest, const fs::path& dep_file, const fs::path& generated,
                      const fs::path& own_source, const fs::path& workdir) {
    std::error_code ec;
    // A missing file means the output was never compiled here, so no key can be formed and the
    // caller compiles.
    if (!fs::is_regular_file(dep_file, ec)) return false;
    auto text = platform::read_small_file(dep_file, dependency_list_limit);
    if (!text) return true; // an unreadable dependency file adds nothing
    for (const auto& dependency : generated_dependencies(*text, generated, own_source, workdir)) {
        digest.update(platform::path_text(dependency));
        if (digest.update_file(dependency)) return false;
    }
    return true;
}

std::vector<std::string> with_dependency_output(std::vector<std::string> args, const fs::path& dep_file) {
    // These flags make the compiler write the dependency list while compiling. They become part of
    // the command line that is hashed.
    args.insert(args.end(), {"-MD", "-MF", platform::path_text(dep_file)});
    return args;
}

// The precompiled header's key for one form of its command line: the file key of the header with that line
// and the compiler's display text, followed by the generated headers it includes. Nothing when its
// dependency file is missing or names an unreadable file; an error when the header cannot be read.
std::expected<std::optional<std::string>, std::error_code> header_key(const fs::path& header, const fs::path& dep_file,
                                                                      std::string_view line, std::string_view display,
                                                                      const CompileSetup& setup) {
    sha256::Hasher digest;
    if (auto error = digest.update_file(header)) return std::unexpected(error);
    // The zero bytes separate the fields, so text moving from the end of one to the start of the
    // next changes the digest.
    digest.update(std::string_view("\0", 1));
    digest.update(line);
    digest.update(std::string_view("\0", 1));
    digest.update(display);
    if (!add_dependencies(digest, dep_file, setup.generated, header, setup.build)) return std::nullopt;
    return digest.finish_hex();
}

// The state the compile workers share.
struct CompileRun {
    CompileRun(const CompileSetup& s, const std::vector<CompileJob>& j, const std::string& key)
        : setup(s), jobs(j), pch_key(key) {}

    const CompileSetup& setup;
    const std::vector<CompileJob>& jobs;
    const std::string& pch_key;
    // next hands out job indexes, while finished counts jobs that succeeded, including those
    // skipped as up to date.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::mutex failure_lock;
    std::optional<std::string> failure;

    bool failed() {
        std::lock_guard lock(failure_lock);
        return failure.has_value();
    }
    void fail(std::string text) {
        std::lock_guard lock(failure_lock);
        // The first failure wins; later ones from other workers are dropped.
        if (!failure) failure = std::move(text);
    }
};

// Compiles one job unless it is up to date; answers its failure.
std::optional<std::string> run_job(CompileRun& run, const CompileJob& job) {
    const auto& s = run.setup;
    const fs::path dep_file = with_suffix(job.object, ".d");
    auto own = placeholders(s.kit_text, s.generated, s.build,
                            {{"{pch}", platform::path_text(pch_path(s.objects))},
                             {"{source}", platform::path_text(job.source)},
                             {"{object}", platform::path_text(job.object)}});
    auto args = with_dependency_output(expand_command(s.kit.compile.command, s.compiler.command, {}, own), dep_file);
    const std::string normal = normalized_command_line(args, s.kit_text);

    // Uses the dependency list of the previous compile. With no such list there is no key, and the
    // job is compiled.
    auto key = object_key(job.source, dep_file, normal, run.pch_key, s.generated, s.build);
    if (key && is_up_to_date(job.object, *key)) return std::nullopt;

    // A compile that fails half way must not leave an earlier key beside a changed object.
    std::error_code ec;
    fs::remove(key_path(job.object), ec);
    fs::create_directories(job.object.parent_path(), ec);
    if (auto summary = run_step(s.log, args, s.build)) return summary;

    // Computed again because the compile has just rewritten the dependency list, which may now
    // name other headers.
    key = object_key(job.source, dep_file, normal, run.pch_key, s.generated, s.build);
    if (!key) return fmt::format("the compiler wrote no dependency file for {}", platform::path_text(job.source));
    // Written last, so a stored key means that the compile beside it ran to its end.
    if (auto written = platform::write_file_atomic(key_path(job.object), *key); !written) return written.error().message();
    return std::nullopt;
}

void compile_worker(CompileRun& run) {
    while (!run.failed()) {
        // fetch_add gives each index to one worker only. An index past the end means that no jobs
        // are left.
        std::size_t index = run.next.fetch_add(1);
        if (index >= run.jobs.size()) return;
        if (auto failure = run_job(run, run.jobs[index])) {
            run.fail(std::move(*failure));
            return;
        }
        std::size_t done = run.finished.fetch_add(1) + 1;
        // Runs on the worker's thread, so calls can overlap and a higher done value can arrive
        // before a lower one.
        run.setup.progress(BuildProgress{done, run.jobs.size(), BuildPhase::Compiling});
    }
}

} // namespace

std::vector<CompileJob> compile_jobs(const std::vector<std::string>& names, const fs::path& generated,
                                     const fs::path& objects) {
    std::vector<CompileJob> jobs;
    jobs.reserve(names.size());
    // For the name a.cpp this gives generated/a.cpp and objects/a.cpp.o.
    for (const auto& name : names) jobs.push_back({generated / name, objects / (name + ".o")});
    return jobs;
}

fs::path pch_path(const fs::path& objects) { return objects / "orvan_pch.pch"; }

fs::path key_path(const fs::path& output) { return with_suffix(output, ".key"); }

bool is_up_to_date(const fs::path& output, const std::string& key) {
    std::error_code ec;
    if (!fs::is_regular_file(output, ec)) return false;
    auto stored = platform::read_small_file(key_path(output));
    return stored && *stored == key;
}

std::vector<std::string> dependency_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    auto end_word = [&] {
        if (in_word) words.push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A line continuation vanishes without ending the word; the spaces usually around it do
        // that. Other backslashes, apart from one before a space, are kept as they are.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
            word += ' ';
            in_word = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            end_word();
            continue;
        }
        word += c;
        in_word = true;
    }
    end_word();
    return words;
}

std::vector<fs::path> generated_dependencies(std::string_view dep_text, const fs::path& generated,
                                             const fs::path& source, const fs::path& workdir) {
    auto words = dependency_words(dep_text);
    std::vector<fs::path> found;
    // Starts at 1 because word 0 is the target, such as "a.o:".
    for (std::size_t i = 1; i < words.size(); ++i) {
        fs::path path = words[i];
        // The compiler runs in workdir, so its relative paths start there.
        if (path.is_relative()) path = workdir / path;
        // The source is left out because the callers hash its bytes themselves.
        if (lies_inside(path, generated) && path != source) found.push_back(std::move(path));
    }
    // Sorting and removing duplicates keeps the key the same when the compiler lists the same
    // headers in another order or twice.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::optional<std::string> object_key(const fs::path& source, const fs::path& dep_file, std::string_view normalized_line,
                                      std::string_view pch_key, const fs::path& generated, const fs::path& workdir) {
    sha256::Hasher digest;
    std::error_code ec;
    if (!fs::is_regular_file(dep_file, ec)) return std::nullopt;
    if (digest.update_file(source)) return std::nullopt;
    digest.update(normalized_line);
    digest.update(pch_key);
    if (!add_dependencies(digest, dep_file, generated, source, workdir)) return std::nullopt;
    return digest.finish_hex();
}

std::expected<std::string, BuildError> build_precompiled_header(const CompileSetup& s) {
    const fs::path header = s.generated / "orvan_pch.h";
    const fs::path output = pch_path(s.objects);
    const fs::path dep_file = with_suffix(output, ".d");
    auto own = placeholders(s.kit_text, s.generated, s.build,
                            {{"{header}", platform::path_text(header)}, {"{pch}", platform::path_text(output)}});
    auto args = with_dependency_output(expand_command(s.kit.compile.precompile, s.compiler.command, {}, own), dep_file);
    const std::string line = util::join_texts(args, " ");

    auto key = header_key(header, dep_file, line, s.compiler.display, s);
    if (!key) return std::unexpected(io_error(key.error()));
    // An empty key means there is no usable dependency list yet, as on a first build.
    if (!*key || !is_up_to_date(output, **key)) {
        std::error_code ec;
        // Removed before the step for the same reason as in run_job: a failed step must not leave
        // an old key beside a changed output.
        fs::remove(key_path(output), ec);
        if (auto summary = run_step(s.log, args, s.build))
            return std::unexpected(step_failed(BuildPhase::Compiling, std::move(*summary), s.log.path()));
        key = header_key(header, dep_file, line, s.compiler.display, s);
        if (!key) return std::unexpected(io_error(key.error()));
        if (!*key)
            return std::unexpected(step_failed(
                BuildPhase::Compiling,
                fmt::format("the compiler wrote no dependency file for {}", platform::path_text(header)), s.log.path()));
        if (auto written = platform::write_file_atomic(key_path(output), **key); !written)
            return std::unexpected(io_error(written.error()));
    }

    // The stored key covers the exact command line, but the returned one covers its normalized
    // form. A line that differs only in what normalizing removes rebuilds the header yet leaves
    // this part of the object keys unchanged.
    auto normalized = header_key(header, dep_file, normalized_command_line(args, s.kit_text), s.compiler.display, s);
    if (!normalized) return std::unexpected(io_error(normalized.error()));
    if (!*normalized)
        return std::unexpected(step_failed(BuildPhase::Compiling,
                                           fmt::format("a generated header of {} cannot be read", platform::path_text(header)),
                                           s.log.path()));
    return **normalized;
}

std::size_t compile_worker_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, so a process pinned to two gets two workers.
    // Four is the fallback when the call fails.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 4;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::size_t>(count) : 4;
}

std::expected<std::vector<std::string>, BuildError>
compile_sources(const CompileSetup& setup, const std::vector<std::string>& names, const std::string& pch_key) {
    const auto jobs = compile_jobs(names, setup.generated, setup.objects);
    CompileRun run(setup, jobs, pch_key);
    {
        std::vector<std::jthread> workers;
        // The jthreads join when this block ends, which is why run.failure can be read below
        // without the lock.
        for (std::size_t i = 0, n = compile_worker_count(); i < n; ++i) workers.emplace_back([&run] { compile_worker(run); });
    }
    if (run.failure) return std::unexpected(step_failed(BuildPhase::Compiling, std::move(*run.failure), setup.log.path()));
    std::vector<std::string> objects;
    objects.reserve(jobs.size());
    // Follows the order of names and not the order of finishing, so the link order stays the same
    // from run to run.
    for (const auto& job : jobs) objects.push_back(platform::path_text(job.object));
    return objects;
}

} // namespace builder
