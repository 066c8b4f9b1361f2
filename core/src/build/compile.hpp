// The compiling of a full kit build: the precompiled header, then every generated source on one worker
// thread per processor. Each output keeps a content key (SHA-256 of everything it was made from) in
// "<output>.key"; an output whose key still matches its inputs is not made again.
#pragma once

#include "build/build_records.hpp"
#include "build/kit.hpp"
#include "build/kit_steps.hpp"
#include "build/toolchain.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace builder {

/// Receives the build's progress; called from the building thread and from the compile workers.
using ProgressSink = std::function<void(const BuildProgress&)>;

/// One source to compile.
struct CompileJob {
    std::filesystem::path source; ///< <generated>/<name>
    std::filesystem::path object; ///< <objects>/<name>.o
};

/// The jobs for the source names, in their order.
std::vector<CompileJob> compile_jobs(const std::vector<std::string>& names, const std::filesystem::path& generated,
                                     const std::filesystem::path& objects);

/// What the compiling of one build shares.
struct CompileSetup {
    const Kit& kit;
    const std::string& kit_text; ///< the kit folder as text
    const toolchain::Compiler& compiler;
    const Placeholders& common; ///< "{kit}", "{generated}", "{workdir}"
    std::filesystem::path generated;
    std::filesystem::path objects;
    std::filesystem::path build;
    BuildLog& log;
    const ProgressSink& progress;
};

/// <objects>/orvan_pch.pch.
std::filesystem::path pch_path(const std::filesystem::path& objects);

/// Makes the precompiled header from <generated>/orvan_pch.h unless it is up to date. Its key covers the
/// header, its whole command line, the compiler's display text and the generated headers it includes (from
/// its dependency file). Answers the key that enters every object key: the same but with the kit folder
/// replaced by "{kit}" in the command line, so moving the kit rebuilds the header and no object.
std::expected<std::string, BuildError> build_precompiled_header(const CompileSetup& setup);

/// Compiles every source that is not up to date; reports (compiling, k, N) once per finished source.
/// Answers the object paths as text in the names' order, or the first failure as stepFailed (compiling).
/// Objects made before or beside a failure keep their keys.
std::expected<std::vector<std::string>, BuildError>
compile_sources(const CompileSetup& setup, const std::vector<std::string>& names, const std::string& pch_key);

/// The processors this process may run on, or 4 when the system does not tell.
std::size_t compile_worker_count();

/// "<output>.key".
std::filesystem::path key_path(const std::filesystem::path& output);

/// Whether the output exists as a file and its key file holds exactly `key`.
bool is_up_to_date(const std::filesystem::path& output, const std::string& key);

/// The words of a dependency file in make syntax: space, tab, CR and LF separate words; "\" + LF joins
/// lines; "\" + space puts a space into the word; any other "\" stays.
std::vector<std::string> dependency_words(std::string_view text);

/// The generated headers a dependency file lists: the words after the target, taken relative to `workdir`
/// when relative, that lie inside `generated` (component by component) and are not `source`; sorted, no
/// repeats.
std::vector<std::filesystem::path> generated_dependencies(std::string_view dep_text,
                                                          const std::filesystem::path& generated,
                                                          const std::filesystem::path& source,
                                                          const std::filesystem::path& workdir);

/// The object key: the source's bytes, the normalized command line, the precompiled header's key, then each
/// generated dependency's path text and bytes. Nothing when the dependency file is missing or a file
/// cannot be read (the source is then compiled).
std::optional<std::string> object_key(const std::filesystem::path& source, const std::filesystem::path& dep_file,
                                      std::string_view normalized_line, std::string_view pch_key,
                                      const std::filesystem::path& generated, const std::filesystem::path& workdir);

} // namespace builder
