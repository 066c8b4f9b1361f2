/*
 * Runs journalctl and turns its JSON lines into a short text about the runtime's crashes.
 * query_event_log collects the output up to a limit and passes it to collect_runtime_events, which
 * draws matching records one by one from next_runtime_event. The list in allowed_event_fields
 * governs both the query and the reading of each record, so a field outside it reaches neither the
 * matching nor the extract, even if the tool prints it.
 */
#include "diagnostics/crash_events.hpp"
#include "runtime/runtime.hpp"

#include "util/ascii.hpp"
#include "diagnostics/diagnostics_texts.hpp"
#include "util/strict_json.hpp"
#include "platform/folders.hpp"
#include "platform/tool_run.hpp"

#include <charconv>
#include <fmt/format.h>

namespace diagnostics {

namespace {


} // namespace

namespace {

// A journal field's value as text: a string as it is, an array of byte values (what the journal writes for
// values that are not UTF-8) decoded with replacement; nothing for anything else.
std::optional<std::string> field_text(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array()) return std::nullopt;
    std::string bytes;
    for (const auto& element : value) {
        // One element that is not a byte value makes the whole field count as absent; a negative
        // number fails the unsigned test.
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return std::nullopt;
        bytes += static_cast<char>(element.get<std::uint64_t>());
    }
    return platform::lossy_utf8(bytes);
}

// Microseconds since the epoch as a UTC minute: "1765951200000000" becomes "2025-12-17 06:00 UTC".
// Text that is not a number to its last character, or is empty or too large, is returned as it is.
std::string record_time(const std::string& microseconds) {
    std::uint64_t value = 0;
    auto [end, error] =
        std::from_chars(microseconds.data(), microseconds.data() + microseconds.size(), value);
    if (error != std::errc() || end != microseconds.data() + microseconds.size()) return microseconds;
    return format_utc_minute(std::chrono::system_clock::time_point(std::chrono::microseconds(value)));
}

// The allowed fields of one record, as "  NAME: VALUE" lines (a message's lines indented below its name).
std::optional<std::vector<std::pair<std::string_view, std::string>>> allowed_fields(std::string_view line) {
    // Lines that don't begin with a brace are dropped before the JSON parser sees them.
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] != '{') return std::nullopt;
    auto doc = util::parse_strict_json(line);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    std::vector<std::pair<std::string_view, std::string>> fields;
    // The loop goes over the allowed names, not the record's own, so the result has the list's
    // order whatever the order in the JSON. Missing fields and values of other types are passed
    // over.
    for (auto name : allowed_event_fields()) {
        auto it = doc->value.find(std::string(name));
        if (it == doc->value.end()) continue;
        if (auto text = field_text(*it)) fields.emplace_back(name, std::move(*text));
    }
    return fields;
}

} // namespace

// The views point at string literals, so field names taken from here stay valid after the record
// they were read for is gone.
const std::vector<std::string_view>& allowed_event_fields() {
    static const std::vector<std::string_view> fields = {"__REALTIME_TIMESTAMP",
                                                         "COREDUMP_EXE",
                                                         "COREDUMP_COMM",
                                                         "COREDUMP_PID",
                                                         "COREDUMP_SIGNAL",
                                                         "COREDUMP_SIGNAL_NAME",
                                                         "COREDUMP_PACKAGE_NAME",
                                                         "COREDUMP_PACKAGE_VERSION",
                                                         "MESSAGE"};
    return fields;
}

std::vector<std::string> event_log_query_argv() {
    std::string fields = "--output-fields=";
    // Marks the first name written rather than the first in the list: the timestamp heads the list
    // but is skipped, and counting it would put a comma right after the equals sign.
    bool first = true;
    for (auto name : allowed_event_fields()) {
        if (name.starts_with("__")) continue; // journalctl always writes the time and cursor fields
        if (!first) fields += ',';
        fields += name;
        first = false;
    }
    return {"journalctl",
            "--output=json",
            fields,
            "--reverse",
            "--lines=30",
            "--no-pager",
            fmt::format("MESSAGE_ID={}", coredump_message_id)};
}

// Values are lowered before the search, so RUNTIME_EXE itself has to be lower case. It is a
// substring search: a path such as "C:/GAMES/ORVAN.EXE" or a mention inside MESSAGE is enough.
bool mentions_runtime_exe(const std::vector<std::pair<std::string_view, std::string>>& fields) {
    for (const auto& [name, value] : fields)
        if (name != "__REALTIME_TIMESTAMP" && ascii::to_lower(value).find(runtime::RUNTIME_EXE) != std::string::npos)
            return true;
    return false;
}

std::optional<std::vector<std::pair<std::string_view, std::string>>>
next_runtime_event(std::string_view& rest) {
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        // `rest` moves on before the line is judged, so each line is looked at once and the loop
        // ends. A last line without a line feed is still read; one cut off by the output limit is
        // not valid JSON and is passed over.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        auto fields = allowed_fields(line);
        if (fields && mentions_runtime_exe(*fields)) return fields;
    }
    return std::nullopt;
}

// `output` is this function's own view, which next_runtime_event shortens from call to call.
// Events are numbered by records kept, not by lines read.
std::string collect_runtime_events(std::string_view output) {
    std::string extract;
    std::size_t kept = 0;
    while (kept < max_runtime_events) {
        auto fields = next_runtime_event(output);
        if (!fields) break;
        extract += fmt::format("Event[{}]:\n", kept++);
        for (const auto& [name, value] : *fields) {
            if (name == "__REALTIME_TIMESTAMP") {
                extract += fmt::format("  Time: {}\n", record_time(value));
            } else if (name == "MESSAGE") {
                extract += "  MESSAGE:\n";
                // Each message line is indented by four spaces, so none can pass for a field or an
                // event heading. Blank lines inside the message stay as indented empty lines; an
                // empty message leaves just its heading.
                std::string_view rest = value;
                while (!rest.empty()) {
                    auto stop = rest.find('\n');
                    extract += fmt::format("    {}\n", rest.substr(0, stop));
                    rest = stop == std::string_view::npos ? std::string_view{} : rest.substr(stop + 1);
                }
            } else {
                // Line feeds become spaces to keep one field on one line.
                std::string flat = value;
                std::ranges::replace(flat, '\n', ' ');
                extract += fmt::format("  {}: {}\n", name, flat);
            }
        }
    }
    return extract;
}

std::optional<std::string> query_event_log(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    std::string output;
    // What passes the output limit is read and dropped, so the tool never blocks on a full pipe.
    auto keep = [&output](std::string_view line) {
        // `output` can't grow past the limit, so the subtraction doesn't wrap; once it is full,
        // substr gives nothing. Returning true keeps the reading going.
        output.append(line.substr(0, event_output_limit - output.size()));
        return true;
    };
    // Once the tool has ended, a process it left behind holding the pipe does not hold the query.
    platform::StreamingLimits limits{.limit = event_query_limit, .poll = event_query_poll, .linger = event_query_poll};
    auto run = platform::run_streaming(
        platform::tool_command(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end())), limits, keep);
    // A timeout, a failing exit or output that did not end discards everything, including complete
    // records already received.
    if (!run || run->timed_out || !run->status.success() || !run->output_ended) return std::nullopt;
    auto extract = collect_runtime_events(output);
    if (extract.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    return extract;
}

} // namespace diagnostics
