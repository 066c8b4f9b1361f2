/*
 * Turns events into JSON text and carries them towards the pages, and judges the addresses and
 * dropped files that come back. An event is encoded once, waits in a locked queue that any thread
 * may fill, and then in a page's own buffer, which is emptied in batches bounded by size. Both
 * stages join ready JSON text without parsing it again, so a payload keeps its key order. The
 * address checks are pure text rules, and the two scripts are templates whose placeholders are
 * filled in here.
 */
#include "host/messages.hpp"

#include "util/ascii.hpp"
#include "host/assets.hpp"
#include "host/bridge_js.hpp"
#include "util/json_check.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

namespace host {

namespace {

// Invalid UTF-8 is replaced in the output; with its default handler `dump` would throw on it.
std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> file_uri_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (ascii::to_lower(uri.substr(0, scheme.size())) != scheme) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && ascii::to_lower(authority) != "localhost") return std::nullopt;
    auto path = percent_decode(rest.substr(slash));
    // A decoded NUL is refused, as it would end the path early in any C call.
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` cannot
    // loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// An event name as a JSON string; names are plain ASCII, quoted as they are.
std::string name_text(std::string_view name) {
    // Bytes from 0x80 up fail here whether char is signed (they are negative) or unsigned, and so
    // take the slower JSON route.
    bool plain = std::all_of(name.begin(), name.end(),
                             [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    return plain ? "\"" + std::string(name) + "\"" : json_text(name);
}

} // namespace


// The payload is pasted in unchecked: one that is not valid JSON would make the whole batch around
// it unreadable.
std::string encode_event(std::string_view name, std::string_view payload_json) {
    std::string out = "[";
    out += name_text(name);
    out += ',';
    out += payload_json;
    out += ']';
    return out;
}

bool EventQueue::push(std::string encoded) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(encoded));
    return waiting_.size() == 1;
}

std::vector<std::string> EventQueue::take() {
    std::lock_guard lock(mutex_);
    // Leaves the queue empty under the same lock, so the next push answers true and asks for a new
    // delivery.
    return std::exchange(waiting_, {});
}

bool is_plain_output(std::string_view encoded) {
    // The closing quote and comma are part of the prefix, so a longer name such as "game-outputs"
    // does not match.
    constexpr std::string_view start = R"(["game-output",)";
    return encoded.starts_with(start) && encoded.find(SHADER_MARKER) == std::string_view::npos &&
           encoded.find("\\u") == std::string_view::npos;
}

void PageEvents::add(std::string encoded) {
    bool plain = is_plain_output(encoded);
    events_.push_back({std::move(encoded), plain});
    // Waiting for twice the limit means a pass over the buffer happens once per 2000 plain lines,
    // not at every line.
    if (plain && ++plain_ >= 2 * KEPT_OUTPUT_LINES) drop_hidden_output();
}

void PageEvents::clear() {
    events_.clear();
    plain_ = 0;
}

void PageEvents::drop_hidden_output() {
    // More plain lines than the limit exist past this point, so the backward walk below finds its
    // 2000 before reaching the front.
    if (plain_ <= KEPT_OUTPUT_LINES) return;
    // From the end back to the oldest of the plain lines that stay; every plain line before it goes.
    std::size_t after = 0;
    auto cut = events_.end();
    while (after < KEPT_OUTPUT_LINES) {
        --cut;
        if (cut->plain) ++after;
    }
    auto kept = std::remove_if(events_.begin(), cut, [](const Waiting& event) { return event.plain; });
    events_.erase(kept, cut);
    plain_ = KEPT_OUTPUT_LINES;
}

std::string PageEvents::take_batch(std::size_t max_bytes) {
    drop_hidden_output();
    std::size_t count = 0;
    // Starts at 2 for the brackets. Events of 7 bytes then bring it to 9, 17 and 25, each after
    // the first adding a comma.
    std::size_t size = 2;
    for (const auto& event : events_) {
        std::size_t grown = size + event.text.size() + (count ? 1 : 0);
        // The first event is taken whatever its size; otherwise one above the bound would block
        // the buffer for good.
        if (count && grown > max_bytes) break;
        size = grown;
        ++count;
    }
    std::string batch;
    batch.reserve(size);
    batch += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i) batch += ',';
        batch += events_.front().text;
        // `plain_` must match the plain events still held, since the trimming trusts it.
        if (events_.front().plain) --plain_;
        events_.pop_front();
    }
    batch += ']';
    return batch;
}

bool is_own_origin(std::string_view uri) {
    // One character beyond the origin is enough to decide: it must be absent or a slash, which
    // rules out ":8080" and ".example.com" without looking at the path.
    std::string lower = ascii::to_lower(uri.substr(0, OWN_ORIGIN.size() + 1));
    return lower == OWN_ORIGIN || lower == std::string(OWN_ORIGIN) + "/";
}

bool is_allowed_navigation(std::string_view uri) {
    return is_own_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

bool is_external_link(std::string_view url) {
    std::string lower = ascii::to_lower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:") ||
           lower.starts_with("tel:");
}

std::vector<std::string> parse_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Advanced before the skips below, which would otherwise read the same line forever.
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto path = file_uri_path(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

std::string drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
    nlohmann::ordered_json payload = {{"type", std::string(type)}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string bridge_script(std::string_view version) {
    std::string script(BRIDGE_JS);
    replace_all(script, "__ORVAN_VERSION__", version);
    return script;
}

std::string relay_script(std::string_view token) {
    std::string script(BRIDGE_RELAY_JS);
    replace_all(script, "__ORVAN_TOKEN__", token);
    return script;
}

std::string random_token() {
    std::random_device source;
    std::string token;
    constexpr char digits[] = "0123456789abcdef";
    // Each digit takes four bits of one draw, 128 bits in all; the remainder never reaches the
    // array's terminating NUL.
    for (int i = 0; i < 32; ++i) token += digits[source() % 16];
    return token;
}

} // namespace host
