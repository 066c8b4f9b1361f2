/*
 * Finds a clang on the system, tests that it can build a program, and otherwise works out how to
 * install one. The search asks each candidate for its version and keeps the newest; the probe then
 * compiles a small source, since a version number alone does not show that the standard library is
 * there. compiler_report joins search, probe and install plan into one result, which to_json turns
 * into JSON. The variants ending in _in and _for take the search places or PATH as arguments,
 * while their short counterparts read them from the running system.
 */
#include "build/toolchain.hpp"

#include "compiler_probe.hpp"
#include "platform/child_env.hpp"
#include "util/text.hpp"
#include "platform/constants.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <unistd.h>

namespace toolchain {

namespace {

constexpr std::uint32_t NEWEST_VERSIONED_NAME = 30;
constexpr const char* INSTALL_PACKAGE = "clang-19";
constexpr const char* MANUAL_ADVICE =
    "Install clang 18 or newer with the C++ standard library (on Debian or Ubuntu: apt-get install clang-19)";
constexpr const char* CANNOT_INSTALL = "the compiler cannot be installed from the launcher on this system";

// PATH's entries in order. An empty entry would mean the current folder, which is no place to take a
// compiler from, so it is skipped.
std::vector<std::filesystem::path> path_entries(const std::string& path) {
    std::vector<std::filesystem::path> entries;
    std::size_t start = 0;
    // With ':' as the separator, "/usr/bin::/bin" gives /usr/bin and /bin. The last entry has no
    // separator after it, so its end is the string's size and the next start lies one past that,
    // which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find(platform::PATH_LIST_SEPARATOR, start);
        if (end == std::string::npos) end = path.size();
        if (end > start) entries.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Symbolic links are followed, so a clang++ that links to a versioned binary counts. Whether the
// file can be run shows only when it is started.
bool is_file_entry(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && !ec;
}

// The same six characters as isspace in the C locale, but without its undefined behaviour for
// negative char values, which bytes outside ASCII can have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads the digits before the first dot: "19.1.7" and "19" both give 19. from_chars accepts no
// plus sign, so one is stripped first. Trailing letters as in "19git", or a number beyond 32 bits,
// give nothing.
std::optional<std::uint32_t> parse_major(std::string_view word) {
    std::string_view part = word.substr(0, word.find('.'));
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// A program that does not start, exits with a failure or prints no recognisable version is no
// candidate. Output and error text are joined, so it does not matter which of the two streams
// carries the version.
std::optional<Compiler> query_candidate(const std::filesystem::path& program) {
    platform::Command command;
    command.program = program;
    command.args = {"--version"};
    auto run = platform::run_to_end(platform::child_command(std::move(command)));
    if (!run || !run->status.success()) return std::nullopt;
    auto info = parse_version_output(platform::lossy_utf8(run->out) + platform::lossy_utf8(run->err));
    if (!info) return std::nullopt;
    return Compiler{{platform::path_text(program)}, info->display, info->major};
}

std::string errno_text(int err) { return std::strerror(err); }

} // namespace

// The unversioned name comes first, then the versioned ones from the newest down. find_compiler_in
// relies on this order when two programs report the same major version.
std::vector<std::string> program_names() {
    std::vector<std::string> names{std::string("clang++") + platform::EXE_SUFFIX};
    for (auto n = NEWEST_VERSIONED_NAME; n >= MINIMUM_MAJOR; --n)
        names.push_back(fmt::format("clang++-{}{}", n, platform::EXE_SUFFIX));
    return names;
}

// Debian and Ubuntu packages of LLVM put their programs in such versioned folders, which are
// usually not in PATH.
std::vector<std::filesystem::path> llvm_bin_dirs() {
    std::vector<std::filesystem::path> dirs;
    for (auto n = NEWEST_VERSIONED_NAME; n >= MINIMUM_MAJOR; --n)
        dirs.emplace_back(fmt::format("/usr/lib/llvm-{}/bin", n));
    return dirs;
}

SearchPlaces search_places() { return {platform::get_env("PATH"), llvm_bin_dirs()}; }

// "Ubuntu clang version 19.1.1 (1ubuntu1)" becomes the display text "clang 19.1.1" with major 19:
// the text before the marker is dropped, and the version ends at the next white space. Only the
// first line is looked at.
std::optional<VersionInfo> parse_version_output(std::string_view output) {
    auto lines = util::output_lines(output);
    if (lines.empty() || lines.front().empty()) return std::nullopt;
    std::string_view line = lines.front();
    std::string_view kind, rest;
    // The Apple marker has to be tried first, because it contains the plain one and would
    // otherwise be reported as ordinary clang.
    for (auto [marker, name] : {std::pair{"Apple clang version ", "Apple clang"}, std::pair{"clang version ", "clang"}}) {
        auto at = line.find(marker);
        if (at == std::string_view::npos) continue;
        rest = line.substr(at + std::strlen(marker));
        rest = rest.substr(0, rest.find(marker));
        kind = name;
        break;
    }
    if (kind.empty()) return std::nullopt;
    auto begin = std::find_if_not(rest.begin(), rest.end(), is_space);
    auto end = std::find_if(begin, rest.end(), is_space);
    // Nothing but white space after the marker. Leaving here also keeps the next line from
    // dereferencing the end iterator.
    if (begin == end) return std::nullopt;
    std::string_view word(&*begin, static_cast<std::size_t>(end - begin));
    auto major = parse_major(word);
    if (!major) return std::nullopt;
    return VersionInfo{fmt::format("{} {}", kind, word), *major};
}

std::optional<Compiler> find_compiler() { return find_compiler_in(search_places()); }

std::optional<Compiler> find_compiler_in(const SearchPlaces& places) {
    // Without PATH the search gives up at once, and the extra folders are not tried either.
    if (!places.path) return std::nullopt;
    auto folders = path_entries(*places.path);
    folders.insert(folders.end(), places.extra_dirs.begin(), places.extra_dirs.end());

    std::optional<Compiler> best;
    // On equal major versions the later name wins. If clang++ and clang++-19 both report 19,
    // clang++-19 is kept; if clang++ reports 20, it stays ahead of clang++-19.
    for (const auto& name : program_names()) {
        for (const auto& folder : folders) {
            auto candidate = folder / name;
            if (!is_file_entry(candidate)) continue;
            // Only the first folder holding a name is asked; a later one is not examined for it.
            if (auto compiler = query_candidate(candidate); compiler && (!best || compiler->major >= best->major))
                best = std::move(compiler);
            break;
        }
    }
    return best;
}

// Compiles and links the probe source but does not run the result. On success it returns the
// compiler's display text, otherwise a reason fit to show.
std::expected<std::string, std::string> probe_compiler(const Compiler& compiler) {
    if (compiler.major < MINIMUM_MAJOR)
        return std::unexpected(fmt::format("{} is older than clang {}", compiler.display, MINIMUM_MAJOR));
    // Guards the use of the command's first word as the program and the iterator just past it
    // further down.
    if (compiler.command.empty()) return std::unexpected(std::string("the compiler has no program to run"));

    // A fresh folder with an unpredictable name: nothing another user placed in the shared temporary
    // folder is used, and two probes at once never meet.
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(ec.message());
    // mkdtemp needs the six X characters at the very end and overwrites them in place, so the
    // pattern is a mutable string that holds the real folder name afterwards.
    std::string pattern = (temp / "orvan-compiler-probe-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) return std::unexpected(errno_text(errno));
    const std::filesystem::path folder = pattern;

    platform::Command command;
    command.program = compiler.command.front();
    command.args.assign(compiler.command.begin() + 1, compiler.command.end());
    // The source arrives on standard input, where no file extension tells the language, so "-x
    // c++" has to stand before the "-".
    for (const char* arg : {"-std=gnu++23", "-x", "c++", "-", "-o"}) command.args.emplace_back(arg);
    command.args.push_back((folder / "probe.exe").native());
    command = platform::child_command(std::move(command));
    command.in = platform::Stdio::Pipe;
    command.input = std::string(COMPILER_PROBE_SOURCE);
    auto run = platform::run_to_end(std::move(command));

    // Removed before the outcome is examined, so each of the returns below leaves no folder
    // behind. An error of the removal itself is ignored.
    std::filesystem::remove_all(folder, ec);
    if (!run) return std::unexpected(run.error());
    if (run->status.success()) return compiler.display;

    // The first three lines of what the compiler said, joined by spaces.
    const std::string err = platform::lossy_utf8(run->err);
    auto lines = util::output_lines(err);
    if (lines.size() > 3) lines.resize(3);
    return std::unexpected(util::join_texts(lines, " "));
}

std::optional<Compiler> ensure_compiler() {
    auto compiler = find_compiler();
    // The reason for a failed probe is dropped here; compiler_report keeps it.
    if (!compiler || !probe_compiler(*compiler)) return std::nullopt;
    return compiler;
}

nlohmann::ordered_json to_json(const InstallPlan& plan) {
    if (plan.kind == InstallPlan::Kind::Manual) return {{"kind", "manual"}};
    return {{"kind", "packageManager"}, {"manager", plan.manager}, {"command", plan.command}};
}

// As an ordinary user the command is "pkexec apt-get install -y clang-19"; as root the first word
// is left out.
std::vector<std::string> apt_install_command(bool as_root) {
    std::vector<std::string> command;
    if (!as_root) command.emplace_back("pkexec");
    for (const char* word : {"apt-get", "install", "-y", INSTALL_PACKAGE}) command.emplace_back(word);
    return command;
}

InstallPlan install_plan() { return install_plan_for(platform::get_env("PATH"), ::geteuid() == 0); }

// A package manager plan is given only if its programs are found as files in PATH. Otherwise a
// default plan is returned.
InstallPlan install_plan_for(const std::optional<std::string>& path, bool as_root) {
    if (!path) return {};
    auto entries = path_entries(*path);
    auto on_path = [&](const char* program) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& dir) { return is_file_entry(dir / program); });
    };
    // Without pkexec an ordinary user could not run apt-get as the administrator.
    if (!on_path("apt-get") || (!as_root && !on_path("pkexec"))) return {};
    return {InstallPlan::Kind::PackageManager, "apt-get", apt_install_command(as_root)};
}

// Used for the text shown to the user only. run_install_plan hands the words over as separate
// arguments, where added quotes would become part of them.
std::string quote_argument(std::string_view word) {
    if (word.find(' ') == std::string_view::npos) return std::string(word);
    return fmt::format("\"{}\"", word);
}

std::string manual_text(const InstallPlan& plan) {
    if (plan.kind == InstallPlan::Kind::Manual) return MANUAL_ADVICE;
    std::vector<std::string> words;
    for (const auto& word : plan.command) words.push_back(quote_argument(word));
    return util::join_texts(words, " ");
}

nlohmann::ordered_json to_json(const CompilerReport& report) {
    if (report.ready) return {{"status", "ready"}, {"version", report.version}};
    // Except for a ready compiler the same keys are present in each report, with null where there
    // is nothing to tell. "found" and "problem" are both null when no compiler turned up, and both
    // filled when one was found but failed the probe.
    nlohmann::ordered_json json{{"status", "missing"}};
    json["found"] = report.found ? nlohmann::ordered_json(*report.found) : nullptr;
    json["problem"] = report.problem ? nlohmann::ordered_json(*report.problem) : nullptr;
    json["install"] = to_json(report.install);
    json["manual"] = report.manual;
    json["manualNote"] = nullptr;
    json["installerRunning"] = false;
    return json;
}

CompilerReport compiler_report() { return compiler_report_in(search_places(), install_plan()); }

CompilerReport compiler_report_in(const SearchPlaces& places, const InstallPlan& plan) {
    CompilerReport report;
    if (auto compiler = find_compiler_in(places)) {
        auto probe = probe_compiler(*compiler);
        if (probe) {
            report.ready = true;
            report.version = *probe;
            // A ready report leaves without an install plan or advice, and to_json writes neither
            // for it.
            return report;
        }
        report.found = compiler->display;
        report.problem = probe.error();
    }
    report.install = plan;
    report.manual = manual_text(plan);
    return report;
}

std::expected<void, std::string> install_compiler() { return run_install_plan(install_plan()); }

// Waits until the installer ends. Success means that the command was started and has finished; its
// exit status plays no part, so a new report is what tells whether a usable compiler is there.
std::expected<void, std::string> run_install_plan(const InstallPlan& plan) {
    if (plan.kind == InstallPlan::Kind::Manual || plan.command.empty()) return std::unexpected(std::string(CANNOT_INSTALL));
    // A plain child: the launcher's own streams and environment, so the package manager and its password
    // prompt behave as they would when started by hand.
    platform::Command command;
    command.program = plan.command.front();
    command.args.assign(plan.command.begin() + 1, plan.command.end());
    command.in = command.out = command.err = platform::Stdio::Inherit;
    command.new_session = false;
    auto child = platform::spawn(command);
    if (!child) return std::unexpected(child.error());
    child->wait();
    return {};
}

} // namespace toolchain
