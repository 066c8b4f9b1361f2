#include "online/tavrine_events.hpp"
#include "util/strict_json.hpp"
#include "util/json_check.hpp"

#include "util/text.hpp"

#include "app/app.hpp"
#include "online/tavrine_session.hpp"
#include "platform/folders.hpp"

#include <thread>

namespace tavrine {

namespace {

using namespace std::chrono_literals;

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// How many bytes at the end of `bytes` begin a character that the next piece may complete.
std::size_t unfinished_tail(std::string_view bytes) {
    std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue; // a continuation byte: look further back
        std::size_t need = sequence_length(c);
        return need > back ? back : 0;
    }
    return 0;
}

// Appends decoded text with every CR LF pair turned into one LF, in one pass over the stream as a whole:
// a pair split between two pieces is found (the CR ending `text` meets the LF starting `more`), and a pair
// made only by removing another one ("\r\r\n" gives "\r\n") is left alone, however the pieces fall.
void append_normalised(std::string& text, std::string_view more) {
    if (more.empty()) return;
    if (!text.empty() && text.back() == '\r' && more.front() == '\n') text.pop_back();
    if (more.find('\r') == std::string_view::npos) {
        text += more;
        return;
    }
    for (std::size_t i = 0; i < more.size(); ++i) {
        if (more[i] == '\r' && i + 1 < more.size() && more[i + 1] == '\n') continue;
        text += more[i];
    }
}

enum class Outcome { Closed, Failed, Outdated };

struct Attempt {
    Outcome outcome = Outcome::Failed;
    TavrineError error;
};

Attempt fail(TavrineError error) { return Attempt{Outcome::Failed, std::move(error)}; }

// One connection attempt, steps 2 to 7: load, sign in as needed, open and read the stream.
Attempt connect_and_read(EventsEnvironment& env, std::uint64_t generation, EventBuffer& buffer,
                         std::chrono::milliseconds& backoff) {
    auto current = [&] { return env.generation_now() == generation; };
    auto credentials = env.load_credentials();
    if (!credentials) return fail(credentials.error());
    auto client = env.client.events_client;
    if (!client) return fail(TavrineError::make("network", "No HTTPS client"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 || !held_token(env.client)) {
            auto session = open_session(env.client, credentials->identity, credentials->player_name);
            if (!session) return fail(session.error());
        }
        http::Request request;
        request.method = "GET";
        request.url = base_url(env.client) + "/v1/events";
        request.bearer = held_token(env.client);
        bool overflow = false;
        http::StreamHandlers handlers;
        handlers.on_open = [&] {
            if (current()) env.emit("tavrine-events-state", R"({"connected":true})");
            backoff = 2s;
            buffer.clear();
        };
        std::string payload; // reused for every event of the stream
        handlers.on_data = [&](std::string_view piece) {
            if (!current()) return false;
            bool outdated = false;
            buffer.push_each(piece, [&](std::string_view event, std::string_view data) {
                if (!current()) {
                    outdated = true;
                    return false;
                }
                payload.clear();
                append_event_json(payload, event, data);
                env.emit("tavrine-event", payload);
                return true;
            });
            if (outdated) return false;
            if (buffer.size() > EVENT_BUFFER_LIMIT) {
                overflow = true;
                return false;
            }
            return true;
        };
        handlers.keep_going = current;
        auto end = client->stream(request, handlers);
        if (!end) return fail(TavrineError::make("network", end.error()));
        if (end->status == 200) {
            buffer.clear();
            if (!current()) return Attempt{Outcome::Outdated, {}};
            env.emit("tavrine-events-state", R"({"connected":false})");
            // A stream that sends more than the buffer may hold without ending a block is failing, not closed.
            if (overflow) return fail(TavrineError::make("events", "the event buffer is full"));
            return Attempt{Outcome::Closed, {}};
        }
        if (end->status == 401 && attempt == 0) continue;
        TavrineError error = TavrineError::make("events", platform::lossy_utf8(end->refused_body));
        error.status = static_cast<std::uint16_t>(end->status);
        return fail(std::move(error));
    }
    return fail(TavrineError::make("events", ""));
}

} // namespace

nlohmann::ordered_json TavrineEvent::serialize() const {
    auto value = util::parse_bounded_json(data);
    return {{"event", event}, {"data", value ? std::move(*value) : nlohmann::ordered_json(nullptr)}};
}

namespace {

// A name made only of printable ASCII other than the quote and the backslash is written as it is.
bool needs_no_escape(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    return true;
}

} // namespace

void append_event_json(std::string& out, std::string_view event, std::string_view data) {
    std::string_view value = util::trim_unicode_space(data);
    out.reserve(out.size() + event.size() + value.size() + 22);
    out += R"({"event":)";
    if (needs_no_escape(event)) {
        out += '"';
        out += event;
        out += '"';
    } else {
        out += Value(std::string(event)).dump(-1, ' ', false, Value::error_handler_t::replace);
    }
    out += R"(,"data":)";
    out += value;
    out += '}';
}

std::string TavrineEvent::serialize_text() const {
    std::string out;
    append_event_json(out, event, data);
    return out;
}

void EventBuffer::clear() {
    partial_.clear();
    text_.clear();
}

void EventBuffer::append(std::string_view piece) {
    std::string joined;
    std::string_view bytes = piece;
    if (!partial_.empty()) {
        joined = std::move(partial_);
        joined += piece;
        bytes = joined;
    }
    std::size_t tail = unfinished_tail(bytes);
    std::string_view whole = bytes.substr(0, bytes.size() - tail);
    if (platform::is_valid_utf8(whole)) append_normalised(text_, whole);
    else append_normalised(text_, platform::lossy_utf8(whole));
    partial_.assign(bytes.substr(bytes.size() - tail));
}

// Cuts one block (ending in its blank line) and hands on its event, if it has data lines; answers the
// handler's answer (true for a block without an event).
bool EventBuffer::cut_block(std::string_view block, const EventHandler& on_event) {
    std::string_view name = "message";
    std::string_view first_data;
    std::size_t data_lines = 0;
    while (!block.empty()) {
        std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("event:")) {
            name = util::trim_unicode_space(line.substr(6));
        } else if (line.starts_with("data:")) {
            std::string_view rest = line.substr(5);
            if (rest.starts_with(' ')) rest.remove_prefix(1);
            if (data_lines == 0) {
                first_data = rest;
            } else {
                if (data_lines == 1) joined_.assign(first_data);
                joined_ += '\n';
                joined_ += rest;
            }
            ++data_lines;
        }
    }
    if (data_lines == 0) return true;
    std::string_view data = data_lines == 1 ? first_data : std::string_view(joined_);
    if (!json_check::is_json_text(data)) data = "null";
    return on_event(name, data);
}

void EventBuffer::push_each(std::string_view piece, const EventHandler& on_event) {
    append(piece);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text_.find("\n\n", start);
        if (end == std::string::npos) break;
        std::string_view block = std::string_view(text_).substr(start, end + 2 - start);
        start = end + 2;
        if (!cut_block(block, on_event)) break;
    }
    text_.erase(0, start);
}

std::vector<TavrineEvent> EventBuffer::push(std::string_view piece) {
    std::vector<TavrineEvent> events;
    push_each(piece, [&](std::string_view event, std::string_view data) {
        events.push_back(TavrineEvent{std::string(event), std::string(data)});
        return true;
    });
    return events;
}

void run_events_loop(EventsEnvironment& env, std::uint64_t generation) {
    auto current = [&] { return env.generation_now() == generation; };
    EventBuffer buffer;
    std::chrono::milliseconds backoff = 2s;
    for (;;) {
        if (!current()) return;
        Attempt attempt = connect_and_read(env, generation, buffer, backoff);
        if (attempt.outcome == Outcome::Outdated) return;
        // A failed attempt is not reported to the pages; no record of it is kept.
        if (attempt.outcome == Outcome::Failed) backoff = std::min<std::chrono::milliseconds>(backoff * 2, 60s);
        if (!current()) return;
        env.sleep(backoff);
    }
}

void run_events_channel(lib::App& app, std::uint64_t generation) {
    EventsEnvironment env{
        .client = app.states.tavrine,
        .generation_now = [&app] { return app.states.tavrine_events.load(); },
        .load_credentials = lib::credentials_loader(app),
        .emit = [&app](std::string_view event, std::string_view payload) { app.host.emit(event, payload); },
        .sleep =
            [&app, generation](std::chrono::milliseconds wait) {
                auto until = std::chrono::steady_clock::now() + wait;
                while (std::chrono::steady_clock::now() < until && app.states.tavrine_events.load() == generation)
                    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(), 200ms));
            },
    };
    run_events_loop(env, generation);
}

} // namespace tavrine
