// What travels between the host and its pages, without the toolkit: events in batches, the origin and link
// rules, dropped files, and the bridge script itself.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

/// The pages' own origin.
inline constexpr std::string_view OWN_ORIGIN = "orvan://localhost";

/// The internal event name of the web view's drag-and-drop events.
inline constexpr std::string_view DRAG_DROP_EVENT = "orvan://drag-drop";

/// One event as the pages receive it: the JSON array [NAME, PAYLOAD]. The payload must be JSON text.
std::string encode_event(std::string_view name, std::string_view payload_json);


/// Events waiting for the main thread, in the order they were pushed, from any thread.
class EventQueue {
public:
    /// Adds one encoded event; answers true when the queue was empty, i.e. a delivery must be scheduled.
    bool push(std::string encoded);
    /// Takes every waiting event.
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> waiting_;
};

/// The most bytes of encoded events handed to a page in one answer. A page parses an answer of this size in a
/// few milliseconds; an event larger than this travels alone.
inline constexpr std::size_t MAX_BATCH_BYTES = 512 * 1024;

/// The game-output lines a page keeps: the Play view draws the newest 2000 and drops every older one (src/play.js's
/// MAX_LOG_LINES, kept equal by a page test).
inline constexpr std::size_t KEPT_OUTPUT_LINES = 2000;

/// What the runtime's shader progress lines start with ("ORVAN_SHADERS I N", "ORVAN_SHADERS_DONE N"); the Play
/// view reads the same marker (src/play.js's SHADER_MARKER, kept equal by a page test).
inline constexpr std::string_view SHADER_MARKER = "ORVAN_SHADERS";

/// Whether an encoded event is a game-output line that a page which has fallen behind need not get: a line
/// that cannot be a shader progress line (no SHADER_MARKER and no \u escape that could spell it).
bool is_plain_output(std::string_view encoded);

/// The events waiting for one page until it asks for them, oldest first. Main thread only.
///
/// A page that falls behind a flood of game output would only draw the newest KEPT_OUTPUT_LINES of it: a plain
/// output line (is_plain_output) that has at least KEPT_OUTPUT_LINES plain lines after it while it waits is
/// dropped here. Every other event, shader progress lines among them, and the order of what remains are kept.
class PageEvents {
public:
    /// Adds one encoded event at the end.
    void add(std::string encoded);
    bool empty() const { return events_.empty(); }
    std::size_t size() const { return events_.size(); }
    void clear();
    /// Removes the oldest events and answers them as one JSON array of the encoded events: as many as fit in
    /// `max_bytes` with the brackets and commas, and at least one. Answers "[]" when nothing waits.
    std::string take_batch(std::size_t max_bytes = MAX_BATCH_BYTES);

private:
    struct Waiting {
        std::string text;
        bool plain;
    };
    // Drops the plain lines that have KEPT_OUTPUT_LINES plain lines after them.
    void drop_hidden_output();

    std::deque<Waiting> events_;
    std::size_t plain_ = 0;
};

/// Whether an address belongs to the pages' own origin (exactly orvan://localhost, any path).
bool is_own_origin(std::string_view uri);

/// Whether a page may navigate to an address: the own origin, or an empty document.
bool is_allowed_navigation(std::string_view uri);

/// Whether a clicked link is handed to the system: http, https, mailto or tel (scheme in any case).
bool is_external_link(std::string_view url);

/// The local paths of a text/uri-list (file: addresses only; comments and other schemes skipped).
std::vector<std::string> parse_uri_list(std::string_view text);

/// The payload of one drag-and-drop event: {"type", "paths", "position": {"x", "y"}}.
std::string drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y);

/// The script injected at document start into the page's world of the top frame of our pages: defines the
/// frozen window.__ORVAN__ and the link-click handling; `version` is what app.getVersion() answers. It holds
/// no token and cannot reach the host itself: its requests go through the relay.
std::string bridge_script(std::string_view version);

/// The script world in which the host's message channel and the relay live, apart from every page script.
inline constexpr const char* BRIDGE_WORLD = "orvan-bridge";

/// The relay injected at document start into BRIDGE_WORLD of the top frame of our pages: carries the page's
/// requests to the host with `token`, which authenticates them, and the answers back.
std::string relay_script(std::string_view token);

/// A fresh random token of 32 hexadecimal digits.
std::string random_token();

} // namespace host
