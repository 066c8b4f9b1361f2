// The events channel: one long-lived stream of the service's events, cut into events and relayed to the
// pages as "tavrine-event", with "tavrine-events-state" telling whether the stream is open.
#pragma once

#include "online/tavrine.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine {

/// One event of the stream. The data stays the text the service sent, checked to be one JSON value
/// ("null" when it is not), so that relaying an event costs no second encoding.
struct TavrineEvent {
    std::string event;
    std::string data = "null";

    /// {event, data} with data read as JSON (its keys in the service's order).
    nlohmann::ordered_json serialize() const;
    /// serialize() as JSON text, built from the texts directly.
    std::string serialize_text() const;
    bool operator==(const TavrineEvent&) const = default;
};

/// Receives one event cut from the stream: its name and its data, the JSON text as sent or "null". Both
/// texts live only until the handler returns. Answers false to stop cutting.
using EventHandler = std::function<bool(std::string_view event, std::string_view data)>;

/// Appends {"event":EVENT,"data":DATA} to `out`, DATA being JSON text passed on as it is (white space around
/// it trimmed): what the pages receive for one event.
void append_event_json(std::string& out, std::string_view event, std::string_view data);

/// The text received and not yet cut into events. Pieces may split a character, a CR LF pair or a block
/// anywhere: the events come out as if the stream had arrived whole.
class EventBuffer {
public:
    /// Adds a piece of the stream and answers the events it completes, in stream order.
    std::vector<TavrineEvent> push(std::string_view piece);
    /// Adds a piece of the stream and hands each event it completes to `on_event`, in stream order, without
    /// copying them. When the handler answers false, the blocks after that event stay in the buffer.
    void push_each(std::string_view piece, const EventHandler& on_event);
    /// Bytes held (text not yet cut, and an unfinished character).
    std::size_t size() const { return text_.size() + partial_.size(); }
    void clear();

private:
    void append(std::string_view piece);
    bool cut_block(std::string_view block, const EventHandler& on_event);

    std::string partial_; ///< the start of a character whose other bytes have not arrived
    std::string text_;
    std::string joined_; ///< the data lines of a block that has several, joined
};

/// The most the buffer may hold before the stream counts as failed.
inline constexpr std::size_t EVENT_BUFFER_LIMIT = 1u << 20;

/// What the channel's task works with; the launcher fills it from the application, tests with their own.
struct EventsEnvironment {
    Tavrine& client;
    std::function<std::uint64_t()> generation_now;
    CredentialsLoader load_credentials;
    /// Sends one event to the pages with its payload as JSON text.
    std::function<void(std::string_view event, std::string_view payload_json)> emit;
    /// Waits for the back-off; may return early once the generation has changed.
    std::function<void(std::chrono::milliseconds)> sleep;
};

/// The channel's task for one generation: connects, relays, reconnects after 2 s when an open stream ends
/// and after 4, 8, 16, 32, 60, 60... s after failed attempts, until the generation changes. Once it has
/// changed nothing more is sent (no event, no state) and an open transfer is aborted within about a second.
void run_events_loop(EventsEnvironment& environment, std::uint64_t generation);

} // namespace tavrine
