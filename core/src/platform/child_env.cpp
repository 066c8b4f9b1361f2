/*
 * Builds a child process's environment by taking out what an application image added to the
 * launcher's. child_command passes a snapshot of the current environment through
 * clean_child_environment, which splits each value at the list separator, tests the entries
 * against APPDIR and rejoins only values that had a match.
 */
#include "platform/child_env.hpp"

#include "platform/constants.hpp"

#include <vector>

namespace platform {

namespace {

// An empty value gives one empty entry, and "a::b" gives "a", "" and "b".
std::vector<std::string> split_path_list(const std::string& value) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (true) {
        size_t end = value.find(platform::PATH_LIST_SEPARATOR, start);
        entries.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

std::string trim_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether `entry` is `root` or lies below it, comparing whole path components.
bool lies_under(const std::string& entry, const std::string& root) {
    std::string e = trim_trailing_slashes(entry);
    std::string r = trim_trailing_slashes(root);
    if (e == r) return true;
    // Root "/" needs its own case: the test below would look for a second slash at index 1 and
    // miss "/usr".
    if (r == "/") return !e.empty() && e.front() == '/';
    // With root "/App", "/App/usr" passes because its character at index 4 is '/', while "/AppX"
    // has 'X' there and fails.
    return e.size() > r.size() && e.compare(0, r.size(), r) == 0 && e[r.size()] == '/';
}

bool is_image_variable(const std::string& name) {
    return name == "OWD" || name == "ARGV0" || name == "APPIMAGE" || name == "GTK_THEME";
}

} // namespace

platform::Environment clean_child_environment(const platform::Environment& launcher_env) {
    auto appdir = platform::find_env(launcher_env, "APPDIR");
    if (!appdir || appdir->empty()) return launcher_env;

    platform::Environment child;
    for (const auto& [name, value] : launcher_env) {
        if (is_image_variable(name)) continue;
        auto entries = split_path_list(value);
        bool touched = false;
        for (const auto& e : entries) touched = touched || lies_under(e, *appdir);
        // Values that are not path lists get split too, so an unmatched one is passed on as the
        // original string; rejoining would drop its empty entries.
        if (!touched) {
            child.emplace_back(name, value);
            continue;
        }
        std::string kept;
        bool any = false;
        for (const auto& e : entries) {
            if (e.empty() || lies_under(e, *appdir)) continue;
            if (any) kept += platform::PATH_LIST_SEPARATOR;
            kept += e;
            any = true;
        }
        if (any) child.emplace_back(name, kept);
    }
    return child;
}

platform::Command child_command(platform::Command command) {
    command.env = clean_child_environment(platform::environment_snapshot());
    return command;
}

} // namespace platform
