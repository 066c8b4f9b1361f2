// A per-user folder and a developer build holding the fake runtime as orvan.exe, for tests that start the
// runtime for real.
#pragma once

#include "fake_host.hpp"
#include "temp_env.hpp"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

class FakeRuntimeWorld {
  public:
    /// Points HOME, XDG_DATA_HOME and ORVAN_RUNTIME_BUILD into a fresh folder and puts the fake runtime
    /// there as a developer build's orvan.exe.
    FakeRuntimeWorld();

    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::filesystem::path dev_build() const { return dir_.path() / "dev-build"; }
    std::filesystem::path data() const { return home() / "data/com.stonereach3orvan.launcher"; }
    std::filesystem::path runtime_folder() const { return data() / "runtime"; }
    std::filesystem::path cache_folder() const { return data() / "cache"; }

    /// Copies the fake into the runtime folder as an installed runtime.
    void install() const;
    /// Writes the scenario (JSON text) the installed fake follows.
    void scenario(const std::string& json_text) const;
    /// The recorded starts of the installed fake, game runs or card listings.
    std::vector<nlohmann::json> runs() const;
    std::vector<nlohmann::json> tool_runs() const;

    ScopedEnv env;

  private:
    TempDir dir_;
};

/// The events of one name, in arrival order.
std::vector<std::string> events_named(FakeHost& host, const std::string& name);

/// Waits until `count` events of this name have arrived; answers whether they did within the limit.
bool wait_for_event(FakeHost& host, const std::string& name, size_t count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace testing_support
