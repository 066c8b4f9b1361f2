// The process environment, read as a snapshot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

/// An environment as an ordered list of NAME=VALUE pairs (names compared byte for byte).
using Environment = std::vector<std::pair<std::string, std::string>>;

/// The launcher's own environment at this moment, in the order the system lists it.
Environment environment_snapshot();

/// The value of one variable of the launcher's environment, or nothing when it is not set.
std::optional<std::string> get_env(const char* name);

/// Whether a variable is set at all (an empty value counts as set).
bool has_env(const char* name);

/// Sets NAME in an environment list, replacing an existing entry in place or appending it.
void set_env(Environment& env, std::string_view name, std::string_view value);

/// Removes NAME from an environment list.
void unset_env(Environment& env, std::string_view name);

/// The value of NAME in an environment list.
std::optional<std::string> find_env(const Environment& env, std::string_view name);

} // namespace platform
