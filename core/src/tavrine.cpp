#include "tavrine.hpp"

#include "app_identity.hpp"
#include "platform/env.hpp"
#include "platform/folders.hpp"

namespace tavrine {

void init_tavrine(Tavrine& client) {
    client.client = std::string(lib::PACKAGE_NAME) + "/" + lib::APP_VERSION;
    auto from_env = platform::get_env("TAVRINE_API_URL");
    std::lock_guard lock(client.base_mutex);
    if (from_env && platform::lossy_utf8(*from_env) == *from_env) client.base = *from_env;
    else client.base = PRODUCTION_API;
}

std::string base_url(const Tavrine& client) {
    std::lock_guard lock(client.base_mutex);
    return client.base;
}

void run_events_channel(lib::App&, std::uint64_t) {
    // The events channel arrives with the online-service client; until then the task ends at once.
}

} // namespace tavrine
