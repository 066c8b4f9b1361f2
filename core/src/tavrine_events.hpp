// The events channel: one long-lived stream of the service's events, cut into events and relayed to the
// pages as "tavrine-event", with "tavrine-events-state" telling whether the stream is open.
#pragma once

#include "tavrine.hpp"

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

/// The text received and not yet cut into events. Pieces may split a character, a CR LF pair or a block
/// anywhere: the events come out as if the stream had arrived whole.
class EventBuffer {
public:
    /// Adds a piece of the stream and answers the events it completes, in stream order.
    std::vector<TavrineEvent> push(std::string_view piece);
    /// Bytes held (text not yet cut, and an unfinished character).
    std::size_t size() const { return text_.size() + partial_.size(); }
    void clear();

private:
    std::string partial_; ///< the start of a character whose other bytes have not arrived
    std::string text_;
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
