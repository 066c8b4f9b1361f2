// Where this build looks for launcher updates and which key signs them. The shipped build takes them from
// the build's configuration (ORVAN_UPDATE_ENDPOINT, ORVAN_UPDATE_PUBKEY); without them it names a host under
// .invalid, which never resolves, and no key, so it never installs anything. Test builds link their own
// definition that reads test settings from the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace updater {

struct UpdateSource {
    std::string endpoint; ///< the manifest's https address
    std::string pubkey;   ///< standard Base64 of the minisign public-key file; empty: no key, updates are off
    std::string version;  ///< the running launcher's version
    /// Certificates trusted instead of the system's store (test builds only).
    std::optional<std::filesystem::path> ca_file;
    /// The executable an install replaces instead of the running one (test builds only).
    std::optional<std::filesystem::path> target;
    long slow_seconds = 30;     ///< a download slower than 1 KiB/s over this many seconds fails
    long manifest_seconds = 60; ///< the manifest must have arrived whole within this long
};

/// This build's update source.
UpdateSource update_source();

} // namespace updater
