/*
 * Copies the process environment into an ordered list of name and value strings that set_env,
 * unset_env and find_env then edit or search without touching the process, while get_env and
 * has_env ask the live environment and never see such edits.
 */
#include "platform/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

Environment environment_snapshot() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // The first equals sign ends the name, so A=b=c gives A and b=c, and an entry with none is
        // left out.
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool has_env(const char* name) { return std::getenv(name) != nullptr; }

void set_env(Environment& env, std::string_view name, std::string_view value) {
    for (auto& [key, val] : env) {
        if (key == name) {
            val = value;
            return;
        }
    }
    env.emplace_back(std::string(name), std::string(value));
}

void unset_env(Environment& env, std::string_view name) {
    std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
}

std::optional<std::string> find_env(const Environment& env, std::string_view name) {
    for (const auto& [key, val] : env)
        if (key == name) return val;
    return std::nullopt;
}

} // namespace platform
