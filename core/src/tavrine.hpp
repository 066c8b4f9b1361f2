// The online service client's shared state.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lib {
struct App;
}

namespace tavrine {

/// The built-in address of the service's API, used unless TAVRINE_API_URL is set.
inline constexpr const char* PRODUCTION_API = "https://api.tavrine.stonereach3orvan.com";

/// The client of the online service, one per process.
struct Tavrine {
    std::string client;
    mutable std::mutex base_mutex;
    std::string base;
    mutable std::mutex token_mutex;
    std::optional<std::string> token;
};

/// Fills the client: its client string and its base address (TAVRINE_API_URL when set and valid UTF-8,
/// taken as it is; else the built-in address). Never fails.
void init_tavrine(Tavrine& client);

/// A copy of the current base address.
std::string base_url(const Tavrine& client);

/// The events-channel task: relays the service's events until the generation number of TavrineEvents
/// no longer equals `generation`.
void run_events_channel(lib::App& app, std::uint64_t generation);

} // namespace tavrine
