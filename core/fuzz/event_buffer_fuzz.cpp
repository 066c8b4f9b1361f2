// The events stream on any input: the first byte picks a piece size, and the events cut from the stream fed
// in pieces of that size are the events cut from the whole stream; every event's payload is valid JSON.
#include "online/tavrine_events.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = 1 + data[0] % 17;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    tavrine::EventBuffer whole;
    auto expected = whole.push(stream);
    tavrine::EventBuffer pieces;
    std::vector<tavrine::TavrineEvent> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        auto events = pieces.push(stream.substr(at, piece));
        got.insert(got.end(), events.begin(), events.end());
    }
    if (got != expected || pieces.size() != whole.size()) {
        std::fprintf(stderr, "pieces of %zu gave other events than the whole stream\n", piece);
        std::abort();
    }
    for (const auto& event : got)
        if (!nlohmann::json::accept(event.serialize_text())) {
            std::fprintf(stderr, "payload is not JSON: %s\n", event.serialize_text().c_str());
            std::abort();
        }
    return 0;
}
