// The machinery of each kit step: command templates, the build log, the link's response file, and
// running one child process with its output logged and summarised.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace builder {

/// build.log in the build folder. Each write is whole (one lock per write); failed writes are ignored.
class BuildLog {
public:
    BuildLog() = default;
    ~BuildLog();
    BuildLog(const BuildLog&) = delete;
    BuildLog& operator=(const BuildLog&) = delete;

    /// Creates the file, or empties an existing one.
    std::error_code create(const std::filesystem::path& file);
    void write(std::string_view text);
    const std::filesystem::path& path() const { return path_; }

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::filesystem::path path_;
};

/// (name, value) pairs, applied in order.
using Placeholders = std::vector<std::pair<std::string, std::string>>;

/// "{kit}", "{generated}" and "{workdir}" with the text of each folder, then the step's own pairs.
Placeholders placeholders(const std::string& kit_text, const std::filesystem::path& generated,
                          const std::filesystem::path& build, Placeholders own = {});

/// A template turned into arguments: "{cxx}" alone becomes the compiler's words, "{objects}" alone the
/// object arguments; in every other argument each placeholder in turn replaces all its occurrences (so a
/// value holding a later placeholder's name is expanded again).
std::vector<std::string> expand_command(const std::vector<std::string>& command_template,
                                        const std::vector<std::string>& compiler_words,
                                        const std::vector<std::string>& object_args, const Placeholders& values);

/// The arguments with the kit folder's text replaced by "{kit}", joined by single spaces: the same
/// wherever the kit lies.
std::string normalized_command_line(const std::vector<std::string>& args, const std::string& kit_text);

/// Writes <build>/link-objects.rsp, one object a line, each quoted for the GNU response-file reader
/// ("\" and the double quote escaped); answers ["@" + its path].
std::expected<std::vector<std::string>, std::error_code>
write_link_response_file(const std::filesystem::path& build, const std::vector<std::string>& objects);

/// Runs one step in `folder` with standard input empty and logs "$ " and its command line, then its output.
/// Nothing when it succeeded; else its summary (step_summary of the output, or "cannot run P: ERROR").
std::optional<std::string> run_step(BuildLog& log, const std::vector<std::string>& args,
                                    const std::filesystem::path& folder);

/// The first five lines holding "error", else the first five lines, joined by LF.
std::string step_summary(std::string_view output);

} // namespace builder
