// The crash extract of the diagnostics: the system journal's core-dump records of the game's runtime.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diagnostics {

/// The journal's message id of a core dump (systemd-coredump).
inline constexpr std::string_view coredump_message_id = "fc2e22bc6ee647b6b90729ab34a250b1";
/// The most of the tool's output that is kept; the rest is read and dropped so the tool can finish.
inline constexpr std::size_t event_output_limit = 2u << 20;
inline constexpr std::chrono::milliseconds event_query_limit{5000};
inline constexpr std::chrono::milliseconds event_query_poll{50};
inline constexpr std::size_t max_runtime_events = 3;

/// The fields of a core-dump record that may enter the extract, in the order they are written. Never the
/// crashed process's environment, command line, open files, working folder or host name.
const std::vector<std::string_view>& allowed_event_fields();

/// The journal query: the 30 newest core-dump records, newest first, as one JSON object per line, with
/// only the allowed fields.
std::vector<std::string> event_log_query_argv();

/// Runs the query (argv[0] found in PATH) and answers the extract of the runtime's crashes, or nothing when
/// there is nothing to show: no program, a start failure, more than 5 seconds (the tool's whole process
/// group is killed), an exit status other than 0, or no record naming the runtime.
std::optional<std::string> query_event_log(const std::vector<std::string>& argv);

/// Whether one record's allowed field values name "orvan.exe", in any ASCII letter case.
bool mentions_runtime_exe(const std::vector<std::pair<std::string_view, std::string>>& fields);

/// The allowed fields of the next record in `rest` that names the runtime, in allowed-field order; `rest`
/// moves past it. Nothing when no further record names it.
std::optional<std::vector<std::pair<std::string_view, std::string>>>
next_runtime_event(std::string_view& rest);

/// The records of the query's output that name "orvan.exe" (in any ASCII case) in an allowed field, at most
/// three in output order, each as "Event[N]:" and its allowed fields, one per line. Lines that are not JSON
/// objects are passed over. Possibly empty.
std::string collect_runtime_events(std::string_view output);

} // namespace diagnostics
