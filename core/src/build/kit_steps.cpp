/*
 * Turns command templates into argument lists, runs them as child processes and keeps a log of
 * what ran. The pairs from placeholders feed expand_command, and run_step takes a finished
 * argument list, logs it, runs it and cuts a failed step's output down to a few lines. Commands
 * stay lists of arguments; they are joined by spaces only for the log and for the normalized text,
 * where an argument holding a space can no longer be told from two.
 */
#include "build/kit_steps.hpp"

#include "platform/child_env.hpp"
#include "util/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace builder {

namespace fs = std::filesystem;

namespace {

// The search goes on after the inserted value, so a value that holds its own name cannot loop:
// "{kit}" with the value "/k/{kit}" becomes "/k/{kit}" once. An empty name would match at every
// position, hence the early return.
void replace_all(std::string& text, std::string_view name, std::string_view value) {
    if (name.empty()) return;
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
        text.replace(at, name.size(), value);
        at += value.size();
    }
}

} // namespace

BuildLog::~BuildLog() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_code BuildLog::create(const fs::path& file) {
    // Closing and reopening happen under the lock, so a write from another thread cannot meet a
    // closed descriptor. After a failed open fd_ is negative and write does nothing.
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    path_ = file;
    // The log grows while the build runs, so it is written in place; never through a link planted at its name.
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return {errno, std::system_category()};
    return {};
}

void BuildLog::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    // write(2) may take only part of the text, so the rest is offered again. The lock is held
    // until the end, which keeps the parts of one text together.
    while (fd_ >= 0 && !text.empty()) {
        ssize_t put = ::write(fd_, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text.remove_prefix(static_cast<size_t>(put));
    }
}

Placeholders placeholders(const std::string& kit_text, const fs::path& generated, const fs::path& build,
                          Placeholders own) {
    Placeholders values{{"{kit}", kit_text},
                        {"{generated}", platform::path_text(generated)},
                        {"{workdir}", platform::path_text(build)}};
    // The step's own pairs come last: a "{kit}" inside one of their values stays as it is, while
    // their names inside a folder's text are still replaced.
    for (auto& pair : own) values.push_back(std::move(pair));
    return values;
}

std::vector<std::string> expand_command(const std::vector<std::string>& command_template,
                                        const std::vector<std::string>& compiler_words,
                                        const std::vector<std::string>& object_args, const Placeholders& values) {
    std::vector<std::string> args;
    for (const auto& arg : command_template) {
        // These two can stand for several arguments or none, so they count only as a whole
        // argument; "x{cxx}" is passed on unchanged.
        if (arg == "{cxx}") {
            args.insert(args.end(), compiler_words.begin(), compiler_words.end());
        } else if (arg == "{objects}") {
            args.insert(args.end(), object_args.begin(), object_args.end());
        } else {
            std::string expanded = arg;
            for (const auto& [name, value] : values) replace_all(expanded, name, value);
            args.push_back(std::move(expanded));
        }
    }
    return args;
}

std::string normalized_command_line(const std::vector<std::string>& args, const std::string& kit_text) {
    std::vector<std::string> normal = args;
    // This works on plain text, so kit_text must be spelled as it was when the command was
    // expanded.
    for (auto& arg : normal) replace_all(arg, kit_text, "{kit}");
    return util::join_texts(normal, " ");
}

std::expected<std::vector<std::string>, std::error_code>
write_link_response_file(const fs::path& build, const std::vector<std::string>& objects) {
    std::string text;
    for (const auto& object : objects) {
        text += '"';
        for (char c : object) {
            // A name such as we\ird is written as we\\ird, and the surrounding quotes keep its
            // spaces in one argument.
            if (c == '\\' || c == '"') text += '\\';
            text += c;
        }
        text += "\"\n";
    }
    auto file = build / "link-objects.rsp";
    if (auto written = platform::write_file_atomic(file, text); !written) return std::unexpected(written.error());
    return std::vector<std::string>{fmt::format("@{}", platform::path_text(file))};
}

std::string step_summary(std::string_view output) {
    auto lines = util::output_lines(output);
    std::vector<std::string_view> chosen;
    for (auto line : lines)
        if (chosen.size() < 5 && line.find("error") != std::string_view::npos) chosen.push_back(line);
    if (chosen.empty()) chosen.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, lines.size())));
    return util::join_texts(chosen, "\n");
}

std::optional<std::string> run_step(BuildLog& log, const std::vector<std::string>& args, const fs::path& folder) {
    // Logged before the empty check, so an empty command still leaves a "$ " line.
    log.write(fmt::format("$ {}\n", util::join_texts(args, " ")));
    if (args.empty()) return std::string("the kit gave an empty command");
    platform::Command command;
    command.program = args.front();
    command.args.assign(args.begin() + 1, args.end());
    command = platform::child_command(std::move(command));
    command.cwd = folder;
    auto run = platform::run_to_end(std::move(command));
    if (!run) return fmt::format("cannot run {}: {}", args.front(), run.error());
    std::string output = platform::lossy_utf8(run->out) + platform::lossy_utf8(run->err);
    log.write(output);
    if (run->status.success()) return std::nullopt;
    // A step that fails without output gives an empty string, not nothing, so callers must test
    // whether there is a value and not whether there is text.
    return step_summary(output);
}

} // namespace builder
