/*
 * Builds the runtime from a game and a kit, then installs it. A build first takes the in-process
 * flag and the runtime's lock, then checks the compiler, the kit and the manifest. Depending on
 * the state recorded by an earlier build it either generates and compiles the code again or reuses
 * the kept objects; both ways join at linking into a staging folder, which is then installed. The
 * new state is recorded after that, for the next build to compare against. Progress is reported
 * through a callback as the phases begin.
 */
#include "build/build_driver.hpp"
#include "runtime/runtime.hpp"

#include "build/disc_image.hpp"

#include "build/build_state.hpp"
#include "app/app.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "build/runtime_swap.hpp"

#include <fmt/format.h>
#include <set>

namespace builder {

namespace fs = std::filesystem;

namespace {

// The most a generated list of sources may hold; even a very large game lists far fewer bytes.
constexpr std::size_t sources_list_limit = 64u << 20;

// Matched as plain text: the list is not run through CMake, so the variable is still unexpanded
// and is cut off together with the slash.
constexpr std::string_view LIST_PREFIX = "${CMAKE_CURRENT_LIST_DIR}/";

// Clears the build-running flag when the build ends, whatever the result.
struct RunningFlag {
    ~RunningFlag() { BUILD_RUNNING.store(false); }
};

// Length of the white-space character at text[i] (Unicode's White_Space set, UTF-8), or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
    // Reads 0 past the end, which matches none of the bytes tested below, so a character cut short
    // at the end of the text is not white space. The unsigned cast matters where char is signed:
    // 0xE2 would otherwise be negative and match nothing.
    auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    unsigned c = byte(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // U+0085 (next line) and U+00A0 (no-break space).
    if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
    if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3; // U+1680
    if (c == 0xE2 && byte(i + 1) == 0x80) {
        unsigned d = byte(i + 2);
        // The third byte picks the character: E2 80 A8 is U+2028. The range ends at 0x8A, so the
        // zero-width space U+200B, E2 80 8B, stays part of a word.
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3; // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3; // U+205F
    if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3; // U+3000
    return 0;
}

// Splits at white space without yielding empty words: " a  b" gives "a" and "b". The results are
// views into `text` and must not outlive it.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        if (std::size_t n = white_space_at(text, i)) {
            // `start` moves along with each blank, so in a run of blanks it equals `i` and nothing
            // is added.
            if (i > start) words.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            // Going byte by byte is enough, because the later bytes of a UTF-8 character are never
            // equal to one of the first bytes tested for.
            ++i;
        }
    }
    // The last word has no white space after it to end it inside the loop.
    if (i > start) words.push_back(text.substr(start, i - start));
    return words;
}

std::expected<void, BuildError> io_if(const std::error_code& error) {
    if (error) return std::unexpected(io_error(error));
    return {};
}

// Keeps the object folder only when it was made with the kit's present build key, and records that key.
std::expected<void, BuildError> prepare_object_folder(const fs::path& objects, const std::string& build_key) {
    const fs::path key_file = objects / "kit-build-key";
    auto stored = platform::read_small_file(key_file);
    std::error_code ec;
    // A key file that is missing or cannot be read counts as a different key, so the objects are
    // discarded in that case too.
    if (!stored || *stored != build_key) fs::remove_all(objects, ec);
    fs::create_directories(objects, ec);
    if (ec) return std::unexpected(io_error(ec));
    // The key is written after the clearing. A run stopped between the two leaves no matching key,
    // and the next one clears the folder again.
    if (auto written = platform::write_file_atomic(key_file, build_key); !written)
        return std::unexpected(io_error(written.error()));
    return {};
}

// Answers the message for the first name that leaves the folder, or nothing when all stay inside.
std::optional<std::string> escaping_source(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (!stays_inside(name)) return fmt::format("codegen listed a source outside its folder: {}", name);
    return std::nullopt;
}

// Copies a kit item of kind "directory": the folder (a link to one is followed) with everything in it; a link
// to a folder inside it cannot be copied. Anything but a folder fails.
std::error_code copy_kit_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // For an existing file the check is false while `ec` stays clear; returning `ec` alone would
    // then report success with nothing copied.
    if (!fs::is_directory(from, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    auto copied = platform::copy_tree(from, to, platform::FolderLinks::FollowSource);
    return copied ? std::error_code() : copied.error();
}

std::expected<void, BuildError> stage_items(const Kit& kit, const fs::path& kit_folder, const fs::path& next) {
    for (const auto& item : kit.stage) {
        const fs::path from = kit_folder / item.from, to = next / item.to;
        std::error_code ec;
        if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
        if (ec) return std::unexpected(io_error(ec));
        // Any kind other than "directory" is copied as a single file. `ec` is clear at this point,
        // so it holds an error afterwards only if this copy failed.
        if (item.kind == "directory") ec = copy_kit_folder(from, to);
        else if (auto copied = platform::copy_file_atomic(from, to); !copied) ec = copied.error();
        if (ec) return std::unexpected(io_error(ec));
    }
    return {};
}

// Links into the staging folder, stages the kit's files, and only then gives the executable its name: a
// staging folder holding orvan.exe is complete.
std::expected<void, BuildError> link_and_stage(const BuildPaths& paths, const Kit& kit,
                                               const toolchain::Compiler& compiler, const Placeholders& common,
                                               const std::vector<std::string>& objects, BuildLog& log) {
    const fs::path next = staging_folder(paths.runtime);
    std::error_code ec;
    // Removes what an earlier build may have left staged, including an executable whose name would
    // mark the folder as complete.
    fs::remove_all(next, ec);
    fs::create_directories(next, ec);
    if (ec) return std::unexpected(io_error(ec));

    std::vector<std::string> link_list = objects;
    // The kit's own objects are named relative to the kit folder and follow the compiled ones in
    // the link list.
    for (const auto& host : kit.link.host_objects) link_list.push_back(platform::path_text(paths.kit / host));
    auto object_args = write_link_response_file(paths.build, link_list);
    if (!object_args) return std::unexpected(io_error(object_args.error()));

    const fs::path linked = next / (std::string(runtime::RUNTIME_EXE) + ".partial"); // renamed once whole
    Placeholders values = common;
    values.emplace_back("{output}", platform::path_text(linked));
    // run_step answers a summary only when the step failed, so a value here is the error and its
    // absence means success.
    if (auto summary = run_step(log, expand_command(kit.link.command, compiler.command, *object_args, values), paths.build))
        return std::unexpected(step_failed(BuildPhase::Linking, std::move(*summary), log.path()));

    if (auto staged = stage_items(kit, paths.kit, next); !staged) return staged;
    // Both names lie in the same folder, so this only changes a name and copies no data.
    fs::rename(linked, next / runtime::RUNTIME_EXE, ec);
    return io_if(ec);
}

// Makes the object list fit for the state file: for a build folder /b, "/b/obj/a.o" becomes
// "obj/a.o", and an object outside the folder is left out. build_runtime puts the build folder in
// front again when it links kept objects.
std::vector<std::string> objects_inside(const std::vector<std::string>& objects, const fs::path& build) {
    std::vector<std::string> relative;
    for (const auto& object : objects) {
        fs::path path = object;
        if (lies_inside(path, build)) relative.push_back(platform::path_text(path.lexically_relative(build)));
    }
    return relative;
}

} // namespace

// Picks the source names out of the list and skips every other word, so the surrounding CMake
// syntax needs no parsing. Names keep the order of their first appearance and repeats are dropped:
// a word ending in "/a.cpp" after the prefix gives "a.cpp" once.
std::vector<std::string> read_sources_list(std::string_view text) {
    std::vector<std::string> names;
    std::set<std::string_view> seen;
    for (auto word : words_of(text)) {
        // The prefix has 26 characters and ".cpp" has 4, so 30 is the shortest word in which the
        // two do not overlap.
        if (word.size() < 30 || !word.starts_with(LIST_PREFIX) || !word.ends_with(".cpp")) continue;
        word.remove_prefix(LIST_PREFIX.size());
        // The set holds views into `text`, while the result gets its own copies and may outlive
        // it.
        if (seen.insert(word).second) names.emplace_back(word);
    }
    return names;
}

std::expected<void, BuildError> obtain_default_xex(const fs::path& game, const fs::path& destination,
                                                   const fs::path& log) {
    std::error_code ec;
    // A regular file is taken for a disc image and anything else for a game folder, so a path that
    // does not exist ends as a failed copy below.
    if (fs::is_regular_file(game, ec)) {
        // A disc image: its default.xex is read out of the image.
        if (auto extracted = disc_image::extract_default_xex(game, destination); !extracted)
            return std::unexpected(step_failed(BuildPhase::Translating,
                                               "could not read the disc image: " + extracted.error().message, log));
        return {};
    }
    auto copied = platform::copy_file_atomic(game / "default.xex", destination);
    return io_if(copied ? std::error_code() : copied.error());
}

// Lays out the manifest and the game's default.xex in the build folder before it runs codegen,
// which works in that folder and is given the manifest by its bare name. The sources that codegen
// lists are then compiled, and the resulting object list is what gets linked.
std::expected<std::vector<std::string>, BuildError>
generate_and_compile(const BuildPaths& paths, const Kit& kit, const fs::path& manifest,
                     const toolchain::Compiler& compiler, const Placeholders& common, BuildLog& log,
                     const ProgressSink& progress) {
    const fs::path objects = paths.build / "obj";
    const fs::path generated = paths.build / "generated" / "default";
    if (auto ready = prepare_object_folder(objects, kit.keys.build); !ready) return std::unexpected(ready.error());

    std::error_code ec;
    if (auto copied = platform::copy_file_atomic(manifest, paths.build / "orvan_manifest.toml"); !copied)
        return std::unexpected(io_error(copied.error()));
    const fs::path game = paths.build / "game";
    // The folder is made anew, so nothing of a game built earlier stays beside the new
    // default.xex.
    if (auto removed = platform::remove_path(game); !removed) return std::unexpected(io_error(removed.error()));
    fs::create_directories(game, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (auto xex = obtain_default_xex(paths.game, game / "default.xex", log.path()); !xex)
        return std::unexpected(xex.error());

    // Both counts are zero because the number of sources is known only after codegen has written
    // its list.
    progress({0, 0, BuildPhase::Translating});
    const std::vector<std::string> codegen{platform::path_text(paths.kit / kit.codegen.generator), "codegen",
                                           "orvan_manifest.toml"};
    if (auto summary = run_step(log, codegen, paths.build))
        return std::unexpected(step_failed(BuildPhase::Translating, std::move(*summary), log.path()));

    // The generated list gets its own limit of 64 MiB (64 << 20 = 67,108,864 bytes).
    auto list = platform::read_small_file(generated / "sources.cmake", sources_list_limit);
    if (!list) return std::unexpected(io_error(list.error()));
    // The list names files to compile: a list that is not UTF-8 is a broken codegen output, not a list.
    if (platform::lossy_utf8(*list) != *list)
        return std::unexpected(io_error(std::string("stream did not contain valid UTF-8")));
    auto names = read_sources_list(*list);
    // With no names there would be nothing to compile, and the build would go on to link without
    // the generated code.
    if (names.empty()) return std::unexpected(step_failed(BuildPhase::Translating, "codegen listed no sources", log.path()));
    // All names are checked before the first one is compiled, so one bad entry refuses the whole
    // list.
    if (auto bad = escaping_source(names)) return std::unexpected(step_failed(BuildPhase::Translating, *bad, log.path()));

    progress({0, names.size(), BuildPhase::Compiling});
    const std::string kit_text = platform::path_text(paths.kit);
    CompileSetup setup{kit, kit_text, compiler, common, generated, objects, paths.build, log, progress};
    // Comes before the sources, because compile_sources needs the key this step answers.
    auto pch_key = build_precompiled_header(setup);
    if (!pch_key) return std::unexpected(pch_key.error());
    return compile_sources(setup, names, *pch_key);
}

std::expected<void, BuildError> build_runtime(const BuildPaths& paths, const std::string& manifest,
                                              const std::string& xex_sha256, const ProgressSink& progress) {
    // exchange sets the flag and reads its old value in one step, so of two simultaneous calls
    // only one goes on. The guard is created after this test; created earlier, it would let a
    // refused call clear the flag of the build still running.
    if (BUILD_RUNNING.exchange(true)) return std::unexpected(BuildError::of(BuildError::Kind::AlreadyRunning));
    RunningFlag running;
    // Another launcher process building or repairing the same runtime counts as a running build.
    auto lock = lock_runtime(paths.runtime);
    if (!lock) {
        // A lock held by someone else is told apart from a lock that could not be taken because of
        // a file error.
        if (lock.error().busy) return std::unexpected(BuildError::of(BuildError::Kind::AlreadyRunning));
        return std::unexpected(io_error(lock.error().error));
    }

    progress({0, 0, BuildPhase::Preparing});
    auto compiler = toolchain::ensure_compiler();
    if (!compiler) return std::unexpected(BuildError::of(BuildError::Kind::NoCompiler));
    auto kit = load_kit(paths.kit);
    if (!kit) return std::unexpected(kit.error());
    // Only the last part of the given path counts: "../x/game.toml" becomes "game.toml", which is
    // then looked for among the kit's manifests.
    const fs::path manifest_name = fs::path(manifest).filename();
    const fs::path kit_manifest = paths.kit / kit->codegen.manifests / manifest_name;
    std::error_code ec;
    // A path ending in a slash has an empty file name; joined to the folder it would name the
    // manifest folder itself.
    if (manifest_name.empty() || !fs::is_regular_file(kit_manifest, ec))
        return std::unexpected(BuildError::of(BuildError::Kind::UnsupportedGame));

    // Must come before the log, which is created inside this folder.
    fs::create_directories(paths.build, ec);
    if (ec) return std::unexpected(io_error(ec));
    BuildLog log;
    if (auto error = log.create(paths.build / "build.log")) return std::unexpected(io_error(error));
    log.write(fmt::format("Kit {} ({}), {}\n", kit->revision, kit->platform, compiler->display));

    const std::string kit_text = platform::path_text(paths.kit);
    const Placeholders common = placeholders(kit_text, paths.build / "generated" / "default", paths.build);
    auto state = load_build_state(paths.build);
    // A recorded state is of use only while its objects are still on disk, so both facts go into
    // the decision below.
    const bool kept = state && kept_objects_exist(paths.build, *state);

    std::vector<std::string> objects;
    // The recorded kit keys, the hash of the game's executable and the compiler's description are
    // compared with the present ones. The other branch dereferences `state`, so it relies on the
    // decision being Full when no state was loaded.
    if (rebuild_decision(state, kit->keys, xex_sha256, compiler->display, kept) == RebuildDecision::Full) {
        log.write("Building the generated code\n");
        auto compiled = generate_and_compile(paths, *kit, kit_manifest, *compiler, common, log, progress);
        if (!compiled) return std::unexpected(compiled.error());
        objects = std::move(*compiled);
    } else {
        log.write("Linking the kept objects again\n");
        // The state file keeps paths relative to the build folder; the linker gets them joined to
        // it again.
        for (const auto& object : state->objects) objects.push_back(platform::path_text(paths.build / object));
    }

    progress({0, 0, BuildPhase::Linking});
    if (auto linked = link_and_stage(paths, *kit, *compiler, common, objects, log); !linked) return linked;

    progress({0, 0, BuildPhase::Installing});
    // The staging folder is derived from the runtime path just as link_and_stage does it, and both
    // must name the same place.
    if (auto installed = install_built_runtime(staging_folder(paths.runtime), paths.runtime); !installed)
        return installed;

    // Recorded only after a successful install, with the same values that the next build's
    // decision compares.
    BuildState record{kit->revision, kit->keys, xex_sha256, compiler->display, objects_inside(objects, paths.build)};
    if (auto written = platform::write_file_atomic(paths.build / "state.json", serialize_build_state(record)); !written)
        return std::unexpected(io_error(written.error()));
    // Linking again needs only the objects, so the generated sources can go. The error is not
    // looked at: leftover sources do not turn an installed build into a failed one.
    fs::remove_all(paths.build / "generated" / "default", ec);
    log.write("Installed.\n");
    return {};
}

// Runs the whole build on the calling thread and returns when it has ended. The progress callback
// holds a reference to `app`, which must therefore outlive the call.
std::expected<void, BuildError> blocking_build_task(lib::App& app, const BuildPaths& paths, const std::string& manifest,
                                                    const std::string& xex_sha256) {
    return build_runtime(paths, manifest, xex_sha256, [&app](const BuildProgress& p) { emit_build_progress(app.host, p); });
}

} // namespace builder
