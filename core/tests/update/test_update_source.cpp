// The update source of test builds (the test launcher, orvan-invoke-fixtures): the address, key, trusted
// certificates and replaced executable come from the environment, so a test points them at its own loopback
// host, key pair and files. Without them it is as closed as a shipped build without its settings. The
// running version is a compile-time define, so two test launchers can stand for two releases.
#include "platform/env.hpp"
#include "update/update_source.hpp"

#include <charconv>

namespace updater {

UpdateSource update_source() {
    UpdateSource source;
    source.endpoint = platform::get_env("ORVAN_TEST_UPDATE_ENDPOINT")
                          .value_or("https://updates.orvan.invalid/launcher-updates/latest.json");
    source.pubkey = platform::get_env("ORVAN_TEST_UPDATE_KEY").value_or("");
    source.version = ORVAN_TEST_LAUNCHER_VERSION;
    if (auto ca = platform::get_env("ORVAN_TEST_UPDATE_CA")) source.ca_file = *ca;
    if (auto target = platform::get_env("ORVAN_TEST_UPDATE_TARGET")) source.target = *target;
    if (auto stall = platform::get_env("ORVAN_TEST_UPDATE_STALL_SECONDS")) {
        long seconds = 0;
        auto [end, error] = std::from_chars(stall->data(), stall->data() + stall->size(), seconds);
        if (error == std::errc() && end == stall->data() + stall->size() && seconds > 0) source.stall_seconds = seconds;
    }
    return source;
}

} // namespace updater
