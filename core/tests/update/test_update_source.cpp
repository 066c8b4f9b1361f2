// The update source of test builds (the test launcher, orvan-invoke-fixtures): the address, key, trusted
// certificates and replaced executable come from the environment, so a test points them at its own loopback
// host, key pair and files. Without them it is as closed as a shipped build without its settings. The
// running version is a compile-time define, so two test launchers can stand for two releases.
#include "platform/env.hpp"
#include "update/update_source.hpp"

#include <charconv>

namespace updater {

namespace {

// A whole number of seconds above zero from the variable, if it holds one.
std::optional<long> seconds_from_env(const char* name) {
    auto text = platform::get_env(name);
    if (!text) return std::nullopt;
    long seconds = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (error != std::errc() || end != text->data() + text->size() || seconds <= 0) return std::nullopt;
    return seconds;
}

} // namespace

UpdateSource update_source() {
    UpdateSource source;
    source.endpoint = platform::get_env("ORVAN_TEST_UPDATE_ENDPOINT")
                          .value_or("https://updates.orvan.invalid/launcher-updates/latest.json");
    source.pubkey = platform::get_env("ORVAN_TEST_UPDATE_KEY").value_or("");
    source.version = ORVAN_TEST_LAUNCHER_VERSION;
    if (auto ca = platform::get_env("ORVAN_TEST_UPDATE_CA")) source.ca_file = *ca;
    if (auto target = platform::get_env("ORVAN_TEST_UPDATE_TARGET")) source.target = *target;
    if (auto seconds = seconds_from_env("ORVAN_TEST_UPDATE_STALL_SECONDS")) source.slow_seconds = *seconds;
    if (auto seconds = seconds_from_env("ORVAN_TEST_UPDATE_MANIFEST_SECONDS")) source.manifest_seconds = *seconds;
    return source;
}

} // namespace updater
